#pragma once
// TextSystem: the application-wide text service over the platform text system. It resolves
// font requests to platform font ids with a fallback stack, caches font metrics and glyph
// raster bounds, measures single characters, pools line wrappers per font and size, and
// registers font data. Shared by counted pointer and callable from any thread.
//
// Caches say what they key on: font ids by Font (failures included), metrics by FontId,
// raster bounds by RenderGlyphParams (successes only). A key holding a NaN is never stored:
// NaN equals nothing, so such an entry could never be found again and would only grow a map
// that is never evicted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/font.hpp"
#include "lumo/text/line_layout.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/platform_text_system.hpp"

namespace lumo {

// A run of styled text: `len` bytes of UTF-8 in one font and one painting style.
struct TextRun {
    std::size_t len = 0;
    Font font;
    Hsla color{};
    std::optional<Hsla> background_color;
    std::optional<UnderlineStyle> underline;
    std::optional<StrikethroughStyle> strikethrough;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

// Key of the line-wrapper pool. Sizes compare as floats and hash by their canonical bits, so
// +0 and -0 are one key.
struct FontIdWithSize {
    FontId font_id;
    Pixels font_size;
    friend bool operator==(const FontIdWithSize&, const FontIdWithSize&) = default;
};

class TextSystem;

// A line wrapper borrowed from the pool; dropping the handle returns the wrapper.
class LineWrapperHandle {
public:
    LineWrapperHandle(LineWrapper wrapper, std::shared_ptr<TextSystem> text_system)
        : wrapper_(std::move(wrapper)), text_system_(std::move(text_system)) {}
    LineWrapperHandle(LineWrapperHandle&& other) noexcept;
    LineWrapperHandle& operator=(LineWrapperHandle&& other) noexcept;
    LineWrapperHandle(const LineWrapperHandle&) = delete;
    LineWrapperHandle& operator=(const LineWrapperHandle&) = delete;
    ~LineWrapperHandle();

    LineWrapper& operator*() noexcept { return *wrapper_; }
    LineWrapper* operator->() noexcept { return &*wrapper_; }
    const LineWrapper& operator*() const noexcept { return *wrapper_; }
    const LineWrapper* operator->() const noexcept { return &*wrapper_; }

private:
    void give_back() noexcept;

    std::optional<LineWrapper> wrapper_;  // present until the handle is dropped
    std::shared_ptr<TextSystem> text_system_;
};

namespace detail {
struct FontIdWithSizeHash {
    std::size_t operator()(const FontIdWithSize& key) const noexcept {
        Hasher hasher;
        hasher.write_u64(key.font_id.value);
        hasher.write_f32(key.font_size.value);
        return hasher.finish();
    }
};
}  // namespace detail

class TextSystem : public std::enable_shared_from_this<TextSystem> {
    struct Private {};

public:
    // Families tried, in order, when a requested font cannot be resolved.
    static constexpr std::array<std::string_view, 10> FALLBACK_FAMILIES{
        ".IvkMono",     ".IvkSans",  "Helvetica", "Segoe UI",    "Ubuntu",
        "Adwaita Sans", "Cantarell", "Noto Sans", "DejaVu Sans", "Arial"};

    // The text system is always held by a counted pointer: line wrappers hold one.
    static std::shared_ptr<TextSystem> create(std::shared_ptr<PlatformTextSystem> platform_text_system);
    TextSystem(Private, std::shared_ptr<PlatformTextSystem> platform_text_system);

    const std::shared_ptr<PlatformTextSystem>& platform_text_system() const noexcept { return platform_text_system_; }

    // Registers font files with the platform; its answer comes back unchanged. Remembered
    // resolution failures stay remembered.
    Result<void> add_fonts(std::vector<FontData> fonts);
    // The platform's family names, sorted by bytes, without duplicates.
    std::vector<std::string> all_font_names();

    // The platform's id for the font, asked once per distinct font; a failure is remembered
    // and answered again with the same message.
    Result<FontId> font_id(const Font& font);
    // The font's id, else the id of the first fallback family that resolves. Stops the
    // program when none does.
    FontId resolve_font(const Font& font);
    // A cached font that resolved to the id; none when no cached font did.
    std::optional<Font> get_font_for_id(FontId id);

    // The font's bounding box scaled from font units to the size.
    Bounds<Pixels> bounding_box(FontId font_id, Pixels font_size);
    // The raster bounds of one glyph; successes are cached, errors passed on.
    Result<Bounds<DevicePixels>> raster_bounds(const RenderGlyphParams& params);
    // The advance of one character laid out alone (uncached; line wrappers cache it).
    Pixels layout_width(FontId font_id, char32_t character, Pixels font_size);

    // Borrows an idle wrapper for the font (resolved with fallbacks) and size, or makes one.
    LineWrapperHandle line_wrapper(Font font, Pixels font_size);

    // A recycled font-run list (the one returned last), or an empty one.
    std::vector<FontRun> take_font_runs();
    void return_font_runs(std::vector<FontRun> runs);

    const SmallVec<Font, 2>& fallback_font_stack() const noexcept { return fallback_font_stack_; }

private:
    friend class LineWrapperHandle;
    using FontIdOutcome = std::variant<FontId, std::string>;  // the id, or the error's text

    FontMetrics font_metrics(FontId font_id);
    void return_wrapper(LineWrapper wrapper) noexcept;

    std::shared_ptr<PlatformTextSystem> platform_text_system_;

    std::shared_mutex font_ids_mutex_;
    std::unordered_map<Font, FontIdOutcome> font_ids_by_font_;

    std::shared_mutex font_metrics_mutex_;
    std::unordered_map<FontId, FontMetrics> font_metrics_;

    std::shared_mutex raster_bounds_mutex_;
    std::unordered_map<RenderGlyphParams, Bounds<DevicePixels>> raster_bounds_;

    // Lock order: wrapper pool, then font ids (line_wrapper resolves under the pool lock).
    std::mutex wrapper_pool_mutex_;
    std::unordered_map<FontIdWithSize, std::vector<LineWrapper>, detail::FontIdWithSizeHash> wrapper_pool_;

    std::mutex font_runs_pool_mutex_;
    std::vector<std::vector<FontRun>> font_runs_pool_;

    SmallVec<Font, 2> fallback_font_stack_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::FontIdWithSize> : lumo::detail::FontIdWithSizeHash {};
