/*
 * Tests how Scene records primitives and layers, gives them draw orders, sorts and batches them,
 * replays recorded operations, and clears. insert_primitive clips each primitive by its content
 * mask. It gives the primitive an order one above the highest order its visible part overlaps,
 * then appends it to its kind's list and to the operation log. push_layer and pop_layer bracket
 * primitives that share the layer's order. Each batch test calls finish, which sorts the lists,
 * before reading batches(). SceneTestAccess skips clipping and ordering so that sorting and
 * batching can be checked with chosen orders.
 */
#include "lumo/foundation/scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace lumo {

// Reaches what nothing in the framework builds directly: paths, surfaces, and primitives with
// a chosen draw order (to test sorting and batching apart from the grid).
struct SceneTestAccess {
    // Appends only to the kind's list: nothing is clipped, no order is assigned and no operation
    // is recorded, so the order the test set is kept.
    template <class P>
    static void push_with_order(Scene& scene, P primitive) {
        scene.list<P>().push_back(std::move(primitive));
    }
    // Paths and surfaces reach the scene's insert through here; in the replay test both end up in
    // the list and the operation log.
    static void insert_path(Scene& scene, Path path) { scene.insert(std::move(path)); }
    static void insert_surface(Scene& scene, PaintSurface surface) { scene.insert(std::move(surface)); }
};

namespace {

// Origin then size: scene_rect(10, 10, 0, 50) is a zero-width rectangle at (10, 10), not a pair of
// corners.
Bounds<ScaledPixels> scene_rect(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}
// Same layout as scene_rect, in whole device pixels, which is what push_layer takes.
Bounds<DevicePixels> device_rect(int x, int y, int w, int h) {
    return {{DevicePixels(x), DevicePixels(y)}, {DevicePixels(w), DevicePixels(h)}};
}
// A mask large enough that no rectangle in these tests is clipped by it.
const ContentMask<ScaledPixels> WHOLE_WINDOW{scene_rect(0, 0, 8192, 8192)};

// Solid black, so the quad is a plain visible primitive; with the default mask the visible part
// equals the bounds.
Quad quad(Bounds<ScaledPixels> bounds, ContentMask<ScaledPixels> mask = WHOLE_WINDOW) {
    Quad q;
    q.bounds = bounds;
    q.content_mask = mask;
    q.background = Background::solid_color(black());
    return q;
}

// Drains the batch iterator until next() returns a value that tests false.
std::vector<PrimitiveBatch> all_batches(const Scene& scene) {
    std::vector<PrimitiveBatch> batches;
    auto it = scene.batches();
    while (auto batch = it.next())
        batches.push_back(*batch);
    return batches;
}

// Orders in list order, which before finish is insertion order.
std::vector<DrawOrder> quad_orders(const Scene& scene) {
    std::vector<DrawOrder> orders;
    for (const auto& q : scene.quads())
        orders.push_back(q.order);
    return orders;
}

// ---- Insertion: clipping and draw orders ----

TEST(SceneInsert, DropsWhatItsMaskHidesWithoutTakingAnOrder) {
    // A primitive whose clipped rectangle has no area is dropped before it reaches the list, the
    // log or the order grid; sharing only the edge at x = 100 is not overlap.
    Scene scene;
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100), {scene_rect(200, 200, 10, 10)}));  // mask elsewhere
    scene.insert_primitive(quad(scene_rect(10, 10, 0, 50)));                                   // zero width
    scene.insert_primitive(quad(scene_rect(10, 10, 50, -1)));                                  // negative height
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100), {scene_rect(100, 0, 10, 10)}));    // mask only touches
    EXPECT_TRUE(scene.quads().empty());
    EXPECT_TRUE(scene.operations().empty());

    // Had any dropped quad entered the grid, this one would overlap it and get order 2.
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    EXPECT_EQ(quad_orders(scene), std::vector<DrawOrder>{1});  // nothing dropped left a trace
}

