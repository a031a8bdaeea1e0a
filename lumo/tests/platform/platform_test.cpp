// The platform interface's default answers, seen through the test platform (which keeps every
// default body), and the helpers built on the interface.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "task_runtime/poll.hpp"
#include "task_runtime/waker.hpp"

#include "lumo/foundation/image.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/platform/platform_atlas.hpp"
#include "lumo/support/callback_slot.hpp"
#include "lumo/support/seahash.hpp"
#include "lumo_test/test_platform.hpp"

namespace lumo {
namespace {

using lumo_test::TestDisplay;
using lumo_test::TestPlatform;

// Polls once with a no-op waker; it is only meant for futures that are already resolved.
template <class F>
auto poll_once(F& future) {
    task_runtime::Waker waker = task_runtime::Waker::noop();
    task_runtime::Context cx(waker);
    return future.poll(cx);
}

std::shared_ptr<TestDisplay> display(std::uint32_t id, float x, float y, float width, float height) {
    return std::make_shared<TestDisplay>(DisplayId{id}, Bounds<Pixels>{{px(x), px(y)}, {px(width), px(height)}});
}

// The expected values show a default size of 1536×1095, with each side capped at the display's and
// centred: on 2560×1440 the origin is ((2560−1536)/2, (1440−1095)/2) = (512, 172.5), shifted by
// the display's own origin.
TEST(PlatformDisplay, DefaultBoundsAreTheDefaultSizeWithinTheDisplayCentred) {
    struct Case {
        Bounds<Pixels> display;
        Bounds<Pixels> expected;
    } cases[] = {
        {{{px(0), px(0)}, {px(1280), px(800)}}, {{px(0), px(0)}, {px(1280), px(800)}}},
        {{{px(0), px(0)}, {px(2560), px(1440)}}, {{px(512), px(172.5f)}, {px(1536), px(1095)}}},
        {{{px(100), px(-50)}, {px(2560), px(1440)}}, {{px(612), px(122.5f)}, {px(1536), px(1095)}}},
        {{{px(0), px(0)}, {px(1000), px(2000)}}, {{px(0), px(452.5f)}, {px(1000), px(1095)}}},
    };
    for (const auto& c : cases) {
        TestDisplay screen(DisplayId{1}, c.display);
        EXPECT_EQ(screen.default_bounds(), c.expected);
    }
}

TEST(CenteredBounds, UsesTheNamedDisplayElseThePrimaryElseTheOrigin) {
    TestPlatform platform;
    platform.set_displays({display(7, 0, 0, 1920, 1080), display(9, 100, 50, 800, 600)});
    Size<Pixels> size{px(200), px(100)};

    // For display 9 at (100, 50), 800×600: 100+(800−200)/2 = 400 and 50+(600−100)/2 = 300.
    EXPECT_EQ(centered_bounds(platform, DisplayId{9}, size), (Bounds<Pixels>{{px(400), px(300)}, size}));
    // Unknown id 42 falls back to display 7, the primary here: (1920−200)/2 = 860 and (1080−100)/2
    // = 490.
    EXPECT_EQ(centered_bounds(platform, DisplayId{42}, size).origin, (Point<Pixels>{px(860), px(490)}));
    EXPECT_EQ(centered_bounds(platform, std::nullopt, size).origin, (Point<Pixels>{px(860), px(490)}));
    EXPECT_EQ(find_display(platform, DisplayId{9})->id(), DisplayId{9});
    EXPECT_EQ(find_display(platform, DisplayId{42}), nullptr);

    // The full bounds count, not the visible ones.
    platform.set_displays({std::make_shared<TestDisplay>(DisplayId{1}, Bounds<Pixels>{{}, {px(1000), px(1000)}},
                                                         Bounds<Pixels>{{px(0), px(300)}, {px(1000), px(700)}})});
    // From the full 1000×1000 the origin is (400, 450); the visible area would have given a y of
    // 300+(700−100)/2 = 600.
    EXPECT_EQ(centered_bounds(platform, std::nullopt, size).origin, (Point<Pixels>{px(400), px(450)}));

    platform.set_displays({});
    // With no displays at all, the size is placed at the origin.
    EXPECT_EQ(centered_bounds(platform, DisplayId{9}, size), (Bounds<Pixels>{{}, size}));
}

TEST(Platform, UnsupportedOperationsGiveTheirDefaults) {
    TestPlatform platform;
    EXPECT_FALSE(platform.is_screen_capture_supported());
    auto sources = platform.screen_capture_sources();
    auto answer = sources.try_recv();  // already there, no waiting
    // The outer optional says an answer has arrived, and the inner one says it is an error.
    ASSERT_TRUE(answer.has_value() && answer->has_value());
    ASSERT_FALSE(answer->value());
    EXPECT_EQ(answer->value().error().message(), "lumo was compiled without the screen-capture feature");

    EXPECT_EQ(platform.button_layout(), std::nullopt);
    EXPECT_EQ(platform.gestures(), nullptr);
    EXPECT_EQ(platform.compositor_name(), "");
    std::vector<MenuItem> jump_menu;
    jump_menu.push_back({MenuItem::Separator{}});
    // By default, updating the jump list returns an empty list.
    EXPECT_TRUE(platform.update_jump_list(std::move(jump_menu), {{"a"}, {"b", "c"}}).empty());
    bool called = false;
    platform.on_app_lifecycle([&] { called = true; });
    platform.perform_dock_menu_action(3);
    platform.set_app_identity("tessal");
    // By default the lifecycle callback is stored but never invoked, not even by the dock action
    // or the identity change.
    EXPECT_FALSE(called);
}

TEST(Platform, ClipboardAsyncReadIsAlreadyResolvedWithTheSyncAnswer) {
    TestPlatform platform;
    auto empty = platform.read_from_clipboard_async();
    auto nothing = poll_once(empty);
    ASSERT_TRUE(nothing.is_ready());
    // With an empty clipboard the async read is ready at once, holding nothing.
    EXPECT_EQ(nothing.value(), std::nullopt);

    ClipboardItem item;
    item.entries.push_back({ClipboardString{"copied", "{\"kind\":1}"}});
    item.entries.push_back({Image::from_bytes(ImageFormat::Png, {1, 2, 3})});
    platform.write_to_clipboard(item);
    auto read = platform.read_from_clipboard_async();
    auto answer = poll_once(read);
    ASSERT_TRUE(answer.is_ready());
    // The async read resolves to exactly what the synchronous read returns.
    EXPECT_EQ(answer.value(), platform.read_from_clipboard());
    EXPECT_EQ(answer.value()->text(), "copied");
}

TEST(Platform, RegisteringACallbackAgainKeepsOnlyTheLast) {
    TestPlatform platform;
    std::vector<int> calls;
    platform.on_quit([&] {
        calls.push_back(1);
        return true;
    });
    platform.on_quit([&] {
        calls.push_back(2);
        return false;
    });
    // Only the second callback runs, and its false becomes the answer.
    EXPECT_EQ(platform.simulate_quit(), false);
    EXPECT_EQ(calls, std::vector<int>{2});
}

TEST(CallbackSlot, ACallbackMayReplaceItselfWhileItRuns) {
    CallbackSlot<int(int)> slot;
    // An empty slot runs nothing and returns nullopt.
    EXPECT_EQ(slot.call(1), std::nullopt);
    slot.set([&](int x) {
        // Installing a replacement while it runs keeps the replacement in place, rather than the
        // running callback.
        slot.set([](int y) { return y * 100; });
        return x + 1;
    });
    EXPECT_EQ(slot.call(1), 2);    // the first runs and installs a replacement
    EXPECT_EQ(slot.call(1), 100);  // the replacement stayed
    CallbackSlot<void()> plain;
    int runs = 0;
    plain.set([&] {
        ++runs;
        EXPECT_FALSE(plain.is_set());  // taken out while it runs
    });
    // For void callbacks, call tells whether a callback ran.
    EXPECT_TRUE(plain.call());
    EXPECT_TRUE(plain.is_set());  // and put back
    EXPECT_EQ(runs, 1);
}

TEST(Keyboard, TheDummyMapperChangesNothing) {
    DummyKeyboardMapper mapper;
    Keystroke keystroke{{.control = true, .alt = true}, "a", "å"};
    // The mapper returns the keystroke unchanged for both values of the flag.
    EXPECT_EQ(mapper.map_key_equivalent(keystroke, true).inner, keystroke);
    EXPECT_EQ(mapper.map_key_equivalent(keystroke, false).inner, keystroke);
    EXPECT_EQ(mapper.get_key_equivalents(), nullptr);
    EXPECT_NE((Keystroke{{}, "a", std::nullopt}), (Keystroke{{}, "a", "a"}));
}

TEST(Clipboard, TextHashIsSeaHashOfTheTextAndAnEndByte) {
    // The hash covers the text followed by one 0xFF byte, so the empty text hashes that single
    // byte.
    EXPECT_EQ(ClipboardString::text_hash(""), seahash::hash("\xff"));
    EXPECT_EQ(ClipboardString::text_hash(""), 7729016964490111755ull);
    // Fixed values pin the hash of multi-byte UTF-8 text, so any change to the hash shows up.
    EXPECT_EQ(ClipboardString::text_hash("h\xc3\xa9llo w\xc3\xb6rld"), 17161029115188415265ull);
    EXPECT_NE(ClipboardString::text_hash("a"), ClipboardString::text_hash("b"));
}

TEST(Platform, PopUpsWithOptionsAreRefused) {
    TestPlatform platform;
    WindowParams params;
    params.kind = WindowKind::PopUpWithOptions;
    // A pop-up with options is refused with an error, and no window is opened.
    auto window = platform.open_window({}, params);
    ASSERT_FALSE(window);
    EXPECT_TRUE(window.error().is(POPUP_NOT_SUPPORTED));
    EXPECT_EQ(window.error().message(), "popups are not supported on this platform");
    EXPECT_EQ(window.error().debug_text(), "PopupNotSupportedError");
}

// Arguments live in the coroutine frame (captures of a temporary lambda would not).
task_runtime::Future<void> count_run(int* runs) {
    ++*runs;
    co_return;
}

TEST(PlatformDispatcher, DefaultsQueueIdleWorkOnTheMainThreadAndEstimateNothing) {
    lumo_test::TestDispatcher dispatcher;
    EXPECT_EQ(dispatcher.idle_time_remaining(), std::nullopt);
    { Guard finer = dispatcher.increase_timer_resolution(); }
    int ran = 0;
    // The schedule function drops anything it is handed, which is enough here because the future
    // finishes in its first run.
    auto [runnable, task] = task_runtime::spawn(
        count_run(&ran), [](Runnable) {}, task_runtime::TaskMetadata{});
    // Idle work goes onto the main queue like other main-thread work, so exactly one item is
    // pending.
    dispatcher.dispatch_on_main_thread_when_idle(std::move(runnable));
    EXPECT_EQ(dispatcher.pending_main(), 1u);
    dispatcher.run_until_parked();
    EXPECT_EQ(ran, 1);
}

TEST(PlatformDispatcherDeathTest, RealtimePriorityIsRefusedByDispatch) {
    auto refuse = [] {
        lumo_test::TestDispatcher dispatcher;
        auto spawned = task_runtime::spawn([]() -> task_runtime::Future<void> { co_return; }(), [](Runnable) {},
                                           task_runtime::TaskMetadata{});
        dispatcher.dispatch(std::move(spawned.first), Priority::RealtimeAudio);
    };
    // EXPECT_DEATH runs refuse in a child process and matches its failure message.
    EXPECT_DEATH(refuse(), "RealtimeAudio priority should use spawn_realtime, not dispatch");
}

TEST(AtlasKey, KindsAndIdentity) {
    RenderGlyphParams glyph{FontId{1}, 65, px(16), {1, 0}, 2.0f, false, false, 0};
    // Plain glyphs use Monochrome, emoji Polychrome, subpixel glyphs Subpixel, SVGs Monochrome and
    // images Polychrome.
    EXPECT_EQ(AtlasKey{glyph}.texture_kind(), AtlasTextureKind::Monochrome);
    RenderGlyphParams emoji = glyph;
    emoji.is_emoji = true;
    EXPECT_EQ(AtlasKey{emoji}.texture_kind(), AtlasTextureKind::Polychrome);
    RenderGlyphParams subpixel = glyph;
    subpixel.subpixel_rendering = true;
    EXPECT_EQ(AtlasKey{subpixel}.texture_kind(), AtlasTextureKind::Subpixel);
    AtlasKey icon{SvgAtlasKey{"icons/x.svg", {device_px(16), device_px(16)}}};
    EXPECT_EQ(icon.texture_kind(), AtlasTextureKind::Monochrome);
    AtlasKey picture{ImageAtlasKey{7, 0}};
    EXPECT_EQ(picture.texture_kind(), AtlasTextureKind::Polychrome);

    RenderGlyphParams negative_zero = glyph;
    negative_zero.font_size = px(-0.0f);
    RenderGlyphParams zero = glyph;
    zero.font_size = px(0.0f);
    // -0.0 == 0.0 as floats, so the keys are equal, and the hashes must agree so hashed containers
    // treat them as one key.
    EXPECT_EQ(AtlasKey{negative_zero}, AtlasKey{zero});  // floats compare as floats
    EXPECT_EQ(std::hash<AtlasKey>{}(AtlasKey{negative_zero}), std::hash<AtlasKey>{}(AtlasKey{zero}));
    EXPECT_NE(AtlasKey{glyph}, AtlasKey{emoji});
}

TEST(Image, TheIdIsAHashOfTheBytes) {
    Image a = Image::from_bytes(ImageFormat::Svg, {'<', 's', 'v', 'g', '>'});
    Image b = Image::from_bytes(ImageFormat::Svg, {'<', 's', 'v', 'g', '>'});
    Image c = Image::from_bytes(ImageFormat::Svg, {'<', 'S', 'V', 'G', '>'});
    // The id depends only on the bytes, so equal bytes give equal ids, and a change in letter case
    // gives a different id.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a.id(), c.id());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.bytes().size(), 5u);
}

}  // namespace
}  // namespace lumo
