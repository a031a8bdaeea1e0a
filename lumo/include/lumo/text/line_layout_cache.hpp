#pragma once
// The per-window cache of shaped lines. It keeps the layouts of the lines drawn in the current
// frame and in the previous one: a line drawn again in the next frame is moved over instead of
// being shaped again, and a line not drawn for a whole frame is forgotten at the end of it.
//
// Keys: the text, the font size, the font runs, the wrap width, the force width, and for
// wrapped lines the line limit (the same text wrapped under another limit has other
// boundaries). Font sizes and widths compare as floats and hash by their canonical bits, so
// +0 and -0 are one key; a key holding a NaN is never stored, since it could never be found.
//
// The storage of a long line forgotten at the end of a frame is kept for the next long line
// shaped (see keep_spare).
//
// One mutex guards both frames: every operation takes it alone, so no two locks can be taken
// in opposite orders. The platform shapes a line while it is held, so a line is shaped at
// most once per frame; wrapping a shaped line runs without it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/line_layout.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/platform_text_system.hpp"

namespace lumo {

// A borrowed key: looks a line up without copying its text.
struct CacheKeyRef {
    std::string_view text;
    Pixels font_size;
    std::span<const FontRun> runs;
    std::optional<Pixels> wrap_width;
    std::optional<Pixels> force_width;
    std::optional<std::size_t> line_limit;  // wrapped lines only

    const CacheKeyRef& as_cache_key_ref() const noexcept { return *this; }
    // False when a size or width is NaN: such a key equals nothing, not even itself.
    bool is_cacheable() const noexcept;
    friend bool operator==(const CacheKeyRef& a, const CacheKeyRef& b) noexcept;
};

void hash_append(Hasher& hasher, const CacheKeyRef& key) noexcept;

// The owned key a cached line is stored under; it hashes and compares as its borrowed view.
struct CacheKey {
    SharedText text;
    Pixels font_size;
    SmallVec<FontRun, 1> runs;
    std::optional<Pixels> wrap_width;
    std::optional<Pixels> force_width;
    std::optional<std::size_t> line_limit;

    CacheKeyRef as_cache_key_ref() const noexcept {
        return {text.view(), font_size,   std::span<const FontRun>(runs.data(), runs.size()),
                wrap_width,  force_width, line_limit};
    }
    friend bool operator==(const CacheKey& a, const CacheKey& b) noexcept {
        return a.as_cache_key_ref() == b.as_cache_key_ref();
    }
};

// Identifies a text by its hash and length instead of keeping it.
struct HashedCacheKey {
    std::uint64_t hash = 0;
    std::size_t len = 0;
    Pixels font_size;
    SmallVec<FontRun, 1> runs;
    std::optional<Pixels> wrap_width;
    std::optional<Pixels> force_width;
    std::optional<std::size_t> line_limit;
    friend bool operator==(const HashedCacheKey&, const HashedCacheKey&) = default;
};

void hash_append(Hasher& hasher, const HashedCacheKey& key) noexcept;

namespace detail {

// Hashes and compares stored keys (through their counted pointers) and borrowed views alike.
struct CacheKeyHash {
    using is_transparent = void;
    std::size_t operator()(const CacheKeyRef& key) const noexcept {
        Hasher hasher;
        hash_append(hasher, key);
        return hasher.finish();
    }
    std::size_t operator()(const std::shared_ptr<const CacheKey>& key) const noexcept {
        return (*this)(key->as_cache_key_ref());
    }
};
struct CacheKeyEq {
    using is_transparent = void;
    static CacheKeyRef view(const CacheKeyRef& key) noexcept { return key; }
    static CacheKeyRef view(const std::shared_ptr<const CacheKey>& key) noexcept { return key->as_cache_key_ref(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return view(a) == view(b);
    }
};
struct HashedCacheKeyHash {
    std::size_t operator()(const std::shared_ptr<const HashedCacheKey>& key) const noexcept {
        Hasher hasher;
        hash_append(hasher, *key);
        return hasher.finish();
    }
};
struct HashedCacheKeyEq {
    bool operator()(const std::shared_ptr<const HashedCacheKey>& a,
                    const std::shared_ptr<const HashedCacheKey>& b) const noexcept {
        return *a == *b;
    }
};

}  // namespace detail

// The lines of one frame, and the order in which each kind was used (a key may repeat).
struct FrameCache {
    using KeyPtr = std::shared_ptr<const CacheKey>;
    using HashedKeyPtr = std::shared_ptr<const HashedCacheKey>;
    template <class Value>
    using Map = std::unordered_map<KeyPtr, std::shared_ptr<const Value>, detail::CacheKeyHash, detail::CacheKeyEq>;
    template <class Value>
    using HashedMap = std::unordered_map<HashedKeyPtr, std::shared_ptr<const Value>, detail::HashedCacheKeyHash,
                                         detail::HashedCacheKeyEq>;

