// Core Text's lines for the stand-in: an attributed string is split where its font attribute
// changes, each character goes to the first of the run's font, its cascade list and the
// system's choice that has a glyph for it, and each stretch of one font is shaped by HarfBuzz.
// Runs come in the string's order; within a right-to-left run, glyphs are in visual order and
// their string indices go backwards.
#include <CoreText/CoreText.h>

#include <algorithm>
#include <map>
#include <memory>

#include "core_text_internal.hpp"

namespace macos_services {

namespace {

struct RunPayload final : CFPayload {
    CFHolder attributes;  // a dictionary
    std::vector<CGGlyph> glyphs;
    std::vector<CGPoint> positions;
    std::vector<CFIndex> indices;
    CFRange range{0, 0};
    CFKind kind() const noexcept override { return CFKind::Run; }
};

struct LinePayload final : CFPayload {
    CFHolder runs;  // an array of runs
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double leading = 0.0;
    CFKind kind() const noexcept override { return CFKind::Line; }
};

char32_t code_point_at(const std::u16string& text, std::size_t i, std::size_t& units) {
    char16_t c = text[i];
    units = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        units = 2;
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    return c;
}

bool is_mark_or_joiner(char32_t c) {
    if (c < 0x300)  // below the combining diacritical marks: Latin text never asks the tables
        return false;
    if (c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F))
        return true;
    auto category = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// The fonts that stand in for one attributed font, created once per line.
class FallbackFonts {
public:
    explicit FallbackFonts(CTFontRef font) : font_(font), payload_(cf_get<FontPayload>(font, "CTLine")) {}

    CTFontRef font_for(char32_t c) {
        if (payload_.face->glyph_for(c) != 0)
            return font_;
        for (const CFHolder& descriptor : payload_.cascade) {
            auto* d = cf_as<FontDescriptorPayload>(descriptor.get());
            if (!d)
                continue;
            auto face = face_for_descriptor(static_cast<CTFontDescriptorRef>(descriptor.get()));
            if (face && face->glyph_for(c) != 0)
                return font_on(face);
        }
        if (auto info = system_face_for(c))
            if (auto face = installed_face(info->path, info->index); face && face->glyph_for(c) != 0)
                return font_on(face);
        return font_;
    }

private:
    CTFontRef font_on(const std::shared_ptr<Face>& face) {
        if (face == payload_.face)
            return font_;
        auto& slot = made_[face.get()];
        if (!slot)
            slot = CFHolder(make_font(face, payload_.size));
        return static_cast<CTFontRef>(slot.get());
    }
    CTFontRef font_;
    FontPayload& payload_;
    std::map<const Face*, CFHolder> made_;
};

// Shapes text[start, end) in the font; appends glyphs and advances the pen. The face's own
// font at units-per-em scale and one buffer per thread serve every line: making them afresh
// cost as much as shaping a short line.
void shape(const std::u16string& text, std::size_t start, std::size_t end, CTFontRef font, double& pen,
           RunPayload& run) {
    auto& f = cf_get<FontPayload>(font, "CTLine");
    thread_local const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> kept(hb_buffer_create(),
                                                                                       &hb_buffer_destroy);
    hb_buffer_t* buffer = kept.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(start), static_cast<int>(end - start));
    hb_buffer_guess_segment_properties(buffer);
    auto upem = static_cast<int>(f.face->units_per_em());
    hb_shape(f.face->hb_font(), buffer, f.features.data(), static_cast<unsigned>(f.features.size()));
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double scale = f.size / upem;
    const std::size_t first = run.glyphs.size();
    run.glyphs.resize(first + count);
    run.positions.resize(first + count);
    run.indices.resize(first + count);
    CGGlyph* glyphs = run.glyphs.data() + first;
    CGPoint* points = run.positions.data() + first;
    CFIndex* indices = run.indices.data() + first;
    for (unsigned i = 0; i < count; ++i) {
        glyphs[i] = static_cast<CGGlyph>(infos[i].codepoint);
        points[i] = CGPoint{pen + positions[i].x_offset * scale, positions[i].y_offset * scale};
        indices[i] = static_cast<CFIndex>(infos[i].cluster);
        pen += positions[i].x_advance * scale;
    }
}

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string) {
    auto& s = cf_get<CFAttributedStringPayload>(string, "CTLineCreateWithAttributedString");
    auto line = std::make_unique<LinePayload>();
    // The runs' array and each run's attributes are built in place: a line is made per shaping.
    auto runs = std::make_unique<CFArrayPayload>();
    double pen = 0.0;
    std::size_t start = 0;
    for (const auto& attribute_run : s.runs) {
        std::size_t end = start + static_cast<std::size_t>(attribute_run.length);
        auto font = static_cast<CTFontRef>(cf_lookup(attribute_run.attributes, kCTFontAttributeName));
        if (!font || !cf_as<FontPayload>(font)) {
            start = end;  // text without a font is not drawn here
            continue;
        }
        FallbackFonts fallbacks(font);
        std::size_t i = start;
        CTFontRef previous = nullptr;
        std::size_t segment_start = start;
        auto flush = [&](std::size_t segment_end) {
            if (!previous || segment_end == segment_start)
                return;
            auto run = std::make_unique<RunPayload>();
            auto attributes = std::make_unique<CFDictionaryPayload>();
            attributes->entries.reserve(attribute_run.attributes.size() + 1);
            for (auto& [k, v] : attribute_run.attributes)
                if (!CFEqual(k.get(), kCTFontAttributeName))
                    attributes->entries.emplace_back(k, v);
            attributes->entries.emplace_back(CFHolder::retain(kCTFontAttributeName), CFHolder::retain(previous));
            run->attributes = CFHolder(cf_make(std::move(attributes)));
            run->range =
                CFRange{static_cast<CFIndex>(segment_start), static_cast<CFIndex>(segment_end - segment_start)};
            shape(s.text, segment_start, segment_end, previous, pen, *run);
            auto& f = cf_get<FontPayload>(previous, "CTLine");
            auto m = f.face->metrics();
            double scale = f.size / f.face->units_per_em();
            line->ascent = std::max(line->ascent, m.ascent * scale);
            line->descent = std::max(line->descent, m.descent * scale);
            line->leading = std::max(line->leading, m.line_gap * scale);
            runs->items.emplace_back(cf_make(std::move(run)));
        };
        const Face& own_face = *cf_get<FontPayload>(font, "CTLine").face;
        while (i < end) {
            // Latin text with glyphs in the run's own font, the usual case, stays in it.
            if (previous == font && s.text[i] < 256 && own_face.latin_glyph(s.text[i]) != 0) {
                ++i;
                continue;
            }
            std::size_t units = 1;
            char32_t c = code_point_at(s.text, i, units);
            CTFontRef chosen = previous && is_mark_or_joiner(c) ? previous : fallbacks.font_for(c);
            if (chosen != previous) {
                flush(i);
                segment_start = i;
                previous = chosen;
            }
            i += units;
        }
        flush(end);
        start = end;
    }
    line->runs = CFHolder(cf_make(std::move(runs)));
    line->width = pen;
    return static_cast<CTLineRef>(cf_make(std::move(line)));
}

