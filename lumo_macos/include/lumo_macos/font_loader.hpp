#pragma once
// The font loader over Core Text: faces from native fonts or from bytes, an in-memory source
// for added fonts and the system source for installed ones, per-face metrics, glyphs and
// bounds, and the CSS Fonts choice of the best face for a weight, stretch and style.

#include <CoreText/CoreText.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/support/error.hpp"
#include "lumo/text/font.hpp"
#include "lumo_macos/cf_handle.hpp"

namespace lumo_macos::font_loader {

// No source knows the family, or no face is left to choose from.
inline constexpr lumo::ErrorKind NOT_FOUND{"NotFound"};
// The glyph id is not in the face.
inline constexpr lumo::ErrorKind NO_SUCH_GLYPH{"NoSuchGlyph"};
// The bytes or native font hold no usable face.
inline constexpr lumo::ErrorKind LOAD_ERROR{"LoadError"};

struct Properties {
    lumo::FontStyle style = lumo::FontStyle::Normal;
    float weight = 400.0f;  // CSS weight
    float stretch = 1.0f;   // 1 is normal width
    friend bool operator==(const Properties&, const Properties&) = default;
};

// A font to load: a Core Text font, or font-file bytes and a face index.
struct Handle {
    CFHandle<CTFontRef> native;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    int index = 0;
};

class Face {
public:
    Face(CFHandle<CTFontRef> font, std::shared_ptr<const std::vector<std::uint8_t>> bytes);

    CTFontRef native() const noexcept { return font_.get(); }
    // The face with other Core Text attributes (replaces the font, keeps the bytes).
    void replace_native(CFHandle<CTFontRef> font);

    Properties properties() const;
    lumo::FontMetrics metrics() const;
    std::optional<lumo::GlyphId> glyph_for_char(char32_t character) const;
    lumo::Result<lumo::Size<float>> advance(lumo::GlyphId glyph) const;               // font units
    lumo::Result<lumo::Bounds<float>> typographic_bounds(lumo::GlyphId glyph) const;  // font units, y upward
    // Device pixels, y downward, rounded outward: the glyph at the point size under a uniform
    // scale, unhinted, grayscale.
    lumo::Result<lumo::Bounds<lumo::DevicePixels>> raster_bounds(lumo::GlyphId glyph, float point_size,
                                                                 float scale) const;
    std::optional<std::string> postscript_name() const;
    std::string full_name() const;

private:
    lumo::Result<void> check_glyph(lumo::GlyphId glyph) const;
    CFHandle<CTFontRef> font_;
    CFHandle<CTFontRef> units_font_;  // the same face at one point per font unit
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

lumo::Result<Face> load(const Handle& handle);

// Fonts added by the application, listed by family.
class MemorySource {
public:
    // Every handle is loaded first; none is added when one fails.
    lumo::Result<void> add(std::vector<Handle> handles);
    lumo::Result<std::vector<Handle>> select_family_by_name(std::string_view family) const;
    lumo::Result<std::vector<std::string>> all_families() const;

private:
    struct Entry {
        std::string family;
        Handle handle;
    };
    std::vector<Entry> entries_;
};

// The installed fonts, as Core Text lists them.
class SystemSource {
public:
    lumo::Result<std::vector<Handle>> select_family_by_name(std::string_view family) const;
};

// The index of the best candidate for the target by the CSS Fonts matching rules (stretch,
// then style, then weight); NOT_FOUND for no candidates.
lumo::Result<std::size_t> select_best_match(std::span<const Properties> candidates, const Properties& target);

}  // namespace lumo_macos::font_loader
