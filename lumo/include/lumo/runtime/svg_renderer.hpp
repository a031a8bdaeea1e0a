#pragma once
// SvgRenderer: SVG documents rasterised by librsvg at twice the requested scale into straight
// B, G, R, A frames. Documents are parsed from memory with no base file, so no external
// reference is ever fetched. Text uses the system's fonts (fontconfig) and two fonts of the
// App's asset source, added the first time a document with text is rendered, when the generic
// families that find no face are pointed at them.
//
// Cheap to clone; clones share the asset source and the once-only font set-up.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "lumo/foundation/render_image.hpp"
#include "lumo/support/error.hpp"

// fontconfig's configuration.
struct _FcConfig;  // NOLINT(bugprone-reserved-identifier): fontconfig's own name

namespace lumo {

class AssetSource;

inline constexpr float SVG_MAX_SIZE = 8192.0f;
inline constexpr float SVG_SUPERSAMPLING = 2.0f;

inline constexpr std::string_view BUNDLED_FONT_PATHS[] = {
    "fonts/ibm-plex-sans/IBMPlexSans-Regular.ttf",
    "fonts/lilex/Lilex-Regular.ttf",
};

// The name a generic family is given when no face of the configuration answers to it.
struct GenericFamily {
    std::string_view generic;
    std::string_view name;
};
inline constexpr GenericFamily GENERIC_FAMILY_FALLBACKS[] = {
    {"sans-serif", "IBM Plex Sans"}, {"serif", "IBM Plex Sans"},   {"monospace", "Lilex"},
    {"cursive", "IBM Plex Sans"},    {"fantasy", "IBM Plex Sans"},
};

// The SVG parser's or rasteriser's error.
struct SvgError {
    enum class Kind : std::uint8_t { Parse, InvalidSize, Render };
    Kind kind;
    std::string message;
};

class SvgRenderer {
public:
    explicit SvgRenderer(std::shared_ptr<AssetSource> assets);

    // One frame of scale factor 2.0, rendered at 2 x `scale_factor`.
    base::Expected<std::shared_ptr<RenderImage>, SvgError> render_single_frame(std::span<const std::uint8_t> bytes,
                                                                               float scale_factor) const;

private:
    struct Fonts;
    std::shared_ptr<AssetSource> assets_;
    std::shared_ptr<Fonts> fonts_;
};

// The raster size of a `width` x `height` document at `scale`: both sides scaled down together
// so that neither passes 8192, with one warning per side that was too large.
struct RasterSize {
    float width;
    float height;
};
RasterSize clamp_raster_size(float width, float height, float scale);

// Premultiplied B, G, R, A to straight, in place: c / (a / 255) in 32-bit floats, truncated
// and saturated.
void unpremultiply_in_place(std::span<std::uint8_t> bgra);

// Adds the bundled fonts of `assets` to the process's font configuration, warning about each
// one that is missing or fails to load.
void load_bundled_fonts(AssetSource& assets);

// For each generic family that finds no face in the font configuration (none: the process's),
// makes it name its fallback above, so SVG text with a generic family always resolves.
void fix_generic_font_families(_FcConfig* config = nullptr);

// Whether the character has the Unicode property Emoji_Presentation.
bool is_emoji_presentation(char32_t character);

// Whether the face parses and maps the character to a glyph.
bool font_has_char(std::span<const std::uint8_t> face_data, std::uint32_t face_index, char32_t character);

}  // namespace lumo
