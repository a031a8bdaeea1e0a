// The image element: the five object fits, sizing from the image, animation on the virtual
// clock, the loading and fallback elements, and painting into the scene.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "elements/image_fixtures.hpp"
#include "lumo/elements/img.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

namespace fx = image_fixtures;
using std::chrono::milliseconds;

// Builds bounds in scaled pixels from an origin and a size, to compare with the bounds of painted
// sprites.
Bounds<ScaledPixels> scaled(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}

// An image of `frames` solid frames of w x h pixels, each shown for `delay`.
std::shared_ptr<RenderImage> frames_of(std::uint32_t w, std::uint32_t h, std::size_t frames, milliseconds delay,
                                       float scale = 1.0f) {
    SmallVec<ImageFrame, 1> list;
    for (std::size_t i = 0; i < frames; ++i) {
        ImageFrame frame;
        frame.width = w;
        frame.height = h;
        // Each frame takes 4 bytes per pixel, and the size is computed in size_t because w is cast
        // first. Frame i is filled with 40 * (i + 1), so frames 0 and 1 hold 40 and 80 and differ,
        // which lets the animation tests tell them apart by tile.
        frame.pixels.assign(std::size_t(w) * h * 4, static_cast<std::uint8_t>(40 * (i + 1)));
        frame.delay = delay;
        list.push_back(std::move(frame));
    }
    // The scale divides the pixel size when the element sizes itself, as the sizing test below
    // shows.
    return std::make_shared<RenderImage>(std::move(list), scale);
}

TEST(ObjectFit, GetBoundsForEveryFit) {
    const Bounds<Pixels> wide = rect(10, 20, 200, 100);  // 2:1
    // Each case is checked against get_bounds with the case name attached on failure. For contain
    // in the 200x100 bounds, the 50x50 image scales to 100x100 and is centred at x = 10 + (200 -
    // 100) / 2 = 60. Cover scales it to 200x200 at y = 20 + (100 - 200) / 2 = -30. Scale-down of
    // 400x50 falls back to contain at 200x25, with y = 20 + (100 - 25) / 2 = 57.5.
    const Bounds<Pixels> tall = rect(10, 20, 100, 200);  // 1:2
    struct Case {
        const char* name;
        ObjectFit fit;
        Bounds<Pixels> bounds;
        Size<std::uint32_t> image;
        Bounds<Pixels> expected;
    };
    const Case cases[] = {
        {"fill keeps the bounds", ObjectFit::Fill, wide, {50, 50}, wide},
        {"contain in wider bounds fits the height", ObjectFit::Contain, wide, {50, 50}, rect(60, 20, 100, 100)},
        {"contain in taller bounds fits the width", ObjectFit::Contain, tall, {50, 50}, rect(10, 70, 100, 100)},
        {"cover in wider bounds fits the width", ObjectFit::Cover, wide, {50, 50}, rect(10, -30, 200, 200)},
        {"cover in taller bounds fits the height", ObjectFit::Cover, tall, {50, 50}, rect(-40, 20, 200, 200)},
        {"scale-down of a smaller image keeps its size, centred",
         ObjectFit::ScaleDown,
         wide,
         {40, 30},
         rect(90, 55, 40, 30)},
        {"scale-down of an image one side larger is contain",
         ObjectFit::ScaleDown,
         wide,
         {400, 50},
         rect(10, 57.5f, 200, 25)},
        {"none of a smaller image sits at the origin", ObjectFit::None, wide, {40, 30}, rect(10, 20, 40, 30)},
        {"none of a larger image sits at the origin, uncropped",
         ObjectFit::None,
         wide,
         {400, 300},
         rect(10, 20, 400, 300)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_bounds(c.fit, c.bounds, c.image), c.expected) << c.name;
}

// Runs a whole window with a view, and reads what the last rendered frame put into the scene.
class ImgTest : public ViewWindowTest {
protected:
    // Copies the scene's sprites out into a vector, so the caller can read them after in_window
    // returns.
    std::vector<PolychromeSprite> sprites() {
        return in_window([](Window& w, App&) {
            auto list = w.rendered_frame().scene.polychrome_sprites();
            return std::vector<PolychromeSprite>(list.begin(), list.end());
        });
    }
    std::vector<Quad> quads() {
        return in_window([](Window& w, App&) {
            auto list = w.rendered_frame().scene.quads();
            return std::vector<Quad>(list.begin(), list.end());
        });
    }
    // A box of the given size with a quad, standing for a loading or fallback element.
    static ImageReplacementBuilder marker(std::shared_ptr<PhaseLog> log, std::string name) {
        // Captures the log and the name by value, so each call builds a fresh TestElement that
        // writes to the shared log. The fixed 7x7 size gives it an area of its own.
        return [log, name] {
            TestElement box(name, log);
            box.width = 7;
            box.height = 7;
            return AnyElement(std::move(box));
        };
    }
};

// With width 200 on a 100x50 image, the height follows the 2:1 ratio and gives 100. With both axes
// on auto, a 64x64 image at scale 2 lays out at 64 / 2 = 32 on each side.
TEST_F(ImgTest, SizesComeFromTheImageDividedByItsScale) {
    struct Case {
        const char* name;
        std::shared_ptr<RenderImage> image;
        std::optional<float> width;
        Bounds<ScaledPixels> expected;
    };
    const Case cases[] = {
        {"width 200, height auto, on 100x50", frames_of(100, 50, 1, milliseconds(0)), 200.0f, scaled(0, 0, 200, 100)},
        {"both auto, 64x64 at scale 2", frames_of(64, 64, 1, milliseconds(0), 2.0f), std::nullopt,
         scaled(0, 0, 32, 32)},
    };
    for (const Case& c : cases) {
        open([&](Window&, App&) {
            // Fill makes the sprite take exactly the laid-out bounds, which are what the cases
            // compare.
            Img image = img(c.image).object_fit(ObjectFit::Fill);
            if (c.width)
                image.style().size.width = Length(px(*c.width));
            TestElement root("root", std::make_shared<PhaseLog>());
            return AnyElement(std::move(root).child(std::move(image)));
        });
        auto list = sprites();
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].bounds, c.expected) << c.name;
        // Each case opens its own window, so the last one is removed before the next opens.
        in_window([](Window& w, App&) { w.remove_window(); });
    }
}

