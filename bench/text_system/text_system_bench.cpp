// The Core Text text system on the stand-in, beside the bare libraries it runs on.
//
// - Shaping a 100-character line of Noto Serif: cold is MacTextSystem::layout_line (an
//   attributed string, a Core Text line, ids and UTF-8 indices); cached is the same line
//   through a window's line-layout cache in steady state; the peer is HarfBuzz shaping the
//   same text alone.
// - Rasterising 1,000 glyphs at 14 px and scale 2 (raster bounds, then the A8 bitmap); the
//   peer is FreeType rendering the same glyphs at 28 px alone.
// - Shaping a line of 20,000 glyphs right to left and in Latin: linear in the line's length.
// - Right-to-left text, Hebrew and Arabic sentences of 1k to 64k characters in Noto Serif (the
//   letters from the fallback face, the spaces and punctuation in it too): MacTextSystem's
//   layout beside HarfBuzz shaping the same text in that face alone, each timed in the thread's
//   processor time and alternated within every iteration, each keeping its result's storage
//   from line to line; the counters give both, their ratio and the time per character. The
//   same Hebrew with a carriage return every five words: a line of many paragraphs stays
//   linear in length.

#include <CoreText/CoreText.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include <hb.h>
#include <time.h>
#include FT_FREETYPE_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_macos/text_system.hpp"

namespace {

constexpr const char* NOTO_SERIF = "/usr/share/fonts/truetype/noto/NotoSerif-Regular.ttf";

// 100 characters of ordinary launcher text.
const std::string LINE =
    "Tessal installe la mise a jour 4.2: 120 fichiers, 3,5 Go restants. Patience, le jeu demarre bientot";

lumo::Font noto_serif() {
    lumo::Font font;
    font.family = "Noto Serif";
    return font;
}

void shape_line_cold(benchmark::State& state) {
    lumo_macos::MacTextSystem system;
    lumo::FontId id = *system.font_id(noto_serif());
    std::vector<lumo::FontRun> runs{{LINE.size(), id}};
    for (auto _ : state)
        benchmark::DoNotOptimize(system.layout_line(LINE, lumo::Pixels(14), runs));
}
BENCHMARK(shape_line_cold)->Name("shape 100 chars, cold (MacTextSystem::layout_line)");

void shape_line_cached(benchmark::State& state) {
    auto text_system = lumo::TextSystem::create(std::make_shared<lumo_macos::MacTextSystem>());
    lumo::FontId id = *text_system->font_id(noto_serif());
    lumo::WindowTextSystem window(text_system);
    std::vector<lumo::FontRun> runs{{LINE.size(), id}};
    lumo::SharedText text(LINE);
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.layout_line(text, lumo::Pixels(14), runs));
        window.finish_frame();
    }
}
BENCHMARK(shape_line_cached)->Name("shape 100 chars, cached (window line cache)");

