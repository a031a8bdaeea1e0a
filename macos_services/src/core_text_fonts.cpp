// Core Text's faces, descriptors, collections and fonts for the stand-in.
//
// Sections: faces (FreeType + HarfBuzz), installed fonts (fontconfig), test overrides,
// descriptors and collections, fonts.
#include <CoreText/CoreText.h>
#include <macos_services/testing/fonts.hpp>

#include <fontconfig/fontconfig.h>
#include <freetype/ftsnames.h>
#include <freetype/ttnameid.h>
#include <freetype/tttables.h>
#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "core_text_internal.hpp"

namespace macos_services {

namespace {

// Creates the one FreeType library every Face uses, on the first call; static initialisation makes
// that thread-safe, a failure ends the process, and the library is never freed.
FT_Library library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0)
            fatal("FreeType could not start");
        return l;
    }();
    return lib;
}
std::mutex library_mutex;  // FT_New_Memory_Face and FT_Done_Face share the library

// CSS weights 100 to 900 as Core Text's normalised weights.
constexpr double CT_WEIGHTS[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};

// Maps a CSS weight to Core Text's scale by linear interpolation between the table's neighbours.
// For example, 450 gives position 3.5, so low is 3 and t is 0.5, and the result is 0.0 + (0.23 -
// 0.0) * 0.5 = 0.115. Inputs are clamped first: 50 gives -0.8. 900 gives position 8, which returns
// the last entry at once, since interpolating there would read one past the table.
double ct_weight_from_css(double css) {
    double position = std::clamp(css, 100.0, 900.0) / 100.0 - 1.0;
    auto low = static_cast<std::size_t>(std::floor(position));
    if (low >= 8)
        return CT_WEIGHTS[8];
    double t = position - static_cast<double>(low);
    return CT_WEIGHTS[low] + (CT_WEIGHTS[low + 1] - CT_WEIGHTS[low]) * t;
}

constexpr double ITALIC_SLANT = 0.07;  // about 12 degrees, as Core Text reports common italics

// The colour emoji face answers to the system emoji font's names.
void rename_emoji(FaceInfo& info) {
    // The new family goes to the front, so families[0] (used for sorting, descriptors and cascade
    // lists) is the renamed one, and the face's own family still matches after it.
    if (info.postscript_name == "NotoColorEmoji") {
        info.postscript_name = "AppleColorEmoji";
        info.full_name = "Apple Color Emoji";
        info.families.insert(info.families.begin(), "Apple Color Emoji");
    }
}

// Reads big-endian UTF-16 code units and writes UTF-8. An odd trailing byte is ignored. For
// example, D8 3D DE 00 joins into 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is written as F0
// 9F 98 80.
std::string utf16be_to_utf8(const FT_Byte* bytes, FT_UInt length) {
    std::string out;
    for (FT_UInt i = 0; i + 1 < length; i += 2) {
        char32_t c = (static_cast<char32_t>(bytes[i]) << 8) | bytes[i + 1];
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length) {
            char32_t low = (static_cast<char32_t>(bytes[i + 2]) << 8) | bytes[i + 3];
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Returns the first name record with this id on the Microsoft platform, whose strings are
// UTF-16BE. Records on other platforms are skipped, and the result is nullopt when there is no
// such record.
std::optional<std::string> sfnt_name(FT_Face face, FT_UShort name_id) {
    FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != name_id)
            continue;
        if (name.platform_id == TT_PLATFORM_MICROSOFT)
            return utf16be_to_utf8(name.string, name.string_len);
    }
    return std::nullopt;
}

}  // namespace

// ---- Faces ----

bool Face::load(const uint8_t* data, std::size_t size, int index) {
    {
        // Only face creation (and FT_Done_Face in the destructor) touch the shared library, so
        // only they take library_mutex. Later use of the face goes through the face's own mutex.
        std::lock_guard lock(library_mutex);
        if (FT_New_Memory_Face(library(), data, static_cast<FT_Long>(size), index, &ft_face_) != 0) {
            // Cleared so that the destructor does not pass a failed face to FT_Done_Face.
            ft_face_ = nullptr;
            return false;
        }
    }
    // The blob points at the caller's bytes without copying them and has no release callback, so
    // the bytes must outlive the face. open_memory stores their owner in owner_ before calling
    // load.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(data), static_cast<unsigned>(size),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_ = hb_face_create(blob, static_cast<unsigned>(index));
    // hb_face_create keeps its own reference to the blob, so only this function's reference is
    // dropped here.
    hb_blob_destroy(blob);
    // A face made only of bitmap strikes can report 0 units per em from FreeType, so HarfBuzz's
    // value is used instead.
    units_per_em_ = ft_face_->units_per_EM ? ft_face_->units_per_EM : hb_face_get_upem(hb_face_);
    hb_font_ = hb_font_create(hb_face_);
    // With the scale equal to units per em, HarfBuzz returns advances in font units; scale_of
    // turns them into points.
    hb_font_set_scale(hb_font_, static_cast<int>(units_per_em_), static_cast<int>(units_per_em_));
    hb_font_make_immutable(hb_font_);
    // Faces that are not scalable are drawn and measured through their first bitmap strike rather
    // than as outlines.
    bitmap_only_ = !FT_IS_SCALABLE(ft_face_);
    // Looks up the low characters once, so glyph_for can answer them without taking the mutex.
    for (char32_t c = 0; c < latin_glyphs_.size(); ++c)
        latin_glyphs_[c] = FT_Get_Char_Index(ft_face_, c);

    info_.index = index;
    if (ft_face_->family_name)
        info_.families.emplace_back(ft_face_->family_name);
    if (const char* ps = FT_Get_Postscript_Name(ft_face_))
        info_.postscript_name = ps;
    std::string style = ft_face_->style_name ? ft_face_->style_name : "";
    // Uses the name table's full name when there is one. Otherwise it joins the first family and
    // the style, dropping "Regular": family "Serif" with style "Bold" gives "Serif Bold". With no
    // family, the style alone is used.
    info_.full_name =
        sfnt_name(ft_face_, TT_NAME_ID_FULL_NAME)
            .value_or(info_.families.empty()
                          ? style
                          : info_.families[0] + (style.empty() || style == "Regular" ? std::string() : " " + style));
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_face_, FT_SFNT_OS2));
    // Uses the OS/2 weight class when it is present and non-zero. Otherwise it falls back to the
    // bold style flag (700) or to 400, which maps to 0.0.
    double css_weight =
        os2 && os2->usWeightClass ? os2->usWeightClass : ((ft_face_->style_flags & FT_STYLE_FLAG_BOLD) ? 700.0 : 400.0);
    info_.weight = ct_weight_from_css(css_weight);
    // Width classes 1 to 9 map linearly onto -1 to 1: class 1 gives -1, class 5 gives 0 and class
    // 9 gives 1. With no OS/2 table, or a class of 0, the width is 0.
    info_.width = os2 && os2->usWidthClass ? std::clamp((os2->usWidthClass - 5) / 4.0, -1.0, 1.0) : 0.0;
    info_.italic = (ft_face_->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    info_.slant = info_.italic ? ITALIC_SLANT : 0.0;
    info_.color = FT_HAS_COLOR(ft_face_);
    rename_emoji(info_);
    return true;
}