    Map<LineLayout> lines;
    Map<WrappedLineLayout> wrapped_lines;
    HashedMap<LineLayout> lines_by_hash;
    HashedMap<WrappedLineLayout> wrapped_lines_by_hash;
    std::vector<KeyPtr> used_lines;
    std::vector<KeyPtr> used_wrapped_lines;
    std::vector<HashedKeyPtr> used_lines_by_hash;
    std::vector<HashedKeyPtr> used_wrapped_lines_by_hash;

    void swap(FrameCache& other) noexcept;
    // Empties the maps and lists, keeping their storage for the next frame.
    void clear() noexcept;
};

// Positions in the current frame's four usage lists; the indexes taken before and after a
// view draws name exactly the layouts it used.
struct LineLayoutIndex {
    std::size_t lines_index = 0;
    std::size_t wrapped_lines_index = 0;
    std::size_t lines_by_hash_index = 0;
    std::size_t wrapped_lines_by_hash_index = 0;
    friend constexpr bool operator==(const LineLayoutIndex&, const LineLayoutIndex&) noexcept = default;
};

// Texts a line can be given as: a SharedText is kept without a copy when the line is stored;
// anything else viewable as a string is copied then.
template <class T>
concept LineText = std::convertible_to<const T&, std::string_view>;

class LineLayoutCache {
public:
    explicit LineLayoutCache(std::shared_ptr<PlatformTextSystem> platform_text_system);

    LineLayoutCache(const LineLayoutCache&) = delete;
    LineLayoutCache& operator=(const LineLayoutCache&) = delete;

    // The current lengths of the current frame's usage lists.
    LineLayoutIndex layout_index();

    // The shaped line, from this frame, moved over from the last one, or shaped now. The runs
    // cover the text. With a force width, glyphs are snapped to cells of that width.
    template <LineText Text>
    std::shared_ptr<const LineLayout> layout_line(const Text& text, Pixels font_size, std::span<const FontRun> runs,
                                                  std::optional<Pixels> force_width = std::nullopt) {
        return layout_line_impl(std::string_view(text), shared_text_of(text), font_size, runs, force_width);
    }

    // The line wrapped at the width (not wrapped without one), with at most `max_lines`
    // visual lines when given.
    template <LineText Text>
    std::shared_ptr<const WrappedLineLayout> layout_wrapped_line(const Text& text, Pixels font_size,
                                                                 std::span<const FontRun> runs,
                                                                 std::optional<Pixels> wrap_width,
                                                                 std::optional<std::size_t> max_lines) {
        return layout_wrapped_line_impl(std::string_view(text), shared_text_of(text), font_size, runs, wrap_width,
                                        max_lines);
    }

    // Carries the layouts that a view used in the previous frame, positions start to end
    // (excluded), over into this frame, for a view reused without being drawn again.
    void reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end);

    // Ends a drawn frame: it becomes the previous frame and an empty one starts.
    void finish_frame();

private:
    template <class Text>
    static const SharedText* shared_text_of(const Text& text) noexcept {
        if constexpr (std::is_same_v<Text, SharedText>)
            return &text;
        else
            return nullptr;
    }

    std::shared_ptr<const LineLayout> layout_line_impl(std::string_view text, const SharedText* shared,
                                                       Pixels font_size, std::span<const FontRun> runs,
                                                       std::optional<Pixels> force_width);
    std::shared_ptr<const WrappedLineLayout> layout_wrapped_line_impl(std::string_view text, const SharedText* shared,
                                                                      Pixels font_size, std::span<const FontRun> runs,
                                                                      std::optional<Pixels> wrap_width,
                                                                      std::optional<std::size_t> max_lines);

    void keep_spare(FrameCache& forgotten);

    // Bytes of text from which a line is long: shorter ones come and go through the allocator
    // cheaply.
    static constexpr std::size_t LONG_LINE = 1024;

    std::shared_ptr<PlatformTextSystem> platform_text_system_;
    std::mutex mutex_;  // guards both frames and the spare
    FrameCache previous_frame_;
    FrameCache current_frame_;
    LineLayout spare_;  // the storage of a forgotten long line, for the next one shaped
};

}  // namespace lumo