TEST_F(ImgTest, SizesSetOnBothAxesAreKept) {
    open([&](Window&, App&) {
        Img image = img(frames_of(100, 50, 1, milliseconds(0))).object_fit(ObjectFit::Fill);
        // Both axes are set here, so none comes from the image's ratio. Fill then stretches the
        // sprite to those bounds.
        image.style().size.width = Length(DefiniteLength::fraction(0.5f));
        image.style().size.height = Length(px(30));
        TestElement root("root", std::make_shared<PhaseLog>());
        return AnyElement(std::move(root).child(std::move(image)));
    });
    auto list = sprites();
    ASSERT_EQ(list.size(), 1u);
    // Half the 800-pixel window by 30, whatever the image's 2:1.
    EXPECT_EQ(list[0].bounds, scaled(0, 0, 400, 30));
}

// A zero side leaves no ratio to work from. With both axes on auto, the element is 0x0. With width
// 200, only the width is kept and the height stays 0.
TEST_F(ImgTest, AFrameWithoutWidthOrHeightLaysOutAtZeroAndPaintsNothing) {
    struct Case {
        std::uint32_t w, h;
        std::optional<float> width;
        Bounds<Pixels> expected;
    };
    const Case cases[] = {
        {0, 50, std::nullopt, rect(0, 0, 0, 0)},
        {100, 0, std::nullopt, rect(0, 0, 0, 0)},
        {100, 0, 200.0f, rect(0, 0, 200, 0)},
        {0, 50, 200.0f, rect(0, 0, 200, 0)},
    };
    for (const Case& c : cases) {
        auto log = std::make_shared<PhaseLog>();
        open([&](Window&, App&) {
            Img image = img(frames_of(c.w, c.h, 1, milliseconds(0)));
            image.style().mouse_cursor = CursorStyle::PointingHand;  // gives it a hitbox to read
            if (c.width)
                image.style().size.width = Length(px(*c.width));
            TestElement root("root", log);
            TestElement after("after", log);
            // The sibling after the image shows, through its prepaint origin, how much height the
            // image took.
            return AnyElement(std::move(root).child(std::move(image)).child(std::move(after)));
        });
        std::string name = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_TRUE(sprites().empty()) << name;
        // The cursor style gives the image the only hitbox in the frame, so its laid-out bounds
        // can be read there.
        auto hitboxes = in_window([](Window& w, App&) { return w.rendered_frame().hitboxes; });
        ASSERT_EQ(hitboxes.size(), 1u) << name;
        EXPECT_EQ(hitboxes[0].bounds, c.expected) << name;
        // Two entries come from the root and the sibling. The sibling's y of 0 means the image
        // added no height above it.
        ASSERT_EQ(log->prepaint_bounds.size(), 2u) << name;
        EXPECT_EQ(log->prepaint_bounds[1].origin.y, px(0)) << name;
        in_window([](Window& w, App&) { w.remove_window(); });
    }
}