// Reads the whole file into a shared buffer that becomes the face's owner. The path is recorded
// only when the face opens.
std::shared_ptr<Face> Face::open_file(const std::string& path, int index) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    auto bytes =
        std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto face = open_bytes(std::move(bytes), index);
    if (face)
        face->info_.path = path;
    return face;
}

std::shared_ptr<Face> Face::open_bytes(std::shared_ptr<const std::vector<uint8_t>> bytes, int index) {
    // The pointer and size are taken before the vector is moved into the owner; moving a
    // shared_ptr leaves the vector's buffer where it is.
    const uint8_t* data = bytes->data();
    std::size_t size = bytes->size();
    return open_memory(data, size, std::move(bytes), index);
}

std::shared_ptr<Face> Face::open_memory(const uint8_t* data, std::size_t size, std::shared_ptr<const void> owner,
                                        int index) {
    // owner_ is set before load, so the bytes that FreeType and HarfBuzz read stay alive as long
    // as the face. On failure the half-built face is destroyed when it goes out of scope.
    std::shared_ptr<Face> face(new Face());
    face->owner_ = std::move(owner);
    if (!face->load(data, size, index))
        return nullptr;
    return face;
}

// The HarfBuzz font is destroyed before the face it was made from. The FreeType face is released
// under library_mutex, as its creation was.
Face::~Face() {
    if (hb_font_)
        hb_font_destroy(hb_font_);
    if (hb_face_)
        hb_face_destroy(hb_face_);
    if (ft_face_) {
        std::lock_guard lock(library_mutex);
        FT_Done_Face(ft_face_);
    }
}

// Characters inside the precomputed table are answered without a lock. Other characters take
// mutex_ because they query the FreeType face. A result of 0 means the face has no glyph for the
// character.
uint32_t Face::glyph_for(char32_t character) {
    if (character < latin_glyphs_.size())
        return latin_glyphs_[character];
    std::lock_guard lock(mutex_);
    return FT_Get_Char_Index(ft_face_, character);
}

// The advance comes back in font units because the HarfBuzz scale equals units per em.
double Face::advance(uint32_t glyph) {
    std::lock_guard lock(mutex_);
    return hb_font_get_glyph_h_advance(hb_font_, glyph);
}

// Returns the glyph's box in font units, with its origin at the lower left, and caches it by glyph
// id under mutex_. Outlines are loaded unscaled. Strike-only faces are measured in 26.6 pixels at
// the first strike and converted back: with 2048 units per em and a 128-pixel strike, each 1/64
// pixel becomes 2048 / (128 * 64) = 0.25 units.
CGRect Face::bounds(uint32_t glyph) {
    std::lock_guard lock(mutex_);
    if (auto found = bounds_.find(glyph); found != bounds_.end())
        return found->second;
    double to_units = 1.0;
    FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
    if (bitmap_only_) {
        // Bitmap strikes only: measure at the first strike and bring back to font units.
        select_first_strike();
        flags = FT_LOAD_COLOR;
        to_units = units_per_em_ / (ft_face_->size->metrics.y_ppem * 64.0);
    }
    if (FT_Load_Glyph(ft_face_, glyph, flags) != 0)
        return CGRect{{0, 0}, {0, 0}};  // not kept: ids past the face would grow the cache
    const FT_Glyph_Metrics& m = ft_face_->glyph->metrics;
    // The origin's y is the bearing minus the height, which is the glyph's bottom edge.
    const CGRect rect{{m.horiBearingX * to_units, (m.horiBearingY - m.height) * to_units},
                      {m.width * to_units, m.height * to_units}};
    bounds_.emplace(glyph, rect);
    return rect;
}

// Sizes are in 26.6 fixed point at 72 dpi, so points equal pixels: 12 pixels is 768. Setting the
// same size again is skipped. After an error the remembered size is cleared, so the next call
// tries again.
FT_Error Face::set_char_size(FT_F26Dot6 size) {
    if (size == char_size_)
        return 0;
    FT_Error error = FT_Set_Char_Size(ft_face_, 0, size, 72, 72);
    char_size_ = error == 0 ? size : 0;
    return error;
}

