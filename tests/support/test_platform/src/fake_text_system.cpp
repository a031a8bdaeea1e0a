/*
 * A deterministic text system for tests. Font families are plain strings, and font ids are indexes
 * into a list of fonts seen so far. Each code point is shaped as one glyph whose id is the code
 * point, with a fixed advance and fixed metrics. Rasters are solid 0xff buffers sized from the
 * font size and scale. Atomic counters record how often each operation runs, and a mutex guards
 * the family, font and bounding-box state.
 */
#include "lumo_test/fake_text_system.hpp"

#include <algorithm>
#include <cmath>

#include "lumo/support/float.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo_test {

using namespace lumo;

namespace {

bool is_emoji(char32_t c) { return c >= 0x1f000 && c <= 0x1faff; }

// Saturating, so a huge float clamps to the int32 range instead of overflowing.
std::int32_t ceil_to_int(float value) { return saturating_cast<std::int32_t>(std::ceil(value)); }

}  // namespace

FakeTextSystem::FakeTextSystem() : FakeTextSystem({".SystemUIFont", ".IvkMono", ".IvkSans", "Helvetica"}) {}

FakeTextSystem::FakeTextSystem(std::vector<std::string> families) : families_(std::move(families)) {}

Result<void> FakeTextSystem::add_fonts(std::vector<FontData> fonts) {
    std::lock_guard lock(mutex_);
    // The font's bytes are taken as its family name. An empty font fails the call, but fonts added
    // before it in the same call stay added. A family already known is skipped, so the list keeps
    // no duplicates.
    for (const auto& font : fonts) {
        auto bytes = font.bytes();
        if (bytes.empty())
            return fail("invalid font data");
        std::string family(bytes.begin(), bytes.end());
        if (std::find(families_.begin(), families_.end(), family) == families_.end())
            families_.push_back(std::move(family));
    }
    return {};
}

std::vector<std::string> FakeTextSystem::all_font_names() {
    std::lock_guard lock(mutex_);
    return families_;
}

// The family must already be known. A font equal to one seen before gets that font's index again,
// so ids stay stable across calls.
Result<FontId> FakeTextSystem::font_id(const Font& font) {
    font_id_calls_.fetch_add(1);
    std::lock_guard lock(mutex_);
    if (std::find(families_.begin(), families_.end(), font.family.view()) == families_.end())
        return fail("font family not found: {}", font.family);
    auto known = std::find(fonts_.begin(), fonts_.end(), font);
    if (known != fonts_.end())
        return FontId{static_cast<std::uint64_t>(known - fonts_.begin())};
    fonts_.push_back(font);
    return FontId{fonts_.size() - 1};
}

// Every font gets the same fixed metrics. Only the bounding box varies, and set_bounding_box
// changes it.
FontMetrics FakeTextSystem::font_metrics(FontId) {
    font_metrics_calls_.fetch_add(1);
    FontMetrics metrics;
    metrics.units_per_em = UNITS_PER_EM;
    metrics.ascent = 800.0f;
    metrics.descent = -200.0f;
    metrics.line_gap = 0.0f;
    metrics.underline_position = -100.0f;
    metrics.underline_thickness = 50.0f;
    metrics.cap_height = 700.0f;
    metrics.x_height = 500.0f;
    std::lock_guard lock(mutex_);
    metrics.bounding_box = bounding_box_;
    return metrics;
}

void FakeTextSystem::set_bounding_box(Bounds<float> box) {
    std::lock_guard lock(mutex_);
    bounding_box_ = box;
}

Result<Bounds<float>> FakeTextSystem::typographic_bounds(FontId, GlyphId) {
    return Bounds<float>{{0.0f, -200.0f}, {500.0f, 1000.0f}};
}

Result<Size<float>> FakeTextSystem::advance(FontId, GlyphId) { return Size<float>{500.0f, 0.0f}; }

std::optional<GlyphId> FakeTextSystem::glyph_for_char(FontId, char32_t character) {
    return static_cast<GlyphId>(character);
}

