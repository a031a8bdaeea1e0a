// Text shaping and wrapping through the macOS text system (the stand-in's Core Text: HarfBuzz,
// FreeType, fontconfig), on any bytes, UTF-8 or not. The first byte picks the size and the wrap
// width, the rest is the text.
//
// Properties: every glyph's index lies in the line; wrap boundaries name glyphs, in order; shaping twice
// gives the same glyphs; and the work per glyph does not grow with the line: the text repeated
// to 16 KiB costs, per glyph, at most three times what it costs in 1 KiB (a walk that goes back
// to the line's start for each glyph of right-to-left text costs sixteen times as much there).
// That check shapes 17 KiB, many times the input, so it runs for one input in 32 (by the input's
// hash), and measures again, best of two and twice over, only a line that seems to grow.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_macos/text_system.hpp"

namespace {

struct Shaper {
    std::shared_ptr<lumo_macos::MacTextSystem> platform = std::make_shared<lumo_macos::MacTextSystem>();
    std::shared_ptr<lumo::TextSystem> text_system = lumo::TextSystem::create(platform);
    lumo::FontId serif;
    Shaper() {
        lumo::Font font;
        font.family = lumo::SharedText(std::string_view("Noto Serif"));
        auto id = platform->font_id(font);
        if (!id)
            __builtin_trap();  // the fonts the tests use must be installed
        serif = *id;
    }
};

std::size_t glyph_count(const lumo::LineLayout& layout) {
    std::size_t n = 0;
    for (const auto& run : layout.runs)
        n += run.glyphs.size();
    return n;
}

std::string repeated(std::string_view text, std::size_t at_least) {
    std::string line;
    while (line.size() < at_least)
        line += text;
    return line;
}

// This thread's processor time: time the machine gives to other processes (fuzzers run side by
// side) is not counted as work.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds per glyph of the best of `tries` layouts.
double seconds_per_glyph(Shaper& shaper, const std::string& text, int tries) {
    double best = 1e9;
    std::size_t glyphs = 1;
    for (int i = 0; i < tries; ++i) {
        const double start = thread_seconds();
        lumo::LineLayout layout = shaper.platform->layout_line(text, lumo::Pixels(16),
                                                               std::vector<lumo::FontRun>{{text.size(), shaper.serif}});
        best = std::min(best, thread_seconds() - start);
        glyphs = std::max<std::size_t>(1, glyph_count(layout));
    }
    return best / static_cast<double>(glyphs);
}

// Whether the long line costs more than three times per glyph what the short one does.
bool grows(Shaper& shaper, const std::string& text, int tries, double& short_line, double& long_line) {
    short_line = seconds_per_glyph(shaper, repeated(text, 1024), tries);
    long_line = seconds_per_glyph(shaper, repeated(text, 16 * 1024), tries);
    return long_line > 3.0 * short_line + 1e-6;
}

Shaper& shaper_once() {
    static Shaper shaper;
    return shaper;
}

}  // namespace

// The fonts, and the fallbacks of the seeds' scripts (a colour emoji face takes seconds to
// read), are loaded before the first input: they live for the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Shaper& shaper = shaper_once();
    const std::string text = "a \U0001F600 \u05E9 \u0645 \u65E5 \u0915 \u00E9";
    (void)shaper.platform->layout_line(text, lumo::Pixels(16), std::vector<lumo::FontRun>{{text.size(), shaper.serif}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Shaper& shaper = shaper_once();
    if (size < 2)
        return 0;
    const float font_size = 4.0f + static_cast<float>(data[0] & 0x1F);
    const float wrap_width = 20.0f + 10.0f * static_cast<float>(data[0] >> 5);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    // One line, shaped twice.
    std::vector<lumo::FontRun> runs{{text.size(), shaper.serif}};
    lumo::LineLayout first = shaper.platform->layout_line(text, lumo::Pixels(font_size), runs);
    lumo::LineLayout second = shaper.platform->layout_line(text, lumo::Pixels(font_size), runs);
    if (first.len != text.size() || first.runs.size() != second.runs.size())
        __builtin_trap();
    for (std::size_t r = 0; r < first.runs.size(); ++r) {
        const auto& a = first.runs[r].glyphs;
        const auto& b = second.runs[r].glyphs;
        if (a.size() != b.size())
            __builtin_trap();
        for (std::size_t g = 0; g < a.size(); ++g)
            if (a[g].id != b[g].id || a[g].index != b[g].index || a[g].index >= text.size())
                __builtin_trap();
    }

    // Wrapped by the framework, lines split at newlines.
    lumo::WindowTextSystem window(shaper.text_system);
    lumo::TextRun run;
    run.len = text.size();
    run.font.family = lumo::SharedText(std::string_view("Noto Serif"));
    run.color = lumo::black();
    std::vector<lumo::TextRun> text_runs{run};
    auto lines = window.shape_text(lumo::SharedText(text), lumo::Pixels(font_size), text_runs, lumo::Pixels(wrap_width),
                                   std::nullopt);
    if (lines)
        for (const auto& line : *lines) {
            const auto& layout = *line.layout;
            for (std::size_t b = 0; b < layout.wrap_boundaries.size(); ++b) {
                const lumo::WrapBoundary& boundary = layout.wrap_boundaries[b];
                if ((b > 0 && !(layout.wrap_boundaries[b - 1] < boundary)) ||
                    boundary.run_ix >= layout.unwrapped_layout->runs.size() ||
                    boundary.glyph_ix >= layout.unwrapped_layout->runs[boundary.run_ix].glyphs.size())
                    __builtin_trap();
            }
        }

    // Work per glyph: 1 KiB of the text against 16 KiB of it. Shaping itself costs a few
    // microseconds a glyph, so the long line must be long for a walk back per glyph to show.
    if (glyph_count(first) > 0 && text.find('\n') == std::string::npos &&
        std::hash<std::string_view>()(std::string_view(text)) % 32 == 0) {
        // A walk back per glyph grows every time; a cache evicted by another process, once.
        double short_line = 0;
        double long_line = 0;
        if (grows(shaper, text, 1, short_line, long_line) && grows(shaper, text, 2, short_line, long_line) &&
            grows(shaper, text, 2, short_line, long_line)) {
            std::fprintf(stderr, "work per glyph grows with the line: %.2f us in 1 KiB, %.2f us in 16 KiB\n",
                         short_line * 1e6, long_line * 1e6);
            __builtin_trap();
        }
    }
    return 0;
}