FT_Error Face::select_first_strike() {
    // Selecting a strike replaces whatever size set_char_size last set, so its remembered size is
    // cleared to force a real resize next time.
    char_size_ = 0;
    return FT_Select_Size(ft_face_, 0);
}

// All values are in font units, with descent made positive. The line gap is height - ascender +
// descender (the descender is negative), floored at 0: for 1900, -500 and 2500 it is 100. Cap
// height and x-height come from OS/2 version 2 or later; otherwise they are 0.7 and 0.5 of the
// ascent.
Face::Metrics Face::metrics() const {
    Metrics m{};
    m.ascent = ft_face_->ascender;
    m.descent = -static_cast<double>(ft_face_->descender);
    m.line_gap = std::max(0.0, static_cast<double>(ft_face_->height) - ft_face_->ascender + ft_face_->descender);
    m.underline_position = ft_face_->underline_position;
    m.underline_thickness = ft_face_->underline_thickness;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft_face_, FT_SFNT_OS2));
    m.cap_height = os2 && os2->version >= 2 ? os2->sCapHeight : m.ascent * 0.7;
    m.x_height = os2 && os2->version >= 2 ? os2->sxHeight : m.ascent * 0.5;
    FT_BBox b = ft_face_->bbox;
    // FreeType gives a face of bitmap strikes only (the colour emoji face) no box; its head
    // table has one, as Core Text reports it.
    if (auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(ft_face_, FT_SFNT_HEAD));
        head && (b.xMin == b.xMax || b.yMin == b.yMax))
        b = FT_BBox{head->xMin, head->yMin, head->xMax, head->yMax};
    m.bounding_box = CGRect{{static_cast<double>(b.xMin), static_cast<double>(b.yMin)},
                            {static_cast<double>(b.xMax - b.xMin), static_cast<double>(b.yMax - b.yMin)}};
    return m;
}

// A process-wide cache of opened faces keyed by file and index, so each installed face is opened
// once and then shared. The map is never freed. A failed open leaves an empty slot, which is tried
// again on the next call.
std::shared_ptr<Face> installed_face(const std::string& path, int index) {
    static std::mutex mutex;
    static auto* faces = new std::map<std::pair<std::string, int>, std::shared_ptr<Face>>();
    std::lock_guard lock(mutex);
    auto& slot = (*faces)[{path, index}];
    if (!slot)
        slot = Face::open_file(path, index);
    return slot;
}

// ---- Installed fonts ----

namespace {

// Returns value n of the object, or an empty string when it is missing.
std::string fc_string(FcPattern* pattern, const char* object, int n = 0) {
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, n, &value) != FcResultMatch || !value)
        return {};
    return reinterpret_cast<const char*>(value);
}

std::mutex fontconfig_mutex;  // fontconfig's configuration is not safe across threads

// Builds a FaceInfo from a fontconfig pattern. A missing value keeps the default set just before
// its read. Families are read until the first missing or empty one, and the full name falls back
// to the first family.
FaceInfo info_from_pattern(FcPattern* pattern) {
    FaceInfo info;
    info.path = fc_string(pattern, FC_FILE);
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    info.index = index;
    for (int n = 0;; ++n) {
        std::string family = fc_string(pattern, FC_FAMILY, n);
        if (family.empty())
            break;
        info.families.push_back(family);
    }
    info.postscript_name = fc_string(pattern, FC_POSTSCRIPT_NAME);
    info.full_name = fc_string(pattern, FC_FULLNAME);
    if (info.full_name.empty() && !info.families.empty())
        info.full_name = info.families[0];
    double weight = FC_WEIGHT_REGULAR;
    FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight);
    // Fontconfig has its own weight scale. It is converted to the OpenType/CSS 100 to 900 scale
    // first, then mapped like the name-table weights.
    info.weight = ct_weight_from_css(FcWeightToOpenTypeDouble(weight));
    double width = FC_WIDTH_NORMAL;
    FcPatternGetDouble(pattern, FC_WIDTH, 0, &width);
    // Fontconfig's normal width is 100: 50 gives -0.5 and 200 gives 1, clamped to -1 to 1.
    info.width = std::clamp((width - 100.0) / 100.0, -1.0, 1.0);
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
    // Any slant other than roman, italic or oblique alike, counts as italic.
    info.italic = slant != FC_SLANT_ROMAN;
    info.slant = info.italic ? ITALIC_SLANT : 0.0;
    FcBool color = FcFalse;
    FcPatternGetBool(pattern, FC_COLOR, 0, &color);
    info.color = color;
    rename_emoji(info);
    return info;
}

}  // namespace

namespace {
// Built once, on first use, under fontconfig_mutex. The empty pattern lists every font. Only
// TrueType and CFF faces that have a file and a family are kept. A mutable reference is returned
// so that install_face_as can append to the list.
std::vector<FaceInfo>& installed_list() {
    static std::vector<FaceInfo> faces = [] {
        std::lock_guard lock(fontconfig_mutex);
        // Fontconfig keeps parts of its configuration unreachable until it is finished.
        std::atexit([] { FcFini(); });
        std::vector<FaceInfo> list;
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_POSTSCRIPT_NAME, FC_FULLNAME,
                                                FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_COLOR, FC_FONTFORMAT, nullptr);
        if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
            for (int i = 0; i < set->nfont; ++i) {
                // Only the formats FreeType reads as sfnt faces, so that names and tables agree.
                std::string format = fc_string(set->fonts[i], FC_FONTFORMAT);
                if (format != "TrueType" && format != "CFF")
                    continue;
                FaceInfo info = info_from_pattern(set->fonts[i]);
                if (!info.path.empty() && !info.families.empty())
                    list.push_back(std::move(info));
            }
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        // families[0] exists for every entry because faces without a family were left out. The
        // sort groups a family's faces together, ordered by italic, weight and width.
        std::sort(list.begin(), list.end(), [](const FaceInfo& a, const FaceInfo& b) {
            return std::tie(a.families[0], a.italic, a.weight, a.width, a.path, a.index) <
                   std::tie(b.families[0], b.italic, b.weight, b.width, b.path, b.index);
        });
        return list;
    }();
    return faces;
}
}  // namespace

