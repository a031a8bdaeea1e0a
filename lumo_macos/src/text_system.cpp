// MacTextSystem.
//
// Sections: aliases and helpers, text that is not UTF-8, adding and listing fonts, resolving a
// font, metrics and glyphs, laying out a line, rasterising a glyph, dilation.
#include "lumo_macos/text_system.hpp"

#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/utf8.hpp"
#include "lumo_macos/open_type.hpp"

namespace lumo_macos {

// ---- Aliases and helpers ----

std::string_view aliased_family(std::string_view requested) noexcept {
    if (requested == ".IvkSans" || requested == "Ivk Plex Sans")
        return "IBM Plex Sans";
    if (requested == ".IvkMono" || requested == "Ivk Plex Mono")
        return "Lilex";
    if (requested == ".SystemUIFont")
        return ".AppleSystemUIFont";
    return requested;
}

namespace {

constexpr std::string_view EMOJI_POSTSCRIPT_NAMES[] = {"AppleColorEmoji", ".AppleColorEmojiUI"};
constexpr std::string_view KEPT_WITHOUT_M = "Segoe Fluent Icons";

bool is_emoji_font(std::string_view postscript_name) {
    return std::find(std::begin(EMOJI_POSTSCRIPT_NAMES), std::end(EMOJI_POSTSCRIPT_NAMES), postscript_name) !=
           std::end(EMOJI_POSTSCRIPT_NAMES);
}

// A text in double quotes with quotes and backslashes escaped, as a debug form shows it.
std::string in_quotes(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string utf8_of(CFStringRef string) {
    CFIndex capacity = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
    std::string buffer(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(string, buffer.data(), capacity, kCFStringEncodingUTF8))
        return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

CFHandle<CFStringRef> cf_text(std::string_view text) {
    return CFHandle<CFStringRef>::create(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<std::string> postscript_name_of(CTFontRef font) {
    auto name = CFHandle<CFStringRef>::adopt(CTFontCopyName(font, kCTFontPostScriptNameKey));
    if (!name)
        return std::nullopt;
    return utf8_of(name.get());
}

// UTF-16 units of valid UTF-8: one a character, two for one past the Basic Multilingual Plane.
std::size_t utf16_length(std::string_view text) noexcept {
    std::size_t units = 0;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80 ? 1 : 0;
        units += byte >= 0xF0 ? 1 : 0;
    }
    return units;
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
    return offset == text.size() || (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

}  // namespace

std::size_t MacTextSystem::FxHash::operator()(const lumo::Font& font) const noexcept {
    lumo::Hasher hasher;
    hash_append(hasher, font);
    return hasher.finish();
}

std::size_t MacTextSystem::FxHash::operator()(const FontKey& key) const noexcept {
    lumo::Hasher hasher;
    hasher.write_str(key.family.view());
    for (const auto& feature : key.features.entries()) {
        hasher.write_str(feature.tag.view());
        hasher.write_u32(feature.value);
    }
    hasher.write_bool(key.fallbacks.has_value());
    if (key.fallbacks)
        for (const auto& family : key.fallbacks->families())
            hasher.write_str(family.view());
    return hasher.finish();
}

std::size_t MacTextSystem::FxHash::operator()(std::string_view text) const noexcept {
    lumo::Hasher hasher;
    hasher.write_str(text);
    return hasher.finish();
}

std::size_t MacTextSystem::FxHash::operator()(lumo::FontId id) const noexcept {
    lumo::Hasher hasher;
    hasher.write_u64(id.value);
    return hasher.finish();
}

const font_loader::Face& MacTextSystem::State::font(lumo::FontId id) const {
    if (id.value >= loaded_fonts.size())
        lumo::fatal(fmt::format("font id {} is out of range: {} fonts are loaded", id.value, loaded_fonts.size()));
    return loaded_fonts[id.value];
}

lumo::FontId MacTextSystem::State::push(font_loader::Face face, std::string postscript_name) {
    lumo::FontId id{loaded_fonts.size()};
    postscript_names[postscript_name] = id;
    names_by_id[id] = std::move(postscript_name);
    loaded_metrics.push_back(face.metrics());
    loaded_fonts.push_back(std::move(face));
    return id;
}

// ---- Text that is not UTF-8 ----

namespace {

// Whether `at` falls inside a well-formed character (a stray byte is one of its own).
bool inside_character(std::string_view text, std::size_t at) noexcept {
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        std::size_t pos = at - back;
        if (base::utf8::next_code_point(text, pos) && pos > at)
            return true;
    }
    return false;
}

// How many bytes at `at` the lossy reading turns into one U+FFFD (at most a character's four).
std::size_t replaced_length(std::string_view bytes, std::size_t at) {
    constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::size_t length = 1;
    while (length < 4 && at + length < bytes.size() && base::utf8::lossy(bytes.substr(at, length + 1)) == REPLACEMENT)
        ++length;
    return length;
}

// Text that is not UTF-8 (a file name in a message, say) cannot become a Core Foundation
// string: each run is shaped as its lossy reading, U+FFFD for each ill-formed sequence, and the
// glyphs' indices are turned back into offsets in the caller's bytes.
lumo::LineLayout layout_lossy_line(MacTextSystem& system, std::string_view text, lumo::Pixels font_size,
                                   std::span<const lumo::FontRun> runs) {
    std::string lossy;
    std::vector<std::size_t> original_offset;  // per byte of `lossy`, and one for its end
    std::vector<lumo::FontRun> lossy_runs;
    std::size_t offset = 0;
    for (const lumo::FontRun& run : runs) {
        if (run.len > text.size() - offset || inside_character(text, offset + run.len))
            lumo::fatal("a font run cuts a UTF-8 character or runs past the end of the text");
        std::string_view bytes = text.substr(offset, run.len);
        std::size_t start = lossy.size();
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t next = at;
            bool well_formed = base::utf8::next_code_point(bytes, next).has_value();
            std::size_t taken = well_formed ? next - at : replaced_length(bytes, at);
            std::size_t before = lossy.size();
            lossy += base::utf8::lossy(bytes.substr(at, taken));
            // A character's bytes map one to one; all of a U+FFFD's to where its sequence began.
            for (std::size_t k = 0; k < lossy.size() - before; ++k)
                original_offset.push_back(offset + at + (well_formed ? k : 0));
            at += taken;
        }
        lossy_runs.push_back(lumo::FontRun{lossy.size() - start, run.font_id});
        offset += run.len;
    }
    original_offset.push_back(offset);

    lumo::LineLayout layout = system.layout_line(lossy, font_size, lossy_runs);
    for (lumo::ShapedRun& run : layout.runs)
        for (lumo::ShapedGlyph& glyph : run.glyphs)
            glyph.index = original_offset[std::min(glyph.index, original_offset.size() - 1)];
    layout.len = text.size();
    return layout;
}

}  // namespace

// ---- Adding and listing fonts ----

lumo::Result<void> MacTextSystem::add_fonts(std::vector<lumo::FontData> fonts) {
    std::unique_lock lock(state_mutex_);
    std::vector<font_loader::Handle> handles;
    for (const lumo::FontData& data : fonts) {
        if (data.is_owned()) {
            auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.bytes().begin(), data.bytes().end());
            handles.push_back(font_loader::Handle{{}, std::move(bytes), 0});
            continue;
        }
        auto provider = CFHandle<CGDataProviderRef>::create(
            CGDataProviderCreateWithData(nullptr, data.bytes().data(), data.bytes().size(), nullptr));
        auto graphics_font = CFHandle<CGFontRef>::adopt(CGFontCreateWithDataProvider(provider.get()));
        if (!graphics_font)
            return lumo::fail("Could not load an embedded font.");
        auto native =
            CFHandle<CTFontRef>::create(CTFontCreateWithGraphicsFont(graphics_font.get(), 0.0, nullptr, nullptr));
        handles.push_back(font_loader::Handle{std::move(native), nullptr, 0});
    }
    return state_.added_fonts.add(std::move(handles));
}

std::vector<std::string> MacTextSystem::all_font_names() {
    std::vector<std::string> names;
    const void* option_keys[] = {kCTFontCollectionRemoveDuplicatesOption};
    int yes = 1;
    auto yes_number = CFHandle<CFNumberRef>::create(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &yes));
    const void* option_values[] = {yes_number.get()};
    auto options = CFHandle<CFDictionaryRef>::create(CFDictionaryCreate(kCFAllocatorDefault, option_keys, option_values,
                                                                        1, &kCFTypeDictionaryKeyCallBacks,
                                                                        &kCFTypeDictionaryValueCallBacks));
    auto collection = CFHandle<CTFontCollectionRef>::create(CTFontCollectionCreateFromAvailableFonts(options.get()));
    auto descriptors = CFHandle<CFArrayRef>::adopt(CTFontCollectionCreateMatchingFontDescriptors(collection.get()));
    for (CFIndex i = 0; descriptors && i < CFArrayGetCount(descriptors.get()); ++i) {
        auto descriptor = static_cast<CTFontDescriptorRef>(CFArrayGetValueAtIndex(descriptors.get(), i));
        auto family = CFHandle<CFTypeRef>::adopt(CTFontDescriptorCopyAttribute(descriptor, kCTFontFamilyNameAttribute));
        // A family name that is not a string is skipped (rather than stopping the program).
        if (family && CFGetTypeID(family.get()) == CFStringGetTypeID())
            names.push_back(utf8_of(static_cast<CFStringRef>(family.get())));
    }
    std::shared_lock lock(state_mutex_);
    if (auto added = state_.added_fonts.all_families())
        names.insert(names.end(), added->begin(), added->end());
    return names;
}

// ---- Resolving a font ----

lumo::Result<lumo::FontId> MacTextSystem::font_id(const lumo::Font& font) {
    std::lock_guard upgrade(upgrade_mutex_);
    {
        std::shared_lock read(state_mutex_);
        if (auto it = state_.selection_cache.find(font); it != state_.selection_cache.end())
            return it->second;
    }
    // Only font_id writes the selection cache and the family index, and it holds the upgrade
    // lock: what was missing under the read lock is still missing now.
    std::unique_lock write(state_mutex_);
    FontKey key{font.family, font.features, font.fallbacks};
    FontIds candidates;
    if (auto it = state_.family_index.find(key); it != state_.family_index.end()) {
        candidates = it->second;
    } else {
        auto loaded = load_family(key);
        if (!loaded)
            return std::unexpected(loaded.error());
        candidates = *loaded;
    }
    std::vector<font_loader::Properties> properties;
    for (lumo::FontId id : candidates)
        properties.push_back(state_.font(id).properties());
    auto best = font_loader::select_best_match(properties, {font.style, font.weight, 1.0f});
    if (!best)
        return std::unexpected(best.error());
    lumo::FontId chosen = candidates[*best];
    state_.selection_cache.emplace(font, chosen);
    return chosen;
}

lumo::Result<MacTextSystem::FontIds> MacTextSystem::load_family(const FontKey& key) {
    std::string_view family = aliased_family(key.family.view());
    auto handles = state_.added_fonts.select_family_by_name(family);
    if (!handles)
        handles = state_.system_fonts.select_family_by_name(family);
    if (!handles)
        return std::unexpected(handles.error());

    // Filled in place: moving the small vector into the result makes GCC 12 warn falsely.
    lumo::Result<FontIds> found{std::in_place};
    FontIds& candidates = *found;
    std::vector<std::string> seen_postscript_names;
    for (const font_loader::Handle& handle : *handles) {
        auto face = font_loader::load(handle);
        if (!face)
            return std::unexpected(face.error());
        open_type::apply_features_and_fallbacks(*face, key.features, key.fallbacks);

        std::string display_name = face->full_name();
        if (!face->glyph_for_char(U'm') && display_name != KEPT_WITHOUT_M) {
            lumo::log::warn(TEXT_SYSTEM_LOG, "font '{}' has no 'm' character and was not loaded", display_name);
            continue;
        }

        // Every trait must be there and be a number. A missing key skips the face like an
        // unreadable one (rather than stopping the program).
        std::optional<std::string> postscript_name = face->postscript_name();
        auto traits = CFHandle<CFDictionaryRef>::adopt(CTFontCopyTraits(face->native()));
        bool readable = static_cast<bool>(traits);
        for (CFStringRef trait : {kCTFontSymbolicTrait, kCTFontWidthTrait, kCTFontWeightTrait, kCTFontSlantTrait}) {
            const void* value = nullptr;
            if (!readable || !CFDictionaryGetValueIfPresent(traits.get(), trait, &value) ||
                CFGetTypeID(value) != CFNumberGetTypeID())
                readable = false;
        }
        if (!readable) {
            lumo::log::error(TEXT_SYSTEM_LOG, "Failed to read traits for font {} (PostScript name {})",
                             in_quotes(display_name),
                             postscript_name ? in_quotes(*postscript_name) : std::string("None"));
            continue;
        }

        std::string name = postscript_name.value_or(std::string());
        if (std::find(seen_postscript_names.begin(), seen_postscript_names.end(), name) !=
            seen_postscript_names.end()) {
            lumo::log::warn(TEXT_SYSTEM_LOG, "skipping duplicate font {} with PostScript name {} in family {}",
                            in_quotes(display_name), in_quotes(name), in_quotes(family));
            continue;
        }
        seen_postscript_names.push_back(name);
        candidates.push_back(state_.push(std::move(*face), std::move(name)));
    }
    state_.family_index.emplace(key, candidates);
    return found;
}

// ---- Metrics and glyphs ----

lumo::FontMetrics MacTextSystem::font_metrics(lumo::FontId font_id) {
    std::shared_lock lock(state_mutex_);
    state_.font(font_id);
    return state_.loaded_metrics[font_id.value];
}

lumo::Result<lumo::Bounds<float>> MacTextSystem::typographic_bounds(lumo::FontId font_id, lumo::GlyphId glyph_id) {
    std::shared_lock lock(state_mutex_);
    return state_.font(font_id).typographic_bounds(glyph_id);
}

lumo::Result<lumo::Size<float>> MacTextSystem::advance(lumo::FontId font_id, lumo::GlyphId glyph_id) {
    std::shared_lock lock(state_mutex_);
    return state_.font(font_id).advance(glyph_id);
}

std::optional<lumo::GlyphId> MacTextSystem::glyph_for_char(lumo::FontId font_id, char32_t character) {
    std::shared_lock lock(state_mutex_);
    return state_.font(font_id).glyph_for_char(character);
}

lumo::Result<lumo::Bounds<lumo::DevicePixels>> MacTextSystem::glyph_raster_bounds(
    const lumo::RenderGlyphParams& params) {
    std::shared_lock lock(state_mutex_);
    auto bounds =
        state_.font(params.font_id).raster_bounds(params.glyph_id, params.font_size.value, params.scale_factor);
    if (!bounds)
        return bounds;
    // One device pixel more on every side, so antialiased edges are never cut.
    using lumo::DevicePixels;
    return lumo::Bounds<DevicePixels>{{bounds->origin.x - DevicePixels(1), bounds->origin.y - DevicePixels(1)},
                                      {bounds->size.width + DevicePixels(2), bounds->size.height + DevicePixels(2)}};
}

// ---- Fonts at a size ----

std::uint64_t MacTextSystem::next_serial() noexcept {
    static std::atomic<std::uint64_t> serial{1};
    return serial.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The sized font a thread asked for last, with what it was asked by.
struct LastSizedFont {
    std::uint64_t system = 0;  // never a system's serial
    std::size_t id = 0;
    std::uint32_t size_bits = 0;
    CFHandle<CTFontRef> font;
};
thread_local LastSizedFont last_sized_font;

}  // namespace

CTFontRef MacTextSystem::sized_font(lumo::FontId id, const font_loader::Face& face, float size) {
    std::pair<std::size_t, std::uint32_t> key{static_cast<std::size_t>(id.value), std::bit_cast<std::uint32_t>(size)};
    LastSizedFont& last = last_sized_font;
    if (last.system == serial_ && last.id == key.first && last.size_bits == key.second)
        return last.font.get();
    CFHandle<CTFontRef> sized;
    {
        // A few sizes per font are in use at a time; a flood of sizes (an animated font size)
        // starts the cache afresh rather than growing it.
        constexpr std::size_t MAX_SIZED_FONTS = 256;
        std::lock_guard lock(sized_fonts_mutex_);
        if (auto found = sized_fonts_.find(key); found != sized_fonts_.end()) {
            sized = found->second;
        } else {
            if (sized_fonts_.size() >= MAX_SIZED_FONTS)
                sized_fonts_.clear();
            sized = CFHandle<CTFontRef>::create(CTFontCreateCopyWithAttributes(face.native(), size, nullptr, nullptr));
            sized_fonts_.emplace(key, sized);
        }
    }
    // The font the thread kept before is released here, with no lock held.
    last = LastSizedFont{serial_, key.first, key.second, std::move(sized)};
    return last.font.get();
}

// ---- Laying out a line ----

// Stops at the first character start whose UTF-16 offset is at least the target (or the
// text's end). Right-to-left runs ask for offsets in falling order: the walk then steps back from
// where it is rather than from the line's start, which made a long line quadratic. Stepping back
// over continuation bytes finds the character starts of valid UTF-8 only; otherwise it restarts.
std::size_t Utf16ToUtf8::utf8_offset(std::size_t utf16_offset) noexcept {
    if (utf16_offset < utf16_) {
        if (!valid_)
            valid_ = lumo::utf8::is_valid(text_);
        if (*valid_) {
            while (utf8_ > 0) {
                std::size_t previous = utf8_ - 1;
                while (previous > 0 && (static_cast<unsigned char>(text_[previous]) & 0xC0) == 0x80)
                    --previous;
                std::size_t units = utf8_ - previous == 4 ? 2 : 1;
                if (utf16_ - units < utf16_offset)
                    break;
                utf8_ = previous;
                utf16_ -= units;
                ++steps_;
            }
            return utf8_;
        }
        utf8_ = 0;
        utf16_ = 0;
    }
    while (utf16_ < utf16_offset && utf8_ < text_.size()) {
        auto lead = static_cast<unsigned char>(text_[utf8_]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        utf16_ += length == 4 ? 2 : 1;
        utf8_ = std::min(utf8_ + length, text_.size());
        ++steps_;
    }
    return utf8_;
}

lumo::LineLayout MacTextSystem::layout_line(std::string_view text, lumo::Pixels font_size,
                                            std::span<const lumo::FontRun> runs) {
    lumo::LineLayout layout;
    layout_line_into(text, font_size, runs, layout);
    return layout;
}

namespace {

// Every second run is set a hair larger than the size asked: neighbouring runs of one font must
// not carry equal attributes, or Core Text would merge them.
float nudged_size(float size) noexcept {
    if (std::isnan(size) || size == std::numeric_limits<float>::infinity())
        return size;
    return size == 0.0f ? std::numeric_limits<float>::denorm_min()
                        : std::nextafter(size, std::numeric_limits<float>::infinity());
}

// Where the runs end: they may end before the text does, never inside a character or past it.
std::size_t end_of_runs(std::string_view text, std::span<const lumo::FontRun> runs) {
    std::size_t end = 0;
    for (const lumo::FontRun& run : runs) {
        if (run.len > text.size() - end || !is_char_boundary(text, end + run.len))
            lumo::fatal("a font run cuts a UTF-8 character or runs past the end of the text");
        end += run.len;
    }
    return end;
}

// A glyph run's glyphs, positions and string indices: the run's own arrays where Core Text
// gives them, else copies.
class GlyphRunArrays {
public:
    explicit GlyphRunArrays(CTRunRef run)
        : count_(static_cast<std::size_t>(CTRunGetGlyphCount(run))), glyphs_(CTRunGetGlyphsPtr(run)),
          positions_(CTRunGetPositionsPtr(run)), indices_(CTRunGetStringIndicesPtr(run)) {
        if (count_ > 0 && !glyphs_)
            glyphs_ = copied(glyph_copy_, run, &CTRunGetGlyphs);
        if (count_ > 0 && !positions_)
            positions_ = copied(position_copy_, run, &CTRunGetPositions);
        if (count_ > 0 && !indices_)
            indices_ = copied(index_copy_, run, &CTRunGetStringIndices);
    }
    GlyphRunArrays(const GlyphRunArrays&) = delete;
    GlyphRunArrays& operator=(const GlyphRunArrays&) = delete;

    std::size_t count() const noexcept { return count_; }
    CGGlyph glyph(std::size_t g) const noexcept { return glyphs_[g]; }
    CGPoint position(std::size_t g) const noexcept { return positions_[g]; }
    CFIndex index(std::size_t g) const noexcept { return indices_[g]; }

private:
    template <class T>
    const T* copied(std::vector<T>& copy, CTRunRef run, void (*get)(CTRunRef, CFRange, T*)) {
        copy.resize(count_);
        get(run, CFRangeMake(0, 0), copy.data());
        return copy.data();
    }

    std::size_t count_;
    const CGGlyph* glyphs_;
    const CGPoint* positions_;
    const CFIndex* indices_;
    std::vector<CGGlyph> glyph_copy_;
    std::vector<CGPoint> position_copy_;
    std::vector<CFIndex> index_copy_;
};

// The layout's next run in `id`, or its last one when that is in `id` already: the runs and
// their glyph arrays are refilled in place, keeping their memory.
std::vector<lumo::ShapedGlyph>& glyphs_in(lumo::LineLayout& layout, std::size_t& shaped_runs, lumo::FontId id,
                                          std::size_t count) {
    if (shaped_runs == 0 || layout.runs[shaped_runs - 1].font_id != id) {
        if (shaped_runs == layout.runs.size())
            layout.runs.emplace_back();
        lumo::ShapedRun& next = layout.runs[shaped_runs++];
        next.font_id = id;
        next.glyphs.clear();
        next.glyphs.reserve(count);
    }
    return layout.runs[shaped_runs - 1].glyphs;
}

}  // namespace

// The fonts set on the line's string (it keeps them alive) and the ids they were set for: a
// glyph run in one of them, the usual case, is named by that id's PostScript name, read when
// the font was loaded, rather than by asking the font for it again.
struct MacTextSystem::LineFonts {
    struct SetFont {
        CTFontRef font;
        lumo::FontId id;
    };
    boost::container::small_vector<SetFont, 4> set;
    float ascent = 0.0f;
    float descent = 0.0f;
};

struct MacTextSystem::RunFont {
    lumo::FontId id;
    bool is_emoji = false;
};

// The runs' text goes into the kept string as one, and each run sets its font over its
// stretch.
MacTextSystem::LineFonts MacTextSystem::fill_line_string(std::string_view text, std::span<const lumo::FontRun> runs,
                                                         bool ascii, float size) {
    if (!line_string_)
        line_string_ =
            CFHandle<CFMutableAttributedStringRef>::create(CFAttributedStringCreateMutable(kCFAllocatorDefault, 0));
    CFMutableAttributedStringRef string = line_string_.get();
    {
        auto cf_line_text = cf_text(text.substr(0, end_of_runs(text, runs)));
        CFAttributedStringReplaceString(string, CFRangeMake(0, CFAttributedStringGetLength(string)),
                                        cf_line_text.get());
    }
    const float nudged = nudged_size(size);
    LineFonts fonts;
    std::size_t offset = 0;
    CFIndex before = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const lumo::FontRun& run = runs[i];
        std::string_view run_text = text.substr(offset, run.len);
        offset += run.len;
        const auto length = static_cast<CFIndex>(ascii ? run_text.size() : utf16_length(run_text));
        CTFontRef sized = sized_font(run.font_id, state_.font(run.font_id), i % 2 == 0 ? size : nudged);
        CFAttributedStringSetAttribute(string, CFRangeMake(before, length), kCTFontAttributeName, sized);
        before += length;
        if (std::none_of(fonts.set.begin(), fonts.set.end(), [&](const auto& set) { return set.font == sized; }))
            fonts.set.push_back({sized, run.font_id});

        const lumo::FontMetrics& metrics = state_.loaded_metrics[run.font_id.value];
        float scale = size / static_cast<float>(metrics.units_per_em);
        fonts.ascent = std::fmax(fonts.ascent, metrics.ascent * scale);
        fonts.descent = std::fmax(fonts.descent, -metrics.descent * scale);
    }
    return fonts;
}

// The font of a glyph run: a font Core Text chose as a fallback gets an id of its own.
MacTextSystem::RunFont MacTextSystem::font_of_run(CTRunRef run, const LineFonts& fonts) {
    auto run_font = static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
    auto set =
        std::find_if(fonts.set.begin(), fonts.set.end(), [&](const auto& font) { return font.font == run_font; });
    std::string copied_name;
    if (set == fonts.set.end())
        copied_name = postscript_name_of(run_font).value_or(std::string());
    const std::string& postscript_name = set == fonts.set.end() ? copied_name : state_.names_by_id.at(set->id);
    const bool is_emoji = is_emoji_font(postscript_name);
    if (auto it = state_.postscript_names.find(postscript_name); it != state_.postscript_names.end())
        return {it->second, is_emoji};
    auto graphics_font = CFHandle<CGFontRef>::create(CTFontCopyGraphicsFont(run_font, nullptr));
    auto native = CFHandle<CTFontRef>::create(
        CTFontCreateWithGraphicsFont(graphics_font.get(), CTFontGetSize(run_font), nullptr, nullptr));
    return {state_.push(font_loader::Face(std::move(native), nullptr), postscript_name), is_emoji};
}

void MacTextSystem::layout_line_into(std::string_view text, lumo::Pixels font_size, std::span<const lumo::FontRun> runs,
                                     lumo::LineLayout& layout) {
    // Most lines are ASCII, which is valid UTF-8 without decoding a character.
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii && !base::utf8::is_valid(text)) {
        layout = layout_lossy_line(*this, text, font_size, runs);
        return;
    }
    std::unique_lock lock(state_mutex_);
    const LineFonts fonts = fill_line_string(text, runs, ascii, font_size.value);
    auto line = CFHandle<CTLineRef>::create(CTLineCreateWithAttributedString(line_string_.get()));
    CFArrayRef glyph_runs = CTLineGetGlyphRuns(line.get());
    std::size_t shaped_runs = 0;
    Utf16ToUtf8 converter(text, Utf16ToUtf8::Valid{});
    for (CFIndex r = 0; r < CFArrayGetCount(glyph_runs); ++r) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(glyph_runs, r));
        const RunFont font = font_of_run(run, fonts);
        const GlyphRunArrays arrays(run);
        // Appended glyph by glyph: the glyphs are written once, not zeroed first.
        std::vector<lumo::ShapedGlyph>& shaped_glyphs = glyphs_in(layout, shaped_runs, font.id, arrays.count());
        for (std::size_t g = 0; g < arrays.count(); ++g) {
            // In ASCII text a UTF-16 offset is the UTF-8 offset.
            auto utf16_index = static_cast<std::size_t>(std::max<CFIndex>(arrays.index(g), 0));
            std::size_t index = ascii ? std::min(utf16_index, text.size()) : converter.utf8_offset(utf16_index);
            CGPoint at = arrays.position(g);
            shaped_glyphs.push_back(
                lumo::ShapedGlyph{arrays.glyph(g),
                                  {lumo::Pixels(static_cast<float>(at.x)), lumo::Pixels(static_cast<float>(at.y))},
                                  index,
                                  font.is_emoji});
        }
    }
    layout.runs.erase(layout.runs.begin() + static_cast<std::ptrdiff_t>(shaped_runs), layout.runs.end());
    layout.font_size = font_size;
    layout.width = lumo::Pixels(static_cast<float>(CTLineGetTypographicBounds(line.get(), nullptr, nullptr, nullptr)));
    layout.ascent = lumo::Pixels(fonts.ascent);
    layout.descent = lumo::Pixels(fonts.descent);
    layout.len = text.size();
}