void shape_line_harfbuzz(benchmark::State& state) {
    hb_blob_t* blob = hb_blob_create_from_file(NOTO_SERIF);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    for (auto _ : state) {
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, LINE.data(), static_cast<int>(LINE.size()), 0, static_cast<int>(LINE.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
        benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
    }
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}
BENCHMARK(shape_line_harfbuzz)->Name("shape 100 chars, peer: HarfBuzz alone");

// A line of 20,000 letters, Hebrew (right to left, 2 bytes each, from the fallback font) or
// Latin: the layout's cost must grow with the line's length alone, whichever the direction.
void shape_long_line(benchmark::State& state, const char* family, const char* letter) {
    lumo_macos::MacTextSystem system;
    lumo::Font font;
    font.family = lumo::SharedText(std::string_view(family));
    auto id = system.font_id(font);
    if (!id) {
        state.SkipWithError("the font is not installed");
        return;
    }
    std::string line;
    for (int i = 0; i < 20000; ++i)
        line += letter;
    std::vector<lumo::FontRun> runs{{line.size(), *id}};
    for (auto _ : state)
        benchmark::DoNotOptimize(system.layout_line(line, lumo::Pixels(14), runs));
}
BENCHMARK_CAPTURE(shape_long_line, right_to_left, "Noto Serif", "\xD7\xA9")
    ->Name("shape 20,000 glyphs, right to left")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(shape_long_line, latin, "Noto Serif", "e")
    ->Name("shape 20,000 glyphs, Latin")
    ->Unit(benchmark::kMillisecond);

// Sentences of each script, repeated to the length asked.
constexpr const char* HEBREW_SENTENCE =
    "\u05D4\u05DE\u05E9\u05D7\u05E7 \u05DE\u05EA\u05E2\u05D3\u05DB\u05DF \u05DC\u05D2\u05E8\u05E1\u05D4 "
    "\u05D4\u05D7\u05D3\u05E9\u05D4, \u05D0\u05E0\u05D0 \u05D4\u05DE\u05EA\u05D9\u05E0\u05D5! ";
constexpr const char* ARABIC_SENTENCE =
    "\u064A\u062A\u0645 \u062A\u062D\u062F\u064A\u062B \u0627\u0644\u0644\u0639\u0628\u0629 "
    "\u0625\u0644\u0649 \u0627\u0644\u0625\u0635\u062F\u0627\u0631 \u0627\u0644\u062C\u062F\u064A\u062F\u060C "
    "\u064A\u0631\u062C\u0649 \u0627\u0644\u0627\u0646\u062A\u0638\u0627\u0631! ";
// The Hebrew sentence as paragraphs, a carriage return after every five words.
constexpr const char* HEBREW_PARAGRAPH =
    "\u05D4\u05DE\u05E9\u05D7\u05E7 \u05DE\u05EA\u05E2\u05D3\u05DB\u05DF \u05DC\u05D2\u05E8\u05E1\u05D4 "
    "\u05D4\u05D7\u05D3\u05E9\u05D4, \u05D0\u05E0\u05D0 \u05D4\u05DE\u05EA\u05D9\u05E0\u05D5!\r";

std::string characters(std::string_view sentence, std::size_t count) {
    std::string text;
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        std::size_t end = at + 1;
        while (end < sentence.size() && (static_cast<unsigned char>(sentence[end]) & 0xC0) == 0x80)
            ++end;
        text.append(sentence, at, end - at);
        at = end == sentence.size() ? 0 : end;
    }
    return text;
}

double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The file of the face the stand-in's Core Text falls back to from Noto Serif for the text's
// first letters.
std::string fallback_face_file(const std::string& text) {
    auto cf = [](const char* utf8) {
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const std::uint8_t*>(utf8),
                                       static_cast<CFIndex>(std::strlen(utf8)), kCFStringEncodingUTF8, false);
    };
    CFStringRef family = cf("Noto Serif");
    const void* keys[] = {kCTFontFamilyNameAttribute};
    const void* values[] = {family};
    CFDictionaryRef attributes =
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CTFontDescriptorRef descriptor = CTFontDescriptorCreateWithAttributes(attributes);
    CTFontRef serif = CTFontCreateWithFontDescriptor(descriptor, 14, nullptr);
    CFMutableAttributedStringRef string = CFAttributedStringCreateMutable(nullptr, 0);
    CFStringRef letters = cf(characters(text, 3).c_str());
    CFAttributedStringReplaceString(string, CFRangeMake(0, 0), letters);
    CFAttributedStringSetAttribute(string, CFRangeMake(0, CFAttributedStringGetLength(string)), kCTFontAttributeName,
                                   serif);
    CTLineRef line = CTLineCreateWithAttributedString(string);
    auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(CTLineGetGlyphRuns(line), 0));
    auto font = static_cast<CTFontRef>(CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName));
    CTFontDescriptorRef used = CTFontCopyFontDescriptor(font);
    auto url = static_cast<CFStringRef>(CTFontDescriptorCopyAttribute(used, kCTFontURLAttribute));
    char buffer[1024] = {};
    CFStringGetCString(url, buffer, sizeof buffer, kCFStringEncodingUTF8);
    for (CFTypeRef object : {(CFTypeRef)url, (CFTypeRef)used, (CFTypeRef)line, (CFTypeRef)letters, (CFTypeRef)string,
                             (CFTypeRef)serif, (CFTypeRef)descriptor, (CFTypeRef)attributes, (CFTypeRef)family})
        CFRelease(object);
    std::string path = buffer;
    return path.rfind("file://", 0) == 0 ? path.substr(7) : path;
}

