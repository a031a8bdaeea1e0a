// Mixed scripts and directions through the framework's line layout: WindowTextSystem::shape_text
// over the macOS text system (the stand-in's Core Text), then the line painter. The first byte
// picks the size and the wrap width, the second the fonts of four runs (two bits each); the rest is the text, cut into
// four runs at character starts.
//
// Properties of every hard line:
// - clusters come left to right: no cluster lies wholly left of the one before it (its
//   rightmost glyph is not left of the previous cluster's leftmost). Which of a cluster's glyphs
//   is its base cannot be told from the layout: HarfBuzz puts a mark before its base in some
//   clusters and after it in others (Latin forced right to left keeps its clusters' logical
//   order; a mark after a zero-width control comes first), and a mark sits where its font's
//   offsets put it, maybe past its base over a neighbour. A cluster that begins with a mark is
//   one font fallback shaped apart from its base (a run starting with it), placed by its own
//   offsets over what is already drawn: it is not compared, and the cluster after it is
//   compared with the one before it;
// - offsets are in the line: every glyph's byte offset is below the line's length and starts a
//   character (for UTF-8 text), and every byte is mapped: the first byte starts a glyph's cluster;
// - the visual order is the bidirectional algorithm's: read in the layout's order, the glyphs'
//   characters stand in ICU's visual order of the line (UTF-8 text);
// - wrap boundaries name glyphs, in order;
// - painted, every glyph has the colour of the run its byte is in.
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/text/line_painting.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_macos/text_system.hpp"

namespace {

// Hebrew and Arabic come from DejaVu Sans, or from the fallback faces of the others.
constexpr const char* FAMILIES[] = {"Noto Serif", "DejaVu Sans", "Noto Sans", "DejaVu Sans Mono"};
constexpr std::size_t RUNS = 4;

[[noreturn]] void found(const char* what, std::size_t line) {
    std::fprintf(stderr, "line %zu: %s\n", line, what);
    __builtin_trap();
}

struct Fonts {
    std::shared_ptr<lumo::TextSystem> text_system =
        lumo::TextSystem::create(std::make_shared<lumo_macos::MacTextSystem>());
};

Fonts& fonts() {
    static Fonts kept;
    return kept;
}

// What line painting needs of the App.
struct PaintingApp {
    std::shared_ptr<lumo::TextSystem> text_system() const { return fonts().text_system; }
};

// Records each painted glyph with its colour (none for a colour glyph).
struct ColourPainter {
    struct Painted {
        lumo::GlyphId id;
        std::optional<lumo::Hsla> colour;
    };
    std::vector<Painted> painted;