TEST(SceneInsert, OrdersByTheVisiblePartButKeepsTheBounds) {
    Scene scene;
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    // Overlaps the first quad, but its visible part only touches its corner.
    scene.insert_primitive(quad(scene_rect(50, 50, 100, 100), {scene_rect(100, 100, 50, 50)}));
    // The second quad's visible part is (100,100)-(150,150), which meets the first only at a
    // corner point, so it stays at 1. This quad overlaps the first but not that visible part, so
    // it gets 1 + 1 = 2 rather than 3.
    scene.insert_primitive(quad(scene_rect(60, 60, 10, 10)));
    EXPECT_EQ(quad_orders(scene), (std::vector<DrawOrder>{1, 1, 2}));
    // Clipping only decides the order: the stored bounds and the logged bounds are both the
    // unclipped ones.
    EXPECT_EQ(scene.quads()[1].bounds, scene_rect(50, 50, 100, 100));
    ASSERT_EQ(scene.operations().size(), 3u);
    // An operation is a variant whose Primitive alternative is itself a variant over the kinds.
    const auto& recorded = std::get<Quad>(std::get<Primitive>(scene.operations()[1]));
    EXPECT_EQ(recorded.order, 1u);
    EXPECT_EQ(recorded.bounds, scene_rect(50, 50, 100, 100));
}

TEST(SceneInsert, EachKindGoesToItsOwnList) {
    Scene scene;
    Shadow shadow;
    shadow.bounds = scene_rect(0, 0, 10, 10);
    shadow.content_mask = WHOLE_WINDOW;
    Underline underline;
    underline.bounds = scene_rect(0, 20, 10, 1);
    underline.content_mask = WHOLE_WINDOW;
    MonochromeSprite mono;
    mono.bounds = scene_rect(20, 0, 10, 10);
    mono.content_mask = WHOLE_WINDOW;
    SubpixelSprite sub;
    sub.bounds = scene_rect(40, 0, 10, 10);
    sub.content_mask = WHOLE_WINDOW;
    PolychromeSprite poly;
    poly.bounds = scene_rect(0, 0, 10, 10);
    poly.content_mask = WHOLE_WINDOW;
    // Orders come from overlap across kinds: the quad sits on the shadow (2), the underline is
    // apart from everything (1), and the polychrome sprite lies over both the shadow and the quad
    // (3).
    scene.insert_primitive(shadow);
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    scene.insert_primitive(underline);
    scene.insert_primitive(mono);
    scene.insert_primitive(sub);
    scene.insert_primitive(poly);

    EXPECT_EQ(scene.shadows().size(), 1u);
    EXPECT_EQ(scene.quads().size(), 1u);
    EXPECT_EQ(scene.underlines().size(), 1u);
    EXPECT_EQ(scene.monochrome_sprites().size(), 1u);
    EXPECT_EQ(scene.subpixel_sprites().size(), 1u);
    EXPECT_EQ(scene.polychrome_sprites().size(), 1u);
    EXPECT_EQ(scene.shadows()[0].order, 1u);
    EXPECT_EQ(scene.quads()[0].order, 2u);
    EXPECT_EQ(scene.underlines()[0].order, 1u);
    EXPECT_EQ(scene.polychrome_sprites()[0].order, 3u);
    // Primitive's alternative indices follow kind order: 0 shadow, 1 quad, 3 underline, 4 to 6 the
    // sprites; no path is inserted here, so 2 is absent.
    std::vector<std::size_t> kinds;
    for (const auto& operation : scene.operations())
        kinds.push_back(std::get<Primitive>(operation).index());
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6}));
}

// ---- Layers ----

