// Core Text's lines for the stand-in.
//
// A line is made in three steps:
// 1. Fonts: each attribute run's characters go to the first of the run's font, its cascade list
//    and the system's choice that has a glyph for them. Characters common to scripts (spaces,
//    punctuation, digits) and marks stay in the font of the text around them when it has them,
//    so a right-to-left line in one fallback face is one stretch of that face, not one per word;
//    a paragraph separator stays in the run it ends whether the face has it or not (then drawn
//    as the face's space, taking no room).
// 2. Directions: the Unicode bidirectional algorithm (ICU) gives the line's levels and its runs in
//    visual order; the paragraph's direction is the first strong character's.
// 3. Shaping: each piece of one level and one font is shaped by HarfBuzz in its direction, the
//    pieces of a right-to-left level in reverse, so glyphs come left to right across the whole
//    line and a right-to-left run's string indices go backwards.
//
// Carets and hits (CTLineGetOffsetForStringIndex, CTLineGetStringIndexForPosition) are read
// from a table of each character's edges, made the first time either is asked.
#include <CoreText/CoreText.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "core_text_internal.hpp"

namespace macos_services {

namespace {

// A run's glyph arrays.
struct RunArrays {
    std::vector<CGGlyph> glyphs;
    std::vector<CGPoint> positions;
    std::vector<double> advances;
    std::vector<CFIndex> indices;
};

// The arrays of the runs a thread released, handed to the runs it makes next. A long line is
// laid out again and again (each edit, each width): made afresh, its arrays (34 bytes a glyph)
// went back to the system at every release or not, as the allocator's history had it, and a
// line's cost hung on that history.
class KeptRunArrays {
public:
    ~KeptRunArrays() { gone = true; }

    static RunArrays take() {
        if (gone || kept.sets_.empty())
            return {};
        RunArrays arrays = std::move(kept.sets_.back());
        kept.sets_.pop_back();
        return arrays;
    }

    // Runs released while the thread ends, after its kept arrays, free their own.
    static void give(RunArrays&& arrays) {
        if (!gone && kept.sets_.size() < MAX_SETS && arrays.glyphs.capacity() > 0)
            kept.sets_.push_back(std::move(arrays));
    }

private:
    static constexpr std::size_t MAX_SETS = 8;
    static thread_local bool gone;  // trivially destroyed: readable to the thread's very end
    static thread_local KeptRunArrays kept;
    std::vector<RunArrays> sets_;
};
thread_local bool KeptRunArrays::gone = false;
thread_local KeptRunArrays KeptRunArrays::kept;

// Its arrays come kept at their sizes: only a longer run fills the new room.
struct RunPayload final : CFPayload, RunArrays {
    RunPayload() : RunArrays(KeptRunArrays::take()) {}
    ~RunPayload() override { KeptRunArrays::give(std::move(static_cast<RunArrays&>(*this))); }
    RunPayload(const RunPayload&) = delete;
    RunPayload& operator=(const RunPayload&) = delete;

    CFHolder attributes;  // a dictionary
    double origin = 0.0;  // the pen where the run starts
    CFRange range{0, 0};
    CTRunStatus status = kCTRunStatusNoStatus;
    uint8_t level = 0;  // the bidirectional embedding level of all its characters
    CFKind kind() const noexcept override { return CFKind::Run; }
};

// Where a character's caret edges are: left and right, and its level.
struct CharacterEdges {
    double left = 0.0;
    double right = 0.0;
    uint8_t level = 0;
    bool starts_cluster = false;  // the first character of the glyphs it is drawn with
};

struct LinePayload final : CFPayload {
    CFHolder runs;  // an array of runs, in visual order
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
    double leading = 0.0;
    std::size_t length = 0;  // UTF-16 units of the string
    uint8_t paragraph_level = 0;
    std::once_flag edges_made;
    std::vector<CharacterEdges> edges;  // per UTF-16 unit, made on first use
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
    if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
        (c >= 0xE0020 && c <= 0xE007F))
        return true;
    auto category = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// Spaces, punctuation, digits and symbols that every script writes with. Pictographs are not:
// they go to the colour emoji face whatever text they sit in, as on the Mac.
bool is_common_to_scripts(char32_t c) {
    if (c < 0x80)
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (c >= 0x1F000 || (c >= 0x2600 && c < 0x27C0))
        return false;
    hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), c);
    return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED;
}

