#include "lumo/text/line_layout_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "lumo/support/fatal.hpp"
#include "lumo/support/float.hpp"

namespace lumo {

namespace {

bool is_nan(const std::optional<Pixels>& width) noexcept { return width && std::isnan(width->value); }

void hash_width(Hasher& hasher, const std::optional<Pixels>& width) noexcept {
    hasher.write_bool(width.has_value());
    if (width)
        hasher.write_f32(width->value);
}

void hash_limit(Hasher& hasher, const std::optional<std::size_t>& limit) noexcept {
    hasher.write_bool(limit.has_value());
    if (limit)
        hasher.write_usize(*limit);
}

void hash_runs(Hasher& hasher, std::span<const FontRun> runs) noexcept {
    hasher.write_usize(runs.size());
    for (const FontRun& run : runs) {
        hasher.write_usize(run.len);
        hasher.write_u64(run.font_id.value);
    }
}

// Glyph x positions snapped to cells of `cell_width`, walking every glyph of every run in
// order. A glyph beyond half a cell from the current cell's first glyph opens the next cell
// and moves to its multiple of the width when it is more than 1 px away from it.
void snap_glyphs_to_cells(LineLayout& layout, Pixels cell_width) noexcept {
    std::size_t cell = 0;
    Pixels cell_unsnapped_x(-std::numeric_limits<float>::infinity());
    Pixels cell_snapped_x(0.0f);
    for (ShapedRun& run : layout.runs) {
        for (ShapedGlyph& glyph : run.glyphs) {
            Pixels x = glyph.position.x;
            if (total_cmp(x, cell_unsnapped_x + cell_width / 2.0f) <= 0) {
                glyph.position.x = cell_snapped_x + (x - cell_unsnapped_x);
                continue;
            }
            Pixels target = cell_width * static_cast<float>(cell);
            if (total_cmp((x - target).abs(), Pixels(1.0f)) > 0)
                glyph.position.x = target;
            cell_unsnapped_x = x;
            cell_snapped_x = glyph.position.x;
            ++cell;
        }
    }
}

CacheKey own_key(const CacheKeyRef& key, const SharedText* shared) {
    return CacheKey{shared != nullptr ? *shared : SharedText(key.text),
                    key.font_size,
                    SmallVec<FontRun, 1>(key.runs.begin(), key.runs.end()),
                    key.wrap_width,
                    key.force_width,
                    key.line_limit};
}

// Moves a found entry from one frame's map to the other's, replacing an equal key's entry
// there, and returns its value. The node itself moves, so nothing is allocated.
template <class Map>
typename Map::mapped_type move_entry(Map& from, typename Map::iterator found, Map& to) {
    auto node = from.extract(found);
    auto value = node.mapped();
    auto inserted = to.insert(std::move(node));
    if (!inserted.inserted)
        inserted.position->second = std::move(inserted.node.mapped());
    return value;
}

template <class Map, class List>
void reuse_range(Map& from_map, const List& from_list, Map& to_map, List& to_list, std::size_t start, std::size_t end) {
    ensure(start <= end && end <= from_list.size(), "layout index range outside the previous frame");
    for (std::size_t i = start; i < end; ++i) {
        const auto& key = from_list[i];
        if (auto found = from_map.find(key); found != from_map.end())
            move_entry(from_map, found, to_map);
        to_list.push_back(key);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys

bool CacheKeyRef::is_cacheable() const noexcept {
    return !std::isnan(font_size.value) && !is_nan(wrap_width) && !is_nan(force_width);
}

bool operator==(const CacheKeyRef& a, const CacheKeyRef& b) noexcept {
    return a.text == b.text && a.font_size == b.font_size && a.runs.size() == b.runs.size() &&
           std::equal(a.runs.begin(), a.runs.end(), b.runs.begin()) && a.wrap_width == b.wrap_width &&
           a.force_width == b.force_width && a.line_limit == b.line_limit;
}

void hash_append(Hasher& hasher, const CacheKeyRef& key) noexcept {
    hasher.write_str(key.text);
    hasher.write_f32(key.font_size.value);
    hash_runs(hasher, key.runs);
    hash_width(hasher, key.wrap_width);
    hash_width(hasher, key.force_width);
    hash_limit(hasher, key.line_limit);
}

void hash_append(Hasher& hasher, const HashedCacheKey& key) noexcept {
    hasher.write_u64(key.hash);
    hasher.write_usize(key.len);
    hasher.write_f32(key.font_size.value);
    hash_runs(hasher, std::span<const FontRun>(key.runs.data(), key.runs.size()));
    hash_width(hasher, key.wrap_width);
    hash_width(hasher, key.force_width);
    hash_limit(hasher, key.line_limit);
}

void FrameCache::swap(FrameCache& other) noexcept {
    lines.swap(other.lines);
    wrapped_lines.swap(other.wrapped_lines);
    lines_by_hash.swap(other.lines_by_hash);
    wrapped_lines_by_hash.swap(other.wrapped_lines_by_hash);
    used_lines.swap(other.used_lines);
    used_wrapped_lines.swap(other.used_wrapped_lines);
    used_lines_by_hash.swap(other.used_lines_by_hash);
    used_wrapped_lines_by_hash.swap(other.used_wrapped_lines_by_hash);
}

void FrameCache::clear() noexcept {
    lines.clear();
    wrapped_lines.clear();
    lines_by_hash.clear();
    wrapped_lines_by_hash.clear();
    used_lines.clear();
    used_wrapped_lines.clear();
    used_lines_by_hash.clear();
    used_wrapped_lines_by_hash.clear();
}

// ---------------------------------------------------------------------------------------------
// LineLayoutCache

LineLayoutCache::LineLayoutCache(std::shared_ptr<PlatformTextSystem> platform_text_system)
    : platform_text_system_(std::move(platform_text_system)) {}

LineLayoutIndex LineLayoutCache::layout_index() {
    std::lock_guard lock(mutex_);
    return {current_frame_.used_lines.size(), current_frame_.used_wrapped_lines.size(),
            current_frame_.used_lines_by_hash.size(), current_frame_.used_wrapped_lines_by_hash.size()};
}

std::shared_ptr<const LineLayout> LineLayoutCache::layout_line_impl(std::string_view text, const SharedText* shared,
                                                                    Pixels font_size, std::span<const FontRun> runs,
                                                                    std::optional<Pixels> force_width) {
    CacheKeyRef key{text, font_size, runs, std::nullopt, force_width, std::nullopt};
    std::lock_guard lock(mutex_);

    // 1. Drawn already in this frame. Every use is recorded, so that the index range of a
    //    view names all the layouts it used, even those another view shaped first.
    if (auto found = current_frame_.lines.find(key); found != current_frame_.lines.end()) {
        current_frame_.used_lines.push_back(found->first);
        return found->second;
    }
    // 2. Drawn in the last frame: moved over, never in both frames at once.
    if (auto found = previous_frame_.lines.find(key); found != previous_frame_.lines.end()) {
        current_frame_.used_lines.push_back(found->first);
        return move_entry(previous_frame_.lines, found, current_frame_.lines);
    }
    // 3. Shaped now, with the frame held so that no other caller shapes the same line; a long
    //    line into the storage of one forgotten.
    LineLayout shaped;
    if (text.size() >= LONG_LINE)
        shaped = std::exchange(spare_, LineLayout{});
    platform_text_system_->layout_line_into(text, font_size, runs, shaped);
    if (force_width)
        snap_glyphs_to_cells(shaped, *force_width);
    // Not made const, so that its storage may be taken back once no one holds it.
    std::shared_ptr<const LineLayout> layout = std::make_shared<LineLayout>(std::move(shaped));
    if (key.is_cacheable()) {
        auto owned = std::make_shared<const CacheKey>(own_key(key, shared));
        current_frame_.lines.insert_or_assign(owned, layout);
        current_frame_.used_lines.push_back(std::move(owned));
    }
    return layout;
}

std::shared_ptr<const WrappedLineLayout> LineLayoutCache::layout_wrapped_line_impl(
    std::string_view text, const SharedText* shared, Pixels font_size, std::span<const FontRun> runs,
    std::optional<Pixels> wrap_width, std::optional<std::size_t> max_lines) {
    // The limit changes the boundaries only when there is a width to wrap at.
    std::optional<std::size_t> line_limit = wrap_width ? max_lines : std::nullopt;
    CacheKeyRef key{text, font_size, runs, wrap_width, std::nullopt, line_limit};
    {
        std::lock_guard lock(mutex_);
        if (auto found = current_frame_.wrapped_lines.find(key); found != current_frame_.wrapped_lines.end()) {
            current_frame_.used_wrapped_lines.push_back(found->first);
            return found->second;
        }
        if (auto found = previous_frame_.wrapped_lines.find(key); found != previous_frame_.wrapped_lines.end()) {
            current_frame_.used_wrapped_lines.push_back(found->first);
            return move_entry(previous_frame_.wrapped_lines, found, current_frame_.wrapped_lines);
        }
    }

    // Shaped (through the line cache) and wrapped without the lock.
    auto layout = layout_line_impl(text, shared, font_size, runs, std::nullopt);
    WrappedLineLayout wrapped{layout, {}, wrap_width};
    if (wrap_width)
        wrapped.wrap_boundaries = wrap_boundaries(text, *layout, *wrap_width, line_limit);
    auto result = std::make_shared<const WrappedLineLayout>(std::move(wrapped));

    if (key.is_cacheable()) {
        auto owned = std::make_shared<const CacheKey>(own_key(key, shared));
        std::lock_guard lock(mutex_);
        current_frame_.wrapped_lines.insert_or_assign(owned, result);
        current_frame_.used_wrapped_lines.push_back(std::move(owned));
    }
    return result;
}

void LineLayoutCache::reuse_layouts(const LineLayoutIndex& start, const LineLayoutIndex& end) {
    std::lock_guard lock(mutex_);
    FrameCache& from = previous_frame_;
    FrameCache& to = current_frame_;
    reuse_range(from.lines, from.used_lines, to.lines, to.used_lines, start.lines_index, end.lines_index);
    reuse_range(from.wrapped_lines, from.used_wrapped_lines, to.wrapped_lines, to.used_wrapped_lines,
                start.wrapped_lines_index, end.wrapped_lines_index);
    reuse_range(from.lines_by_hash, from.used_lines_by_hash, to.lines_by_hash, to.used_lines_by_hash,
                start.lines_by_hash_index, end.lines_by_hash_index);
    reuse_range(from.wrapped_lines_by_hash, from.used_wrapped_lines_by_hash, to.wrapped_lines_by_hash,
                to.used_wrapped_lines_by_hash, start.wrapped_lines_by_hash_index, end.wrapped_lines_by_hash_index);
}

void LineLayoutCache::finish_frame() {
    std::lock_guard lock(mutex_);
    previous_frame_.swap(current_frame_);
    keep_spare(current_frame_);
    current_frame_.clear();
}

// The lines of a frame about to be forgotten: the storage of the largest long one that no one
// else holds is kept for the next long line. An edited long line is shaped again every frame;
// made afresh, its result went back to the system and was taken again each time, at a cost
// that hung on the allocator's thresholds.
void LineLayoutCache::keep_spare(FrameCache& forgotten) {
    forgotten.wrapped_lines.clear();  // they hold their unwrapped lines
    forgotten.wrapped_lines_by_hash.clear();
    auto capacity = [](const LineLayout& layout) {
        std::size_t glyphs = 0;
        for (const ShapedRun& run : layout.runs)
            glyphs += run.glyphs.capacity();
        return glyphs;
    };
    for (auto& [key, layout] : forgotten.lines)
        if (layout.use_count() == 1 && layout->len >= LONG_LINE && capacity(*layout) > capacity(spare_))
            spare_ = std::move(*std::const_pointer_cast<LineLayout>(layout));
}

}  // namespace lumo