Result<Bounds<DevicePixels>> FakeTextSystem::glyph_raster_bounds(const RenderGlyphParams& params) {
    raster_bounds_calls_.fetch_add(1);
    // This works because glyph_for_char uses the code point as the glyph id. A whitespace glyph
    // gets empty bounds and so no raster.
    if (utf8::is_whitespace(static_cast<char32_t>(params.glyph_id)))
        return Bounds<DevicePixels>{};
    // The box starts at x 0 and y -ceil(ASCENT_EM * s), and its size is ceil(ADVANCE_EM * s) by
    // ceil(s). For example, 16 px at scale 2 gives s = 32, so the raster is 32 device pixels tall.
    float s = params.font_size.value * params.scale_factor;
    return Bounds<DevicePixels>{{device_px(0), device_px(-ceil_to_int(ASCENT_EM * s))},
                                {device_px(ceil_to_int(ADVANCE_EM * s)), device_px(ceil_to_int(s))}};
}

Result<GlyphRaster> FakeTextSystem::rasterize_glyph(const RenderGlyphParams& params,
                                                    Bounds<DevicePixels> raster_bounds) {
    rasterize_calls_.fetch_add(1);
    GlyphRaster raster;
    raster.size = raster_bounds.size;
    // Negative sizes count as zero. A 10 by 32 raster is 320 bytes, or 1280 for an emoji, which
    // uses 4 bytes per pixel.
    std::size_t pixels = static_cast<std::size_t>(std::max(raster.size.width.value, 0)) *
                         static_cast<std::size_t>(std::max(raster.size.height.value, 0));
    raster.bytes.assign(pixels * (params.is_emoji ? 4 : 1), 0xff);
    return raster;
}

LineLayout FakeTextSystem::layout_line(std::string_view text, Pixels font_size, std::span<const FontRun> runs) {
    layout_line_calls_.fetch_add(1);
    layout_line_bytes_.fetch_add(text.size());
    LineLayout layout;
    layout.font_size = font_size;
    layout.len = text.size();
    Pixels advance = font_size * ADVANCE_EM;
    std::size_t offset = 0;
    std::size_t glyph_count = 0;
    // Run lengths are in bytes, and each run is clipped at the end of the text. glyph_count
    // carries across runs, so x positions keep rising from run to run. Bytes beyond the last run
    // get no glyphs but still count in len.
    for (const auto& run : runs) {
        ShapedRun shaped{run.font_id, {}};
        std::size_t end = std::min(text.size(), offset + run.len);
        while (offset < end) {
            utf8::Decoded decoded = utf8::decode(text, offset);
            shaped.glyphs.push_back(ShapedGlyph{static_cast<GlyphId>(decoded.code_point),
                                                {advance * static_cast<float>(glyph_count), px(0.0f)},
                                                offset,
                                                is_emoji(decoded.code_point)});
            offset += decoded.length;
            ++glyph_count;
        }
        layout.runs.push_back(std::move(shaped));
    }
    layout.width = advance * static_cast<float>(glyph_count);
    // With no runs, ascent and descent keep their defaults.
    if (!runs.empty()) {
        layout.ascent = font_size * ASCENT_EM;
        layout.descent = font_size * DESCENT_EM;
    }
    return layout;
}

TextRenderingMode FakeTextSystem::recommended_rendering_mode(FontId, Pixels) { return recommended_mode_; }

std::uint8_t FakeTextSystem::glyph_dilation_for_color(Hsla color) {
    Rgba rgb = color.to_rgb();
    // The weights are the Rec. 709 luminance weights. The result is rounded to a dilation level
    // from 0 to 4. White gives 4, pure red gives floor(1.35) = 1, and luminance 0.5 gives
    // floor(2.5) = 2.
    float luminance = 0.2126f * rgb.r + 0.7152f * rgb.g + 0.0722f * rgb.b;
    return static_cast<std::uint8_t>(std::clamp(saturating_cast<int>(std::floor(luminance * 4.0f + 0.5f)), 0, 4));
}

}  // namespace lumo_test
