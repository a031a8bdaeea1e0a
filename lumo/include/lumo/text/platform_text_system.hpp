#pragma once
// PlatformTextSystem: fonts, shaping and glyph rasters from the operating system. Shared by an
// atomically counted pointer and called from any thread, so implementations guard their own
// state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/support/error.hpp"
#include "lumo/text/font.hpp"
#include "lumo/text/line_layout.hpp"

namespace lumo {

// How the text system recommends rasterising glyphs.
enum class TextRenderingMode : std::uint8_t { PlatformDefault = 0, Subpixel = 1, Grayscale = 2 };

// A rasterised glyph: its size and its pixel bytes.
struct GlyphRaster {
    Size<DevicePixels> size;
    std::vector<std::uint8_t> bytes;
};

class PlatformTextSystem {
public:
    virtual ~PlatformTextSystem() = default;

    // Later font_id calls find the added families.
    virtual Result<void> add_fonts(std::vector<FontData> fonts) = 0;
    // Family names in any order.
    virtual std::vector<std::string> all_font_names() = 0;
    // Equal fonts give the same id on every call; an error when the family (after the
    // platform's own aliases and fallbacks) is not available.
    virtual Result<FontId> font_id(const Font& font) = 0;
    // Default: nothing is done.
    virtual void prewarm_fonts(std::span<const Font> fonts) { (void)fonts; }
    // Cannot fail; units per em is not zero.
    virtual FontMetrics font_metrics(FontId font_id) = 0;
    // In font units.
    virtual Result<Bounds<float>> typographic_bounds(FontId font_id, GlyphId glyph_id) = 0;
    virtual Result<Size<float>> advance(FontId font_id, GlyphId glyph_id) = 0;
    virtual std::optional<GlyphId> glyph_for_char(FontId font_id, char32_t character) = 0;
    virtual Result<Bounds<DevicePixels>> glyph_raster_bounds(const RenderGlyphParams& params) = 0;
    virtual Result<GlyphRaster> rasterize_glyph(const RenderGlyphParams& params,
                                                Bounds<DevicePixels> raster_bounds) = 0;
    // The runs' lengths add up to the text's and cover it in order. Glyph indexes are
    // character boundaries, glyphs in visual order with non-decreasing x from near 0; ascent
    // and descent positive; each run names the font actually used.
    virtual LineLayout layout_line(std::string_view text, Pixels font_size, std::span<const FontRun> runs) = 0;
    // The same line into `layout`, replacing what it held and reusing its storage (its runs and
    // their glyphs): a caller that shapes line after line keeps one, so that a long line's
    // result is not given back to the system and taken again each time. By default it is
    // shaped anew.
    virtual void layout_line_into(std::string_view text, Pixels font_size, std::span<const FontRun> runs,
                                  LineLayout& layout) {
        layout = layout_line(text, font_size, runs);
    }
    virtual TextRenderingMode recommended_rendering_mode(FontId font_id, Pixels font_size) = 0;
    // A dilation level from 0 to 4.
    virtual std::uint8_t glyph_dilation_for_color(Hsla color) = 0;
};

}  // namespace lumo
