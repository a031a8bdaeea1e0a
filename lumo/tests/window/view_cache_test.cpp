/*
 * Tests that a view drawn through a cached view element is reused when nothing it depends on has
 * changed, and is rendered again otherwise. On a reused frame its quads, hitboxes, mouse
 * listeners, deferred draws, element state and focus are carried over without running render or
 * prepaint. A notify, a refresh, or a change of bounds, content mask or text style brings the
 * render back. The fixture opens a window whose root TestView wraps an inner view in a Scope. The
 * shared Surroundings decide whether that view is drawn cached, as a component or plainly. The
 * inner view returns a Leaf whose phases write into shared Counters. Each test changes the shared
 * setup, calls draw(), then checks render counts, counters and the rendered frame.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lumo/window/drag.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/view_element.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"
#include "window/window_parts.hpp"

namespace lumo::app_test {
namespace {

// What the leaves of a cached view did.
struct Counters {
    // Only bubble-phase mouse-downs are counted, so a listener that was copied twice into one
    // frame would show up as an extra click.
    int clicks = 0;
    // Grows only when Leaf::prepaint runs, so it stays put on frames where a cached view is
    // reused.
    int prepaints = 0;
    // The element state each prepaint found before storing its own; nullopt the first time the key
    // is seen.
    std::vector<std::optional<int>> states_seen;
    // One snapshot per request_layout and one per paint, so each rendered draw adds two entries.
    std::vector<std::vector<EntityId>> view_stacks;
    // Taken in request_layout only, so each rendered draw adds one entry.
    std::vector<std::vector<ElementId>> id_stacks;
};

// A square that registers a hitbox, keeps a counter as element state, may hold a focus, and
// paints a quad with a mouse-down listener.
struct Leaf {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    std::shared_ptr<Counters> counters;
    float size = 20.0f;
    // When set, prepaint registers this id on the next dispatch tree and, if the window holds that
    // focus, records it as the next frame's focus.
    std::optional<FocusId> focus;
    // Registers a deferred square of its own at its origin, 5 pixels wide.
    bool defers = false;

    // A fixed name, so the leaf's element state is keyed under "leaf" beneath whatever ids enclose
    // it; the component test reads it as the last id.
    std::optional<ElementId> id() const { return ElementId::name("leaf"); }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        counters->view_stacks.emplace_back(window.rendered_view_stack().begin(), window.rendered_view_stack().end());
        counters->id_stacks.emplace_back(window.element_id_stack().begin(), window.element_id_stack().end());
        Style style;
        style.size = {Length(px(size)), Length(px(size))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>& id, Bounds<Pixels> bounds, LayoutState&, Window& window,
                          App& app) {
        ++counters->prepaints;
        if (focus) {
            window.next_dispatch_tree().set_focus_id(*focus);
            if (window.focused() == focus)
                window.next_frame().focus = focus;
        }
        // The second value of the returned pair becomes the stored state. A first prepaint sees
        // nullopt and stores 1; the next sees 1 and stores 2.
        window.with_element_state<int>(*id, [&](std::optional<int> previous, Window&) {
            counters->states_seen.push_back(previous);
            return std::pair(0, previous.value_or(0) + 1);
        });
        window.insert_hitbox(bounds, HitboxBehavior::Normal);
        if (defers) {
            // The deferred square gets its own fresh Counters, so its prepaints, clicks and states
            // never reach the fixture's counters.
            AnyElement deferred(Leaf{std::make_shared<Counters>(), 5.0f, std::nullopt});
            // It is laid out as a root at min-content before being deferred, which gives it its 5
            // pixel size.
            deferred.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, window, app);
            // Priority 1 at the leaf's origin; the deferred-draw test expects its quad after the
            // leaf's, that is, painted on top.
            window.defer_draw(std::move(deferred), bounds.origin, 1);
        }
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, LayoutState&, PrepaintData&,
               Window& window, App&) {
        counters->view_stacks.emplace_back(window.rendered_view_stack().begin(), window.rendered_view_stack().end());
        PaintQuad quad;
        quad.bounds = bounds;
        quad.background = Background::solid_color(Hsla{0.3f, 0.5f, 0.5f, 1.0f});
        window.paint_quad(quad);
        window.on_mouse_event<MouseDownEvent>(
            [counters = counters](const MouseDownEvent&, DispatchPhase phase, Window&, App&) {
                if (phase == DispatchPhase::Bubble)
                    ++counters->clicks;
            });
    }
};

// A container that pushes a content mask and a text style around its children in every phase.
struct Scope : ParentElement<Scope> {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    std::optional<ContentMask<Pixels>> mask;
    std::optional<TextStyleRefinement> text;
    std::vector<AnyElement> children;
    std::vector<AnyElement>& children_mut() { return children; }

    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        std::vector<LayoutId> ids;
        // The text style wraps layout too, so children are measured under the same style they are
        // later prepainted and painted with.
        window.with_text_style(text, [&] {
            for (AnyElement& child : children)
                ids.push_back(child.request_layout(window, app));
        });
        return {window.request_layout(Style{}, ids), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window& window,
                          App& app) {
        each(window, [&](AnyElement& child) { (void)child.prepaint(window, app); });
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window& window,
               App& app) {
        each(window, [&](AnyElement& child) { child.paint(window, app); });
    }
    // Applies the text style and then the content mask around every child, in the same order for
    // prepaint and paint. A cached child therefore sees the same mask and style in each phase, and
    // the change tests rely on that.
    template <class F>
    void each(Window& window, F&& f) {
        window.with_text_style(text, [&] {
            window.with_content_mask(mask, [&] {
                for (AnyElement& child : children)
                    f(child);
            });
        });
    }
};

// A root that holds a scope around `inner`, drawn cached with a square style of `side`.
struct Surroundings {
    // Width and height of the cached element's style; changing it changes the bounds the cache is
    // keyed on.
    float side = 20.0f;
    std::optional<ContentMask<Pixels>> mask;
    std::optional<TextStyleRefinement> text;
    // When both this and component are false, the view goes in through into_element, which renders
    // it every frame.
    bool cached = true;
    // Drawn as a component: a view element without an entity id.
    bool component = false;
};

class ViewCacheTest : public AppTest {
protected:
    void SetUp() override {
        // A model the inner view reads on each render, so notifying it should dirty the window
        // even while the view is being reused.
        model_ = app().new_entity<Model>([](Context<Model>&) { return Model{}; });
        inner_ =
            make_view([counters = counters_, model = *model_, focus = focus_, defers = defers_](Window&, App& app) {
                // An empty update still counts as a read, which makes the view depend on the
                // model.
                app.update_entity(model, [](Model&, Context<Model>&) {});  // read: the view depends on it
                return AnyElement(Leaf{counters, 20.0f, *focus, *defers});
            });
        // The root's render closure captures these shared pointers by value, so the tests' later
        // writes through the fixture reach it on every render.
        auto setup = setup_;
        auto inner = *inner_;
        auto nested = nested_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[setup, inner, nested](Window&, App&) {
                    Scope scope;
                    scope.mask = setup->mask;
                    scope.text = setup->text;
                    AnyView view(inner);
                    // Once a test stores an outer view in nested_, the root draws that view
                    // instead of inner.
                    if (*nested)
                        view = AnyView(**nested);
                    // Three ways of drawing the same view: cached with a fixed square style, as a
                    // component, or as a plain element.
                    if (setup->cached) {
                        StyleRefinement style;
                        style.size.width = Length(px(setup->side));
                        style.size.height = Length(px(setup->side));
                        scope.child(view.cached(style));
                    } else if (setup->component) {
                        scope.child(ViewElement::component(view));
                    } else {
                        scope.child(view.into_element());
                    }
                    return AnyElement(std::move(scope));
                }};
            });
        });
        // Opening the window draws the first frame, so the inner view has rendered once before any
        // test body runs.
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
    }
    Entity<TestView> make_view(std::function<AnyElement(Window&, App&)> build) {
        return app().new_entity<TestView>([&](Context<TestView>&) { return TestView{std::move(build)}; });
    }
    template <class F>
    auto in_window(F&& f) {
        // Dereferences the update result, so every helper assumes the window is still open.
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    void draw() {
        in_window([](Window& w, App& a) { w.draw(a).clear(a); });
    }
    // The render count that TestView keeps for itself.
    int renders(const Entity<TestView>& view) {
        return app().update_entity(view, [](TestView& v, Context<TestView>&) { return v.renders; });
    }
    // Quad bounds from the rendered scene, in paint order, so a replayed frame must produce the
    // same list in the same order.
    std::vector<Bounds<ScaledPixels>> quad_bounds() {
        return in_window([](Window& w, App&) {
            std::vector<Bounds<ScaledPixels>> out;
            for (const Quad& quad : w.rendered_frame().scene.quads())
                out.push_back(quad.bounds);
            return out;
        });
    }
    std::vector<Hitbox> hitboxes() {
        return in_window([](Window& w, App&) { return w.rendered_frame().hitboxes; });
    }
    // Sets the window's mouse position before dispatching and turns propagation back on, so the
    // event reaches the listener under that point.
    void click_at(Point<Pixels> position) {
        in_window([&](Window& w, App& a) {
            w.set_mouse_position(position);
            MouseDownEvent event;
            event.position = position;
            a.set_propagate_event(true);
            w.dispatch_mouse_event(AnyMouseEvent(event), a);
        });
    }

    // Each of these shared pointers is also held by a render closure, so tests change what the
    // next render sees by writing through them.
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
    std::shared_ptr<Surroundings> setup_ = std::make_shared<Surroundings>();
    std::shared_ptr<bool> defers_ = std::make_shared<bool>(false);
    std::shared_ptr<std::optional<FocusId>> focus_ = std::make_shared<std::optional<FocusId>>();
    std::shared_ptr<std::optional<Entity<TestView>>> nested_ = std::make_shared<std::optional<Entity<TestView>>>();
    std::optional<Entity<Model>> model_;
    std::optional<Entity<TestView>> inner_;
    std::optional<AnyWindowHandle> window_;
};

TEST_F(ViewCacheTest, AnUnchangedCachedViewIsCopiedNotRendered) {
    // The baseline is one render, one quad and one hitbox from the frame drawn when the window
    // opened.
    ASSERT_EQ(renders(*inner_), 1);  // opening drew the first frame
    std::vector<Bounds<ScaledPixels>> quads = quad_bounds();
    std::vector<Hitbox> boxes = hitboxes();
    ASSERT_EQ(quads.size(), 1u);
    ASSERT_EQ(boxes.size(), 1u);

    draw();
    draw();
    EXPECT_EQ(renders(*inner_), 1);
    // Reused frames skip prepaint as well as render, so the leaf's prepaint ran only for the
    // opening frame.
    EXPECT_EQ(counters_->prepaints, 1);
    EXPECT_EQ(quad_bounds(), quads);
    EXPECT_EQ(hitboxes(), boxes);
    // The copied listener still answers, and once per event.
    click_at({px(5), px(5)});
    EXPECT_EQ(counters_->clicks, 1);
    // A reused frame in between must neither drop the listener nor add a second copy of it.
    draw();
    click_at({px(5), px(5)});
    EXPECT_EQ(counters_->clicks, 2);
}

TEST_F(ViewCacheTest, AComponentIsKnownByItsTypeNameAndLeavesTheViewStacksAlone) {
    setup_->cached = false;
    setup_->component = true;
    counters_->view_stacks.clear();
    counters_->id_stacks.clear();
    draw();
    ASSERT_EQ(renders(*inner_), 2);  // uncached: rendered at every draw
    EntityId root = in_window([](Window& w, App&) { return w.root_view()->entity_id(); });
    // Request layout, then paint: only the window's root view is being drawn around the leaf.
    ASSERT_EQ(counters_->view_stacks.size(), 2u);
    for (const std::vector<EntityId>& stack : counters_->view_stacks)
        EXPECT_EQ(stack, (std::vector<EntityId>{root}));
    // A single entry, because only request_layout records the element id stack.
    ASSERT_EQ(counters_->id_stacks.size(), 1u);
    const std::vector<ElementId>& ids = counters_->id_stacks[0];
    ASSERT_GE(ids.size(), 2u);
    // The component is keyed by the view's type name, just under the leaf's own id.
    EXPECT_EQ(ids[ids.size() - 2], ElementId::name("lumo::view::AnyView"));
    EXPECT_EQ(ids.back(), ElementId::name("leaf"));
    // No dispatch node is tied to the inner view.
    in_window([&](Window& w, App&) {
        const DispatchTree& tree = w.rendered_dispatch_tree();
        for (std::size_t i = 0; i < tree.len(); ++i)
            EXPECT_NE(tree.node(DispatchNodeId{i}).view_id, std::optional(inner_->entity_id()));
    });
    // The element state keyed under the component's name carries over to the next frame.
    draw();
    // The previous draw stored 1 under the same key, so this prepaint reads 1.
    EXPECT_EQ(counters_->states_seen.back(), std::optional(1));
}

TEST_F(ViewCacheTest, DeferredDrawsOfAReusedViewAreReplayed) {
    *defers_ = true;
    // The notify makes the inner view render once with defers set.
    app().notify(inner_->entity_id());
    draw();
    ASSERT_EQ(renders(*inner_), 2);
    std::vector<Bounds<ScaledPixels>> quads = quad_bounds();
    ASSERT_EQ(quads.size(), 2u);  // the leaf, then its deferred square above it
    // Two reused frames in a row, to show the deferred draw is replayed again and not just once.
    for (int frame = 0; frame < 2; ++frame) {
        draw();
        EXPECT_EQ(renders(*inner_), 2);
        EXPECT_EQ(quad_bounds(), quads);
        EXPECT_EQ(in_window([](Window& w, App&) { return w.rendered_frame().deferred_draws.size(); }), 1u);
        // One hitbox for the leaf and one for its deferred square.
        EXPECT_EQ(hitboxes().size(), 2u);
    }
}

TEST_F(ViewCacheTest, ARereadEntityStillDirtiesTheWindowAfterAHit) {
    draw();  // a hit
    ASSERT_EQ(renders(*inner_), 1);
    // A reused frame leaves the window clean.
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
    app().notify(model_->entity_id());
    // The model was read only during the inner view's earlier render, so that read must have been
    // carried over to keep dirtying the window.
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
}

TEST_F(ViewCacheTest, StateInsideAReusedViewSurvivesTheFramesItWasNotRun) {
    draw();  // reused: the leaf's prepaint does not run, its key is carried over
    ASSERT_EQ(counters_->prepaints, 1);
    app().notify(inner_->entity_id());
    draw();
    EXPECT_EQ(renders(*inner_), 2);
    // The opening prepaint saw nothing and stored 1; the reused draw kept the key, so the prepaint
    // after the notify reads 1 and not nullopt.
    EXPECT_EQ(counters_->states_seen, (std::vector<std::optional<int>>{std::nullopt, 1}));
}

struct ChangeCase {
    const char* name;
    std::function<void(Surroundings&)> change;
};

class ViewCacheChangeTest : public ViewCacheTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ViewCacheChangeTest, AnyChangeOfWhatTheOutputDependsOnRendersAgain) {
    // Each case changes one input of the cached element before the next draw.
    GetParam().change(*setup_);
    draw();
    EXPECT_EQ(renders(*inner_), 2);
    // After the miss, the new output is reused, so the count stays at 2.
    draw();  // and the new output is cached in turn
    EXPECT_EQ(renders(*inner_), 2);
}

TextStyleRefinement red_text() {
    TextStyleRefinement text;
    text.color = Hsla{0.0f, 1.0f, 0.5f, 1.0f};
    return text;
}

INSTANTIATE_TEST_SUITE_P(Changes, ViewCacheChangeTest,
                         ::testing::Values(ChangeCase{"Bounds", [](auto& s) { s.side = 21.0f; }},
                                           ChangeCase{
                                               "ContentMask",
                                               [](auto& s) {
                                                   // A mask covering 400 by 300 pixels from the origin;
                                                   // it counts as a change even though the 20 pixel
                                                   // leaf lies inside it.
                                                   s.mask = ContentMask<Pixels>{{{px(0), px(0)}, {px(400), px(300)}}};
                                               }},
                                           ChangeCase{"TextStyle", [](auto& s) { s.text = red_text(); }}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ViewCacheTest, ANotifyOrARefreshRendersAgain) {
    app().notify(inner_->entity_id());
    draw();
    EXPECT_EQ(renders(*inner_), 2);
    // A refresh makes the cached view miss once, like a notify, and the third draw is reused
    // again.
    in_window([](Window& w, App&) { w.refresh(); });
    draw();
    EXPECT_EQ(renders(*inner_), 3);
    draw();
    EXPECT_EQ(renders(*inner_), 3);
}

TEST_F(ViewCacheTest, ACachedViewInsideOneThatMissesMissesToo) {
    Entity<TestView> innermost = *inner_;
    Entity<TestView> outer = make_view([innermost](Window&, App&) {
        StyleRefinement style;
        style.size.width = Length(px(20));
        style.size.height = Length(px(20));
        return AnyElement(AnyView(innermost).cached(style));
    });
    *nested_ = outer;
    app().notify(outer.entity_id());  // the root renders the outer view in its place from now
    draw();
    ASSERT_EQ(renders(outer), 1);
    // The opening frame plus the render that happens inside the outer view's first render.
    ASSERT_EQ(renders(innermost), 2);
    draw();  // both clean
    EXPECT_EQ(renders(outer), 1);
    EXPECT_EQ(renders(innermost), 2);
    // Only the outer view changed: the inner one is drawn inside its miss.
    app().notify(outer.entity_id());
    draw();
    EXPECT_EQ(renders(outer), 2);
    // The innermost view was not notified, but it renders again because it is drawn inside a view
    // that missed.
    EXPECT_EQ(renders(innermost), 3);
    nested_->reset();
}

TEST_F(ViewCacheTest, AReusedSubtreeHoldingTheFocusKeepsIt) {
    FocusHandle handle = app().focus_handle();
    *focus_ = handle.id();
    window_parts::set_focus_quietly(app(), *window_, handle.id());
    // The notify makes the leaf render with the focus id set, so its prepaint claims the focus.
    app().notify(inner_->entity_id());
    draw();  // renders, claiming the focus
    ASSERT_EQ(in_window([](Window& w, App&) { return w.rendered_frame().focus; }), handle.id());
    draw();  // reused
    EXPECT_EQ(renders(*inner_), 2);
    EXPECT_EQ(in_window([](Window& w, App&) { return w.rendered_frame().focus; }), handle.id());
    // The copied dispatch tree still contains the node that holds the focus.
    EXPECT_EQ(
        in_window([&](Window& w, App&) { return w.rendered_frame().dispatch_tree.focus_path(handle.id()).size(); }),
        1u);
}

TEST_F(ViewCacheTest, TheViewIsOnTopOfTheViewStackInItsPhases) {
    setup_->cached = false;
    counters_->view_stacks.clear();
    draw();
    EXPECT_EQ(renders(*inner_), 2);
    EntityId root = in_window([](Window& w, App&) { return w.root_view()->entity_id(); });
    std::vector<EntityId> expected{root, inner_->entity_id()};
    // Drawn as a plain view element, the inner view sits on top of the root in both the layout and
    // paint snapshots.
    EXPECT_EQ(counters_->view_stacks, (std::vector<std::vector<EntityId>>{expected, expected}));
    draw();  // an uncached view renders every frame
    EXPECT_EQ(renders(*inner_), 3);
}

TEST_F(ViewCacheTest, AViewsDebugFormNamesItsEntityAndRender) {
    std::string text = AnyView(*inner_).debug_text();
    EXPECT_TRUE(text.starts_with("AnyView { entity: AnyEntity { entity_id: ")) << text;
    EXPECT_TRUE(text.find(", render: 0x") != std::string::npos) << text;
}

// Dragging files from outside the app must add nothing to the scene while the window draws.
TEST_F(ViewCacheTest, TheDragOfOutsideFilesDrawsNothing) {
    Entity<ExternalPaths> paths =
        app().new_entity<ExternalPaths>([](Context<ExternalPaths>&) { return ExternalPaths{{"/tmp/a.txt"}}; });
    app().active_drag() = AnyDrag{AnyView(paths), nullptr, {}};
    setup_->cached = false;
    draw();
    // The leaf's single quad is the only one.
    EXPECT_EQ(quad_bounds().size(), 1u);  // the leaf's alone
    app().active_drag().reset();
}

}  // namespace
}  // namespace lumo::app_test