const std::vector<FaceInfo>& installed_faces() { return installed_list(); }

// Opens the face through the shared cache, failing hard if it cannot, and appends a copy of its
// info under the single given family. The entry goes after the sorted ones, so lookups by family
// or name find it.
void testing::install_face_as(const std::string& path, int index, const std::string& family) {
    auto face = installed_face(path, index);
    if (!face)
        fatal("install_face_as: no face at " + path);
    FaceInfo info = face->info();
    info.families = {family};
    installed_list().push_back(std::move(info));
}

namespace {

// A linear scan that returns the first entry with this file and face index.
const FaceInfo* installed_by_file(const std::string& path, int index) {
    for (const FaceInfo& info : installed_faces())
        if (info.path == path && info.index == index)
            return &info;
    return nullptr;
}

// Faces fontconfig ranks for a pattern, best first, each file and index once.
std::vector<FaceInfo> sorted_faces(FcPattern* pattern, std::optional<char32_t> needed) {
    std::vector<FaceInfo> result;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult fc_result;
    FcFontSet* set = FcFontSort(nullptr, pattern, FcTrue, nullptr, &fc_result);
    if (!set)
        return result;
    for (int i = 0; i < set->nfont; ++i) {
        if (needed) {
            FcCharSet* charset = nullptr;
            if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch ||
                !FcCharSetHasChar(charset, *needed))
                continue;
        }
        int index = 0;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        if (const FaceInfo* info = installed_by_file(fc_string(set->fonts[i], FC_FILE), index)) {
            result.push_back(*info);
            if (needed)
                break;
        }
    }
    FcFontSetDestroy(set);
    return result;
}

}  // namespace

// Kept as the opened face: a line asks for its fallback letters again at every layout.
std::shared_ptr<Face> system_face_for(char32_t character) {
    static std::mutex mutex;
    static auto* cache = new std::map<char32_t, std::shared_ptr<Face>>();
    {
        std::lock_guard lock(mutex);
        if (auto it = cache->find(character); it != cache->end())
            return it->second;
    }
    // installed_list takes fontconfig_mutex the first time it runs, so it is built here before
    // that mutex is locked below; std::mutex cannot be locked twice by one thread.
    installed_faces();
    std::optional<FaceInfo> found;
    {
        std::lock_guard lock(fontconfig_mutex);
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* charset = FcCharSetCreate();
        FcCharSetAddChar(charset, character);
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
        // Pictographs prefer the colour emoji face, as on the Mac.
        if (character >= 0x1F000 || (character >= 0x2600 && character < 0x27C0))
            FcPatternAddBool(pattern, FC_COLOR, FcTrue);
        auto faces = sorted_faces(pattern, character);
        if (!faces.empty())
            found = faces[0];
        FcCharSetDestroy(charset);
        FcPatternDestroy(pattern);
    }
    // The face is opened outside fontconfig_mutex. A null result is cached too, so a character no
    // face covers is not searched for again. Two threads missing the cache together both search,
    // and the later write stands.
    std::shared_ptr<Face> face = found ? installed_face(found->path, found->index) : nullptr;
    std::lock_guard lock(mutex);
    (*cache)[character] = face;
    return face;
}

// ---- Test overrides ----

namespace {

std::mutex overrides_mutex;
// Overrides keyed by PostScript name, read and written only under overrides_mutex.
std::map<std::string, testing::FaceOverride>& overrides() {
    static auto* map = new std::map<std::string, testing::FaceOverride>();
    return *map;
}

// Returns a copy, so the caller holds no lock while it uses the override.
std::optional<testing::FaceOverride> override_for(const std::string& postscript_name) {
    std::lock_guard lock(overrides_mutex);
    auto it = overrides().find(postscript_name);
    if (it == overrides().end())
        return std::nullopt;
    return it->second;
}

}  // namespace

namespace testing {
void set_face_override(const std::string& postscript_name, FaceOverride face_override) {
    std::lock_guard lock(overrides_mutex);
    overrides()[postscript_name] = std::move(face_override);
}
void clear_face_overrides() {
    std::lock_guard lock(overrides_mutex);
    overrides().clear();
}
}  // namespace testing

// Only the full name is taken from an override; every other field is the face's own.
FaceInfo effective_info(const Face& face) {
    FaceInfo info = face.info();
    if (auto o = override_for(info.postscript_name); o && o->full_name)
        info.full_name = *o->full_name;
    return info;
}

// ---- Descriptors and collections ----