// What ends a paragraph (the bidirectional class B): a line break, the paragraph separator.
bool is_paragraph_separator(char32_t c) {
    return c == 0x0A || c == 0x0D || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

const std::shared_ptr<Face>& face_of(CTFontRef font) { return cf_get<FontPayload>(font, "CTLine").face; }

// The fonts that stand in for one attributed font, created once per line.
class FallbackFonts {
public:
    explicit FallbackFonts(CTFontRef font) : font_(font), payload_(cf_get<FontPayload>(font, "CTLine")) {
        for (Choice& choice : choices_)
            choice.character = NO_CHARACTER;
    }

    // The first of the font, its cascade list and the system's choice with a glyph for `c`. A
    // line asks for the same few characters over and over: the last answers are kept.
    CTFontRef font_for(char32_t c) {
        Choice& choice = choices_[c % choices_.size()];
        if (choice.character != c)
            choice = Choice{c, search(c)};
        return choice.font;
    }

    CTFontRef own() const noexcept { return font_; }

private:
    static constexpr char32_t NO_CHARACTER = 0xFFFFFFFF;
    struct Choice {
        char32_t character;
        CTFontRef font;
    };

    CTFontRef search(char32_t c) {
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
        if (auto face = system_face_for(c); face && face->glyph_for(c) != 0)
            return font_on(face);
        return font_;
    }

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
    std::array<Choice, 64> choices_;
};

// A stretch of the string in one font, in the string's order.
struct FontStretch {
    std::size_t start = 0;
    std::size_t end = 0;
    CFHolder font;
    std::size_t attribute_run = 0;
};

// Step 1: the fonts of one attribute run's characters, appended to `stretches`.
void find_fonts(const std::u16string& text, std::size_t start, std::size_t end, CTFontRef font,
                std::size_t attribute_run, std::vector<FontStretch>& stretches) {
    FallbackFonts fallbacks(font);
    const Face& own_face = *face_of(font);
    CTFontRef current = nullptr;
    std::size_t current_start = start;
    auto place = [&](std::size_t at, CTFontRef chosen) {
        if (chosen == current)
            return;
        if (current && at > current_start)
            stretches.push_back(FontStretch{current_start, at, CFHolder::retain(current), attribute_run});
        current = chosen;
        current_start = at;
    };
    // Common characters before the run's first other character: they go with the font that
    // character takes when it has them all, else each with its own first choice.
    std::size_t leading_end = start;
    auto settle_leading = [&](CTFontRef following) {
        bool all = following != nullptr;
        std::size_t units = 1;
        for (std::size_t k = start; all && k < leading_end; k += units)
            all = face_of(following)->glyph_for(code_point_at(text, k, units)) != 0;
        for (std::size_t k = start; !all && k < leading_end; k += units)
            place(k, fallbacks.font_for(code_point_at(text, k, units)));
        if (all && leading_end > start)
            place(start, following);
    };

    std::size_t i = start;
    while (i < end) {
        // Latin text with glyphs in the run's own font, the usual case, stays in it.
        if (current == font && text[i] < 256 && own_face.latin_glyph(text[i]) != 0) {
            ++i;
            continue;
        }
        std::size_t units = 1;
        char32_t c = code_point_at(text, i, units);
        CTFontRef chosen;
        if (current && is_mark_or_joiner(c)) {
            chosen = current;
        } else if (current && is_paragraph_separator(c) && face_of(current)->latin_glyph(u' ') != 0) {
            // It stays in the run it ends, drawn invisible where the face has no glyph for it
            // (see `shape`): a run of its own in another face would cost a shaping per paragraph.
            chosen = current;
        } else {
            chosen = fallbacks.font_for(c);
            if (chosen != current && is_common_to_scripts(c)) {
                if (!current) {
                    leading_end = i + units;
                    i += units;
                    continue;
                }
                if (face_of(current)->glyph_for(c) != 0)
                    chosen = current;
            }
        }
        if (!current)
            settle_leading(chosen);
        place(i, chosen);
        i += units;
    }
    if (!current)
        settle_leading(nullptr);
    if (current && end > current_start)
        stretches.push_back(FontStretch{current_start, end, CFHolder::retain(current), attribute_run});
}

// Step 2: a stretch of one level, from ICU's runs in visual order.
struct LevelRun {
    std::size_t start = 0;
    std::size_t end = 0;
    uint8_t level = 0;
};

// Only text with a character from the right-to-left blocks on (Hebrew is the first) or a
// direction control can hold anything but left to right.
bool may_hold_right_to_left(std::u16string_view text) {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x0590; });
}