TEST_F(ImgTest, ATwoFrameAnimationCarriesTheOvershoot) {
    auto image = frames_of(4, 4, 2, milliseconds(50));
    open([&](Window&, App&) { return AnyElement(img(image).id(ElementId::name("anim"))); });
    // The window is made active before the first tick, because an inactive window freezes the
    // animation, as the next test shows.
    release();
    state_->simulate_active_status_change(true);
    tick();  // t = 0: the time is recorded
    TileId first = sprites().at(0).tile.tile_id;
    std::vector<int> shown;
    // Eight ticks, 16 ms apart, each record 0 for the first frame's tile and 1 for any other.
    for (int t = 16; t <= 128; t += 16) {
        advance(milliseconds(16));
        tick();
        shown.push_back(sprites().at(0).tile.tile_id == first ? 0 : 1);
    }
    // The running animation keeps asking for the next frame, which is what drives these ticks.
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.has_next_frame_callbacks(); }));
    // t = 16 .. 128: the switch at 64 is due at 50, so the next is due at 100 and lands at 112,
    // not at 128 (64 + 50 rounded up to a layout).
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 0, 1, 1, 1, 0, 0}));
}

TEST_F(ImgTest, AnInactiveWindowOrReducedMotionFreezesTheAnimation) {
    // With reduce false, the window is inactive and motion is not reduced. With reduce true, the
    // window is active and motion is reduced. Either one alone must freeze the frame.
    for (bool reduce : {false, true}) {
        auto image = frames_of(4, 4, 2, milliseconds(50));
        open([&](Window&, App&) { return AnyElement(img(image).id(ElementId::name("anim"))); });
        app().set_reduce_motion(reduce);
        release();
        state_->simulate_active_status_change(reduce);  // reduced motion in an active window
        tick();
        TileId first = sprites().at(0).tile.tile_id;
        for (int i = 0; i < 6; ++i) {
            advance(milliseconds(16));
            // The refresh makes every tick draw again, so an unchanged tile comes from the freeze
            // and not from a skipped draw.
            in_window([](Window& w, App&) { w.refresh(); });
            tick();
            EXPECT_EQ(sprites().at(0).tile.tile_id, first) << "reduce motion " << reduce;
        }
        // A frozen animation asks for no more frames.
        EXPECT_EQ(in_window([](Window& w, App&) { return w.has_next_frame_callbacks(); }), false);
        if (!reduce) {
            // Active again: the first layout records the time and does not advance.
            release();
            state_->simulate_active_status_change(true);
            tick();
            EXPECT_EQ(sprites().at(0).tile.tile_id, first);
            // 50 ms after the recorded time, the 50 ms delay has run out, so the second frame
            // shows.
            advance(milliseconds(50));
            tick();
            EXPECT_NE(sprites().at(0).tile.tile_id, first);
        }
        // Reduced motion is an app-wide setting, so it is switched off again before the next pass.
        app().set_reduce_motion(false);
        in_window([](Window& w, App&) { w.remove_window(); });
    }
}

// The only difference from the two-frame animation test is the missing id.
TEST_F(ImgTest, WithoutAnIdAnAnimationStaysOnItsFirstFrameAndAsksForNoFrames) {
    auto image = frames_of(4, 4, 2, milliseconds(50));
    open([&](Window&, App&) { return AnyElement(img(image)); });
    release();
    state_->simulate_active_status_change(true);
    tick();
    TileId first = sprites().at(0).tile.tile_id;
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_next_frame_callbacks(); }));
    advance(milliseconds(100));
    redraw();
    EXPECT_EQ(sprites().at(0).tile.tile_id, first);
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_next_frame_callbacks(); }));
}

TEST_F(ImgTest, TheLoadingElementShowsOnlyAfterTheDelayAndTheViewIsWoken) {
    auto log = std::make_shared<PhaseLog>();
    open([&](Window&, App&) {
        // The loader returns an empty result on every call, so the image never loads and the
        // loading element is the only thing that can show.
        return AnyElement(img(ImageSource::from_loader([](Window&, App&) { return std::optional<ImageResult>(); }))
                              .id(ElementId::name("slow"))
                              .with_loading(marker(log, "loading")));
    });
    // Counts how many times the loading marker has been laid out.
    auto loading_layouts = [&] { return std::ranges::count(log->entries, std::string("layout loading")); };
    EXPECT_EQ(loading_layouts(), 0);
    advance(milliseconds(199));
    redraw();
    EXPECT_EQ(loading_layouts(), 0);
    // Before the delay, nothing has marked the view for another draw.
    EXPECT_FALSE(dirty());
    advance(milliseconds(1));
    redraw();
    EXPECT_EQ(loading_layouts(), 0) << "a frame exactly 200 ms on is not later than the delay";
    // Nothing else changes: the wake-up, just past the delay, alone draws the loading element.
    advance(milliseconds(1));
    // No draw was asked for between 200 ms and 201 ms, so the dirty flag comes only from the view
    // being woken.
    EXPECT_TRUE(dirty());
    tick();
    EXPECT_EQ(loading_layouts(), 1);
    // The marker's quad is the only quad in the scene.
    EXPECT_EQ(quads().size(), 1u);
}