namespace {

struct FontCollectionPayload final : CFPayload {
    CFKind kind() const noexcept override { return CFKind::FontCollection; }
};

// The family attribute is families[0] as a string, or the number 0 when an override asks for a
// family that is not a string. A URL attribute is added only when the path is known. installed
// lets face_for_descriptor open the face directly instead of matching names.
CTFontDescriptorRef descriptor_for_installed(const FaceInfo& info) {
    auto payload = std::make_unique<FontDescriptorPayload>();
    auto o = override_for(info.postscript_name);
    CFHolder family(o && o->family_name_not_string ? static_cast<CFTypeRef>(cf_number(0LL))
                                                   : static_cast<CFTypeRef>(cf_string(info.families[0])));
    payload->attributes.emplace_back(CFHolder::retain(kCTFontFamilyNameAttribute), family);
    payload->attributes.emplace_back(CFHolder::retain(kCTFontNameAttribute), CFHolder(cf_string(info.postscript_name)));
    if (!info.path.empty())
        payload->attributes.emplace_back(CFHolder::retain(kCTFontURLAttribute),
                                         CFHolder(cf_string("file://" + info.path)));
    payload->installed = info;
    return static_cast<CTFontDescriptorRef>(cf_make(std::move(payload)));
}

// held owns each created descriptor while items collects the plain references handed to cf_array.
CFArrayRef descriptor_array(const std::vector<FaceInfo>& faces) {
    std::vector<CFHolder> held;
    std::vector<CFTypeRef> items;
    for (const FaceInfo& info : faces) {
        held.emplace_back(descriptor_for_installed(info));
        items.push_back(held.back().get());
    }
    return cf_array(items);
}

// Returns an empty string when the attribute is missing or is not a string.
std::string attribute_string(const FontDescriptorPayload& d, CFStringRef key) {
    CFTypeRef value = cf_lookup(d.attributes, key);
    auto* s = cf_as<CFStringPayload>(value);
    return s ? s->utf8 : std::string();
}

// Turns each dictionary entry that has a four-character tag into a feature over the whole text. A
// missing value means 1, so {tag "liga", value 0} turns ligatures off while a tag alone turns its
// feature on. Entries that are not dictionaries, or whose tag is not four characters long, are
// skipped.
std::vector<hb_feature_t> features_from(CFTypeRef settings) {
    std::vector<hb_feature_t> features;
    auto* array = cf_as<CFArrayPayload>(settings);
    if (!array)
        return features;
    for (const CFHolder& item : array->items) {
        auto* entry = cf_as<CFDictionaryPayload>(item.get());
        if (!entry)
            continue;
        auto* tag = cf_as<CFStringPayload>(cf_lookup(entry->entries, kCTFontOpenTypeFeatureTag));
        auto* value = cf_as<CFNumberPayload>(cf_lookup(entry->entries, kCTFontOpenTypeFeatureValue));
        if (!tag || tag->utf8.size() != 4)
            continue;
        hb_feature_t feature{};
        feature.tag = hb_tag_from_string(tag->utf8.data(), 4);
        // A floating value is converted by truncation.
        feature.value = value ? static_cast<uint32_t>(value->is_float ? value->floating : value->integer) : 1;
        feature.start = HB_FEATURE_GLOBAL_START;
        feature.end = HB_FEATURE_GLOBAL_END;
        features.push_back(feature);
    }
    return features;
}

}  // namespace

// Bytes carried by the descriptor are opened as a new face each time. Installed info goes through
// the shared cache. Otherwise a PostScript name, when given, must match exactly, and the family is
// used only when no name is given. No match gives nullptr.
std::shared_ptr<Face> face_for_descriptor(CTFontDescriptorRef descriptor) {
    auto& d = cf_get<FontDescriptorPayload>(descriptor, "CTFontCreateWithFontDescriptor");
    if (d.bytes)
        return Face::open_bytes(d.bytes, d.installed ? d.installed->index : 0);
    if (d.installed)
        return installed_face(d.installed->path, d.installed->index);
    std::string name = attribute_string(d, kCTFontNameAttribute);
    std::string family = attribute_string(d, kCTFontFamilyNameAttribute);
    for (const FaceInfo& info : installed_faces())
        if ((!name.empty() && info.postscript_name == name) ||
            (name.empty() && std::find(info.families.begin(), info.families.end(), family) != info.families.end()))
            return installed_face(info.path, info.index);
    return nullptr;
}

CTFontRef make_font(std::shared_ptr<Face> face, double size) {
    auto payload = std::make_unique<FontPayload>();
    payload->face = std::move(face);
    payload->size = size;
    return static_cast<CTFontRef>(cf_make(std::move(payload)));
}

}  // namespace macos_services

using namespace macos_services;

namespace {

FontPayload& font(CTFontRef f, const char* function) { return cf_get<FontPayload>(f, function); }
// Converts font units to points: at size 12 with 2048 units per em, an ascent of 1900 gives 1900 *
// 12 / 2048 ≈ 11.13.
double scale_of(const FontPayload& f) { return f.size / f.face->units_per_em(); }

}  // namespace

