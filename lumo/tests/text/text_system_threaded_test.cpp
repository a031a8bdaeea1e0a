// Many threads resolving fonts, measuring, borrowing wrappers and shaping at once, over one
// text system and one shared line cache whose frames end and are reused meanwhile. Run under
// ThreadSanitizer by scripts/tsan (suites named *Threaded).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumo/text/text_system.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo_test/fake_text_system.hpp"

namespace lumo {
namespace {

constexpr int TEXT_THREADS = 8;
constexpr int ROUNDS = 200;

Font threaded_font(std::string_view family, float weight = 400.0f) {
    return Font{SharedText(family), FontFeatures(), std::nullopt, weight, FontStyle::Normal};
}

TextRun run(std::size_t len, Font run_font) {
    return TextRun{len, std::move(run_font), Hsla{0.0f, 0.0f, 0.0f, 1.0f}, std::nullopt, std::nullopt, std::nullopt};
}

TEST(TextSystemThreaded, ResolvesMeasuresAndShapesFromManyThreads) {
    auto platform = std::make_shared<lumo_test::FakeTextSystem>();
    auto text_system = TextSystem::create(platform);
    // One window's cache shared by every thread, and one window per thread.
    WindowTextSystem shared_window(text_system);
    const std::vector<std::string> families{".IvkSans", ".IvkMono", "Helvetica", "Unknown", "Missing"};

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < TEXT_THREADS; ++t) {
        threads.emplace_back([&, t] {
            WindowTextSystem own_window(text_system);
            ready.fetch_add(1);
            while (ready.load() < TEXT_THREADS) {}
            for (int i = 0; i < ROUNDS; ++i) {
                const std::string& family = families[static_cast<std::size_t>(i + t) % families.size()];
                Font requested = threaded_font(family, i % 3 == 0 ? 700.0f : 400.0f);
                FontId id = text_system->resolve_font(requested);
                (void)text_system->font_id(requested);
                (void)text_system->get_font_for_id(id);
                (void)text_system->bounding_box(id, px(12.0f));
                RenderGlyphParams params{id, static_cast<GlyphId>('a' + i % 26), px(12.0f), {0, 0}, 2.0f, false, false,
                                         0};
                EXPECT_TRUE(text_system->raster_bounds(params));
                {
                    auto wrapper = text_system->line_wrapper(requested, px(static_cast<float>(12 + i % 2)));
                    wrapper->cached_other_char_widths[U'é'] =
                        text_system->layout_width(wrapper->font_id, U'é', wrapper->font_size);
                }

                std::string text = "line " + std::to_string(i % 10) + "\nwrapped words of thread " + std::to_string(t);
                std::vector<TextRun> runs{run(5, requested), run(text.size() - 5, threaded_font(".IvkMono"))};
                WindowTextSystem& window = i % 2 == 0 ? shared_window : own_window;
                auto lines = window.shape_text(SharedText(text), px(10.0f), runs, px(60.0f), 3);
                EXPECT_TRUE(lines && lines->size() == 2);

                // Frames end on the shared cache while other threads use it, and a view's
                // range is carried over.
                if (t == 0 && i % 10 == 9) {
                    LineLayoutIndex start = shared_window.layout_index();
                    shared_window.layout_line(std::string_view("carried"), px(10.0f), std::vector<FontRun>{{7, id}});
                    LineLayoutIndex end = shared_window.layout_index();
                    shared_window.finish_frame();
                    shared_window.reuse_layouts(start, end);
                }
                if (i % 20 == 19)
                    own_window.finish_frame();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // Every family asked resolves to the same id everywhere afterwards.
    for (const std::string& family : families)
        EXPECT_EQ(text_system->resolve_font(threaded_font(family)), text_system->resolve_font(threaded_font(family)));
    EXPECT_EQ(text_system->font_id(threaded_font("Missing")).error().message(), "font family not found: Missing");
}

}  // namespace
}  // namespace lumo