// Where the paragraph that starts at `start` ends: past its separator, a CR LF being one.
std::size_t paragraph_end(const std::u16string& text, std::size_t start) {
    for (std::size_t i = start; i < text.size(); ++i) {
        if (u_charDirection(text[i]) != U_BLOCK_SEPARATOR)
            continue;
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        return i + 1;
    }
    return text.size();
}

// Levels are resolved one paragraph at a time: ICU handed many paragraphs at once grows its
// paragraph table one entry at a time, quadratic in their number. The runs are then put in
// visual order across the whole line by their levels.
std::vector<LevelRun> runs_in_visual_order(const std::u16string& text, uint8_t& paragraph_level) {
    std::vector<LevelRun> runs;
    paragraph_level = 0;
    if (!may_hold_right_to_left(text) || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        runs.push_back(LevelRun{0, text.size(), 0});
        return runs;
    }
    // One per thread: ICU keeps its memory between paragraphs.
    thread_local const std::unique_ptr<UBiDi, decltype(&ubidi_close)> kept(ubidi_open(), &ubidi_close);
    UBiDi* bidi = kept.get();
    std::vector<LevelRun> logical;
    auto add = [&](std::size_t from, std::size_t to, uint8_t level) {
        if (!logical.empty() && logical.back().level == level && logical.back().end == from)
            logical.back().end = to;
        else
            logical.push_back(LevelRun{from, to, level});
    };
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = paragraph_end(text, start);
        const std::u16string_view paragraph(text.data() + start, end - start);
        // A paragraph of left-to-right characters only is all at level 0.
        if (!may_hold_right_to_left(paragraph)) {
            add(start, end, 0);
            start = end;
            continue;
        }
        UErrorCode status = U_ZERO_ERROR;
        ubidi_setPara(bidi, paragraph.data(), static_cast<int32_t>(paragraph.size()), UBIDI_DEFAULT_LTR, nullptr,
                      &status);
        const UBiDiLevel* levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
        if (U_FAILURE(status) || !levels) {
            runs.push_back(LevelRun{0, text.size(), 0});
            paragraph_level = 0;
            return runs;
        }
        if (start == 0)
            paragraph_level = ubidi_getParaLevel(bidi);
        for (std::size_t i = 0; i < paragraph.size(); ++i)
            add(start + i, start + i + 1, levels[i]);
        start = end;
    }
    std::vector<UBiDiLevel> run_levels(logical.size());
    std::transform(logical.begin(), logical.end(), run_levels.begin(), [](const LevelRun& r) { return r.level; });
    std::vector<int32_t> order(logical.size());
    ubidi_reorderVisual(run_levels.data(), static_cast<int32_t>(run_levels.size()), order.data());
    runs.reserve(logical.size());
    for (int32_t index : order)
        runs.push_back(logical[static_cast<std::size_t>(index)]);
    return runs;
}

