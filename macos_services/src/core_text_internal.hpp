#pragma once
// Core Text's faces for the stand-in: one FreeType face and one HarfBuzz face per font file and
// index, shared by every CTFont and CGFont made on it; the installed fonts as fontconfig lists
// them; the system's choice of a face for a character.

#include <CoreText/CoreText.h>

#include <freetype/freetype.h>
#include <ft2build.h>
#include <hb.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cf_object.hpp"

namespace macos_services {

// What a face says of itself (from its name and OS/2 tables), before any test override.
struct FaceInfo {
    std::string path;  // empty for a face from bytes
    int index = 0;
    std::vector<std::string> families;  // the first is the face's family name
    std::string postscript_name;
    std::string full_name;
    double weight = 0.0;  // Core Text's normalised weight, -1 to 1 (0 regular, 0.4 bold)
    double width = 0.0;   // -1 to 1, 0 normal
    double slant = 0.0;   // 0 upright
    bool italic = false;
    bool color = false;
};

class Face {
public:
    // NULL when the file or bytes hold no face at that index.
    static std::shared_ptr<Face> open_file(const std::string& path, int index);
    static std::shared_ptr<Face> open_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes, int index);
    // Reads the bytes in place; the owner keeps them alive as long as the face.
    static std::shared_ptr<Face> open_memory(const uint8_t* data, std::size_t size, std::shared_ptr<const void> owner,
                                             int index);
    ~Face();

    const FaceInfo& info() const noexcept { return info_; }
    unsigned units_per_em() const noexcept { return units_per_em_; }
    hb_face_t* hb_face() const noexcept { return hb_face_; }
    // At units-per-em scale; immutable, so shaping may share it across threads.
    hb_font_t* hb_font() const noexcept { return hb_font_; }
    bool is_bitmap_only() const noexcept { return bitmap_only_; }

    // FreeType faces are not safe across threads: every use holds this.
    std::mutex& mutex() noexcept { return mutex_; }
    FT_Face ft_face() const noexcept { return ft_face_; }
    // Sizing the FreeType face (under the mutex); the outline size is kept, so drawing glyph
    // after glyph at one size sets it once.
    FT_Error set_char_size(FT_F26Dot6 size);
    FT_Error select_first_strike();

    uint32_t glyph_for(char32_t character);  // 0 when absent
    // The same for a code point below 256, inline.
    uint32_t latin_glyph(char16_t character) const noexcept { return latin_glyphs_[character & 0xFF]; }
    // Font units.
    double advance(uint32_t glyph);
    CGRect bounds(uint32_t glyph);  // y upward

    struct Metrics {
        double ascent, descent, line_gap, underline_position, underline_thickness, cap_height, x_height;  // descent > 0
        CGRect bounding_box;
    };
    Metrics metrics() const;

private:
    Face() = default;
    bool load(const uint8_t* data, std::size_t size, int index);
    FaceInfo info_;
    std::shared_ptr<const void> owner_;
    std::mutex mutex_;
    FT_Face ft_face_ = nullptr;
    hb_face_t* hb_face_ = nullptr;
    hb_font_t* hb_font_ = nullptr;  // at units-per-em scale, for advances
    unsigned units_per_em_ = 1000;
    FT_F26Dot6 char_size_ = 0;  // 0 while none is set, or a strike is selected
    bool bitmap_only_ = false;
    // The glyphs of the first 256 code points, read at load: every line asks for them character
    // by character, and this needs no lock.
    std::array<uint32_t, 256> latin_glyphs_{};
    // Font-unit bounds by glyph: they never change, and asking for a glyph's raster bounds
    // before drawing it would otherwise load its outline twice.
    std::unordered_map<uint32_t, CGRect> bounds_;
};

// The face of an installed file, opened once per process.
std::shared_ptr<Face> installed_face(const std::string& path, int index);

struct FontDescriptorPayload final : CFPayload {
    std::vector<std::pair<CFHolder, CFHolder>> attributes;
    std::optional<FaceInfo> installed;  // set for descriptors of installed or data faces
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    CFKind kind() const noexcept override { return CFKind::FontDescriptor; }
};

struct FontPayload final : CFPayload {
    std::shared_ptr<Face> face;
    double size = 12.0;
    std::vector<hb_feature_t> features;
    std::vector<CFHolder> cascade;  // font descriptors, tried in order
    CFKind kind() const noexcept override { return CFKind::Font; }
};

struct GraphicsFontPayload final : CFPayload {
    std::shared_ptr<Face> face;
    CFKind kind() const noexcept override { return CFKind::GraphicsFont; }
};

// Every installed face, in fontconfig's order.
const std::vector<FaceInfo>& installed_faces();
// The installed face the system picks for a character not in a font's cascade, if any.
std::shared_ptr<Face> system_face_for(char32_t character);
// A new font on the face at the size.
CTFontRef make_font(std::shared_ptr<Face> face, double size);
// The face a descriptor names: its own face, else the first installed face of its family.
std::shared_ptr<Face> face_for_descriptor(CTFontDescriptorRef descriptor);
// The display name and traits as Core Text reports them, after test overrides.
FaceInfo effective_info(const Face& face);

}  // namespace macos_services