extern "C" {

// These keys are CFStrings whose text is compared elsewhere: CTFontCopyName compares a key's text,
// and trait overrides are matched by the trait keys' text.
const CFStringRef kCTFontAttributeName = cf_string("NSFont");
const CFStringRef kCTFontFamilyNameAttribute = cf_string("NSFontFamilyAttribute");
const CFStringRef kCTFontNameAttribute = cf_string("NSFontNameAttribute");
const CFStringRef kCTFontURLAttribute = cf_string("NSCTFontFileURLAttribute");
const CFStringRef kCTFontFeatureSettingsAttribute = cf_string("NSCTFontFeatureSettingsAttribute");
const CFStringRef kCTFontCascadeListAttribute = cf_string("NSCTFontCascadeListAttribute");
const CFStringRef kCTFontTraitsAttribute = cf_string("NSCTFontTraitsAttribute");
const CFStringRef kCTFontOpenTypeFeatureTag = cf_string("CTFeatureOpenTypeTag");
const CFStringRef kCTFontOpenTypeFeatureValue = cf_string("CTFeatureOpenTypeValue");
const CFStringRef kCTFontSymbolicTrait = cf_string("NSCTFontSymbolicTrait");
const CFStringRef kCTFontWidthTrait = cf_string("NSCTFontProportionTrait");
const CFStringRef kCTFontWeightTrait = cf_string("NSCTFontWeightTrait");
const CFStringRef kCTFontSlantTrait = cf_string("NSCTFontSlantTrait");
const CFStringRef kCTFontPostScriptNameKey = cf_string("postscriptName");
const CFStringRef kCTFontFullNameKey = cf_string("fullName");
const CFStringRef kCTFontFamilyNameKey = cf_string("familyName");
const CFStringRef kCTFontCollectionRemoveDuplicatesOption = cf_string("NSFontCollectionRemoveDuplicates");

// Options are ignored. The collection holds nothing, and its descriptors are the installed list at
// the moment they are asked for.
CTFontCollectionRef CTFontCollectionCreateFromAvailableFonts(CFDictionaryRef) {
    return static_cast<CTFontCollectionRef>(cf_make(std::make_unique<FontCollectionPayload>()));
}

CFArrayRef CTFontCollectionCreateMatchingFontDescriptors(CTFontCollectionRef collection) {
    // Only checks that the argument is a collection; every collection yields the same descriptors.
    cf_get<FontCollectionPayload>(collection, "CTFontCollectionCreateMatchingFontDescriptors");
    return descriptor_array(installed_faces());
}

// Copies the dictionary's entries. With no installed info, face_for_descriptor falls back to
// matching by name or family.
CTFontDescriptorRef CTFontDescriptorCreateWithAttributes(CFDictionaryRef attributes) {
    auto payload = std::make_unique<FontDescriptorPayload>();
    payload->attributes = cf_get<CFDictionaryPayload>(attributes, "CTFontDescriptorCreateWithAttributes").entries;
    return static_cast<CTFontDescriptorRef>(cf_make(std::move(payload)));
}

// A face matches when it has the family among any of its families and the PostScript name, where
// each is tested only if given. A descriptor with neither matches nothing. No match returns
// nullptr rather than an empty array, and the mandatory-attribute set is ignored.
CFArrayRef CTFontDescriptorCreateMatchingFontDescriptors(CTFontDescriptorRef descriptor, CFSetRef) {
    auto& d = cf_get<FontDescriptorPayload>(descriptor, "CTFontDescriptorCreateMatchingFontDescriptors");
    std::string family = attribute_string(d, kCTFontFamilyNameAttribute);
    std::string name = attribute_string(d, kCTFontNameAttribute);
    std::vector<FaceInfo> matches;
    for (const FaceInfo& info : installed_faces()) {
        bool family_ok =
            family.empty() || std::find(info.families.begin(), info.families.end(), family) != info.families.end();
        bool name_ok = name.empty() || info.postscript_name == name;
        if (family_ok && name_ok && (!family.empty() || !name.empty()))
            matches.push_back(info);
    }
    if (matches.empty())
        return nullptr;
    return descriptor_array(matches);
}

CFTypeRef CTFontDescriptorCopyAttribute(CTFontDescriptorRef descriptor, CFStringRef attribute) {
    CFTypeRef value =
        cf_lookup(cf_get<FontDescriptorPayload>(descriptor, "CTFontDescriptorCopyAttribute").attributes, attribute);
    // Retained because Copy functions return a reference the caller owns; a missing attribute
    // gives nullptr.
    return value ? CFRetain(value) : nullptr;
}

CFArrayRef CTFontManagerCreateFontDescriptorsFromData(CFDataRef data) {
    auto bytes = cf_get<CFDataPayload>(data, "CTFontManagerCreateFontDescriptorsFromData").bytes;
    std::vector<CFHolder> held;
    std::vector<CFTypeRef> items;
    // Opens index 0, 1 and so on until an open fails or the face count the face reports is
    // reached. Every descriptor shares the same bytes, and a face without a family gets no family
    // attribute.
    for (int index = 0;; ++index) {
        auto face = Face::open_bytes(bytes, index);
        if (!face)
            break;
        auto payload = std::make_unique<FontDescriptorPayload>();
        FaceInfo info = face->info();
        if (!info.families.empty())
            payload->attributes.emplace_back(CFHolder::retain(kCTFontFamilyNameAttribute),
                                             CFHolder(cf_string(info.families[0])));
        payload->attributes.emplace_back(CFHolder::retain(kCTFontNameAttribute),
                                         CFHolder(cf_string(info.postscript_name)));
        payload->installed = info;
        payload->bytes = bytes;
        held.emplace_back(cf_make(std::move(payload)));
        items.push_back(held.back().get());
        if (index + 1 >= face->ft_face()->num_faces)
            break;
    }
    if (items.empty())
        return nullptr;
    return cf_array(items);
}

// ---- Fonts ----
CTFontRef CTFontCreateWithFontDescriptor(CTFontDescriptorRef descriptor, CGFloat size, const CGAffineTransform*) {
    auto face = face_for_descriptor(descriptor);
    if (!face)
        return nullptr;
    // A size of 0 or less becomes 12. Features come from the descriptor's settings, and the font
    // starts with no cascade list.
    CTFontRef created = make_font(std::move(face), size > 0 ? size : 12.0);
    auto& d = cf_get<FontDescriptorPayload>(descriptor, "CTFontCreateWithFontDescriptor");
    font(created, "CTFontCreateWithFontDescriptor").features =
        features_from(cf_lookup(d.attributes, kCTFontFeatureSettingsAttribute));
    return created;
}

CTFontRef CTFontCreateWithGraphicsFont(CGFontRef graphicsFont, CGFloat size, const CGAffineTransform*,
                                       CTFontDescriptorRef) {
    auto& g = cf_get<GraphicsFontPayload>(reinterpret_cast<CFTypeRef>(graphicsFont), "CTFontCreateWithGraphicsFont");
    // Shares the graphics font's face instead of opening it again; the font gets no features.
    return make_font(g.face, size > 0 ? size : 12.0);
}

// The copy keeps the source's face, features and cascade list, and its size unless a positive one
// is given. Attributes replace the features only when they carry settings, and the cascade list
// only when it is an array.
CTFontRef CTFontCreateCopyWithAttributes(CTFontRef source, CGFloat size, const CGAffineTransform*,
                                         CTFontDescriptorRef attributes) {
    auto& f = font(source, "CTFontCreateCopyWithAttributes");
    auto payload = std::make_unique<FontPayload>();
    payload->face = f.face;
    payload->size = size > 0 ? size : f.size;
    payload->features = f.features;
    payload->cascade = f.cascade;
    if (attributes) {
        auto& d = cf_get<FontDescriptorPayload>(attributes, "CTFontCreateCopyWithAttributes");
        if (CFTypeRef settings = cf_lookup(d.attributes, kCTFontFeatureSettingsAttribute))
            payload->features = features_from(settings);
        if (auto* cascade = cf_as<CFArrayPayload>(cf_lookup(d.attributes, kCTFontCascadeListAttribute)))
            payload->cascade = cascade->items;
    }
    return static_cast<CTFontRef>(cf_make(std::move(payload)));
}

CTFontDescriptorRef CTFontCopyFontDescriptor(CTFontRef f) {
    // The override's full name travels with the descriptor's installed info.
    FaceInfo info = effective_info(*font(f, "CTFontCopyFontDescriptor").face);
    return descriptor_for_installed(info);
}

CFArrayRef CTFontCopyDefaultCascadeListForLanguages(CTFontRef f, CFArrayRef languages) {
    FaceInfo own = font(f, "CTFontCopyDefaultCascadeListForLanguages").face->info();
    // Built before fontconfig_mutex is taken, since building the list locks that mutex.
    installed_faces();
    std::vector<FaceInfo> faces;
    {
        std::lock_guard lock(fontconfig_mutex);
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(
            pattern, FC_FAMILY,
            reinterpret_cast<const FcChar8*>(own.families.empty() ? "sans-serif" : own.families[0].c_str()));
        // Only the first language is passed to fontconfig.
        if (languages && CFArrayGetCount(languages) > 0)
            FcPatternAddString(pattern, FC_LANG,
                               reinterpret_cast<const FcChar8*>(
                                   cf_utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages, 0))).c_str()));
        faces = sorted_faces(pattern, std::nullopt);
        FcPatternDestroy(pattern);
    }
    std::vector<FaceInfo> cascade;
    // Skips the font's own face and keeps one face per family, at most 8, in fontconfig's order.
    for (const FaceInfo& info : faces) {
        if (info.path == own.path && info.index == own.index)
            continue;
        if (std::any_of(cascade.begin(), cascade.end(),
                        [&](const FaceInfo& c) { return c.families[0] == info.families[0]; }))
            continue;
        cascade.push_back(info);
        if (cascade.size() == 8)
            break;
    }
    return descriptor_array(cascade);
}