TEST(SceneLayers, PrimitivesInsideShareTheLayersOrder) {
    Scene scene;
    scene.insert_primitive(quad(scene_rect(0, 0, 20, 20)));  // 1
    scene.push_layer(device_rect(10, 10, 20, 20));           // overlaps it: 2
    // Inside a layer each primitive takes the layer's order (2), whatever it overlaps.
    scene.insert_primitive(quad(scene_rect(500, 500, 10, 10)));
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    scene.push_layer(device_rect(1000, 1000, 5, 5));  // a fresh order of its own: 1
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    // Popping the inner layer returns to the outer one, so the next quad is 2 again.
    scene.pop_layer();
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    scene.pop_layer();
    scene.pop_layer();  // nothing left to pop: only recorded
    // After the layers, the grid sees the layers' bounds but not their primitives.
    scene.insert_primitive(quad(scene_rect(500, 500, 10, 10)));
    // (15,15) overlaps quad 1 (order 1) and the outer layer's bounds (order 2), so it gets 3. The
    // (500,500) quad before it overlaps neither layer's bounds, and the quads inside the layers
    // are not in the grid, so it gets 1.
    scene.insert_primitive(quad(scene_rect(15, 15, 1, 1)));
    EXPECT_EQ(quad_orders(scene), (std::vector<DrawOrder>{1, 2, 2, 1, 2, 1, 3}));

    // Operation alternatives: 0 primitive, 1 layer start, 2 layer end; the extra pop still adds a
    // 2.
    std::vector<std::size_t> kinds;
    for (const auto& operation : scene.operations())
        kinds.push_back(operation.index());
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 0, 0, 1, 0, 2, 0, 2, 2, 0, 0}));
    // The layer start keeps the device-pixel bounds it was pushed with.
    EXPECT_EQ(std::get<LayerStart>(scene.operations()[1]).bounds, device_rect(10, 10, 20, 20));
}

TEST(SceneLayers, ALayerTakesItsOrderFromItsWholeBounds) {
    Scene scene;
    scene.insert_primitive(quad(scene_rect(90, 90, 10, 10)));
    scene.push_layer(device_rect(0, 0, 100, 100));
    // Its only primitive is clipped far from the first quad; the layer still covers it.
    scene.insert_primitive(quad(scene_rect(0, 0, 100, 100), {scene_rect(0, 0, 5, 5)}));
    // Order 2 comes from the layer's pushed bounds, which overlap the first quad, not from the 5x5
    // visible part of the quad inside.
    scene.pop_layer();
    EXPECT_EQ(quad_orders(scene), (std::vector<DrawOrder>{1, 2}));
}

// ---- Sorting ----

TEST(SceneFinish, SortsStablyByDrawOrder) {
    // A fixed seed keeps the random orders the same on every run.
    std::mt19937 random(3);
    // Several lengths, each checked against std::stable_sort on the same input.
    for (std::size_t count : {5u, 20u, 21u, 64u, 1000u}) {
        Scene scene;
        std::vector<Quad> expected;
        for (std::size_t i = 0; i < count; ++i) {
            Quad q = quad(scene_rect(static_cast<float>(i), 0, 1, 1));  // x tells insertion order
            // Orders 1 to 7 across many quads give many ties, which is where stability shows.
            q.order = static_cast<DrawOrder>(random() % 7 + 1);
            SceneTestAccess::push_with_order(scene, q);
            expected.push_back(q);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Quad& a, const Quad& b) { return a.order < b.order; });
        scene.finish();
        ASSERT_EQ(scene.quads().size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(scene.quads()[i].order, expected[i].order) << count << " at " << i;
            // Quads with equal orders must keep insertion order; the x coordinate identifies which
            // quad landed where.
            EXPECT_EQ(scene.quads()[i].bounds.origin.x, expected[i].bounds.origin.x) << count << " at " << i;
        }
    }
}

TEST(SceneFinish, SortsSpritesByOrderThenTile) {
    Scene scene;
    struct Item {
        DrawOrder order;
        TileId tile;
        float x;
    };
    // Sorted by order, then tile id, with equal pairs kept in insertion order. Order 1 gives tile
    // 3 (x 2), tile 3 (x 4), tile 9 (x 1); order 2 gives tile 1 (x 3), tile 5 (x 0).
    std::vector<Item> items = {{2, 5, 0}, {1, 9, 1}, {1, 3, 2}, {2, 1, 3}, {1, 3, 4}};
    for (const auto& item : items) {
        PolychromeSprite sprite;
        sprite.order = item.order;
        sprite.tile.tile_id = item.tile;
        sprite.bounds = scene_rect(item.x, 0, 1, 1);
        SceneTestAccess::push_with_order(scene, sprite);
    }
    scene.finish();
    std::vector<float> xs;
    for (const auto& sprite : scene.polychrome_sprites())
        xs.push_back(sprite.bounds.origin.x.value);
    EXPECT_EQ(xs, (std::vector<float>{2, 4, 1, 3, 0}));
}

// ---- Batches ----