// ---- Rasterising a glyph ----

void premultiplied_rgba_to_straight_bgra(std::span<std::uint8_t> pixels) noexcept {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);
        std::uint8_t alpha = pixels[i + 3];
        if (alpha == 0)
            continue;
        float a = static_cast<float>(alpha) / 255.0f;
        for (std::size_t k = 0; k < 3; ++k)
            pixels[i + k] =
                static_cast<std::uint8_t>(std::min(255.0f, std::trunc(static_cast<float>(pixels[i + k]) / a)));
    }
}

lumo::Result<lumo::GlyphRaster> MacTextSystem::rasterize_glyph(const lumo::RenderGlyphParams& params,
                                                               lumo::Bounds<lumo::DevicePixels> raster_bounds) {
    std::shared_lock lock(state_mutex_);
    const font_loader::Face& face = state_.font(params.font_id);
    if (raster_bounds.size.width.value == 0 || raster_bounds.size.height.value == 0)
        return lumo::fail("glyph bounds are empty");

    auto width = static_cast<std::size_t>(
        std::max(0, raster_bounds.size.width.value + (params.subpixel_variant.x != 0 ? 1 : 0)));
    auto height = static_cast<std::size_t>(
        std::max(0, raster_bounds.size.height.value + (params.subpixel_variant.y != 0 ? 1 : 0)));
    std::size_t bytes_per_pixel = params.is_emoji ? 4 : 1;
    std::vector<std::uint8_t> bytes(width * height * bytes_per_pixel, 0);

    // The device colour spaces never change: made once, kept for the process.
    static CGColorSpaceRef const RGB = CGColorSpaceCreateDeviceRGB();
    static CGColorSpaceRef const GRAY = CGColorSpaceCreateDeviceGray();
    auto context = CFHandle<CGContextRef>::create(
        CGBitmapContextCreate(bytes.data(), width, height, 8, width * bytes_per_pixel, params.is_emoji ? RGB : GRAY,
                              params.is_emoji ? kCGImageAlphaPremultipliedLast : kCGImageAlphaOnly));
    CGContextRef c = context.get();
    CGContextTranslateCTM(c, -raster_bounds.origin.x.value,
                          raster_bounds.origin.y.value + raster_bounds.size.height.value);
    CGContextScaleCTM(c, params.scale_factor, params.scale_factor);
    CGContextSetTextDrawingMode(c, kCGTextFill);
    CGContextSetAllowsAntialiasing(c, true);
    CGContextSetShouldAntialias(c, true);
    CGContextSetAllowsFontSubpixelPositioning(c, true);
    CGContextSetShouldSubpixelPositionFonts(c, true);
    CGContextSetAllowsFontSubpixelQuantization(c, false);
    CGContextSetShouldSubpixelQuantizeFonts(c, false);
    if (params.dilation != 0) {
        CGContextSetShouldSmoothFonts(c, true);
        CGContextSetGrayFillColor(c, params.dilation / 4.0, 1.0);
    } else {
        CGContextSetGrayFillColor(c, 0.0, 1.0);
    }

    CTFontRef sized = sized_font(params.font_id, face, params.font_size.value);
    auto glyph = static_cast<CGGlyph>(params.glyph_id);
    CGPoint position{params.subpixel_variant.x / 4.0 / params.scale_factor,
                     params.subpixel_variant.y / 4.0 / params.scale_factor};
    CTFontDrawGlyphs(sized, &glyph, &position, 1, c);

    if (params.is_emoji)
        premultiplied_rgba_to_straight_bgra(bytes);
    return lumo::GlyphRaster{
        {lumo::DevicePixels(static_cast<std::int32_t>(width)), lumo::DevicePixels(static_cast<std::int32_t>(height))},
        std::move(bytes)};
}

// ---- Dilation ----

std::uint8_t dilation_for_color(lumo::Hsla color, bool font_smoothing) noexcept {
    if (!font_smoothing)
        return 0;
    lumo::Rgba rgba = color.to_rgb();
    float luminance = 0.2126f * rgba.r + 0.7152f * rgba.g + 0.0722f * rgba.b;
    float level = std::floor(luminance * 4.0f + 0.5f);
    return static_cast<std::uint8_t>(std::clamp(level, 0.0f, 4.0f));
}

bool read_font_smoothing_preference() {
    auto key = cf_text("AppleFontSmoothing");
    auto value =
        CFHandle<CFPropertyListRef>::adopt(CFPreferencesCopyAppValue(key.get(), kCFPreferencesCurrentApplication));
    if (!value || CFGetTypeID(value.get()) != CFNumberGetTypeID())
        return true;
    std::int64_t setting = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt64Type, &setting))
        return true;
    return setting != 0;
}

std::uint8_t MacTextSystem::glyph_dilation_for_color(lumo::Hsla color) {
    static const bool font_smoothing = read_font_smoothing_preference();
    return dilation_for_color(color, font_smoothing);
}

}  // namespace lumo_macos
