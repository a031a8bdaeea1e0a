/*
 * Tests how a window keeps per-element state across frames, how element offsets snap to device
 * pixels, how layout is measured, and how assets are loaded while a view is drawn. The fixture
 * opens a window whose root renders one named element. On each frame, during prepaint, that
 * element runs the probe currently held in a shared slot. A test stores a probe, draws one frame
 * and clears the frame, and the slot is then reset, so a later frame runs nothing unless it is
 * given a probe again. Other checks run directly inside the window through `in_window`.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/window/element.hpp"
#include "lumo/window/use_asset.hpp"
#include "runtime/app_fixture.hpp"
#include "window/paint_state.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// A window whose root holds one identified element; each frame, that element runs `probe`
// during its prepaint, with its global id.
class ElementStateTest : public AppTest {
protected:
    using Probe = std::function<void(const GlobalElementId&, Window&)>;

    // The shared log and probe slot are captured by value, so the element built for each frame
    // reads whatever probe is in the slot at that moment.
    void SetUp() override {
        auto log = log_;
        auto probe = probe_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[log, probe](Window&, App&) {
                    TestElement element("probe", log);
                    element.element_id = ElementId::name("probe");
                    element.on_prepaint = [probe](Window& w, App&) {
                        // Runs only when the slot holds a probe and that probe is a non-empty
                        // function, so `frame({})` draws without asking for any state.
                        if (*probe && **probe)
                            (**probe)(w.global_element_id(), w);
                    };
                    return AnyElement(std::move(element));
                }};
            });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
    }
    template <class F>
    auto in_window(F&& f) {
        // Dereferences the update result directly, so the window must still be open.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    // One frame running the probe (none: the element asks for nothing).
    void frame(Probe probe) {
        *probe_ = std::move(probe);
        // Drawing runs prepaint, and so the probe. Resetting the slot afterwards keeps this probe
        // from running in later frames.
        in_window([](Window& w, App& a) { w.draw(a).clear(a); });
        probe_->reset();
    }
    // Asks for the int state, records what it found and stores `next`.
    static Probe ask(std::vector<std::optional<int>>& seen, int next) {
        // The closure returns a pair: the first value is the call's result and the second is the
        // state stored for the next lookup. Here the result is 0 and the stored state is `next`.
        return [&seen, next](const GlobalElementId& id, Window& w) {
            w.with_element_state<int>(id, [&](std::optional<int> previous, Window&) {
                seen.push_back(previous);
                return std::pair(0, next);
            });
        };
    }

    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    std::shared_ptr<std::optional<Probe>> probe_ = std::make_shared<std::optional<Probe>>();
    std::optional<AnyWindowHandle> window_;
};

TEST_F(ElementStateTest, StateLivesWhileEveryFrameAsksForIt) {
    std::vector<std::optional<int>> seen;
    frame(ask(seen, 1));
    frame(ask(seen, 2));
    frame(ask(seen, 3));
    frame({});  // not asked: dropped after this frame
    frame(ask(seen, 5));
    // Each frame sees the state stored by the frame before. Frame 4 asks for nothing, so the state
    // is dropped and frame 5 finds none. Only four values are recorded, because frame 4 adds none.
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{std::nullopt, 1, 2, std::nullopt}));
}

TEST_F(ElementStateTest, TheBoxIsAllocatedOncePerElement) {
    const void* first = nullptr;
    const void* later = nullptr;
    auto where = [&](const void*& out) {
        return [&out](const GlobalElementId& id, Window& w) {
            w.with_element_state<int>(id, [](std::optional<int>, Window&) { return std::pair(0, 1); });
            // Only one state exists, so the first entry of the next frame's state map is the box
            // just written.
            out = w.next_frame().element_states.begin()->second.get();
        };
    };
    frame(where(first));
    frame(where(later));
    EXPECT_EQ(first, later);
}

TEST_F(ElementStateTest, ASecondCallInOneFrameSeesTheFirstOnesState) {
    std::vector<std::optional<int>> seen;
    frame([&](const GlobalElementId& id, Window& w) {
        ask(seen, 7)(id, w);
        ask(seen, 8)(id, w);
    });
    // The second call sees 7, the state the first call stored earlier in the same frame.
    EXPECT_EQ(seen, (std::vector<std::optional<int>>{std::nullopt, 7}));
}

TEST_F(ElementStateTest, TwoStateTypesUnderOneIdAreIndependent) {
    std::vector<std::optional<int>> ints;
    std::vector<std::optional<std::string>> texts;
    auto both = [&](int next) {
        return [&, next](const GlobalElementId& id, Window& w) {
            ask(ints, next)(id, w);
            w.with_element_state<std::string>(id, [&](std::optional<std::string> previous, Window&) {
                texts.push_back(previous);
                // State is kept per type, so the string stored in frame 1, "10" from 1 times 10,
                // is found in frame 2 next to the int.
                return std::pair(0, std::to_string(next * 10));
            });
        };
    };
    frame(both(1));
    frame(both(2));
    EXPECT_EQ(ints, (std::vector<std::optional<int>>{std::nullopt, 1}));
    EXPECT_EQ(texts, (std::vector<std::optional<std::string>>{std::nullopt, "10"}));
}

TEST_F(ElementStateTest, ANestedCallForTheSameKeyFindsNothingAndTheOuterResultWins) {
    std::vector<std::optional<int>> nested;
    std::vector<std::optional<std::string>> other_type;
    frame(ask(nested, 1));
    frame([&](const GlobalElementId& id, Window& w) {
        // Stores a string before the int call, so the nested string call below finds "kept" from
        // earlier in this frame.
        w.with_element_state<std::string>(id, [](auto, Window&) { return std::pair(0, std::string("kept")); });
        int result = w.with_element_state<int>(id, [&](std::optional<int> outer, Window& inner_window) {
            EXPECT_EQ(outer, 1);
            // The int state for this key is taken out while the outer call runs, so this nested
            // call finds nothing. The 100 it stores is then overwritten by the outer call's 5.
            ask(nested, 100)(id, inner_window);
            // Another state type under the same id is its own state.
            inner_window.with_element_state<std::string>(id, [&](std::optional<std::string> previous, Window&) {
                other_type.push_back(previous);
                return std::pair(0, std::string("kept"));
            });
            return std::pair(42, 5);
        });
        EXPECT_EQ(result, 42);
    });
    frame(ask(nested, 0));
    // The last frame sees 5 rather than 100: when calls nest, the outer call's state is the one
    // kept.
    EXPECT_EQ(nested, (std::vector<std::optional<int>>{std::nullopt, std::nullopt, 5}));
    EXPECT_EQ(other_type, (std::vector<std::optional<std::string>>{"kept"}));
}

TEST_F(ElementStateTest, OptionalStateWithoutAnIdStoresNothing) {
    frame([&](const GlobalElementId& id, Window& w) {
        std::size_t keys = w.next_frame().accessed_element_states.size();
        int result =
            w.with_optional_element_state<int>(std::nullopt, [](std::optional<std::optional<int>> previous, Window&) {
                EXPECT_FALSE(previous.has_value());
                return std::pair(3, std::optional<int>(9));
            });
        EXPECT_EQ(result, 3);
        EXPECT_EQ(w.next_frame().accessed_element_states.size(), keys);
        EXPECT_TRUE(w.next_frame().element_states.empty());
        // With an id the closure sees the previous state, absent at first.
        w.with_optional_element_state<int>(id, [](std::optional<std::optional<int>> previous, Window&) {
            // With an id, the outer value is present and holds an empty optional, since no int
            // state exists yet.
            EXPECT_EQ(previous, std::optional<std::optional<int>>(std::optional<int>()));
            return std::pair(0, std::optional<int>(1));
        });
    });
}

TEST_F(ElementStateTest, BrokenStoresAndMissingStatesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(frame([](const GlobalElementId& id, Window& w) {
                     w.with_optional_element_state<int>(
                         id, [](auto, Window&) { return std::pair(0, std::optional<int>()); });
                 }),
                 "you must return some state when you pass some element id");
    // A box of another type, or one without its value, under a key: the store is corrupt.
    auto plant = [&](std::unique_ptr<ElementStateBox> box) {
        in_window([&](Window& w, App&) {
            GlobalElementId id(
                std::vector<ElementId>{ElementId::view(w.root_view()->entity_id()), ElementId::name("probe")});
            w.put_element_state(ElementStateKey{id, TypeId::of<int>()}, std::move(box));
        });
    };
    std::vector<std::optional<int>> seen;
    EXPECT_DEATH(
        {
            plant(std::make_unique<TypedElementStateBox<std::string>>("text"));
            frame(ask(seen, 1));
        },
        "invalid element state type for id, requested \"int\"");
    // An int box without its value has the same form as a state taken out by an outer call, so the
    // lookup stops with the reentrancy message.
    EXPECT_DEATH(
        {
            auto box = std::make_unique<TypedElementStateBox<int>>(1);
            box->value.reset();
            plant(std::move(box));
            frame(ask(seen, 1));
        },
        "reentrant call to with_element_state for the same state type and element id");
}

// ---- Layout ----

struct SnapCase {
    const char* name;
    float scale;
    Point<Pixels> offset;
    Point<Pixels> added;
};

// Reuses the window of ElementStateTest and runs once for each offset case.
class LayoutBoundsSnapTest : public ElementStateTest, public ::testing::WithParamInterface<SnapCase> {};

// The added offset is the offset scaled to device pixels, rounded to the nearest whole pixel with
// ties toward zero, then divided back by the scale. At scale 2, 0.3 becomes 0.6, rounds to 1 and
// gives 0.5. At scale 1, -2.5 becomes -2.
TEST_P(LayoutBoundsSnapTest, TheElementOffsetLandsOnWholeDevicePixels) {
    const SnapCase& c = GetParam();
    in_window([&](Window& w, App& a) {
        w.set_scale_factor(c.scale);
        Style style;
        style.size = {Length(px(10)), Length(px(10))};
        LayoutId id = w.request_layout(style, {});
        w.compute_layout(id, {AvailableSpace::min_content(), AvailableSpace::min_content()}, a);
        Bounds<Pixels> plain = w.layout_bounds(id);
        Bounds<Pixels> moved = w.with_absolute_element_offset(c.offset, [&] { return w.layout_bounds(id); });
        EXPECT_EQ(moved.origin.x.value - plain.origin.x.value, c.added.x.value);
        EXPECT_EQ(moved.origin.y.value - plain.origin.y.value, c.added.y.value);
        EXPECT_EQ(moved.size, plain.size);
        // Clears the layout engine before the window is used again.
        w.layout_engine().clear();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, LayoutBoundsSnapTest,
    ::testing::Values(SnapCase{"ScaleTwo", 2.0f, {px(0.3f), px(0.5f)}, {px(0.5f), px(0.5f)}},
                      SnapCase{"ScaleOneHalvesTowardZero", 1.0f, {px(0.3f), px(0.5f)}, {px(0), px(0)}},
                      SnapCase{"NegativesKeepTheirSign", 2.0f, {px(-0.3f), px(-1.8f)}, {px(-0.5f), px(-2.0f)}},
                      SnapCase{"ScaleOneWhole", 1.0f, {px(2.6f), px(-2.5f)}, {px(3), px(-2)}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ElementStateTest, MeasureCallbacksGetTheWindowWithTheEngineOutOfItsSlot) {
    in_window([&](Window& w, App& a) {
        bool engine_out = false;
        LayoutId id = w.request_measured_layout(
            Style{}, [&](Size<std::optional<Pixels>>, Size<AvailableSpace>, Window& inner, App&) {
                // The callback receives the same Window that asked for the layout, and its
                // returned 30 by 12 becomes the node's size.
                engine_out = &inner == &w;
                return Size<Pixels>{px(30), px(12)};
            });
        w.compute_layout(id, {AvailableSpace::min_content(), AvailableSpace::min_content()}, a);
        EXPECT_TRUE(engine_out);
        EXPECT_EQ(w.layout_bounds(id).size, (Size<Pixels>{px(30), px(12)}));
        w.layout_engine().clear();
    });
}

TEST_F(ElementStateTest, LayoutFromInsideAMeasureCallbackStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(in_window([&](Window& w, App& a) {
                     LayoutId id = w.request_measured_layout(
                         Style{}, [](Size<std::optional<Pixels>>, Size<AvailableSpace>, Window& inner, App&) {
                             (void)inner.request_layout(Style{}, {});
                             return Size<Pixels>{};
                         });
                     w.compute_layout(id, {AvailableSpace::min_content(), AvailableSpace::min_content()}, a);
                 }),
                 "the window has no layout engine");
}

// ---- Assets ----

using Greeting = Result<std::shared_ptr<const std::string>>;
// The load completes with a shared "bonjour".
task_runtime::Future<Greeting> greet() { co_return std::make_shared<const std::string>("bonjour"); }

// Supplies the asset's source type, output type and loader.
struct GreetingAsset {
    using Source = Resource;
    using Output = Greeting;
    static task_runtime::Future<Output> load(const Resource&, App&) { return greet(); }
};

TEST_F(ElementStateTest, APendingAssetIsWatchedByTheViewBeingDrawn) {
    const Resource source = Resource::path("/greeting.txt");
    EntityId view = in_window([](Window& w, App&) { return w.root_view()->entity_id(); });
    auto use = [&] {
        return in_window([&](Window& w, App& a) {
            return w.with_rendered_view(view, [&] { return w.use_asset<GreetingAsset>(source, a); });
        });
    };
    // Until the load has run, each use inside the view's draw returns nothing.
    EXPECT_FALSE(use().has_value());
    EXPECT_FALSE(use().has_value());
    auto& waiting = std::get<0>(asset_entry<GreetingAsset>(app(), source).state()->borrow()->value).waiting;
    // The view was drawn twice but is listed once, so a repeated use does not add it again.
    EXPECT_EQ(waiting, std::vector<EntityId>{view});

    release();
    // Runs every ready task, so the load finishes and notifies the waiting view.
    platform().test_dispatcher()->run_until_parked();
    // The finished load notified the view, which dirties the window that drew it.
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
    std::optional<Greeting> greeting = use();
    ASSERT_TRUE(greeting && *greeting);
    // The three dereferences go through the optional, the Result and the shared pointer to reach
    // the text.
    EXPECT_EQ(***greeting, "bonjour");
}

TEST_F(ElementStateTest, AnAssetOutsideAViewsDrawStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without `with_rendered_view` no view is being drawn, so the asset has no view to notify and
    // the call stops.
    EXPECT_DEATH(in_window([](Window& w, App& a) { (void)w.use_asset<GreetingAsset>(Resource::path("/a"), a); }),
                 "use_asset called while no view is being drawn");
}

}  // namespace
}  // namespace lumo::app_test