struct Raw {
    // One primitive to push: its kind, the order to give it, and for sprites the atlas texture and
    // tile it uses.
    PrimitiveKind kind;
    DrawOrder order;
    // Ignored for kinds without a tile member.
    AtlasTextureId texture{};
    TileId tile = 0;
};

// Primitives are pushed in the given order. expected lists the batches after finish: each has a
// kind, a half-open start and end in that kind's sorted list, and a texture.
struct BatchCase {
    const char* name;
    std::vector<Raw> primitives;
    std::vector<PrimitiveBatch> expected;
};

// Builds a default primitive of the requested kind and sets its order. Only where the type has a
// tile member does it also set the texture and tile, then it pushes the primitive unclipped.
void push_raw(Scene& scene, const Raw& raw) {
    auto with = [&](auto primitive) {
        primitive.order = raw.order;
        // Checked per instantiation: kinds without a tile member never compile the tile
        // assignments.
        if constexpr (requires { primitive.tile; }) {
            primitive.tile.texture_id = raw.texture;
            primitive.tile.tile_id = raw.tile;
        }
        SceneTestAccess::push_with_order(scene, std::move(primitive));
    };
    // Each case returns the void result of with, so every listed kind leaves the switch through
    // its own return.
    switch (raw.kind) {
        case PrimitiveKind::Shadow:
            return with(Shadow{});
        case PrimitiveKind::Quad:
            return with(Quad{});
        case PrimitiveKind::Path:
            return with(Path{});
        case PrimitiveKind::Underline:
            return with(Underline{});
        case PrimitiveKind::MonochromeSprite:
            return with(MonochromeSprite{});
        case PrimitiveKind::SubpixelSprite:
            return with(SubpixelSprite{});
        case PrimitiveKind::PolychromeSprite:
            return with(PolychromeSprite{});
        case PrimitiveKind::PaintSurface:
            return with(PaintSurface{});
    }
}

using K = PrimitiveKind;
// Two textures can share an index yet differ by kind, so MONO_0 and SUBPIXEL_0 are different
// textures.
constexpr AtlasTextureId MONO_0{0, AtlasTextureKind::Monochrome};
constexpr AtlasTextureId MONO_1{1, AtlasTextureKind::Monochrome};
constexpr AtlasTextureId SUBPIXEL_0{0, AtlasTextureKind::Subpixel};
constexpr AtlasTextureId POLY_0{0, AtlasTextureKind::Polychrome};

class SceneBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(SceneBatches, FollowDrawOrderThenKind) {
    // Batching reads the sorted lists, so finish runs before the batches are collected.
    Scene scene;
    for (const auto& raw : GetParam().primitives)
        push_raw(scene, raw);
    scene.finish();
    EXPECT_EQ(all_batches(scene), GetParam().expected);
}