// An override can drop a trait, or replace its value with a string, by naming the trait key's
// text.
CFDictionaryRef CTFontCopyTraits(CTFontRef f) {
    const FaceInfo& info = font(f, "CTFontCopyTraits").face->info();
    auto o = override_for(info.postscript_name);
    std::vector<std::pair<CFHolder, CFHolder>> values;
    values.emplace_back(CFHolder::retain(kCTFontSymbolicTrait),
                        CFHolder(cf_number(static_cast<long long>(CTFontGetSymbolicTraits(f)))));
    values.emplace_back(CFHolder::retain(kCTFontWidthTrait), CFHolder(cf_number(info.width)));
    values.emplace_back(CFHolder::retain(kCTFontWeightTrait), CFHolder(cf_number(info.weight)));
    values.emplace_back(CFHolder::retain(kCTFontSlantTrait), CFHolder(cf_number(info.slant)));
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
    for (auto& [key, value] : values) {
        std::string name = cf_utf8(static_cast<CFStringRef>(key.get()));
        if (o && std::find(o->missing_traits.begin(), o->missing_traits.end(), name) != o->missing_traits.end())
            continue;
        if (o &&
            std::find(o->non_number_traits.begin(), o->non_number_traits.end(), name) != o->non_number_traits.end())
            value = CFHolder(cf_string("not a number"));
        entries.emplace_back(key.get(), value.get());
    }
    return cf_dictionary(entries);
}

CTFontSymbolicTraits CTFontGetSymbolicTraits(CTFontRef f) {
    auto& p = font(f, "CTFontGetSymbolicTraits");
    const FaceInfo& info = p.face->info();
    CTFontSymbolicTraits traits = 0;
    if (info.italic)
        traits |= kCTFontItalicTrait;
    // 0.4 is what CSS 700 maps to (CSS 600 gives 0.3), so bold means a weight of 700 or more.
    if (info.weight >= 0.4)
        traits |= kCTFontBoldTrait;
    if (info.color)
        traits |= kCTFontColorGlyphsTrait;
    if (FT_IS_FIXED_WIDTH(p.face->ft_face()))
        traits |= kCTFontMonoSpaceTrait;
    return traits;
}

// The key is matched by its text, and any other key gives nullptr.
CFStringRef CTFontCopyName(CTFontRef f, CFStringRef key) {
    // Only the full name has a test override: the others are read in place (line layout asks
    // for the PostScript name of every run).
    const Face& face = *font(f, "CTFontCopyName").face;
    const FaceInfo& info = face.info();
    std::string wanted = cf_utf8(key);
    if (wanted == "postscriptName")
        return info.postscript_name.empty() ? nullptr : cf_string(info.postscript_name);
    if (wanted == "fullName")
        return cf_string(effective_info(face).full_name);
    if (wanted == "familyName")
        return info.families.empty() ? nullptr : cf_string(info.families[0]);
    return nullptr;
}