TEST_F(ImgTest, WithoutAnIdNoLoadingElementAndNoTimer) {
    auto log = std::make_shared<PhaseLog>();
    int renders = 0;
    open([&](Window&, App&) {
        ++renders;
        // Same never-loading loader as above, but with no id.
        return AnyElement(img(ImageSource::from_loader([](Window&, App&) {
                              return std::optional<ImageResult>();
                          })).with_loading(marker(log, "loading")));
    });
    advance(milliseconds(500));
    tick();
    // One render only, so no timer and no load notified the view during the 500 ms.
    EXPECT_EQ(renders, 1);
    redraw();
    EXPECT_TRUE(log->entries.empty());
}

TEST_F(ImgTest, AFailedDecodeShowsTheFallback) {
    auto log = std::make_shared<PhaseLog>();
    // Four bytes that are no PNG, so decoding fails.
    auto broken = std::make_shared<Image>(Image::from_bytes(ImageFormat::Png, {1, 2, 3, 4}));
    open([&](Window&, App&) {
        return AnyElement(img(broken).id(ElementId::name("broken")).with_fallback(marker(log, "fallback")));
    });
    EXPECT_TRUE(log->entries.empty());  // still decoding
    // Lets the pending decode run to its end before the next frame.
    settle();
    tick();  // the finished load notified the view
    EXPECT_EQ(std::ranges::count(log->entries, std::string("paint fallback (from prepaint fallback)")), 1);
    // The failed image paints nothing of its own; only the fallback is drawn.
    EXPECT_TRUE(sprites().empty());
}

TEST_F(ImgTest, ADecodedImageSwappedInPaintsInTheSameFrame) {
    auto log = std::make_shared<PhaseLog>();
    // Kept in an optional captured by reference, so the render below reads whatever source it
    // holds when it runs.
    std::optional<ImageSource> source =
        ImageSource::from_loader([](Window&, App&) { return std::optional<ImageResult>(); });
    open([&](Window&, App&) {
        return AnyElement(img(*source).id(ElementId::name("swap")).with_loading(marker(log, "loading")));
    });
    // 300 ms is past the 200 ms delay, so the loading element shows.
    advance(milliseconds(300));
    tick();
    EXPECT_EQ(quads().size(), 1u);  // the loading element
    // A RenderImage is already decoded, so the next draw needs no load.
    source = ImageSource(frames_of(10, 10, 1, milliseconds(0)));
    redraw();
    // In that one draw, the loading quad is gone and the image's sprite is painted.
    EXPECT_TRUE(quads().empty());
    EXPECT_EQ(sprites().size(), 1u);
}

TEST_F(ImgTest, PaintingCropsToTheBoundsWithCornerRadiiAndGrayscale) {
    open([&](Window&, App&) {
        // With none, the 400x300 image keeps its own size at the origin, larger than the 100x50
        // box.
        Img image = img(frames_of(400, 300, 1, milliseconds(0))).object_fit(ObjectFit::None).grayscale(true);
        image.style().size = {Length(px(100)), Length(px(50))};
        image.style().corner_radii.top_left = FixedLength::rems(Rems(0.5f));
        TestElement root("root", std::make_shared<PhaseLog>());
        return AnyElement(std::move(root).child(std::move(image)));
    });
    auto list = sprites();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bounds, scaled(0, 0, 100, 50));
    // Grayscale true reaches the sprite as 1.
    EXPECT_EQ(list[0].grayscale, 1u);
    // The top-left radius of 0.5 rem is expected to paint as 8 scaled pixels.
    EXPECT_EQ(list[0].corner_radii.top_left, ScaledPixels(8));
    // The tile is cut to the visible quarter of the image's width and a sixth of its height.
    EXPECT_EQ(list[0].tile.bounds.size.width, DevicePixels(100));
    EXPECT_EQ(list[0].tile.bounds.size.height, DevicePixels(50));
}

TEST_F(ImgTest, AnEncodedPngDecodesAndPaints) {
    auto png = std::make_shared<Image>(
        Image::from_bytes(ImageFormat::Png, fx::png(2, 2, fx::pixels(2, 2, {255, 0, 0, 255}, {255, 0, 0, 255}))));
    open([&](Window&, App&) { return AnyElement(img(png)); });
    // Encoded bytes have to be decoded first, so the first frame has no sprite.
    EXPECT_TRUE(sprites().empty());
    settle();
    tick();
    auto list = sprites();
    ASSERT_EQ(list.size(), 1u);
    // At scale 1, a 2x2 image lays out at 2x2.
    EXPECT_EQ(list[0].bounds, scaled(0, 0, 2, 2));
}

}  // namespace
}  // namespace lumo::app_test