// The next batch is the kind whose first unbatched primitive has the lowest order, with ties going
// to the earlier kind. A batch runs on while its next order is below every other kind's pending
// order, or equal with this kind earlier. Sorted quads 1,2 and underlines 1,2 give quad[0,1),
// underline[0,1), quad[1,2), underline[1,2). Sprites also break where the texture changes: sorted
// by tile, MONO_1's tile 1 comes first, then three on MONO_0 form [1,4).
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneBatches,
    testing::Values(BatchCase{"empty_scene", {}, {}},
                    BatchCase{"shadow_then_quad_at_one_order",
                              {{K::Quad, 1}, {K::Shadow, 1}},
                              {{K::Shadow, 0, 1, {}}, {K::Quad, 0, 1, {}}}},
                    BatchCase{"equal_orders_run_on_until_a_lower_kind_must_come_first",
                              {{K::Quad, 1}, {K::Quad, 1}, {K::Quad, 2}, {K::Underline, 2}},
                              {{K::Quad, 0, 3, {}}, {K::Underline, 0, 1, {}}}},
                    BatchCase{"a_lower_kind_between_splits_the_run",
                              {{K::Quad, 1}, {K::Quad, 3}, {K::Shadow, 2}},
                              {{K::Quad, 0, 1, {}}, {K::Shadow, 0, 1, {}}, {K::Quad, 1, 2, {}}}},
                    BatchCase{
                        "a_higher_kind_at_the_same_order_waits",
                        {{K::Underline, 1}, {K::Quad, 1}, {K::Quad, 2}, {K::Underline, 2}},
                        {{K::Quad, 0, 1, {}}, {K::Underline, 0, 1, {}}, {K::Quad, 1, 2, {}}, {K::Underline, 1, 2, {}}}},
                    BatchCase{"every_kind_at_one_order_in_kind_order",
                              {{K::PaintSurface, 1},
                               {K::PolychromeSprite, 1, POLY_0},
                               {K::SubpixelSprite, 1, SUBPIXEL_0},
                               {K::MonochromeSprite, 1, MONO_0},
                               {K::Underline, 1},
                               {K::Path, 1},
                               {K::Quad, 1},
                               {K::Shadow, 1}},
                              {{K::Shadow, 0, 1, {}},
                               {K::Quad, 0, 1, {}},
                               {K::Path, 0, 1, {}},
                               {K::Underline, 0, 1, {}},
                               {K::MonochromeSprite, 0, 1, MONO_0},
                               {K::SubpixelSprite, 0, 1, SUBPIXEL_0},
                               {K::PolychromeSprite, 0, 1, POLY_0},
                               {K::PaintSurface, 0, 1, {}}}},
                    BatchCase{"sprites_split_where_the_texture_changes",
                              {{K::MonochromeSprite, 1, MONO_0, 3},
                               {K::MonochromeSprite, 1, MONO_1, 1},
                               {K::MonochromeSprite, 1, MONO_0, 2},
                               {K::MonochromeSprite, 2, MONO_0, 0}},
                              {{K::MonochromeSprite, 0, 1, MONO_1}, {K::MonochromeSprite, 1, 4, MONO_0}}},
                    BatchCase{"a_texture_of_another_kind_is_another_texture",
                              {{K::MonochromeSprite, 1, MONO_0, 1}, {K::MonochromeSprite, 1, SUBPIXEL_0, 2}},
                              {{K::MonochromeSprite, 0, 1, MONO_0}, {K::MonochromeSprite, 1, 2, SUBPIXEL_0}}},
                    BatchCase{"one_kind_alone_is_one_batch_across_orders",
                              {{K::Quad, 1}, {K::Quad, 5}, {K::Quad, 2}},
                              {{K::Quad, 0, 3, {}}}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(SceneBatchesFromPainting, DisjointShadowAndQuadShareAnOrder) {
    Scene scene;
    Shadow shadow;
    shadow.bounds = scene_rect(0, 0, 10, 10);
    shadow.content_mask = WHOLE_WINDOW;
    scene.insert_primitive(quad(scene_rect(20, 0, 10, 10)));
    scene.insert_primitive(shadow);
    scene.insert_primitive(quad(scene_rect(40, 0, 10, 10)));
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));  // above the shadow: order 2
    // Sorted quads are 1,1,2. The shadow at order 1 goes first as the earlier kind; with nothing
    // else pending, all three quads form one batch.
    scene.finish();
    EXPECT_EQ(all_batches(scene), (std::vector<PrimitiveBatch>{{K::Shadow, 0, 1, {}}, {K::Quad, 0, 3, {}}}));
}

// ---- Replay and clear ----

TEST(SceneReplay, ReplaysARangeWithFreshDrawOrders) {
    Scene previous;
    previous.insert_primitive(quad(scene_rect(500, 500, 10, 10)));  // 0
    previous.push_layer(device_rect(0, 0, 50, 50));                 // 1
    previous.insert_primitive(quad(scene_rect(0, 0, 10, 10)));      // 2
    previous.pop_layer();                                           // 3
    previous.insert_primitive(quad(scene_rect(0, 0, 10, 10)));      // 4
    ASSERT_EQ(previous.operations().size(), 5u);

    Scene current;
    current.insert_primitive(quad(scene_rect(0, 0, 100, 100)));
    // replay(start, end, source) re-inserts operations [start, end) of another scene here, so they
    // take orders from this scene's grid, not the orders they had in previous.
    current.replay(1, 5, previous);
    // The layer overlaps the first quad (2); the quad after it overlaps the layer (3).
    EXPECT_EQ(quad_orders(current), (std::vector<DrawOrder>{1, 2, 3}));
    std::vector<std::size_t> kinds;
    for (const auto& operation : current.operations())
        kinds.push_back(operation.index());
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 0, 2, 0}));

    current.replay(2, 2, previous);  // empty range
    EXPECT_EQ(current.operations().size(), 5u);
}