void shape_right_to_left(benchmark::State& state, const char* sentence) {
    const std::string text = characters(sentence, static_cast<std::size_t>(state.range(0)));
    lumo_macos::MacTextSystem system;
    lumo::FontId serif = *system.font_id(noto_serif());
    std::vector<lumo::FontRun> runs{{text.size(), serif}};

    hb_blob_t* blob = hb_blob_create_from_file(fallback_face_file(text).c_str());
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* font = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    // Each keeps its result's storage from line to line: HarfBuzz its buffer, ours the layout.
    lumo::LineLayout layout;
    double ours = 0.0;
    double peer = 0.0;
    for (auto _ : state) {
        double start = thread_seconds();
        system.layout_line_into(text, lumo::Pixels(14), runs, layout);
        benchmark::DoNotOptimize(layout.runs.data());
        double middle = thread_seconds();
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font, buffer, nullptr, 0);
        benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
        ours += middle - start;
        peer += thread_seconds() - middle;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours / iterations * 1e6;
    state.counters["harfbuzz_us"] = peer / iterations * 1e6;
    state.counters["ratio"] = peer > 0.0 ? ours / peer : 0.0;
    state.counters["ours_ns_per_char"] = ours / iterations * 1e9 / static_cast<double>(state.range(0));
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}
BENCHMARK_CAPTURE(shape_right_to_left, hebrew, HEBREW_SENTENCE)
    ->Name("shape Hebrew beside HarfBuzz alone (characters)")
    ->RangeMultiplier(4)
    ->Range(1024, 64 * 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(shape_right_to_left, arabic, ARABIC_SENTENCE)
    ->Name("shape Arabic beside HarfBuzz alone (characters)")
    ->RangeMultiplier(4)
    ->Range(1024, 64 * 1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(shape_right_to_left, hebrew_paragraphs, HEBREW_PARAGRAPH)
    ->Name("shape Hebrew paragraphs beside HarfBuzz alone (characters)")
    ->RangeMultiplier(4)
    ->Range(1024, 64 * 1024)
    ->Unit(benchmark::kMicrosecond);

std::vector<lumo::GlyphId> thousand_glyphs(lumo_macos::MacTextSystem& system, lumo::FontId id) {
    std::vector<lumo::GlyphId> glyphs;
    for (std::size_t i = 0; glyphs.size() < 1000; ++i)
        if (auto glyph = system.glyph_for_char(id, static_cast<char32_t>(U'!' + i % 94)))
            glyphs.push_back(*glyph);
    return glyphs;
}

void rasterize_glyphs(benchmark::State& state) {
    lumo_macos::MacTextSystem system;
    lumo::FontId id = *system.font_id(noto_serif());
    auto glyphs = thousand_glyphs(system, id);
    for (auto _ : state) {
        for (lumo::GlyphId glyph : glyphs) {
            lumo::RenderGlyphParams params{id, glyph, lumo::Pixels(14), {0, 0}, 2.0f, false, false, 0};
            auto bounds = system.glyph_raster_bounds(params);
            benchmark::DoNotOptimize(system.rasterize_glyph(params, *bounds));
        }
    }
}
BENCHMARK(rasterize_glyphs)->Name("rasterise 1000 glyphs at 14 px, 2x (MacTextSystem)")->Unit(benchmark::kMillisecond);

void rasterize_glyphs_freetype(benchmark::State& state) {
    lumo_macos::MacTextSystem system;
    auto glyphs = thousand_glyphs(system, *system.font_id(noto_serif()));
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, NOTO_SERIF, 0, &face);
    FT_Set_Char_Size(face, 0, 28 * 64, 72, 72);
    for (auto _ : state) {
        for (lumo::GlyphId glyph : glyphs) {
            FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(rasterize_glyphs_freetype)
    ->Name("rasterise 1000 glyphs at 28 px, peer: FreeType alone")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