// Step 3: shapes text[start, end) in the font and direction; appends glyphs and advances the
// pen. The face's own font at units-per-em scale and one buffer per thread serve every line:
// making them afresh cost as much as shaping a short line.
void shape(const std::u16string& text, std::size_t start, std::size_t end, CTFontRef font, bool right_to_left,
           double& pen, RunPayload& run) {
    auto& f = cf_get<FontPayload>(font, "CTLine");
    thread_local const std::unique_ptr<hb_buffer_t, decltype(&hb_buffer_destroy)> kept(hb_buffer_create(),
                                                                                       &hb_buffer_destroy);
    hb_buffer_t* buffer = kept.get();
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.data()), static_cast<int>(text.size()),
                        static_cast<unsigned>(start), static_cast<int>(end - start));
    hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    auto upem = static_cast<int>(f.face->units_per_em());
    hb_shape(f.face->hb_font(), buffer, f.features.data(), static_cast<unsigned>(f.features.size()));
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    double scale = f.size / upem;
    run.origin = pen;
    run.glyphs.resize(count);
    run.positions.resize(count);
    run.advances.resize(count);
    run.indices.resize(count);
    bool monotonic = true;
    for (unsigned i = 0; i < count; ++i) {
        run.glyphs[i] = static_cast<CGGlyph>(infos[i].codepoint);
        if (run.glyphs[i] == 0 && is_paragraph_separator(text[infos[i].cluster])) {
            // A separator the face has no glyph for: the face's space, taking no room, rather
            // than the missing glyph's box.
            run.glyphs[i] = static_cast<CGGlyph>(f.face->latin_glyph(u' '));
            positions[i] = hb_glyph_position_t{};
        }
        run.positions[i] = CGPoint{pen + positions[i].x_offset * scale, positions[i].y_offset * scale};
        run.advances[i] = positions[i].x_advance * scale;
        run.indices[i] = static_cast<CFIndex>(infos[i].cluster);
        if (i > 0)
            monotonic = monotonic &&
                        (right_to_left ? run.indices[i] <= run.indices[i - 1] : run.indices[i] >= run.indices[i - 1]);
        pen += positions[i].x_advance * scale;
    }
    run.status = (right_to_left ? kCTRunStatusRightToLeft : kCTRunStatusNoStatus) |
                 (monotonic ? kCTRunStatusNoStatus : kCTRunStatusNonMonotonic);
}

// ---- Carets and hits ----

// Each character's edges: a cluster's extent goes to its first character; the others in it
// sit at its trailing edge, so no caret falls inside a cluster's glyphs.
void make_edges(LinePayload& line) {
    line.edges.assign(line.length, CharacterEdges{0.0, 0.0, line.paragraph_level, false});
    auto& runs = cf_get<CFArrayPayload>(line.runs.get(), "CTLine");
    for (const CFHolder& item : runs.items) {
        auto& run = cf_get<RunPayload>(item.get(), "CTLine");
        auto first = static_cast<std::size_t>(run.range.location);
        auto last = first + static_cast<std::size_t>(run.range.length);
        const double run_left = run.origin;
        double run_right = run_left;
        double pen = run.origin;
        for (std::size_t g = 0; g < run.glyphs.size(); ++g) {
            double left = pen;
            double right = pen + run.advances[g];
            pen = right;
            auto at = static_cast<std::size_t>(run.indices[g]);
            if (at < first || at >= last)
                continue;
            CharacterEdges& edges = line.edges[at];
            if (!edges.starts_cluster) {
                edges = CharacterEdges{left, right, run.level, true};
            } else {
                edges.left = std::min(edges.left, left);
                edges.right = std::max(edges.right, right);
            }
            run_right = std::max(run_right, right);
        }
        // The rest of each cluster, and characters no glyph starts, at the cluster's trailing edge.
        bool right_to_left = (run.level & 1) != 0;
        double trailing = right_to_left ? run_right : run_left;
        for (std::size_t at = first; at < last; ++at) {
            CharacterEdges& edges = line.edges[at];
            if (edges.starts_cluster) {
                trailing = right_to_left ? edges.left : edges.right;
                continue;
            }
            edges = CharacterEdges{trailing, trailing, run.level, false};
        }
    }
}

