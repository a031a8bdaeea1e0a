// The Core Text text system on the stand-in, beside the bare libraries it runs on.
//
// - Shaping a 100-character line of Noto Serif: cold is MacTextSystem::layout_line (an
//   attributed string, a Core Text line, ids and UTF-8 indices); cached is the same line
//   through a window's line-layout cache in steady state; the peer is HarfBuzz shaping the
//   same text alone.
// - Rasterising 1,000 glyphs at 14 px and scale 2 (raster bounds, then the A8 bitmap); the
//   peer is FreeType rendering the same glyphs at 28 px alone.
// - Shaping a line of 20,000 glyphs right to left and in Latin: linear in the line's length.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include <hb.h>
#include FT_FREETYPE_H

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
