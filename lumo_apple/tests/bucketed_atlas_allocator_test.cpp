/*
 * Checks BucketedAtlasAllocator against fixed tables, hand-worked placements, contract deaths and
 * a randomised model. Allocation ids are split by the three helpers below into bucket index, use
 * count and generation, which the tests use to tell which bucket an item went to and whether a
 * bucket was recycled. shelf_count, bucket_count and used_area are the observable state. Each test
 * builds its own allocator, so no state carries from one test to the next.
 */
#include "lumo_apple/bucketed_atlas_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace lumo_apple {
namespace {

// The id's low 12 bits hold the bucket index. Bits 12 to 23 hold the bucket's item count after
// this allocation (1 for the first item, 2 for the second). The bits from 24 up hold the bucket's
// generation, which rises from 0 to 1 when a trimmed bucket is reused.
constexpr std::uint32_t bucket_of(AllocationId id) { return id & 0xFFF; }
constexpr std::uint32_t use_count_of(AllocationId id) { return (id >> 12) & 0xFFF; }
constexpr std::uint32_t generation_of(AllocationId id) { return id >> 24; }

// n is the shelf length over its height class, as the placements below bear out: a 1024-wide shelf
// 16 high gives n = 64 and four 256-wide buckets. The table is not monotone: at 33 the count falls
// back to one and climbs again.
TEST(BucketedAtlasAllocator, BucketCountTable) {
    struct Case {
        std::uint32_t n;
        std::uint16_t buckets;
    };
    const Case cases[] = {{0, 1},  {4, 1},  {5, 2},  {16, 2}, {17, 4}, {32, 4}, {33, 1},  {47, 1},
                          {48, 2}, {63, 2}, {64, 4}, {79, 4}, {95, 4}, {96, 8}, {111, 8}, {1024, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(BucketedAtlasAllocator::buckets_for(c.n), c.buckets) << "n " << c.n;
}

// Heights round up to a class whose step widens with height: steps of 8 up to 32 (10 to 16), then
// 16 (33 to 48), then 32 (129 to 160), then 64 above 512 (513 to 576).
TEST(BucketedAtlasAllocator, HeightClasses) {
    const std::pair<std::uint16_t, std::uint16_t> cases[] = {{1, 8},     {8, 8},     {10, 16},   {31, 32},
                                                             {32, 32},   {33, 48},   {127, 128}, {128, 128},
                                                             {129, 160}, {511, 512}, {512, 512}, {513, 576}};
    for (auto [h, cls] : cases)
        EXPECT_EQ(BucketedAtlasAllocator::shelf_height_class(h), cls) << "h " << h;
}

TEST(BucketedAtlasAllocator, FirstItemsGoRightToLeftInTheFirstBucket) {
    BucketedAtlasAllocator allocator(1024, 1024);
    auto first = allocator.allocate(10, 10);
    ASSERT_TRUE(first);
    // A 16-high shelf of four 256-wide buckets; the chain starts at the rightmost one.
    EXPECT_EQ(first->rectangle, (AllocationRectangle{768, 0, 778, 16}));
    EXPECT_EQ(use_count_of(first->id), 1u);
    EXPECT_EQ(generation_of(first->id), 0u);
    EXPECT_EQ(allocator.shelf_count(), 1u);
    EXPECT_EQ(allocator.bucket_count(), 4u);
    auto second = allocator.allocate(10, 10);
    ASSERT_TRUE(second);
    // The second item follows the first, left to right inside the same bucket, and the use count
    // in its id rises to 2.
    EXPECT_EQ(second->rectangle, (AllocationRectangle{778, 0, 788, 16}));
    EXPECT_EQ(bucket_of(second->id), bucket_of(first->id));
    EXPECT_EQ(use_count_of(second->id), 2u);
    // Used area counts each item at its shelf's class height, 16, not the asked 10: 2 × 10 × 16 =
    // 320.
    EXPECT_EQ(allocator.used_area(), 2 * 10 * 16);
}

TEST(BucketedAtlasAllocator, ThirtyThreeToFortySevenGivesOneBucket) {
    BucketedAtlasAllocator allocator(1024, 1024);
    auto a = allocator.allocate(20, 24);  // n = 1024 / 24 = 42
    ASSERT_TRUE(a);
    EXPECT_EQ(allocator.bucket_count(), 1u);
    // One bucket spans the whole shelf, so the rightmost-first rule lands the item at x = 0.
    EXPECT_EQ(a->rectangle, (AllocationRectangle{0, 0, 20, 24}));
}

TEST(BucketedAtlasAllocator, FreeingTheLastItemTrimsAndRecyclesBuckets) {
    BucketedAtlasAllocator allocator(1024, 1024);
    auto a = allocator.allocate(10, 10);
    ASSERT_TRUE(a);
    allocator.deallocate(a->id);
    // Emptying the only bucket of the last shelf trims the shelf away.
    EXPECT_EQ(allocator.shelf_count(), 0u);
    EXPECT_EQ(allocator.used_area(), 0);
    auto b = allocator.allocate(10, 10);
    ASSERT_TRUE(b);
    EXPECT_EQ(allocator.bucket_count(), 4u);  // reused, not appended
    // The reused bucket's generation is bumped, so ids made before the trim no longer match it
    // (see the last death case).
    EXPECT_EQ(generation_of(b->id), 1u);
    EXPECT_EQ(b->rectangle, (AllocationRectangle{768, 0, 778, 16}));  // the height came back
}

TEST(BucketedAtlasAllocator, CoalescesEmptyAdjacentShelves) {
    // Shelves 16, 16 and a last one kept alive: freeing the first two cannot trim them.
    BucketedAtlasAllocator allocator(16, 48);
    auto s1 = allocator.allocate(16, 16);
    auto s2 = allocator.allocate(16, 16);
    auto s3 = allocator.allocate(16, 16);
    ASSERT_TRUE(s1 && s2 && s3);
    allocator.deallocate(s1->id);
    allocator.deallocate(s2->id);
    // All three shelves remain: the empty ones lie above a live shelf, so nothing is trimmed.
    EXPECT_EQ(allocator.shelf_count(), 3u);
    // A 30-high item rounds to class 32. Neither 16-high shelf holds it and the atlas has no rows
    // left, so it can land at y = 0 only by merging the two empty neighbours.
    auto tall = allocator.allocate(16, 30);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->rectangle, (AllocationRectangle{0, 0, 16, 32}));
    // The merged 32-high shelf's item plus the surviving 16-high item: 16 × 32 + 16 × 16 = 768.
    EXPECT_EQ(allocator.used_area(), 16 * 32 + 16 * 16);
}

// Where each item lands, step by step, in small worked cases: the search takes an exact fit at
// once, else the least height waste (the earlier shelf on a tie), passes over a shelf wasting
// more than the item's height while a shelf can still be opened, walks a shelf's buckets right
// to left, and opens shelves down a column, then in the next one after a filler shelf.
TEST(BucketedAtlasAllocator, PlacementsOfTheWorkedCases) {
    // placed is empty where the step must fail.
    struct Step {
        std::int32_t width, height;
        std::optional<AllocationRectangle> placed;
    };
    struct Case {
        const char* name;
        std::int32_t width, height;
        AllocatorSettings settings;
        std::vector<Step> steps;
    };
    using R = AllocationRectangle;
    // In the vertical case, a 10 × 20 item gets a 16-wide shelf and keeps its exact 20 height. In
    // the alignment case, the 10 × 10 item is widened to 12 (768 to 780), and a 1 × 1 item becomes
    // 4 wide on a new 8-high shelf at y = 16.
    const Case cases[] = {
        {"four buckets of 256, the rightmost first",
         1024,
         1024,
         {},
         {{10, 10, R{768, 0, 778, 16}}, {10, 10, R{778, 0, 788, 16}}}},
        {"a full bucket passes to the one on its left",
         1024,
         1024,
         {},
         {{200, 10, R{512, 0, 712, 16}}, {200, 10, R{712, 0, 912, 16}}, {200, 10, R{0, 0, 200, 16}}}},
        {"the least height waste wins over the first shelf that fits",
         1024,
         1024,
         {},
         {{300, 30, R{0, 0, 300, 32}}, {800, 20, R{0, 32, 800, 56}}, {100, 20, R{800, 32, 900, 56}}}},
        {"an exact fit in a later shelf, and the earlier shelf on equal waste",
         1024,
         1024,
         {},
         {{600, 16, R{0, 0, 600, 16}},
          {700, 16, R{0, 16, 700, 32}},
          {324, 16, R{700, 16, 1024, 32}},
          {900, 16, R{0, 32, 900, 48}},
          {50, 16, R{600, 0, 650, 16}},
          {124, 16, R{900, 32, 1024, 48}},
          {274, 16, R{650, 0, 924, 16}},
          {900, 16, R{0, 48, 900, 64}},
          {100, 16, R{924, 0, 1024, 16}}}},
        {"a wasteful shelf is passed over while a new one can open, and used once none can",
         64,
         48,
         {},
         {{10, 30, R{0, 0, 10, 32}},
          {10, 10, R{0, 32, 10, 48}},
          {54, 10, R{10, 32, 64, 48}},
          {10, 10, R{10, 0, 20, 32}},
          {60, 10, std::nullopt}}},
        {"the next column after a filler shelf, which then serves a short item",
         256,
         64,
         {.column_count = 2},
         {{100, 40, R{0, 0, 100, 48}},
          {100, 40, R{128, 0, 228, 48}},
          {20, 10, R{64, 48, 84, 64}},
          {20, 10, R{84, 48, 104, 64}},
          {100, 14, R{128, 48, 228, 64}}}},
        {"vertical shelves swap the sides on the way in and out",
         512,
         1024,
         {.vertical_shelves = true},
         {{10, 20, R{0, 512, 16, 532}}, {10, 20, R{0, 532, 16, 552}}}},
        {"sizes rounded up to the alignment",
         1024,
         1024,
         {.alignment_width = 4, .alignment_height = 4},
         {{10, 10, R{768, 0, 780, 16}}, {1, 1, R{896, 16, 900, 24}}}},
    };
    // Each case starts from a fresh allocator and runs its steps in order, since every placement
    // depends on all earlier ones. A step whose success or failure differs from the expected one
    // stops the test there.
    for (const Case& c : cases) {
        BucketedAtlasAllocator allocator(c.width, c.height, c.settings);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            auto allocation = allocator.allocate(step.width, step.height);
            ASSERT_EQ(allocation.has_value(), step.placed.has_value()) << c.name << ", step " << i;
            if (allocation) {
                EXPECT_EQ(allocation->rectangle, *step.placed) << c.name << ", step " << i;
            }
        }
    }
}

// Zero sizes, sizes past the atlas and a width beyond 16 bits are all refused without opening a
// shelf.
TEST(BucketedAtlasAllocator, RejectsWhatCanNeverFit) {
    BucketedAtlasAllocator allocator(1024, 1024);
    EXPECT_FALSE(allocator.allocate(0, 10));
    EXPECT_FALSE(allocator.allocate(10, 0));
    EXPECT_FALSE(allocator.allocate(1025, 10));
    EXPECT_FALSE(allocator.allocate(10, 1025));
    EXPECT_FALSE(allocator.allocate(70000, 10));
    EXPECT_EQ(allocator.shelf_count(), 0u);
}

TEST(BucketedAtlasAllocator, AFillerTakingTheLastBucketsFailsCleanly) {
    // Two 2048-wide columns 2044 high. 255 full shelves of sixteen 128-wide buckets leave 15
    // buckets and 4 rows; the next shelf moves to the second column after a filler shelf that
    // takes those 15, so the shelf itself would get none.
    // An 8-wide item opens each shelf (n = 256); 128- and 120-wide items fill it exactly.
    BucketedAtlasAllocator allocator(4096, 2044, {.column_count = 2});
    for (int shelf = 0; shelf < 255; ++shelf) {
        ASSERT_TRUE(allocator.allocate(8, 8)) << shelf;
        for (int i = 0; i < 15; ++i)
            ASSERT_TRUE(allocator.allocate(128, 8)) << shelf;
        ASSERT_TRUE(allocator.allocate(120, 8)) << shelf;
    }
    // 255 shelves of 8 rows use 2040 of the column's 2044 rows.
    EXPECT_EQ(allocator.shelf_count(), 255u);
    // 255 shelves of sixteen buckets each: 4080.
    EXPECT_EQ(allocator.bucket_count(), 4080u);
    EXPECT_FALSE(allocator.allocate(8, 8));
    // The filler's buckets stay appended after the failure: 4080 + 15 = 4095, the largest index
    // the id's 12-bit bucket field can hold.
    EXPECT_EQ(allocator.bucket_count(), BucketedAtlasAllocator::MAX_BUCKETS);
    // A 128-wide item fails too: the shelves are full, the filler is only 4 rows high, and no
    // bucket can be added.
    EXPECT_FALSE(allocator.allocate(128, 8));
}

using BucketedAtlasAllocatorDeathTest = ::testing::Test;

// The constructor refuses a side of 65535. Freeing an id twice stops at an assertion whether or
// not its shelf was trimmed in between. An id whose bucket was since recycled stops at the
// generation comparison.
TEST_F(BucketedAtlasAllocatorDeathTest, ContractViolationsStop) {
    EXPECT_DEATH(BucketedAtlasAllocator(65535, 10), "assertion failed: size.width < u16::MAX as i32");
    EXPECT_DEATH(BucketedAtlasAllocator(10, 65535), "assertion failed: size.height < u16::MAX as i32");
    // Freeing both items trims the shelf, so the repeated free of b comes after its bucket left
    // the shelf.
    EXPECT_DEATH(
        {
            BucketedAtlasAllocator allocator(1024, 1024);
            auto a = allocator.allocate(10, 10);
            auto b = allocator.allocate(10, 10);
            allocator.deallocate(a->id);
            allocator.deallocate(b->id);
            allocator.deallocate(b->id);
        },
        "assertion failed");
    EXPECT_DEATH(
        {
            BucketedAtlasAllocator allocator(1024, 1024);
            auto a = allocator.allocate(10, 10);
            auto keep = allocator.allocate(10, 40);  // a shelf below, so nothing is trimmed
            allocator.deallocate(a->id);
            allocator.deallocate(a->id);
            (void)keep;
        },
        "assertion failed: bucket.refcount > 0");
    EXPECT_DEATH(
        {
            BucketedAtlasAllocator allocator(1024, 1024);
            auto a = allocator.allocate(10, 10);
            allocator.deallocate(a->id);  // trims: the bucket goes back to the free chain
            auto b = allocator.allocate(10, 10);
            (void)b;
            allocator.deallocate(a->id);  // generation 0 against the reused bucket's 1
        },
        "left == right");
}

// A random mix of allocations and frees, checked against a model after each step.
TEST(BucketedAtlasAllocator, RandomisedModel) {
    // Odd seeds use a 1024 atlas and even seeds a 512 one, so both sizes see the same kind of mix.
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        const int side = seed % 2 ? 1024 : 512;
        BucketedAtlasAllocator allocator(side, side);
        std::vector<Allocation> live;
        // The used area counts a bucket's items until the bucket is emptied as a whole.
        std::map<std::uint32_t, std::pair<int, std::int32_t>> bucket_live_and_area;
        for (int step = 0; step < 3000; ++step) {
            // Once anything is live, about 45% of steps free an item, so the atlas fills and
            // drains repeatedly.
            const bool free_one = !live.empty() && (rng() % 100) < 45;
            if (free_one) {
                const std::size_t k = rng() % live.size();
                allocator.deallocate(live[k].id);
                auto& [count, consumed] = bucket_live_and_area[bucket_of(live[k].id)];
                if (--count == 0)
                    consumed = 0;
                // Swap-and-pop removal; the order of live does not matter.
                live[k] = live.back();
                live.pop_back();
            } else {
                // Three quarters of the sides fall in 1 to 40 and the rest in 1 to 200.
                const int w = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 200 : 40));
                const int h = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 200 : 40));
                if (auto a = allocator.allocate(w, h)) {
                    const auto& r = a->rectangle;
                    // The width comes back exact; the height may grow to the shelf's class.
                    ASSERT_EQ(r.max_x - r.min_x, w);
                    ASSERT_GE(r.max_y - r.min_y, h);
                    ASSERT_TRUE(r.min_x >= 0 && r.min_y >= 0 && r.max_x <= side && r.max_y <= side) << "seed " << seed;
                    // Each new rectangle is checked against every live one; rectangles that only
                    // share an edge count as apart.
                    for (const auto& other : live) {
                        const auto& o = other.rectangle;
                        const bool apart =
                            r.max_x <= o.min_x || o.max_x <= r.min_x || r.max_y <= o.min_y || o.max_y <= r.min_y;
                        ASSERT_TRUE(apart) << "seed " << seed << " step " << step;
                    }
                    live.push_back(*a);
                    auto& [count, consumed] = bucket_live_and_area[bucket_of(a->id)];
                    count += 1;
                    consumed += (r.max_x - r.min_x) * (r.max_y - r.min_y);
                }
            }
            // The model's area is summed again over all buckets at each step and must equal
            // used_area exactly.
            std::int32_t area = 0;
            for (const auto& [bucket, entry] : bucket_live_and_area)
                area += entry.second;
            ASSERT_EQ(allocator.used_area(), area) << "seed " << seed << " step " << step;
        }
        // Freeing the rest in random order must trim every shelf and leave no used area.
        std::shuffle(live.begin(), live.end(), rng);
        for (const auto& a : live)
            allocator.deallocate(a.id);
        EXPECT_EQ(allocator.shelf_count(), 0u);
        EXPECT_EQ(allocator.used_area(), 0);
    }
}

}  // namespace
}  // namespace lumo_apple