CFStringRef CTFontCopyPostScriptName(CTFontRef f) { return CTFontCopyName(f, kCTFontPostScriptNameKey); }
CFStringRef CTFontCopyFamilyName(CTFontRef f) { return CTFontCopyName(f, kCTFontFamilyNameKey); }

CGFontRef CTFontCopyGraphicsFont(CTFontRef f, CTFontDescriptorRef* attributes) {
    // Cleared first, so callers never read a stale descriptor.
    if (attributes)
        *attributes = nullptr;
    auto payload = std::make_unique<GraphicsFontPayload>();
    payload->face = font(f, "CTFontCopyGraphicsFont").face;
    return reinterpret_cast<CGFontRef>(const_cast<void*>(cf_make(std::move(payload))));
}

CGFloat CTFontGetSize(CTFontRef f) { return font(f, "CTFontGetSize").size; }
unsigned CTFontGetUnitsPerEm(CTFontRef f) { return font(f, "CTFontGetUnitsPerEm").face->units_per_em(); }
CFIndex CTFontGetGlyphCount(CTFontRef f) {
    return static_cast<CFIndex>(font(f, "CTFontGetGlyphCount").face->ft_face()->num_glyphs);
}

// Each metric is read in font units and scaled to points by size / units per em; the function's
// own name labels a wrong-type error.
#define METRIC(function, field)                       \
    CGFloat function(CTFontRef f) {                   \
        auto& p = font(f, #function);                 \
        return p.face->metrics().field * scale_of(p); \
    }
METRIC(CTFontGetAscent, ascent)
METRIC(CTFontGetDescent, descent)
METRIC(CTFontGetLeading, line_gap)
METRIC(CTFontGetUnderlinePosition, underline_position)
METRIC(CTFontGetUnderlineThickness, underline_thickness)
METRIC(CTFontGetCapHeight, cap_height)
METRIC(CTFontGetXHeight, x_height)
#undef METRIC

CGRect CTFontGetBoundingBox(CTFontRef f) {
    auto& p = font(f, "CTFontGetBoundingBox");
    // Each edge and size is scaled by the same factor, from font units to points.
    CGRect b = p.face->metrics().bounding_box;
    double s = scale_of(p);
    return CGRect{{b.origin.x * s, b.origin.y * s}, {b.size.width * s, b.size.height * s}};
}

// Joins a UTF-16 surrogate pair into one character and writes 0 in the pair's second slot: D83D
// DE00 gives the glyph for U+1F600 followed by 0. That filler does not count as missing. A lone
// surrogate is looked up as it stands. The result is false if any looked-up glyph is 0.
bool CTFontGetGlyphsForCharacters(CTFontRef f, const UniChar* characters, CGGlyph* glyphs, CFIndex count) {
    auto& p = font(f, "CTFontGetGlyphsForCharacters");
    bool all = true;
    for (CFIndex i = 0; i < count; ++i) {
        char32_t c = characters[i];
        bool pair =
            c >= 0xD800 && c <= 0xDBFF && i + 1 < count && characters[i + 1] >= 0xDC00 && characters[i + 1] <= 0xDFFF;
        if (pair)
            c = 0x10000 + ((c - 0xD800) << 10) + (characters[i + 1] - 0xDC00);
        uint32_t glyph = p.face->glyph_for(c);
        glyphs[i] = static_cast<CGGlyph>(glyph);
        all = all && glyph != 0;
        if (pair)
            glyphs[++i] = 0;
    }
    return all;
}

// The orientation is ignored and every advance is horizontal. advances may be null; the total in
// points is returned either way.
double CTFontGetAdvancesForGlyphs(CTFontRef f, CTFontOrientation, const CGGlyph* glyphs, CGSize* advances,
                                  CFIndex count) {
    auto& p = font(f, "CTFontGetAdvancesForGlyphs");
    double total = 0.0;
    for (CFIndex i = 0; i < count; ++i) {
        double a = p.face->advance(glyphs[i]) * scale_of(p);
        if (advances)
            advances[i] = CGSize{a, 0.0};
        total += a;
    }
    return total;
}

// Each rect is written as it is, but empty ones are left out of the union. The first non-empty
// rect starts the union, so the origin is not included by accident. With no non-empty rect, the
// result is the zero rect.
CGRect CTFontGetBoundingRectsForGlyphs(CTFontRef f, CTFontOrientation, const CGGlyph* glyphs, CGRect* rects,
                                       CFIndex count) {
    auto& p = font(f, "CTFontGetBoundingRectsForGlyphs");
    double s = scale_of(p);
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool any = false;
    for (CFIndex i = 0; i < count; ++i) {
        CGRect b = p.face->bounds(glyphs[i]);
        CGRect scaled{{b.origin.x * s, b.origin.y * s}, {b.size.width * s, b.size.height * s}};
        if (rects)
            rects[i] = scaled;
        if (scaled.size.width <= 0 || scaled.size.height <= 0)
            continue;
        double x1 = scaled.origin.x + scaled.size.width, y1 = scaled.origin.y + scaled.size.height;
        if (!any)
            min_x = scaled.origin.x, min_y = scaled.origin.y, max_x = x1, max_y = y1;
        min_x = std::min(min_x, scaled.origin.x), min_y = std::min(min_y, scaled.origin.y);
        max_x = std::max(max_x, x1), max_y = std::max(max_y, y1);
        any = true;
    }
    return CGRect{{min_x, min_y}, {max_x - min_x, max_y - min_y}};
}

}  // extern "C"