const std::vector<CharacterEdges>& edges_of(LinePayload& line) {
    std::call_once(line.edges_made, [&] { make_edges(line); });
    return line.edges;
}

// Where a character's caret stands before it (leading) and after it (trailing).
double leading_edge(const CharacterEdges& e) { return (e.level & 1) != 0 ? e.right : e.left; }
double trailing_edge(const CharacterEdges& e) { return (e.level & 1) != 0 ? e.left : e.right; }

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string) {
    auto& s = cf_get<CFAttributedStringPayload>(string, "CTLineCreateWithAttributedString");
    const std::u16string& text = s.text;
    auto line = std::make_unique<LinePayload>();
    line->length = text.size();

    std::vector<FontStretch> stretches;
    std::size_t start = 0;
    for (std::size_t a = 0; a < s.runs.size(); ++a) {
        const auto& attribute_run = s.runs[a];
        std::size_t end = std::min(start + static_cast<std::size_t>(attribute_run.length), text.size());
        auto font = static_cast<CTFontRef>(cf_lookup(attribute_run.attributes, kCTFontAttributeName));
        // Text without a font is not drawn here.
        if (font && cf_as<FontPayload>(font))
            find_fonts(text, start, end, font, a, stretches);
        start = end;
    }

    const std::vector<LevelRun> level_runs = runs_in_visual_order(text, line->paragraph_level);

    // The runs' array and each run's attributes are built in place: a line is made per shaping.
    auto runs = std::make_unique<CFArrayPayload>();
    double pen = 0.0;
    auto add_run = [&](const FontStretch& stretch, std::size_t from, std::size_t to, uint8_t level) {
        auto font = static_cast<CTFontRef>(stretch.font.get());
        const auto& attribute_run = s.runs[stretch.attribute_run];
        auto run = std::make_unique<RunPayload>();
        auto attributes = std::make_unique<CFDictionaryPayload>();
        attributes->entries.reserve(attribute_run.attributes.size() + 1);
        for (auto& [k, v] : attribute_run.attributes)
            if (!CFEqual(k.get(), kCTFontAttributeName))
                attributes->entries.emplace_back(k, v);
        attributes->entries.emplace_back(CFHolder::retain(kCTFontAttributeName), stretch.font);
        run->attributes = CFHolder(cf_make(std::move(attributes)));
        run->range = CFRange{static_cast<CFIndex>(from), static_cast<CFIndex>(to - from)};
        run->level = level;
        shape(text, from, to, font, (level & 1) != 0, pen, *run);
        auto& f = cf_get<FontPayload>(font, "CTLine");
        auto m = f.face->metrics();
        double scale = f.size / f.face->units_per_em();
        line->ascent = std::max(line->ascent, m.ascent * scale);
        line->descent = std::max(line->descent, m.descent * scale);
        line->leading = std::max(line->leading, m.line_gap * scale);
        runs->items.emplace_back(cf_make(std::move(run)));
    };
    for (const LevelRun& level_run : level_runs) {
        // The font stretches this level's run meets, in the string's order.
        auto first = std::upper_bound(stretches.begin(), stretches.end(), level_run.start,
                                      [](std::size_t at, const FontStretch& stretch) { return at < stretch.end; });
        auto last = first;
        while (last != stretches.end() && last->start < level_run.end)
            ++last;
        auto piece = [&](const FontStretch& stretch) {
            add_run(stretch, std::max(stretch.start, level_run.start), std::min(stretch.end, level_run.end),
                    level_run.level);
        };
        if ((level_run.level & 1) != 0)
            std::for_each(std::make_reverse_iterator(last), std::make_reverse_iterator(first), piece);
        else
            std::for_each(first, last, piece);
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

// The caret between characters charIndex - 1 and charIndex. Each neighbour puts it at its own
// edge (the line's start and end stand for neighbours at the paragraph's level); where the two
// edges differ, at a change of direction, the primary caret is the one of the neighbour nearer
// the paragraph's level: where a character of the line's own direction would be inserted.
CGFloat CTLineGetOffsetForStringIndex(CTLineRef line, CFIndex charIndex, CGFloat* secondaryOffset) {
    auto& l = cf_get<LinePayload>(line, "CTLineGetOffsetForStringIndex");
    if (secondaryOffset)
        *secondaryOffset = 0.0;
    if (charIndex < 0 || static_cast<std::size_t>(charIndex) > l.length)
        return 0.0;
    const auto& edges = edges_of(l);
    auto at = static_cast<std::size_t>(charIndex);
    const bool right_to_left = (l.paragraph_level & 1) != 0;
    CharacterEdges line_start{right_to_left ? l.width : 0.0, right_to_left ? l.width : 0.0, l.paragraph_level, true};
    CharacterEdges line_end{right_to_left ? 0.0 : l.width, right_to_left ? 0.0 : l.width, l.paragraph_level, true};
    const CharacterEdges& before = at == 0 ? line_start : edges[at - 1];
    const CharacterEdges& after = at == l.length ? line_end : edges[at];
    double after_before = trailing_edge(before);
    double before_after = leading_edge(after);
    bool before_is_primary = before.level <= after.level;
    double primary = before_is_primary ? after_before : before_after;
    if (secondaryOffset)
        *secondaryOffset = before_is_primary ? before_after : after_before;
    return primary;
}

// The caret nearest the position: a hit on a character's leading half is before it, on its
// trailing half after its cluster; past either end of the line, the paragraph's start or end.
CFIndex CTLineGetStringIndexForPosition(CTLineRef line, CGPoint position) {
    auto& l = cf_get<LinePayload>(line, "CTLineGetStringIndexForPosition");
    const bool right_to_left = (l.paragraph_level & 1) != 0;
    if (position.x < 0.0 || position.x >= l.width)
        return static_cast<CFIndex>((position.x < 0.0) == right_to_left ? l.length : 0);
    const auto& edges = edges_of(l);
    // The cluster under the position, else the nearest one.
    std::size_t hit = l.length;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t at = 0; at < edges.size(); ++at) {
        const CharacterEdges& e = edges[at];
        if (!e.starts_cluster || e.right <= e.left)
            continue;
        if (position.x >= e.left && position.x < e.right) {
            hit = at;
            break;
        }
        double away = position.x < e.left ? e.left - position.x : position.x - e.right;
        if (away < nearest) {
            nearest = away;
            hit = at;
        }
    }
    if (hit == l.length)
        return static_cast<CFIndex>(l.length);
    const CharacterEdges& e = edges[hit];
    bool leading_half = (position.x < (e.left + e.right) / 2.0) != ((e.level & 1) != 0);
    if (leading_half)
        return static_cast<CFIndex>(hit);
    std::size_t next = hit + 1;
    while (next < edges.size() && !edges[next].starts_cluster && edges[next].level == e.level)
        ++next;
    return static_cast<CFIndex>(next);
}

CFDictionaryRef CTRunGetAttributes(CTRunRef run) {
    return static_cast<CFDictionaryRef>(cf_get<RunPayload>(run, "CTRunGetAttributes").attributes.get());
}

CFIndex CTRunGetGlyphCount(CTRunRef run) {
    return static_cast<CFIndex>(cf_get<RunPayload>(run, "CTRunGetGlyphCount").glyphs.size());
}

CFRange CTRunGetStringRange(CTRunRef run) { return cf_get<RunPayload>(run, "CTRunGetStringRange").range; }

CTRunStatus CTRunGetStatus(CTRunRef run) { return cf_get<RunPayload>(run, "CTRunGetStatus").status; }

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