TEST(SceneReplay, ReplayedPrimitivesAreClippedAgain) {
    Scene previous;
    previous.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    Scene current;
    // Each replay re-inserts, so the second copy overlaps the first and gets order 2 instead of
    // reusing the source's order 1.
    current.replay(0, 1, previous);
    current.replay(0, 1, previous);
    EXPECT_EQ(quad_orders(current), (std::vector<DrawOrder>{1, 2}));
}

TEST(SceneReplay, CopiesPathsAndRetainsSurfaces) {
    // The buffer's use count tracks how many places hold the surface.
    auto buffer = std::make_shared<int>(42);
    Scene previous;
    Path path;
    path.bounds = scene_rect(0, 0, 10, 10);
    path.content_mask = WHOLE_WINDOW;
    path.vertices = {{{ScaledPixels(0), ScaledPixels(0)}, {0, 1}, WHOLE_WINDOW},
                     {{ScaledPixels(10), ScaledPixels(0)}, {1, 1}, WHOLE_WINDOW}};
    SceneTestAccess::insert_path(previous, path);
    PaintSurface surface;
    surface.bounds = scene_rect(0, 0, 10, 10);
    surface.content_mask = WHOLE_WINDOW;
    surface.image_buffer = buffer;
    SceneTestAccess::insert_surface(previous, surface);
    surface.image_buffer.reset();
    EXPECT_EQ(buffer.use_count(), 3);  // the list and the operation

    Scene current;
    // Inserted first, so the replayed path is the second path in this scene.
    SceneTestAccess::insert_path(current, path);
    current.replay(0, 2, previous);
    ASSERT_EQ(current.paths().size(), 2u);
    // The replayed path gets id 1 in this scene, after the path inserted directly.
    EXPECT_EQ(current.paths()[1].id, 1u);
    EXPECT_EQ(current.paths()[1].vertices.size(), 2u);
    // It overlaps the path already here (order 1), so it gets 2.
    EXPECT_EQ(current.paths()[1].order, 2u);
    EXPECT_EQ(previous.paths()[0].vertices.size(), 2u);  // copied, not moved
    // Replay adds this scene's list entry and operation as two more holders: 3 + 2 = 5.
    EXPECT_EQ(buffer.use_count(), 5);

    // Clearing drops both of this scene's holders; the previous scene's two go when it is cleared,
    // leaving only the local pointer.
    current.clear();
    EXPECT_EQ(buffer.use_count(), 3);
    previous.clear();
    EXPECT_EQ(buffer.use_count(), 1);
}

TEST(SceneReplayDeathTest, RangeOutsideThePreviousSceneIsFatal) {
    Scene previous;
    previous.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    Scene current;
    // The end lies past the source's operation count (1), and start > end is also rejected; both
    // abort with the range in the message.
    EXPECT_DEATH(current.replay(0, 2, previous), "cannot replay operations 0..2 of a scene that recorded 1");
    EXPECT_DEATH(current.replay(1, 0, previous), "cannot replay operations 1..0");
}

TEST(SceneClear, StartsTheNextFrameFromNothing) {
    Scene scene;
    scene.push_layer(device_rect(0, 0, 100, 100));
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    // finish then clear: the sorted lists and the batches must be reset as well as the log.
    scene.finish();
    scene.clear();
    EXPECT_TRUE(scene.operations().empty());
    EXPECT_TRUE(scene.quads().empty());
    EXPECT_TRUE(all_batches(scene).empty());
    // No layer is left open and the grid is empty.
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    scene.insert_primitive(quad(scene_rect(0, 0, 10, 10)));
    // Two overlapping quads get 1 then 2. With the layer still open they would share its order,
    // and with its bounds still in the grid the first would not start at 1.
    EXPECT_EQ(quad_orders(scene), (std::vector<DrawOrder>{1, 2}));
}

}  // namespace
}  // namespace lumo
