#pragma once
// FakeTextSystem: a platform text system with fixed, simple metrics, so that layout, wrapping
// and painting tests can compute expected positions by hand. Thread-safe.
//
// Families: a fixed list (by default ".SystemUIFont", ".IvkMono", ".IvkSans", "Helvetica");
// add_fonts adds one family per font data, whose bytes are the family's name in UTF-8 (empty
// data fails with "invalid font data"). font_id of an unknown family fails with
// "font family not found: <family>". Each distinct Font gets the next id, from 0 upwards;
// equal fonts always get the same id.
//
// Metrics of every font, in font units (units per em 1000):
//   ascent 800, descent -200 (negative below the baseline, as font files give it), line gap 0,
//   underline position -100, underline thickness 50, cap height 700, x-height 500,
//   bounding box origin (0, -200), size (500, 1000), unless a test sets another.
// Glyphs: every character has a glyph whose id is its code point; every glyph advances by
// 500 font units, i.e. 0.5 x font size; typographic bounds (0, -200, 500, 1000).
// layout_line: one glyph per character of the text covered by the runs, at
//   x = 0.5 x font size x (characters before it), y = 0; each run keeps its own font id;
//   width = 0.5 x font size x character count; ascent = 0.8 x font size and
//   descent = 0.2 x font size (0 and 0 when there are no runs). Characters from U+1F000 to
//   U+1FAFF are colour glyphs (is_emoji).
// Rasters: white space (Unicode White_Space) has empty raster bounds; any other glyph, with
//   s = font size x scale factor: origin (0, -ceil(0.8 s)), size (ceil(0.5 s), ceil(s)).
//   rasterize_glyph gives that size and bytes of 0xff, one per pixel (four for emoji).
// recommended_rendering_mode: Grayscale unless a test sets another. glyph_dilation_for_color: font smoothing on,
//   floor((0.2126 r + 0.7152 g + 0.0722 b) x 4 + 0.5) of the colour's RGB, within 0..4.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumo/text/platform_text_system.hpp"

namespace lumo_test {

class FakeTextSystem final : public lumo::PlatformTextSystem {
public:
    static constexpr std::uint32_t UNITS_PER_EM = 1000;
    static constexpr float ADVANCE_EM = 0.5f;
    static constexpr float ASCENT_EM = 0.8f;
    static constexpr float DESCENT_EM = 0.2f;

    FakeTextSystem();
    explicit FakeTextSystem(std::vector<std::string> families);

    lumo::Result<void> add_fonts(std::vector<lumo::FontData> fonts) override;
    std::vector<std::string> all_font_names() override;
    lumo::Result<lumo::FontId> font_id(const lumo::Font& font) override;
    lumo::FontMetrics font_metrics(lumo::FontId font_id) override;
    lumo::Result<lumo::Bounds<float>> typographic_bounds(lumo::FontId font_id, lumo::GlyphId glyph_id) override;
    lumo::Result<lumo::Size<float>> advance(lumo::FontId font_id, lumo::GlyphId glyph_id) override;
    std::optional<lumo::GlyphId> glyph_for_char(lumo::FontId font_id, char32_t character) override;
    lumo::Result<lumo::Bounds<lumo::DevicePixels>> glyph_raster_bounds(const lumo::RenderGlyphParams& params) override;
    lumo::Result<lumo::GlyphRaster> rasterize_glyph(const lumo::RenderGlyphParams& params,
                                                    lumo::Bounds<lumo::DevicePixels> raster_bounds) override;
    lumo::LineLayout layout_line(std::string_view text, lumo::Pixels font_size,
                                 std::span<const lumo::FontRun> runs) override;
    lumo::TextRenderingMode recommended_rendering_mode(lumo::FontId font_id, lumo::Pixels font_size) override;
    void set_recommended_rendering_mode(lumo::TextRenderingMode mode) { recommended_mode_ = mode; }
    // The bounding box every font reports from now on, in font units.
    void set_bounding_box(lumo::Bounds<float> box);
    std::uint8_t glyph_dilation_for_color(lumo::Hsla color) override;

    // How often each operation was asked (for cache tests).
    int font_id_calls() const noexcept { return font_id_calls_.load(); }
    int font_metrics_calls() const noexcept { return font_metrics_calls_.load(); }
    int raster_bounds_calls() const noexcept { return raster_bounds_calls_.load(); }
    int rasterize_calls() const noexcept { return rasterize_calls_.load(); }
    int layout_line_calls() const noexcept { return layout_line_calls_.load(); }
    // Bytes of text given to layout_line, all calls together.
    std::size_t layout_line_bytes() const noexcept { return layout_line_bytes_.load(); }

private:
    std::atomic<lumo::TextRenderingMode> recommended_mode_{lumo::TextRenderingMode::Grayscale};
    std::mutex mutex_;
    std::vector<std::string> families_;
    std::vector<lumo::Font> fonts_;  // index = font id
    lumo::Bounds<float> bounding_box_{{0.0f, -200.0f}, {500.0f, 1000.0f}};
    std::atomic<int> font_id_calls_{0};
    std::atomic<int> font_metrics_calls_{0};
    std::atomic<int> raster_bounds_calls_{0};
    std::atomic<int> rasterize_calls_{0};
    std::atomic<int> layout_line_calls_{0};
    std::atomic<std::size_t> layout_line_bytes_{0};
};

}  // namespace lumo_test
