// The window's text in steady state and wrapping a long paragraph, over the test platform's
// fake text system (fixed metrics; its shaping is cheap, so the numbers are the framework's).
//
// - 500 lines per frame through the line cache: after the first two frames every lookup moves
//   a line over from the previous frame, and nothing should allocate: nodes move between the
//   frames' maps and the usage lists keep their storage.
// - 500 single-line texts per frame through shape_text: each hard line gets its own
//   decoration list (room for 32 runs), the rest comes from the caches.
// - Wrapping a paragraph of about 10,000 characters: the boundaries of an already shaped
//   line, and a cold wrapped layout (shaping included).
// Allocations are counted through the replaced operator new of bench/lumo_support/counting_new.hpp.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "lumo/text/line_layout_cache.hpp"
#include "lumo/text/line_wrapper.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_test/fake_text_system.hpp"

namespace {

using namespace lumo;

constexpr std::size_t LINES_PER_FRAME = 500;

Font sans() { return Font{".IvkSans", FontFeatures(), std::nullopt, 400.0f, FontStyle::Normal}; }

std::vector<SharedText> frame_texts() {
    std::vector<SharedText> texts;
    for (std::size_t i = 0; i < LINES_PER_FRAME; ++i)
        texts.emplace_back("Ligne " + std::to_string(i) + " : téléchargement de la mise à jour en cours");
    return texts;
}

// Two frames fill both frames' maps and lists to their working size.
template <class DrawFrame>
void warm_up(DrawFrame&& draw_frame) {
    for (int frame = 0; frame < 3; ++frame)
        draw_frame();
}

void report(benchmark::State& state, std::uint64_t allocations) {
    auto frames = static_cast<double>(state.iterations());
    state.counters["allocations_per_frame"] = static_cast<double>(allocations) / frames;
    state.counters["lines_per_frame"] = static_cast<double>(LINES_PER_FRAME);
    state.counters["time_per_line"] = benchmark::Counter(frames * static_cast<double>(LINES_PER_FRAME),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(LINES_PER_FRAME));
}

void BM_LayoutLine500LinesPerFrame(benchmark::State& state) {
    auto text_system = TextSystem::create(std::make_shared<lumo_test::FakeTextSystem>());
    LineLayoutCache cache(text_system->platform_text_system());
    FontId font_id = text_system->resolve_font(sans());
    std::vector<SharedText> texts = frame_texts();
    std::vector<std::vector<FontRun>> runs;
    for (const SharedText& text : texts)
        runs.push_back({FontRun{text.size(), font_id}});

    auto draw_frame = [&] {
        for (std::size_t i = 0; i < texts.size(); ++i)
            benchmark::DoNotOptimize(cache.layout_line(texts[i], px(14.0f), runs[i]).get());
        cache.finish_frame();
    };
    warm_up(draw_frame);
    std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state)
        draw_frame();
    report(state, lumo_bench::allocation_count.load(std::memory_order_relaxed) - before);
}
BENCHMARK(BM_LayoutLine500LinesPerFrame)->Unit(benchmark::kMicrosecond);

void BM_ShapeText500LinesPerFrame(benchmark::State& state) {
    auto text_system = TextSystem::create(std::make_shared<lumo_test::FakeTextSystem>());
    WindowTextSystem window(text_system);
    std::vector<SharedText> texts = frame_texts();
    std::vector<TextRun> runs;
    for (const SharedText& text : texts)
        runs.push_back(
            TextRun{text.size(), sans(), Hsla{0.0f, 0.0f, 0.0f, 1.0f}, std::nullopt, std::nullopt, std::nullopt});

    auto draw_frame = [&] {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto lines =
                window.shape_text(texts[i], px(14.0f), std::span<const TextRun>(&runs[i], 1), px(200.0f), std::nullopt);
            benchmark::DoNotOptimize(lines->data());
        }
        window.finish_frame();
    };
    warm_up(draw_frame);
    std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state)
        draw_frame();
    report(state, lumo_bench::allocation_count.load(std::memory_order_relaxed) - before);
}
BENCHMARK(BM_ShapeText500LinesPerFrame)->Unit(benchmark::kMicrosecond);

std::string paragraph() {
    std::string text;
    while (text.size() < 10'000)
        text +=
            "Le lanceur vérifie chaque fichier du jeu, télécharge les objets manquants et bascule "
            "l'arbre installé sans jamais laisser une installation à moitié écrite. ";
    return text;
}

void BM_WrapLongParagraph(benchmark::State& state) {
    auto platform = std::make_shared<lumo_test::FakeTextSystem>();
    auto text_system = TextSystem::create(platform);
    FontId font_id = text_system->resolve_font(sans());
    std::string text = paragraph();
    std::vector<FontRun> runs{{text.size(), font_id}};
    LineLayout layout = platform->layout_line(text, px(14.0f), runs);
    std::size_t glyphs = layout.runs[0].glyphs.size();
    std::size_t boundaries = 0;
    for (auto _ : state) {
        auto wrapped = wrap_boundaries(text, layout, px(400.0f), std::nullopt);
        boundaries = wrapped.size();
        benchmark::DoNotOptimize(wrapped.data());
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.counters["visual_lines"] = static_cast<double>(boundaries + 1);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(glyphs));
}
BENCHMARK(BM_WrapLongParagraph)->Unit(benchmark::kMicrosecond);

void BM_LayoutWrappedParagraphCold(benchmark::State& state) {
    auto text_system = TextSystem::create(std::make_shared<lumo_test::FakeTextSystem>());
    LineLayoutCache cache(text_system->platform_text_system());
    FontId font_id = text_system->resolve_font(sans());
    SharedText text(paragraph());
    std::vector<FontRun> runs{{text.size(), font_id}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.layout_wrapped_line(text, px(14.0f), runs, px(400.0f), std::nullopt).get());
        // Two frame ends drop the paragraph, so every iteration shapes and wraps it again.
        cache.finish_frame();
        cache.finish_frame();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LayoutWrappedParagraphCold)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
