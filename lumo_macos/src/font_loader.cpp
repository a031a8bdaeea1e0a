// The font loader over Core Text.
#include "lumo_macos/font_loader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lumo_macos::font_loader {

namespace {

// Core Text's normalised weights of CSS weights 100 to 900.
constexpr double CT_WEIGHTS[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};

// Maps a Core Text weight to a CSS weight by linear interpolation between neighbouring table
// entries: for w = 0.1 the loop stops at i = 3 (0.0 < 0.1 <= 0.23), so t = 0.1 / 0.23 ≈ 0.435 and
// the result is 100 × (3 + 1 + 0.435) ≈ 443.5. Values at or below -0.8 give 100, and values above
// 0.62 give 900.
float css_weight_from_ct(double w) {
    if (w <= CT_WEIGHTS[0])
        return 100.0f;
    for (std::size_t i = 0; i + 1 < std::size(CT_WEIGHTS); ++i)
        if (w <= CT_WEIGHTS[i + 1]) {
            double t = (w - CT_WEIGHTS[i]) / (CT_WEIGHTS[i + 1] - CT_WEIGHTS[i]);
            return static_cast<float>(100.0 * (static_cast<double>(i) + 1.0 + t));
        }
    return 900.0f;
}

// Yields 0.0 when the key is absent or its value is not a CFNumber. A missing trait therefore
// reads as weight 400, stretch 1.0 and no slant once properties() converts it.
double number_in(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = nullptr;
    double result = 0.0;
    if (CFDictionaryGetValueIfPresent(dictionary, key, &value) && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberFloat64Type, &result);
    return result;
}

// Sizes the buffer to the worst-case UTF-8 length plus one byte for the terminator, then trims it
// at the first NUL. A failed conversion gives an empty string.
std::string utf8_of(CFStringRef string) {
    CFIndex capacity = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(string, buffer.data(), capacity, kCFStringEncodingUTF8))
        return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// Gives nullopt only when Core Text has no name for the key. A name that fails UTF-8 conversion
// still comes back, as an empty string.
std::optional<std::string> copied_name(CTFontRef font, CFStringRef key) {
    auto name = CFHandle<CFStringRef>::adopt(CTFontCopyName(font, key));
    if (!name)
        return std::nullopt;
    return utf8_of(name.get());
}

// The final false tells Core Foundation that the bytes carry no byte-order mark to interpret.
CFHandle<CFStringRef> cf_text(std::string_view text) {
    return CFHandle<CFStringRef>::create(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

}  // namespace

// The face shares ownership of the source bytes with the handle it came from, and gets its
// unit-sized companion font through replace_native.
Face::Face(CFHandle<CTFontRef> font, std::shared_ptr<const std::vector<std::uint8_t>> bytes)
    : bytes_(std::move(bytes)) {
    replace_native(std::move(font));
}

// units_font_ is a copy of the font at a point size equal to its units per em, so metrics read
// from it come out in font units. Every change of font_ must go through here so that the two fonts
// stay in step.
void Face::replace_native(CFHandle<CTFontRef> font) {
    font_ = std::move(font);
    units_font_ = CFHandle<CTFontRef>::create(
        CTFontCreateCopyWithAttributes(font_.get(), CTFontGetUnitsPerEm(font_.get()), nullptr, nullptr));
}

// Stretch maps Core Text's width so that negative widths are halved: -1 gives 0.5, -0.4 gives 0.8,
// 0 gives 1.0 and 1 gives 2.0. The italic symbolic trait wins over slant; a non-zero slant alone
// means oblique; otherwise the style keeps its Properties default.
Properties Face::properties() const {
    Properties properties;
    auto traits = CFHandle<CFDictionaryRef>::adopt(CTFontCopyTraits(font_.get()));
    double weight = number_in(traits.get(), kCTFontWeightTrait);
    double width = number_in(traits.get(), kCTFontWidthTrait);
    double slant = number_in(traits.get(), kCTFontSlantTrait);
    properties.weight = css_weight_from_ct(weight);
    properties.stretch = static_cast<float>(width < 0 ? 1.0 + width * 0.5 : 1.0 + width);
    if (CTFontGetSymbolicTraits(font_.get()) & kCTFontItalicTrait)
        properties.style = lumo::FontStyle::Italic;
    else if (slant != 0.0)
        properties.style = lumo::FontStyle::Oblique;
    return properties;
}

// All values come from units_font_ and so are in font units. Core Text reports descent as a
// positive distance, so it is negated here to lie below the baseline.
lumo::FontMetrics Face::metrics() const {
    CTFontRef f = units_font_.get();
    CGRect box = CTFontGetBoundingBox(f);
    lumo::FontMetrics m;
    m.units_per_em = CTFontGetUnitsPerEm(f);
    m.ascent = static_cast<float>(CTFontGetAscent(f));
    m.descent = static_cast<float>(-CTFontGetDescent(f));
    m.line_gap = static_cast<float>(CTFontGetLeading(f));
    m.underline_position = static_cast<float>(CTFontGetUnderlinePosition(f));
    m.underline_thickness = static_cast<float>(CTFontGetUnderlineThickness(f));
    m.cap_height = static_cast<float>(CTFontGetCapHeight(f));
    m.x_height = static_cast<float>(CTFontGetXHeight(f));
    m.bounding_box = {{static_cast<float>(box.origin.x), static_cast<float>(box.origin.y)},
                      {static_cast<float>(box.size.width), static_cast<float>(box.size.height)}};
    return m;
}

// Encodes the code point as UTF-16, as a surrogate pair above the BMP. For U+1F600, 0xF600 >> 10 =
// 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00. Only the first glyph slot is read,
// and glyph 0 counts as no glyph.
std::optional<lumo::GlyphId> Face::glyph_for_char(char32_t character) const {
    UniChar units[2];
    CFIndex count = 1;
    if (character >= 0x10000) {
        units[0] = static_cast<UniChar>(0xD800 + ((character - 0x10000) >> 10));
        units[1] = static_cast<UniChar>(0xDC00 + ((character - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<UniChar>(character);
    }
    CGGlyph glyphs[2] = {0, 0};
    CTFontGetGlyphsForCharacters(font_.get(), units, glyphs, count);
    if (glyphs[0] == 0)
        return std::nullopt;
    return glyphs[0];
}

// Valid glyph ids run from 0 to the font's glyph count minus one; advance and typographic_bounds
// check this before calling Core Text.
lumo::Result<void> Face::check_glyph(lumo::GlyphId glyph) const {
    if (glyph >= static_cast<lumo::GlyphId>(CTFontGetGlyphCount(font_.get())))
        return lumo::fail("no such glyph", NO_SUCH_GLYPH);
    return {};
}

lumo::Result<lumo::Size<float>> Face::advance(lumo::GlyphId glyph) const {
    if (auto ok = check_glyph(glyph); !ok)
        return std::unexpected(ok.error());
    auto g = static_cast<CGGlyph>(glyph);
    CGSize advance{};
    // Measured on units_font_, so the advance is in font units.
    CTFontGetAdvancesForGlyphs(units_font_.get(), kCTFontOrientationHorizontal, &g, &advance, 1);
    return lumo::Size<float>{static_cast<float>(advance.width), static_cast<float>(advance.height)};
}

lumo::Result<lumo::Bounds<float>> Face::typographic_bounds(lumo::GlyphId glyph) const {
    if (auto ok = check_glyph(glyph); !ok)
        return std::unexpected(ok.error());
    auto g = static_cast<CGGlyph>(glyph);
    CGRect rect{};
    // Measured on units_font_, so the rectangle is in font units with y pointing up.
    CTFontGetBoundingRectsForGlyphs(units_font_.get(), kCTFontOrientationDefault, &g, &rect, 1);
    return lumo::Bounds<float>{{static_cast<float>(rect.origin.x), static_cast<float>(rect.origin.y)},
                               {static_cast<float>(rect.size.width), static_cast<float>(rect.size.height)}};
}

lumo::Result<lumo::Bounds<lumo::DevicePixels>> Face::raster_bounds(lumo::GlyphId glyph, float point_size,
                                                                   float scale) const {
    auto bounds = typographic_bounds(glyph);
    if (!bounds)
        return std::unexpected(bounds.error());
    // k converts font units to device pixels. With 2048 units per em, 16 points and scale 2, k =
    // 32 / 2048 = 1/64.
    double k = static_cast<double>(point_size) * scale / CTFontGetUnitsPerEm(font_.get());
    // Glyphs with no ink, such as a space, get empty default bounds.
    if (bounds->size.width <= 0 || bounds->size.height <= 0)
        return lumo::Bounds<lumo::DevicePixels>{};
    double left = std::floor(bounds->origin.x * k);
    double right = std::ceil((bounds->origin.x + bounds->size.width) * k);
    // Flips y, because font space points up and device space points down. With k = 1/64, a box
    // with origin (100, -200) and size (1000, 1600) gives left 1, right 18, top -22 and bottom 4.
    // That is origin (1, -22) and size (17, 26), widened outward to whole pixels.
    double top = std::floor(-(bounds->origin.y + bounds->size.height) * k);
    double bottom = std::ceil(-bounds->origin.y * k);
    auto px = [](double v) { return lumo::DevicePixels(lumo::saturating_cast<std::int32_t>(v)); };
    return lumo::Bounds<lumo::DevicePixels>{{px(left), px(top)}, {px(right - left), px(bottom - top)}};
}

std::optional<std::string> Face::postscript_name() const { return copied_name(font_.get(), kCTFontPostScriptNameKey); }

std::string Face::full_name() const { return copied_name(font_.get(), kCTFontFullNameKey).value_or(std::string()); }

// A native font is used as is. Otherwise the bytes are parsed, and index picks one face from the
// descriptors they yield, as in a collection. The face is created at 16 points; metrics do not
// depend on that size because replace_native builds the unit-sized copy.
lumo::Result<Face> load(const Handle& handle) {
    if (handle.native)
        return Face(handle.native, handle.bytes);
    if (!handle.bytes)
        return lumo::fail("no font to load", LOAD_ERROR);
    auto data = CFHandle<CFDataRef>::create(
        CFDataCreate(kCFAllocatorDefault, handle.bytes->data(), static_cast<CFIndex>(handle.bytes->size())));
    auto descriptors = CFHandle<CFArrayRef>::adopt(CTFontManagerCreateFontDescriptorsFromData(data.get()));
    // A negative index or one past the last descriptor fails the same way as unparseable data.
    if (!descriptors || handle.index < 0 || handle.index >= CFArrayGetCount(descriptors.get()))
        return lumo::fail("the font data could not be loaded", LOAD_ERROR);
    auto descriptor = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(descriptors.get(), handle.index));
    auto font = CFHandle<CTFontRef>::adopt(CTFontCreateWithFontDescriptor(descriptor, 16.0, nullptr));
    if (!font)
        return lumo::fail("the font data could not be loaded", LOAD_ERROR);
    return Face(std::move(font), handle.bytes);
}

// All or nothing: every handle is loaded first to read its family name, and the first failure
// returns before entries_ is touched. A face without a family name is stored under the empty
// string.
lumo::Result<void> MemorySource::add(std::vector<Handle> handles) {
    std::vector<Entry> added;
    for (Handle& handle : handles) {
        auto face = load(handle);
        if (!face)
            return std::unexpected(face.error());
        auto family = CFHandle<CFStringRef>::adopt(CTFontCopyFamilyName(face->native()));
        added.push_back(Entry{family ? utf8_of(family.get()) : std::string(), std::move(handle)});
    }
    for (Entry& entry : added)
        entries_.push_back(std::move(entry));
    return {};
}

// Matches family names by exact byte comparison and keeps the handles in insertion order. No match
// is a NOT_FOUND error, not an empty list.
lumo::Result<std::vector<Handle>> MemorySource::select_family_by_name(std::string_view family) const {
    std::vector<Handle> handles;
    for (const Entry& entry : entries_)
        if (entry.family == family)
            handles.push_back(entry.handle);
    if (handles.empty())
        return lumo::fail(fmt::format("font family {} was not found", family), NOT_FOUND);
    return handles;
}

// Lists unique family names in first-seen order, using a linear search per entry.
lumo::Result<std::vector<std::string>> MemorySource::all_families() const {
    std::vector<std::string> families;
    for (const Entry& entry : entries_)
        if (std::find(families.begin(), families.end(), entry.family) == families.end())
            families.push_back(entry.family);
    return families;
}

// Asks Core Text for every descriptor whose family name attribute matches. Each match becomes a
// native 16-point font in a handle with no bytes and index 0, and matches that yield no font are
// skipped.
lumo::Result<std::vector<Handle>> SystemSource::select_family_by_name(std::string_view family) const {
    auto name = cf_text(family);
    const void* keys[] = {kCTFontFamilyNameAttribute};
    const void* values[] = {name.get()};
    auto attributes = CFHandle<CFDictionaryRef>::create(CFDictionaryCreate(
        kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto descriptor = CFHandle<CTFontDescriptorRef>::create(CTFontDescriptorCreateWithAttributes(attributes.get()));
    auto matches =
        CFHandle<CFArrayRef>::adopt(CTFontDescriptorCreateMatchingFontDescriptors(descriptor.get(), nullptr));
    std::vector<Handle> handles;
    for (CFIndex i = 0; matches && i < CFArrayGetCount(matches.get()); ++i) {
        auto match = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(matches.get(), i));
        if (auto font = CFHandle<CTFontRef>::adopt(CTFontCreateWithFontDescriptor(match, 16.0, nullptr)))
            handles.push_back(Handle{std::move(font), nullptr, 0});
    }
    if (handles.empty())
        return lumo::fail(fmt::format("font family {} was not found", family), NOT_FOUND);
    return handles;
}

// Narrows the candidate indices in three passes, each keeping only the best group: stretch, then
// style, then weight. The result is an index into candidates.
lumo::Result<std::size_t> select_best_match(std::span<const Properties> candidates, const Properties& target) {
    if (candidates.empty())
        return lumo::fail("no font matched the requested properties", NOT_FOUND);
    std::vector<std::size_t> left(candidates.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = i;
    auto keep_where = [&](auto&& predicate) {
        std::erase_if(left, [&](std::size_t i) { return !predicate(candidates[i]); });
    };

    // Stretch: an exact match, else narrower first when the target is normal or narrower,
    // wider first otherwise, nearest first in each direction.
    auto stretch_rank = [&](float stretch) {
        bool toward_narrow = target.stretch <= 1.0f;
        bool narrower = stretch < target.stretch;
        float distance = std::fabs(stretch - target.stretch);
        bool preferred = stretch == target.stretch || (toward_narrow ? narrower : !narrower);
        // Pairs compare lexicographically. With target 1.0 and candidates 0.875 and 1.125,
        // toward_narrow holds, so 0.875 ranks (0, 0.125) and beats 1.125 at (1, 0.125).
        return std::pair{preferred ? 0 : 1, distance};
    };
    auto best_stretch = std::min_element(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
        return stretch_rank(candidates[a].stretch) < stretch_rank(candidates[b].stretch);
    });
    float stretch = candidates[*best_stretch].stretch;
    // Every candidate sharing the winning stretch survives, so style and weight can still choose
    // among them.
    keep_where([&](const Properties& p) { return p.stretch == stretch; });

    // Style: the asked style, then the other slanted one (or oblique for normal), then the rest.
    using lumo::FontStyle;
    std::array<FontStyle, 3> order =
        target.style == FontStyle::Italic    ? std::array{FontStyle::Italic, FontStyle::Oblique, FontStyle::Normal}
        : target.style == FontStyle::Oblique ? std::array{FontStyle::Oblique, FontStyle::Italic, FontStyle::Normal}
                                             : std::array{FontStyle::Normal, FontStyle::Oblique, FontStyle::Italic};
    // Keeps only the first style in the order that any remaining candidate has. left is never
    // empty here, because the stretch pass kept at least its winner.
    for (FontStyle style : order)
        if (std::any_of(left.begin(), left.end(), [&](std::size_t i) { return candidates[i].style == style; })) {
            keep_where([&](const Properties& p) { return p.style == style; });
            break;
        }

    // Weight: exact; for 400 to 500 the heavier ones up to 500, then lighter (nearest first), then
    // heavier than 500; below 400 lighter first; above 500 heavier first.
    float w = target.weight;
    auto weight_rank = [&](float weight) -> std::pair<int, float> {
        if (weight == w)
            return {0, 0.0f};
        // For a target of 450 with candidates 300, 480 and 600, the ranks are 480 (1, 30), 300 (2,
        // 150) and 600 (3, 150), so 480 wins.
        if (w >= 400.0f && w <= 500.0f) {
            if (weight > w && weight <= 500.0f)
                return {1, weight - w};
            if (weight < w)
                return {2, w - weight};
            return {3, weight - w};
        }
        // For a target of 300 with candidates 200 and 400, lighter ones rank first: 200 (1, 100)
        // beats 400 (2, 100). Equal ranks go to the earlier candidate.
        bool lighter_first = w < 400.0f;
        bool lighter = weight < w;
        return {lighter == lighter_first ? 1 : 2, std::fabs(weight - w)};
    };
    std::size_t best = *std::min_element(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
        return weight_rank(candidates[a].weight) < weight_rank(candidates[b].weight);
    });
    return best;
}

}  // namespace lumo_macos::font_loader
