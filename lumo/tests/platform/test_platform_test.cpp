// The test platform drives itself: queues and the virtual clock of the deterministic
// dispatcher, the threaded dispatcher, what the platform records, the fake text system's
// documented metrics and the test atlas.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "task_runtime/future.hpp"
#include "task_runtime/poll.hpp"

#include "lumo/platform/executor.hpp"
#include "lumo_test/fake_text_system.hpp"
#include "lumo_test/log_capture.hpp"
#include "lumo_test/test_atlas.hpp"
#include "lumo_test/test_dispatcher.hpp"
#include "lumo_test/test_platform.hpp"
#include "lumo_test/threaded_dispatcher.hpp"

namespace lumo {
namespace {

using namespace std::chrono_literals;
using lumo_test::FakeTextSystem;
using lumo_test::TestDispatcher;
using lumo_test::TestPlatform;
using lumo_test::ThreadedDispatcher;

// The push happens only when an executor polls the coroutine, so the order of entries in log shows
// the order in which tasks ran.
task_runtime::Future<void> append(std::vector<std::string>* log, std::string entry) {
    log->push_back(std::move(entry));
    co_return;
}

// Reports the thread that polled it, which lets a test tell worker threads from the test thread.
task_runtime::Future<std::thread::id> thread_id() { co_return std::this_thread::get_id(); }

// Polls anything that has a poll(Context&) member exactly once, using a no-op waker so a pending
// result schedules nothing. Tests use it to read results of tasks that have finished or of futures
// that resolve at once.
template <class T>
auto poll_once(T& pollable) {
    task_runtime::Waker waker = task_runtime::Waker::noop();
    task_runtime::Context cx(waker);
    return pollable.poll(cx);
}

TEST(TestDispatcher, MainQueueTasksRunInOrderAndBeforeBackgroundWork) {
    auto dispatcher = std::make_shared<TestDispatcher>();
    ForegroundExecutor foreground(dispatcher);
    BackgroundExecutor background(dispatcher);
    std::vector<std::string> log;
    auto worker = background.spawn(append(&log, "background"));
    auto first = foreground.spawn(append(&log, "first"));
    auto second = foreground.spawn(append(&log, "second"));
    auto third = foreground.spawn(append(&log, "third"));
    EXPECT_TRUE(log.empty());  // nothing runs until the test asks
    // Only the three foreground spawns count as pending on the main queue; the background task is
    // queued separately.
    EXPECT_EQ(dispatcher->pending_main(), 3u);
    // run_until_parked returns how many runnables it ran: 3 main tasks plus 1 background task
    // gives 4, with the main queue drained first.
    EXPECT_EQ(dispatcher->run_until_parked(), 4u);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third", "background"}));
    EXPECT_TRUE(first.is_finished() && third.is_finished() && worker.is_finished());
}

TEST(TestDispatcher, ATimerFiresWhenTheVirtualClockPassesIt) {
    auto dispatcher = std::make_shared<TestDispatcher>();
    BackgroundExecutor background(dispatcher);
    Instant start = dispatcher->now();
    auto late = background.timer(100ms);
    auto early = background.timer(40ms);
    // This polls both timers once so they register. The virtual clock does not move, so both stay
    // pending.
    dispatcher->run_until_parked();
    EXPECT_EQ(dispatcher->pending_timers(), 2u);
    // The earlier timer, at 40ms, is the next one due.
    EXPECT_EQ(dispatcher->next_timer_due(), start + 40ms);

    dispatcher->advance_clock(39ms);
    EXPECT_FALSE(early.is_finished());
    // The clock reaches exactly 40ms here, and the early timer fires at its due time.
    dispatcher->advance_clock(1ms);
    EXPECT_TRUE(early.is_finished());
    EXPECT_FALSE(late.is_finished());
    // At 99ms the 100ms timer is still pending.
    dispatcher->advance_clock(59ms);
    EXPECT_FALSE(late.is_finished());
    dispatcher->advance_clock(10s);
    EXPECT_TRUE(late.is_finished());
    // The clock advanced 39 + 1 + 59 + 10000 ms = 10099 ms, which is start + 100ms + 10s - 1ms.
    // advance_clock moves by the full amount, not just to the last timer.
    EXPECT_EQ(dispatcher->now(), start + 100ms + 10s - 1ms);  // time moves only when advanced
    EXPECT_EQ(dispatcher->pending_timers(), 0u);
}

TEST(TestDispatcher, BackgroundWorkIsNotOnTheMainThread) {
    auto dispatcher = std::make_shared<TestDispatcher>();
    BackgroundExecutor background(dispatcher);
    EXPECT_TRUE(dispatcher->is_main_thread());
    std::atomic<bool> seen_main{true};
    // A hand-written pollable that records what is_main_thread() reports while it is polled, then
    // finishes at once with 1.
    struct Probe {
        TestDispatcher* dispatcher;
        std::atomic<bool>* seen;
        task_runtime::Poll<int> poll(task_runtime::Context&) {
            seen->store(dispatcher->is_main_thread());
            return 1;
        }
    };
    auto task = background.spawn(Probe{dispatcher.get(), &seen_main});
    dispatcher->run_until_parked();
    // Inside the background poll, is_main_thread() was false, even though run_until_parked was
    // called from the test thread.
    EXPECT_FALSE(seen_main.load());
    EXPECT_TRUE(dispatcher->is_main_thread());
    // A separately started OS thread is not the main thread either.
    std::thread([&] { EXPECT_FALSE(dispatcher->is_main_thread()); }).join();
}

TEST(ThreadedDispatcher, RunsBackgroundWorkOnWorkersAndMainWorkWhenAsked) {
    auto dispatcher = std::make_shared<ThreadedDispatcher>();
    BackgroundExecutor background(dispatcher);
    ForegroundExecutor foreground(dispatcher);
    auto worker = background.spawn(thread_id());
    auto timer = background.timer(1ms);
    std::vector<std::string> log;
    auto main = foreground.spawn(append(&log, "main"));
    // run_main_until runs main-queue work on this thread until the predicate holds or 10s pass,
    // and returns whether the predicate held.
    EXPECT_TRUE(dispatcher->run_main_until([&] { return worker.is_finished() && timer.is_finished(); }, 10s));
    // The worker has finished, so a single poll returns Ready with its thread id.
    auto id = poll_once(worker);
    ASSERT_TRUE(id.is_ready());
    // The id differs from the test thread's id, so the background task ran on a worker thread.
    EXPECT_NE(id.value(), std::this_thread::get_id());
    EXPECT_EQ(log, std::vector<std::string>{"main"});
    EXPECT_TRUE(dispatcher->is_main_thread());
}

// A minimal Action used as a menu payload and for command validation. partial_eq is true only when
// the other action is also a NamedAction with the same value_.
class NamedAction final : public Action {
public:
    explicit NamedAction(int value) : value_(value) {}
    // Every instance reports the same fixed type id, {0, 42}.
    ActionTypeId type_id() const override { return {0, 42}; }
    // The clone carries value_, so the platform's owned copy of a menu still compares equal to
    // NamedAction(7).
    BoxedAction boxed_clone() const override { return std::make_unique<NamedAction>(value_); }
    bool partial_eq(const Action& other) const override {
        auto* same = dynamic_cast<const NamedAction*>(&other);
        return same != nullptr && same->value_ == value_;
    }
    std::string_view name() const override { return "test::Named"; }

private:
    int value_;
};

TEST(TestPlatform, KeepsClipboardUrlsMenusAndPromptsInMemory) {
    TestPlatform platform;
    // The test platform only records the URL; it opens nothing.
    platform.open_url("https://tessal.example/news");
    EXPECT_EQ(platform.opened_urls(), std::vector<std::string>{"https://tessal.example/news"});
    platform.write_to_find_pasteboard(ClipboardItem::from_text("needle"));
    EXPECT_EQ(platform.read_from_find_pasteboard()->text(), "needle");
    // The system clipboard stays empty after the find pasteboard is written, so the two are stored
    // separately.
    EXPECT_EQ(platform.read_from_clipboard(), std::nullopt);

    std::vector<Menu> menus(1);
    menus[0].name = "Tessal";
    menus[0].items.push_back(
        {MenuItem::ActionItem{"Quit", std::make_unique<NamedAction>(7), std::nullopt, false, false}});
    menus[0].items.push_back({MenuItem::Separator{}});
    // The test platform never reads the keymap; any object stands in for one here.
    alignas(std::max_align_t) static const unsigned char keymap_stand_in[64] = {};
    platform.set_menus(std::move(menus), *reinterpret_cast<const Keymap*>(keymap_stand_in));
    // get_menus returns owned copies. The action was cloned through boxed_clone, which the
    // partial_eq check below confirms.
    auto owned = platform.get_menus();
    ASSERT_TRUE(owned);
    ASSERT_EQ(owned->size(), 1u);
    EXPECT_EQ((*owned)[0].name, "Tessal");
    auto& quit = std::get<OwnedMenuItem::ActionItem>((*owned)[0].items[0].item);
    EXPECT_EQ(quit.name, "Quit");
    EXPECT_TRUE(quit.action->partial_eq(NamedAction(7)));
    EXPECT_TRUE(std::holds_alternative<OwnedMenuItem::Separator>((*owned)[0].items[1].item));

    // With no answer queued, a path prompt resolves at once to no selection.
    auto cancelled = platform.prompt_for_paths({});
    // Each .value() unwraps one layer of the received answer. The innermost layer, the chosen
    // paths, is nullopt when nothing was chosen.
    EXPECT_EQ(cancelled.try_recv().value().value().value(), std::nullopt);
    // A queued answer is consumed by the next prompt_for_paths call.
    platform.push_path_prompt_answer(std::vector<std::filesystem::path>{"/tmp/a"});
    auto chosen = platform.prompt_for_paths({.files = true, .directories = true, .multiple = false, .prompt = "Open"});
    EXPECT_EQ(chosen.try_recv().value().value().value(), std::vector<std::filesystem::path>{"/tmp/a"});
    // Every prompt is recorded with its options, in call order, so index 1 is the "Open" prompt.
    EXPECT_EQ(platform.path_prompts().size(), 2u);
    EXPECT_EQ(platform.path_prompts()[1].prompt, SharedText("Open"));
}

TEST(TestPlatform, CredentialsLiveInMemoryOneItemPerUrl) {
    TestPlatform platform;
    const std::string url = "https://accounts.tessal.example";
    std::vector<std::uint8_t> secret{'s', '3', 'c'};
    // The write resolves at once, so one poll yields a ready, successful result.
    auto write = platform.write_credentials(url, "ada", secret);
    EXPECT_TRUE(poll_once(write).value().has_value());
    // A second write to the same URL replaces the username: one entry remains, and it holds "bob".
    auto overwrite = platform.write_credentials(url, "bob", secret);
    (void)poll_once(overwrite);
    auto read = platform.read_credentials(url);
    auto found = poll_once(read);
    ASSERT_TRUE(found.is_ready() && found.value().has_value());
    EXPECT_EQ(found.value().value().found, (Credentials{"bob", secret}));
    EXPECT_EQ(platform.credentials().size(), 1u);

    auto remove = platform.delete_credentials(url);
    EXPECT_TRUE(poll_once(remove).value().has_value());
    auto missing = platform.read_credentials(url);
    EXPECT_EQ(poll_once(missing).value().value().found, std::nullopt);
    // The first delete succeeds. After it, a read finds nothing and a second delete returns an
    // error.
    auto remove_again = platform.delete_credentials(url);
    EXPECT_FALSE(poll_once(remove_again).value().has_value());
}

TEST(TestPlatform, SystemEventsFireTheStoredCallbacks) {
    TestPlatform platform;
    int thermal = 0, layout = 0;
    platform.on_thermal_state_change([&] { ++thermal; });
    platform.on_keyboard_layout_change([&] { ++layout; });
    // Each setter stores the new value and fires its stored callback; both counters reach exactly
    // 1.
    platform.set_thermal_state(ThermalState::Serious);
    EXPECT_EQ(platform.thermal_state(), ThermalState::Serious);
    platform.set_keyboard_layout("com.apple.keylayout.French", "Français");
    EXPECT_EQ(platform.keyboard_layout()->name(), "Français");
    EXPECT_EQ(thermal, 1);
    EXPECT_EQ(layout, 1);

    std::vector<std::string> urls;
    platform.on_open_urls([&](std::vector<std::string> opened) { urls = std::move(opened); });
    // The simulated URLs are passed to the on_open_urls callback as one list.
    platform.simulate_open_urls({"tessal://play"});
    EXPECT_EQ(urls, std::vector<std::string>{"tessal://play"});
    // No validation callback is registered, so the answer is nullopt.
    EXPECT_EQ(platform.simulate_validate_app_menu_command(NamedAction(1)), std::nullopt);

    {
        // The guard counts as one while it lives; destroying it at the end of the block brings the
        // count back to 0.
        auto awake = platform.prevent_idle_sleep("installing");
        EXPECT_EQ(platform.idle_sleep_guards(), 1);
    }
    EXPECT_EQ(platform.idle_sleep_guards(), 0);
    // restart records one quit request and keeps the arguments it was given.
    platform.restart(std::nullopt, {"--lang", "fr"});
    EXPECT_EQ(platform.quit_requests(), 1);
    EXPECT_EQ(platform.restart_request()->second, (std::vector<std::string>{"--lang", "fr"}));
    EXPECT_FALSE(platform.app_path());
}

TEST(TestPlatform, OpenedWindowsKeepTheirStateVisibleToTheTest) {
    TestPlatform platform;
    WindowParams params;
    params.bounds = {{px(10), px(20)}, {px(1120), px(630)}};
    params.titlebar = TitlebarOptions{"Tessal Launcher", true, Point<Pixels>{px(16), px(16)}};
    // {} passes a default AnyWindowHandle.
    auto window = platform.open_window({}, std::move(params));
    ASSERT_TRUE(window);
    ASSERT_EQ(platform.windows().size(), 1u);
    // The state is shared, so it outlives the PlatformWindow and stays readable after the window
    // is destroyed.
    auto state = platform.windows()[0];
    EXPECT_EQ(state->bounds.size, (Size<Pixels>{px(1120), px(630)}));
    EXPECT_EQ(state->title, "Tessal Launcher");
    EXPECT_FALSE(state->dropped);
    // Destroying the window sets the state's dropped flag, which lets a test check a window's
    // lifetime.
    window->reset();
    EXPECT_TRUE(state->dropped);
}

TEST(FakeTextSystem, LaysOutWithTheDocumentedMetrics) {
    FakeTextSystem text;
    auto sans = text.font_id(Font{".IvkSans"});
    // A weight of 700 gives an id distinct from the regular face, and asking for the same Font
    // again returns the same id.
    auto bold = text.font_id(Font{".IvkSans", {}, std::nullopt, 700.0f});
    ASSERT_TRUE(sans && bold);
    EXPECT_NE(*sans, *bold);
    EXPECT_EQ(*text.font_id(Font{".IvkSans"}), *sans);
    EXPECT_EQ(text.font_id(Font{"Noto Serif"}).error().message(), "font family not found: Noto Serif");
    std::string noto = "Noto Serif";
    // Once data whose bytes spell the family name has been added, that family resolves.
    ASSERT_TRUE(text.add_fonts({FontData::owned({noto.begin(), noto.end()})}));
    EXPECT_TRUE(text.font_id(Font{"Noto Serif"}));

    std::string line = "a\xc3\xa9\xf0\x9f\x98\x80 b";  // a, é, 😀, space, b
    // Run lengths are in bytes. The first 3 bytes, "a" and the two-byte é, use the sans face; the
    // remaining bytes use the bold face.
    FontRun runs[] = {{3, *sans}, {line.size() - 3, *bold}};
    LineLayout layout = text.layout_line(line, px(20), runs);
    EXPECT_EQ(layout.width, px(50));  // 5 characters of 10
    // At size 20 each character is 10px wide, the ascent is 0.8 × 20 = 16 and the descent is 0.2 ×
    // 20 = 4.
    EXPECT_EQ(layout.ascent, px(16));
    EXPECT_EQ(layout.descent, px(4));
    EXPECT_EQ(layout.len, line.size());
    ASSERT_EQ(layout.runs.size(), 2u);
    EXPECT_EQ(layout.runs[0].font_id, *sans);
    // The bold run shapes the emoji, the space and "b", one glyph per character.
    ASSERT_EQ(layout.runs[1].glyphs.size(), 3u);
    const ShapedGlyph& emoji = layout.runs[1].glyphs[0];
    // Glyph indices are byte offsets: the emoji starts at byte 3, and "b" follows the 4-byte emoji
    // and the space at byte 8.
    EXPECT_EQ(emoji.index, 3u);
    // Two 10px characters come before the emoji, so it sits at x = 20.
    EXPECT_EQ(emoji.position.x, px(20));
    EXPECT_TRUE(emoji.is_emoji);
    EXPECT_EQ(layout.runs[1].glyphs[2].index, 8u);
    // With no font runs nothing is shaped, so the width is 0.
    EXPECT_EQ(text.layout_line("abc", px(20), {}).width, px(0));

    FontMetrics metrics = text.font_metrics(*sans);
    EXPECT_EQ(metrics.units_per_em, 1000u);
    // Font metrics use 1000 units per em, and the descent of -200 is the same 0.2 em used for
    // layout.
    EXPECT_EQ(metrics.descent, -200.0f);
    RenderGlyphParams glyph{*sans, 'a', px(15), {}, 2.0f, false, false, 0};
    // Size 15 at scale 2 gives 30 device px. The width is 0.5 × 30 = 15, and the top is 0.8 × 30 =
    // 24 above the baseline, so the origin is (0, -24).
    EXPECT_EQ(*text.glyph_raster_bounds(glyph),
              (Bounds<DevicePixels>{{device_px(0), device_px(-24)}, {device_px(15), device_px(30)}}));
    glyph.glyph_id = ' ';
    // A space rasterizes to empty bounds.
    EXPECT_EQ(*text.glyph_raster_bounds(glyph), Bounds<DevicePixels>{});
    // White text is dilated by 4; black text is not dilated.
    EXPECT_EQ(text.glyph_dilation_for_color(white()), 4);
    EXPECT_EQ(text.glyph_dilation_for_color(black()), 0);
    EXPECT_EQ(text.recommended_rendering_mode(*sans, px(12)), TextRenderingMode::Grayscale);
}

TEST(TestAtlas, BuildsATileOnceAndPassesOnNothingAndErrors) {
    lumo_test::TestAtlas atlas;
    AtlasKey key{ImageAtlasKey{1, 0}};
    // Builds a 4x2 raster of 32 bytes, which is 4 bytes per pixel, with every byte set to 7.
    auto build = [] {
        return Result<std::optional<AtlasRaster>>(
            AtlasRaster{{device_px(4), device_px(2)}, std::vector<std::uint8_t>(32, 7)});
    };
    auto first = atlas.get_or_insert_with(key, build);
    // The same key returns the cached tile, so the build function has run only once.
    auto again = atlas.get_or_insert_with(key, build);
    ASSERT_TRUE(first && *first && again && *again);
    EXPECT_EQ(**first, **again);
    EXPECT_EQ((*first)->texture_id.kind, AtlasTextureKind::Polychrome);
    EXPECT_EQ(atlas.build_calls(), 1);
    auto second = atlas.get_or_insert_with(AtlasKey{ImageAtlasKey{2, 0}}, build);
    // The second tile starts at x = 4, the width of the first tile.
    EXPECT_EQ((*second)->bounds.origin.x, device_px(4));  // packed beside the first

    AtlasKey empty{ImageAtlasKey{3, 0}};
    // A build that returns no raster yields nullopt and stores nothing.
    EXPECT_EQ(*atlas.get_or_insert_with(empty, [] { return Result<std::optional<AtlasRaster>>(); }), std::nullopt);
    // A build error is passed back to the caller, and again nothing is stored.
    auto failed = atlas.get_or_insert_with(empty, [] { return Result<std::optional<AtlasRaster>>(fail("no raster")); });
    EXPECT_EQ(failed.error().message(), "no raster");
    // Only the two built tiles are counted; the empty and failed builds left no entries.
    EXPECT_EQ(atlas.tile_count(), 2u);
    atlas.remove(key);
    EXPECT_EQ(atlas.raster(key), std::nullopt);
    EXPECT_EQ(atlas.tile_count(), 1u);
}

TEST(LogCapture, CollectsRecordsWhileItLives) {
    {
        // While the capture lives, records are collected per target; log::APP records are found
        // under "lumo::app".
        lumo_test::LogCapture capture;
        log::error(log::APP, "timed out waiting on app_will_quit");
        EXPECT_EQ(capture.messages("lumo::app"), std::vector<std::string>{"timed out waiting on app_will_quit"});
    }
    // Once the capture is destroyed, error-level logging is no longer enabled.
    EXPECT_FALSE(log::enabled(log::Level::Error));
}

}  // namespace
}  // namespace lumo