    // Everything is inside: no glyph may be left out as outside the mask.
    lumo::ContentMask<lumo::Pixels> content_mask() const {
        return {{{lumo::Pixels(-1e9f), lumo::Pixels(-1e9f)}, {lumo::Pixels(2e9f), lumo::Pixels(2e9f)}}};
    }
    template <class F>
    decltype(auto) paint_layer(const lumo::Bounds<lumo::Pixels>&, F&& f) {
        return std::forward<F>(f)();
    }
    lumo::Result<void> paint_glyph(lumo::Point<lumo::Pixels>, lumo::FontId, lumo::GlyphId id, lumo::Pixels,
                                   lumo::Hsla color) {
        painted.push_back({id, color});
        return {};
    }
    lumo::Result<void> paint_emoji(lumo::Point<lumo::Pixels>, lumo::FontId, lumo::GlyphId id, lumo::Pixels) {
        painted.push_back({id, std::nullopt});
        return {};
    }
    void paint_underline(lumo::Point<lumo::Pixels>, lumo::Pixels, const lumo::UnderlineStyle&) {}
    void paint_strikethrough(lumo::Point<lumo::Pixels>, lumo::Pixels, const lumo::StrikethroughStyle&) {}
    void paint_quad(const lumo::PaintQuad&) {}
};

lumo::Hsla colour_of_run(std::size_t run) { return lumo::hsla(static_cast<float>(run) / 8.0f, 1.0f, 0.5f, 1.0f); }

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The text as the layout reads it (U+FFFD for each ill-formed sequence, as ICU's U8_NEXT and the
// text system both cut them) in UTF-16, and where each of its characters starts.
struct LossyText {
    std::u16string utf16;
    std::vector<int32_t> offsets;  // per byte: the unit its character starts at, or -1 inside one
    bool well_formed = true;       // the bytes are UTF-8: the reading is the text itself
};

LossyText lossy_utf16(const std::string& text) {
    LossyText lossy;
    lossy.offsets.assign(text.size() + 1, -1);
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        lossy.offsets[static_cast<std::size_t>(at)] = static_cast<int32_t>(lossy.utf16.size());
        UChar32 c = 0;
        U8_NEXT(text.data(), at, length, c);
        if (c < 0) {
            c = 0xFFFD;
            lossy.well_formed = false;
        }
        UChar units[2];
        int32_t used = 0;
        U16_APPEND_UNSAFE(units, used, c);  // a scalar value always fits in two units
        lossy.utf16.append(units, units + used);
    }
    lossy.offsets[text.size()] = static_cast<int32_t>(lossy.utf16.size());
    return lossy;
}

// Whether the character at a byte offset is a combining mark (valid UTF-8 only).
bool starts_with_mark(const std::string& text, std::size_t at) {
    if (at >= text.size())
        return false;
    UChar32 c = 0;
    auto i = static_cast<int32_t>(at);
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

void check_line(const lumo::WrappedLine& line, std::size_t number) {
    const std::string text(line.text.view());
    const lumo::WrappedLineLayout& wrapped = *line.layout;
    const lumo::LineLayout& layout = *wrapped.unwrapped_layout;
    if (layout.len != text.size())
        found("the layout's length is not the line's", number);

    const LossyText lossy = lossy_utf16(text);
    // Offsets and the visual order are checked on UTF-8 text only.
    const std::vector<int32_t>* offsets = lossy.well_formed ? &lossy.offsets : nullptr;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(nullptr, &ubidi_close);
    if (!lossy.utf16.empty()) {
        UErrorCode status = U_ZERO_ERROR;
        bidi.reset(ubidi_open());
        ubidi_setPara(bidi.get(), lossy.utf16.data(), static_cast<int32_t>(lossy.utf16.size()), UBIDI_DEFAULT_LTR,
                      nullptr, &status);
        if (U_FAILURE(status))
            bidi.reset();
    }

    // The leftmost glyph of the cluster compared last; the extent of the one being read.
    float previous_left = -1e30f;
    float left = 0.0f;
    float right = 0.0f;
    std::optional<std::size_t> cluster;
    bool in_mark_cluster = false;
    auto compare_cluster = [&] {
        if (!cluster || in_mark_cluster)
            return;
        if (!(right >= previous_left))
            found("a cluster lies left of the one before it", number);
        previous_left = left;
    };
    int32_t previous_visual = -1;
    std::size_t first_byte = text.size();
    std::size_t glyphs = 0;
    for (const lumo::ShapedRun& run : layout.runs)
        for (const lumo::ShapedGlyph& glyph : run.glyphs) {
            ++glyphs;
            const float x = glyph.position.x.value;
            if (glyph.index != cluster) {
                compare_cluster();
                in_mark_cluster = starts_with_mark(text, glyph.index);
                cluster = glyph.index;
                left = x;
                right = x;
            } else {
                left = std::min(left, x);
                right = std::max(right, x);
            }
            if (glyph.index >= text.size())
                found("a glyph's offset is past the line", number);
            first_byte = std::min(first_byte, glyph.index);
            if (!offsets)
                continue;
            if ((*offsets)[glyph.index] < 0)
                found("a glyph's offset is inside a character", number);
            if (bidi) {
                int32_t visual = ubidi_getVisualIndex(bidi.get(), (*offsets)[glyph.index], nullptr);
                if (visual < previous_visual)
                    found("glyphs are not in the bidirectional algorithm's visual order", number);
                previous_visual = visual;
            }
        }
    compare_cluster();
    if ((glyphs == 0) != text.empty() || (glyphs > 0 && first_byte != 0))
        found("a byte of the line is drawn by no glyph", number);

    for (std::size_t b = 0; b < wrapped.wrap_boundaries.size(); ++b) {
        const lumo::WrapBoundary& boundary = wrapped.wrap_boundaries[b];
        if ((b > 0 && !(wrapped.wrap_boundaries[b - 1] < boundary)) || boundary.run_ix >= layout.runs.size() ||
            boundary.glyph_ix >= layout.runs[boundary.run_ix].glyphs.size())
            found("a wrap boundary names no glyph, or comes out of order", number);
    }

    ColourPainter painter;
    PaintingApp app;
    if (!lumo::paint_line(line, {lumo::Pixels(0.0f), lumo::Pixels(0.0f)}, lumo::Pixels(20.0f), lumo::TextAlign::Left,
                          std::nullopt, painter, app))
        return;  // a glyph without a raster stops painting; not this target's concern
    std::size_t next = 0;
    for (const lumo::ShapedRun& run : layout.runs)
        for (const lumo::ShapedGlyph& glyph : run.glyphs) {
            if (next >= painter.painted.size() || painter.painted[next].id != glyph.id)
                found("a glyph inside the mask was not painted", number);
            const std::optional<lumo::Hsla> colour = painter.painted[next++].colour;
            if (!colour)
                continue;
            std::size_t end = 0;
            for (const lumo::DecorationRun& decoration : line.decoration_runs) {
                end += decoration.len;
                if (glyph.index < end) {
                    if (!(*colour == decoration.color))
                        found("a glyph is painted in another run's colour", number);
                    break;
                }
            }
        }
}

}  // namespace

// The fonts, and the fallbacks of the seeds' scripts (a colour emoji face takes seconds to
// read), are loaded before the first input: they live for the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumo::WindowTextSystem window(fonts().text_system);
    const std::string text = "a \U0001F600 \u05E9 \u0645 \u65E5 \u0915 \u00E9";
    for (const char* family : FAMILIES) {
        lumo::TextRun run;
        run.len = text.size();
        run.font.family = lumo::SharedText(std::string_view(family));
        (void)window.shape_text(lumo::SharedText(text), lumo::Pixels(16.0f), std::vector<lumo::TextRun>{run},
                                std::nullopt, std::nullopt);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const float font_size = 6.0f + static_cast<float>(data[0] & 0x1F);
    const std::optional<lumo::Pixels> wrap_width =
        (data[0] >> 5) == 0 ? std::nullopt : std::optional(lumo::Pixels(15.0f * static_cast<float>(data[0] >> 5)));
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<lumo::TextRun> runs;
    std::size_t start = 0;
    for (std::size_t r = 0; r < RUNS; ++r) {
        std::size_t end = r + 1 == RUNS ? text.size() : text.size() * (r + 1) / RUNS;
        while (end < text.size() && is_continuation(text[end]))
            ++end;
        if (end <= start)
            continue;
        lumo::TextRun run;
        run.len = end - start;
        run.font.family = lumo::SharedText(std::string_view(FAMILIES[(data[1] >> (2 * r)) & 3]));
        run.color = colour_of_run(r);
        runs.push_back(run);
        start = end;
    }

    lumo::WindowTextSystem window(fonts().text_system);
    auto lines = window.shape_text(lumo::SharedText(text), lumo::Pixels(font_size), runs, wrap_width, std::nullopt);
    if (!lines)
        found("shaping failed", 0);
    for (std::size_t l = 0; l < lines->size(); ++l)
        check_line((*lines)[l], l);
    return 0;
}
