/*
 * Tests element identity and the phase protocol that elements follow inside a window. The first
 * group checks that ElementId equality and hashing follow both the variant and the payload, that a
 * hash feeds a tag before the payload, and that GlobalElementId compares as a list of ids. The
 * other tests run inside a window update through the ElementTest fixture, which makes an arena
 * current for the call and clears it afterwards. TestElement records each phase in a shared
 * PhaseLog, so the tests compare the logged order, the bounds and the dispatch-tree counts. Death
 * tests check that request_layout, prepaint and paint stop with a message when called out of
 * order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lumo/window/element.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

// ---- Element ids ----

TEST(ElementIdTest, EqualityIsStructuralAcrossVariants) {
    // parent_a and parent_b are separate allocations that hold equal names, so the NamedChild
    // cases show that equality compares parents by value and not by pointer.
    auto parent_a = std::make_shared<const ElementId>(ElementId::name("list"));
    auto parent_b = std::make_shared<const ElementId>(ElementId::name("list"));
    auto other_parent = std::make_shared<const ElementId>(ElementId::name("grid"));
    // Each case pairs two ids with the expected result of ==, and the loop below also checks that
    // the hashes agree exactly when the ids are equal.
    struct Case {
        const char* name;
        ElementId a;
        ElementId b;
        bool equal;
    } cases[] = {
        {"SameInteger", ElementId::integer(7), ElementId::integer(7), true},
        {"SamePayloadOtherVariant", ElementId::integer(7), ElementId::view(EntityId{7, 0}), false},
        {"NamedIntegerDiffersByValue", ElementId::named_integer("row", 1), ElementId::named_integer("row", 2), false},
        {"PathsByComponents", ElementId::path("/a/b"), ElementId::path("/a/b"), true},
        {"PathsDiffer", ElementId::path("/a/b"), ElementId::path("/a/c"), false},
        {"NamedChildDistinctEqualParents", ElementId::named_child(parent_a, "item"),
         ElementId::named_child(parent_b, "item"), true},
        {"NamedChildOtherParent", ElementId::named_child(parent_a, "item"),
         ElementId::named_child(other_parent, "item"), false},
        {"NamedChildOtherName", ElementId::named_child(parent_a, "item"), ElementId::named_child(parent_a, "other"),
         false},
        {"Uuid", ElementId::uuid({1, 2, 3}), ElementId::uuid({1, 2, 3}), true},
        {"OpaqueDiffers", ElementId::opaque({1}), ElementId::opaque({2}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Equal ids must hash equal. The unequal cases here also expect distinct hashes, which
        // these particular payloads are chosen to give.
        if (c.equal)
            EXPECT_EQ(c.a.hash(), c.b.hash());
        else
            EXPECT_NE(c.a.hash(), c.b.hash());
    }
}

// Each expected hash is rebuilt by feeding a fresh Hasher by hand, so every check pins both the
// variant tag and the order in which the payload is written.
TEST(ElementIdTest, HashFeedsTheTagThenThePayloadInOrder) {
    // Runs the feed lambda on a new Hasher and returns finish(), which is the result an id's
    // hash() must match.
    auto expected = [](auto feed) {
        Hasher hasher;
        feed(hasher);
        return hasher.finish();
    };
    // An integer id is tagged 1 and then writes its value, 42.
    EXPECT_EQ(ElementId::integer(42).hash(), expected([](Hasher& h) {
                  h.write_u64(1);
                  h.write_u64(42);
              }));
    // A view id is tagged 0, and its EntityId is packed into one u64 with the second field in the
    // high 32 bits: {3, 5} gives (5 << 32) | 3.
    EXPECT_EQ(ElementId::view(EntityId{3, 5}).hash(), expected([](Hasher& h) {
                  h.write_u64(0);
                  h.write_u64((std::uint64_t{5} << 32) | 3);
              }));
    // named_integer is tagged 5 and writes its name as a string before the integer.
    EXPECT_EQ(ElementId::named_integer("row", 9).hash(), expected([](Hasher& h) {
                  h.write_u64(5);
                  h.write_str("row");
                  h.write_u64(9);
              }));
    // The opaque variant is tagged 9 and writes the byte count, 20, before the raw bytes.
    ElementId::OpaqueId opaque{};
    opaque[19] = 0xAB;
    EXPECT_EQ(ElementId::opaque(opaque).hash(), expected([&](Hasher& h) {
                  h.write_u64(9);
                  h.write_u64(20);
                  h.write_bytes(std::as_bytes(std::span(opaque)));
              }));
    // named_child is tagged 8 and feeds its parent into the same hasher through hash_into, rather
    // than mixing in the parent's finished hash, and then writes its name.
    auto parent = std::make_shared<const ElementId>(ElementId::integer(1));
    EXPECT_EQ(ElementId::named_child(parent, "x").hash(), expected([&](Hasher& h) {
                  h.write_u64(8);
                  parent->hash_into(h);
                  h.write_str("x");
              }));
}

// Global ids built from the same sequence compare and hash equal. A difference in one element, or
// in length, makes them unequal.
TEST(ElementIdTest, GlobalIdsCompareAsListsAndCacheTheirHash) {
    std::vector<ElementId> outer_then_inner{ElementId::name("root"), ElementId::integer(1)};
    std::vector<ElementId> other_parent{ElementId::name("side"), ElementId::integer(1)};
    GlobalElementId a(outer_then_inner);
    GlobalElementId b(outer_then_inner);
    GlobalElementId c(other_parent);
    // shorter keeps only the first id, "root", so it is a strict prefix of a and must still
    // compare unequal.
    GlobalElementId shorter(std::span<const ElementId>(outer_then_inner).first(1));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, c);
    EXPECT_NE(a.hash(), c.hash());
    EXPECT_NE(a, shorter);
    // hash() must equal what hash_into produces on a fresh Hasher, so the hash that a
    // GlobalElementId stores cannot drift from its ids.
    Hasher fed;
    a.hash_into(fed);
    EXPECT_EQ(fed.finish(), a.hash());
}

// ---- The protocol over a window ----

class ElementTest : public AppTest {
protected:
    // Runs f(window, app) inside a window update with an element arena made current; the
    // arena is cleared afterwards.
    template <class F>
    void in_window(F&& f) {
        // The window is opened on first use and reused by later in_window calls in the same test,
        // so per-window state carries across frames.
        if (!window_)
            window_ = open_window();
        // update_window runs the lambda inside the window's update. done is empty when the update
        // could not run, and the assert below turns that into a test failure.
        auto done = app().update_window(*window_, [&](const AnyView&, Window& window, App& app) {
            // The scope makes arena_ the current element arena, so elements built inside f are
            // allocated there. exit() ends the scope explicitly before the lambda returns.
            ElementArenaScope scope(arena_);
            f(window, app);
            scope.exit();
        });
        ASSERT_TRUE(done.has_value());
        // Clearing after every update means an element built in one call cannot be used in the
        // next. AnElementKeptPastTheArenaClearStops relies on this.
        arena_.borrow_mut()->clear();
    }

    // Every TestElement built through this helper writes its phases into the fixture's shared
    // log_.
    TestElement element(std::string name) { return TestElement(std::move(name), log_); }

    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    // The arena starts with 64 KiB. It sits in a BorrowCell, so clearing it takes a mutable borrow
    // once the update has finished.
    BorrowCell<Arena> arena_{std::in_place, 64 * 1024};
    std::optional<AnyWindowHandle> window_;
};

// Gives definite pixel space on both axes, which is what layout_as_root and prepaint_as_root take
// as available space.
Size<AvailableSpace> definite(float width, float height) {
    return {AvailableSpace::definite(px(width)), AvailableSpace::definite(px(height))};
}

TEST_F(ElementTest, ATreeGoesThroughLayoutPrepaintAndPaintInOrder) {
    in_window([&](Window& window, App& app) {
        TestElement root = element("root");
        TestElement a = element("a");
        a.width = 30;
        // Only a gets an explicit width, 30. b keeps TestElement's default size, which the logged
        // bounds show as 10 by 10.
        root.child(std::move(a)).child(element("b"));
        AnyElement tree(std::move(root));
        // prepaint_as_root lays out the whole tree before prepainting it, which is why all three
        // layout entries come first in the log.
        tree.prepaint_as_root({px(5), px(7)}, definite(800, 600), window, app);
        tree.paint(window, app);

        // Each paint entry names the prepaint it came from, showing that the data an element
        // returns from prepaint reaches that same element's paint.
        EXPECT_EQ(log_->entries,
                  (std::vector<std::string>{"layout root", "layout a", "layout b", "prepaint root", "prepaint a",
                                            "prepaint b", "paint root (from prepaint root)",
                                            "paint a (from prepaint a)", "paint b (from prepaint b)"}));
        // Entry 0 is the root, and entries 1 and 2 are its children a and b in order.
        ASSERT_EQ(log_->prepaint_bounds.size(), 3u);
        // Children stack from the absolute origin given to the root.
        EXPECT_EQ(log_->prepaint_bounds[1], (Bounds<Pixels>{{px(5), px(7)}, {px(30), px(10)}}));
        EXPECT_EQ(log_->prepaint_bounds[2], (Bounds<Pixels>{{px(5), px(17)}, {px(10), px(10)}}));
        // One quad is painted for each of the three elements.
        EXPECT_EQ(window.scene().quads().size(), 3u);
        // Every prepainted element took a dispatch node, closed again afterwards.
        EXPECT_EQ(window.next_dispatch_tree().len(), 3u);
        // Paint leaves the last painted element's node active, under the root's.
        EXPECT_EQ(window.next_dispatch_tree().open_nodes(), 2u);
        // Every element id pushed during the phases has been popped again by the end.
        EXPECT_EQ(window.element_id_stack().size(), 0u);
    });
}

TEST_F(ElementTest, OnlyElementsWithAnIdGetAGlobalIdUnderTheirIdentifiedAncestors) {
    // TestElement writes the global id it receives in prepaint into these shared optionals, so the
    // test can read them after the arena is cleared.
    auto outer_seen = std::make_shared<std::optional<GlobalElementId>>();
    auto inner_seen = std::make_shared<std::optional<GlobalElementId>>();
    // anonymous_seen starts out holding a value, so the later EXPECT_FALSE shows that an element
    // without an id is given no global id.
    auto anonymous_seen = std::make_shared<std::optional<GlobalElementId>>(GlobalElementId({}));
    auto build = [&](const char* outer_name) {
        TestElement outer = element("outer");
        // Only outer and inner carry ids. anonymous sits between them to show that it adds nothing
        // to inner's path.
        outer.element_id = ElementId::name(SharedText(std::string_view(outer_name)));
        outer.global_id_out = outer_seen;
        TestElement anonymous = element("anonymous");
        anonymous.global_id_out = anonymous_seen;
        TestElement inner = element("inner");
        inner.element_id = ElementId::integer(3);
        inner.global_id_out = inner_seen;
        anonymous.child(std::move(inner));
        outer.child(std::move(anonymous));
        return outer;
    };
    std::optional<GlobalElementId> first;
    in_window([&](Window& window, App& app) {
        AnyElement tree(build("list"));
        tree.prepaint_as_root({}, definite(800, 600), window, app);
        EXPECT_EQ(window.element_id_stack().size(), 0u);
    });
    ASSERT_TRUE(inner_seen->has_value());
    EXPECT_FALSE(anonymous_seen->has_value());
    // inner's global id is outer's name followed by inner's own integer, with nothing for the
    // anonymous element in between.
    std::vector<ElementId> expected{ElementId::name("list"), ElementId::integer(3)};
    EXPECT_EQ(**inner_seen, GlobalElementId(expected));
    first = *inner_seen;

    // The next frame builds an equal id; another enclosing id gives another one.
    in_window([&](Window& window, App& app) {
        AnyElement(build("list")).prepaint_as_root({}, definite(800, 600), window, app);
    });
    // A fresh tree in a later frame with the same enclosing name yields an equal global id.
    EXPECT_EQ(**inner_seen, *first);
    in_window([&](Window& window, App& app) {
        AnyElement(build("grid")).prepaint_as_root({}, definite(800, 600), window, app);
    });
    // Changing only the outer name from "list" to "grid" changes inner's global id.
    EXPECT_NE(**inner_seen, *first);
}

// A leaf whose measure counts the layout passes that reach it.
struct MeasuredLeaf {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    // The counter is shared so that the count stays readable after the leaf has been moved into an
    // AnyElement.
    std::shared_ptr<int> measures;

    // Without an id the leaf receives no global id.
    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        Style style;
        // A width of fraction 1.0 makes the laid-out width follow the available width, 200 and
        // then 300 in the test below.
        style.size.width = Length(DefiniteLength::fraction(1.0f));
        // The measure closure raises the shared count on every call and always returns 10 by 10,
        // so the count shows how many layout passes reached the leaf.
        return {window.layout_engine().request_measured_layout(
                    style, window.rem_size(), window.scale_factor(),
                    [measures = measures](Size<std::optional<Pixels>>, Size<AvailableSpace>, Window&, App&) {
                        ++*measures;
                        return Size<Pixels>{px(10), px(10)};
                    }),
                {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window&, App&) {
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window&, App&) {}
};

TEST_F(ElementTest, LayoutAsRootRecomputesOnlyForOtherSpace) {
    in_window([&](Window& window, App& app) {
        auto measures = std::make_shared<int>(0);
        AnyElement leaf(MeasuredLeaf{measures});
        Size<Pixels> size = leaf.layout_as_root(definite(200, 100), window, app);
        EXPECT_EQ(size.width, px(200));
        int after_first = *measures;
        EXPECT_GT(after_first, 0);
        // The same available space again leaves the count unchanged, so the earlier layout result
        // is reused.
        leaf.layout_as_root(definite(200, 100), window, app);
        EXPECT_EQ(*measures, after_first);
        // A new width, 300, forces a fresh measure, and the returned width follows it.
        size = leaf.layout_as_root(definite(300, 100), window, app);
        EXPECT_EQ(size.width, px(300));
        EXPECT_GT(*measures, after_first);
    });
}

TEST_F(ElementTest, PrepaintMayFollowRequestLayoutDirectly) {
    in_window([&](Window& window, App& app) {
        AnyElement leaf(element("leaf"));
        // Layout is computed by hand from the LayoutId that request_layout returns. This is enough
        // state for prepaint, without going through prepaint_as_root.
        LayoutId id = leaf.request_layout(window, app);
        window.compute_layout(id, definite(100, 100), app);
        leaf.prepaint(window, app);
        leaf.paint(window, app);
        EXPECT_EQ(log_->entries.back(), "paint leaf (from prepaint leaf)");
    });
}

TEST_F(ElementTest, EmptyIsADefaultLeafThatPaintsNothing) {
    in_window([&](Window& window, App& app) {
        // Empty takes one dispatch node and paints no quads. downcast returns a pointer only for
        // the type the AnyElement actually holds.
        AnyElement empty(Empty{});
        empty.prepaint_as_root({}, definite(100, 100), window, app);
        empty.paint(window, app);
        EXPECT_EQ(window.next_dispatch_tree().len(), 1u);
        EXPECT_TRUE(window.scene().quads().empty());
        ASSERT_NE(empty.downcast<Empty>(), nullptr);
        EXPECT_EQ(empty.downcast<TestElement>(), nullptr);
    });
}

TEST_F(ElementTest, PrepaintAsRootReportsAFocusClaimedInsideOnly) {
    // The handle is created outside the update and stays alive for the whole test, so its id
    // remains valid for both claims.
    FocusHandle handle = app().focus_handle();
    in_window([&](Window& window, App& app) {
        TestElement root = element("root");
        TestElement focused = element("focused");
        focused.claims_focus = handle.id();
        root.child(std::move(focused));
        std::optional<FocusHandle> found =
            AnyElement(std::move(root)).prepaint_as_root({}, definite(100, 100), window, app);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->id(), handle.id());

        // Already claimed before the call: nothing is reported.
        TestElement again = element("again");
        again.claims_focus = handle.id();
        // The second tree claims the same id again, yet prepaint_as_root returns nothing.
        EXPECT_FALSE(AnyElement(std::move(again)).prepaint_as_root({}, definite(100, 100), window, app).has_value());
    });
}

using ElementDeathTest = ElementTest;

TEST_F(ElementDeathTest, PhaseMisuseStopsWithItsMessage) {
    // The threadsafe style re-executes the test binary for each EXPECT_DEATH instead of forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case pairs a misuse with the message it must die with. The message is matched as a
    // regular expression against the child process's output.
    struct Case {
        const char* name;
        void (*misuse)(AnyElement&, Window&, App&);
        const char* message;
    } cases[] = {
        {"RequestLayoutTwice",
         [](AnyElement& e, Window& w, App& a) {
             e.request_layout(w, a);
             e.request_layout(w, a);
         },
         "must call request_layout only once"},
        {"PrepaintWhenFresh", [](AnyElement& e, Window& w, App& a) { e.prepaint(w, a); },
         "must call request_layout before prepaint"},
        {"PaintWithoutPrepaint",
         [](AnyElement& e, Window& w, App& a) {
             // layout_as_root lays the element out but does not prepaint it, so the following
             // paint finds no prepaint data.
             e.layout_as_root(definite(10, 10), w, a);
             e.paint(w, a);
         },
         "must call prepaint before paint"},
        {"MeasureAfterPrepaint",
         [](AnyElement& e, Window& w, App& a) {
             // Once prepaint_as_root has run, the element is past its layout phase, and measuring
             // it again is refused.
             e.prepaint_as_root({}, definite(10, 10), w, a);
             e.layout_as_root(definite(10, 10), w, a);
         },
         "cannot measure after painting"},
        {"PrepaintTwice",
         [](AnyElement& e, Window& w, App& a) {
             // After prepaint_as_root, a second prepaint reports the request_layout message and
             // not one about prepaint, so the element is no longer counted as laid out.
             e.prepaint_as_root({}, definite(10, 10), w, a);
             e.prepaint(w, a);
         },
         "must call request_layout before prepaint"},
        {"PaintTwice",
         [](AnyElement& e, Window& w, App& a) {
             // A second paint fails with the same message as a paint without any prepaint.
             e.prepaint_as_root({}, definite(10, 10), w, a);
             e.paint(w, a);
             e.paint(w, a);
         },
         "must call prepaint before paint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh element in a new window update inside the death-test child, so
        // no case depends on the state that another one left.
        EXPECT_DEATH(in_window([&](Window& window, App& app) {
                         AnyElement e(element("e"));
                         c.misuse(e, window, app);
                     }),
                     c.message);
    }
}

TEST_F(ElementDeathTest, AnElementKeptPastTheArenaClearStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<AnyElement> kept;
    // kept is built in the arena during one update, and the fixture clears that arena as soon as
    // the update ends.
    in_window([&](Window&, App&) { kept.emplace(element("kept")); });
    // The next update dereferences kept's arena reference after the clear and must stop with the
    // cleared-arena message.
    EXPECT_DEATH(in_window([&](Window& window, App& app) { kept->request_layout(window, app); }),
                 "attempted to dereference an ArenaRef after its Arena was cleared");
    // The misuse ran only in the death-test child, so the parent still holds kept and resets it
    // without dereferencing it.
    kept.reset();
}

}  // namespace
}  // namespace lumo::app_test