CFArrayRef CTLineGetGlyphRuns(CTLineRef line) {
    return static_cast<CFArrayRef>(cf_get<LinePayload>(line, "CTLineGetGlyphRuns").runs.get());
}

double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent, CGFloat* leading) {
    auto& l = cf_get<LinePayload>(line, "CTLineGetTypographicBounds");
    if (ascent)
        *ascent = l.ascent;
    if (descent)
        *descent = l.descent;
    if (leading)
        *leading = l.leading;
    return l.width;
}

CFDictionaryRef CTRunGetAttributes(CTRunRef run) {
    return static_cast<CFDictionaryRef>(cf_get<RunPayload>(run, "CTRunGetAttributes").attributes.get());
}

CFIndex CTRunGetGlyphCount(CTRunRef run) {
    return static_cast<CFIndex>(cf_get<RunPayload>(run, "CTRunGetGlyphCount").glyphs.size());
}

CFRange CTRunGetStringRange(CTRunRef run) { return cf_get<RunPayload>(run, "CTRunGetStringRange").range; }

}  // extern "C"

namespace {

// A range of length 0 means to the end, as in Core Text.
template <class T>
void copy_range(const std::vector<T>& from, CFRange range, T* buffer) {
    auto first = static_cast<std::size_t>(std::max<CFIndex>(range.location, 0));
    std::size_t count =
        range.length == 0 ? from.size() - std::min(first, from.size()) : static_cast<std::size_t>(range.length);
    if (first + count > from.size())
        fatal("CTRun: range out of bounds");
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(first), count, buffer);
}

}  // namespace

extern "C" {

void CTRunGetGlyphs(CTRunRef run, CFRange range, CGGlyph* buffer) {
    copy_range(cf_get<RunPayload>(run, "CTRunGetGlyphs").glyphs, range, buffer);
}
void CTRunGetPositions(CTRunRef run, CFRange range, CGPoint* buffer) {
    copy_range(cf_get<RunPayload>(run, "CTRunGetPositions").positions, range, buffer);
}
void CTRunGetStringIndices(CTRunRef run, CFRange range, CFIndex* buffer) {
    copy_range(cf_get<RunPayload>(run, "CTRunGetStringIndices").indices, range, buffer);
}

// An empty run has no arrays to point at.
const CGGlyph* CTRunGetGlyphsPtr(CTRunRef run) {
    auto& glyphs = cf_get<RunPayload>(run, "CTRunGetGlyphsPtr").glyphs;
    return glyphs.empty() ? nullptr : glyphs.data();
}
const CGPoint* CTRunGetPositionsPtr(CTRunRef run) {
    auto& positions = cf_get<RunPayload>(run, "CTRunGetPositionsPtr").positions;
    return positions.empty() ? nullptr : positions.data();
}
const CFIndex* CTRunGetStringIndicesPtr(CTRunRef run) {
    auto& indices = cf_get<RunPayload>(run, "CTRunGetStringIndicesPtr").indices;
    return indices.empty() ? nullptr : indices.data();
}

}  // extern "C"
