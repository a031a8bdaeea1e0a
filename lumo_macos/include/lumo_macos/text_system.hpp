#pragma once
// MacTextSystem: the platform text system over Core Text. Font requests become stable ids
// (indexes into the loaded-fonts list, which only grows), lines are shaped by Core Text with
// its fallback fonts given ids of their own, and glyphs are measured and drawn into bitmaps
// for the sprite atlas.

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumo/support/hash.hpp"
#include "lumo/text/platform_text_system.hpp"
#include "lumo_macos/font_loader.hpp"

namespace lumo_macos {

inline constexpr std::string_view TEXT_SYSTEM_LOG = "lumo_macos::text_system";

// Requested family names that stand for other installed families.
std::string_view aliased_family(std::string_view requested) noexcept;

// The level of glyph dilation for a text colour: 0 without font smoothing, else the colour's
// luminance in quarters, rounded half up.
std::uint8_t dilation_for_color(lumo::Hsla color, bool font_smoothing) noexcept;
// Read from "AppleFontSmoothing" now; false only when it is a number equal to 0.
bool read_font_smoothing_preference();

// Premultiplied RGBA pixels to straight BGRA, in place.
void premultiplied_rgba_to_straight_bgra(std::span<std::uint8_t> pixels) noexcept;

// Walks a line's UTF-8 text to turn UTF-16 offsets into UTF-8 offsets, forward or back from
// the last answer, so offsets asked in order (either way) cost the line's length in all; a
// target behind it in text that is not valid UTF-8 restarts from the start.
class Utf16ToUtf8 {
public:
    explicit Utf16ToUtf8(std::string_view text) noexcept : text_(text) {}
    // For text already checked to be UTF-8: a step back does not read the line again.
    struct Valid {};
    Utf16ToUtf8(std::string_view text, Valid) noexcept : text_(text), valid_(true) {}
    std::size_t utf8_offset(std::size_t utf16_offset) noexcept;
    // Characters stepped over so far, either way.
    std::size_t steps() const noexcept { return steps_; }

private:
    std::string_view text_;
    std::size_t utf8_ = 0;
    std::size_t utf16_ = 0;
    std::size_t steps_ = 0;
    std::optional<bool> valid_;  // checked at the first step back
};

// The family index's key: the family as requested, with its features and fallbacks.
struct FontKey {
    lumo::SharedText family;
    lumo::FontFeatures features;
    std::optional<lumo::FontFallbacks> fallbacks;
    friend bool operator==(const FontKey&, const FontKey&) = default;
};

class MacTextSystem final : public lumo::PlatformTextSystem {
public:
    MacTextSystem() = default;

    lumo::Result<void> add_fonts(std::vector<lumo::FontData> fonts) override;
    std::vector<std::string> all_font_names() override;
    lumo::Result<lumo::FontId> font_id(const lumo::Font& font) override;
    void prewarm_fonts(std::span<const lumo::Font>) override {}
    lumo::FontMetrics font_metrics(lumo::FontId font_id) override;
    lumo::Result<lumo::Bounds<float>> typographic_bounds(lumo::FontId font_id, lumo::GlyphId glyph_id) override;
    lumo::Result<lumo::Size<float>> advance(lumo::FontId font_id, lumo::GlyphId glyph_id) override;
    std::optional<lumo::GlyphId> glyph_for_char(lumo::FontId font_id, char32_t character) override;
    lumo::Result<lumo::Bounds<lumo::DevicePixels>> glyph_raster_bounds(const lumo::RenderGlyphParams& params) override;
    lumo::Result<lumo::GlyphRaster> rasterize_glyph(const lumo::RenderGlyphParams& params,
                                                    lumo::Bounds<lumo::DevicePixels> raster_bounds) override;
    lumo::LineLayout layout_line(std::string_view text, lumo::Pixels font_size,
                                 std::span<const lumo::FontRun> runs) override;
    void layout_line_into(std::string_view text, lumo::Pixels font_size, std::span<const lumo::FontRun> runs,
                          lumo::LineLayout& layout) override;
    lumo::TextRenderingMode recommended_rendering_mode(lumo::FontId, lumo::Pixels) override {
        return lumo::TextRenderingMode::Grayscale;
    }
    std::uint8_t glyph_dilation_for_color(lumo::Hsla color) override;

private:
    struct FxHash {
        std::size_t operator()(const lumo::Font& font) const noexcept;
        std::size_t operator()(const FontKey& key) const noexcept;
        std::size_t operator()(std::string_view text) const noexcept;
        std::size_t operator()(lumo::FontId id) const noexcept;
        using is_transparent = void;
    };
    struct StringEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
        using is_transparent = void;
    };
    using FontIds = boost::container::small_vector<lumo::FontId, 4>;

    struct State {
        font_loader::MemorySource added_fonts;
        font_loader::SystemSource system_fonts;
        std::vector<font_loader::Face> loaded_fonts;
        std::vector<lumo::FontMetrics> loaded_metrics;  // beside each loaded font, read once
        std::unordered_map<lumo::Font, lumo::FontId, FxHash> selection_cache;
        std::unordered_map<FontKey, FontIds, FxHash> family_index;
        std::unordered_map<std::string, lumo::FontId, FxHash, StringEqual> postscript_names;
        std::unordered_map<lumo::FontId, std::string, FxHash> names_by_id;

        const font_loader::Face& font(lumo::FontId id) const;
        lumo::FontId push(font_loader::Face face, std::string postscript_name);
    };

    lumo::Result<FontIds> load_family(const FontKey& key);
    // The font at a size, made once per font id and size: drawing and shaping ask for the same
    // few sizes glyph after glyph. The thread keeps the last one it asked for, so a run of
    // glyphs at one font and size takes no lock and no reference; the font stays valid until the
    // thread's next call.
    CTFontRef sized_font(lumo::FontId id, const font_loader::Face& face, float size);
    // Laying out a line, under the state lock: the line's string with its fonts set, and the
    // font of each glyph run Core Text makes of it.
    struct LineFonts;
    struct RunFont;
    LineFonts fill_line_string(std::string_view text, std::span<const lumo::FontRun> runs, bool ascii, float size);
    RunFont font_of_run(CTRunRef run, const LineFonts& fonts);

    // Tells this system's fonts from those of another (maybe since dropped at the same address)
    // in what a thread keeps.
    static std::uint64_t next_serial() noexcept;
    const std::uint64_t serial_ = next_serial();
    std::mutex upgrade_mutex_;  // held by font_id around its read and upgrade
    std::shared_mutex state_mutex_;
    State state_;
    // Keyed by font id and the size's bits; taken after the state lock, never before it.
    struct SizedKeyHash {
        std::size_t operator()(std::pair<std::size_t, std::uint32_t> key) const noexcept {
            return std::hash<std::size_t>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
        }
    };
    std::mutex sized_fonts_mutex_;
    // The string each line is laid out from, kept between lines with its memory (under the
    // state lock).
    CFHandle<CFMutableAttributedStringRef> line_string_;
    std::unordered_map<std::pair<std::size_t, std::uint32_t>, CFHandle<CTFontRef>, SizedKeyHash> sized_fonts_;
};

}  // namespace lumo_macos
