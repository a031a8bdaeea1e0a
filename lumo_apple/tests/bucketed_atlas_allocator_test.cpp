#include "lumo_apple/bucketed_atlas_allocator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace lumo_apple {
namespace {

constexpr std::uint32_t bucket_of(AllocationId id) { return id & 0xFFF; }
constexpr std::uint32_t use_count_of(AllocationId id) { return (id >> 12) & 0xFFF; }
constexpr std::uint32_t generation_of(AllocationId id) { return id >> 24; }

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
    EXPECT_EQ(second->rectangle, (AllocationRectangle{778, 0, 788, 16}));
    EXPECT_EQ(bucket_of(second->id), bucket_of(first->id));
    EXPECT_EQ(use_count_of(second->id), 2u);
    EXPECT_EQ(allocator.used_area(), 2 * 10 * 16);
}

TEST(BucketedAtlasAllocator, ThirtyThreeToFortySevenGivesOneBucket) {
    BucketedAtlasAllocator allocator(1024, 1024);
    auto a = allocator.allocate(20, 24);  // n = 1024 / 24 = 42
    ASSERT_TRUE(a);
    EXPECT_EQ(allocator.bucket_count(), 1u);
    EXPECT_EQ(a->rectangle, (AllocationRectangle{0, 0, 20, 24}));
}

TEST(BucketedAtlasAllocator, FreeingTheLastItemTrimsAndRecyclesBuckets) {
    BucketedAtlasAllocator allocator(1024, 1024);
    auto a = allocator.allocate(10, 10);
    ASSERT_TRUE(a);
    allocator.deallocate(a->id);
    EXPECT_EQ(allocator.shelf_count(), 0u);
    EXPECT_EQ(allocator.used_area(), 0);
    auto b = allocator.allocate(10, 10);
    ASSERT_TRUE(b);
    EXPECT_EQ(allocator.bucket_count(), 4u);  // reused, not appended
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
    EXPECT_EQ(allocator.shelf_count(), 3u);
    auto tall = allocator.allocate(16, 30);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->rectangle, (AllocationRectangle{0, 0, 16, 32}));
    EXPECT_EQ(allocator.used_area(), 16 * 32 + 16 * 16);
}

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
    EXPECT_EQ(allocator.shelf_count(), 255u);
    EXPECT_EQ(allocator.bucket_count(), 4080u);
    EXPECT_FALSE(allocator.allocate(8, 8));
    EXPECT_EQ(allocator.bucket_count(), BucketedAtlasAllocator::MAX_BUCKETS);
    EXPECT_FALSE(allocator.allocate(128, 8));
}

using BucketedAtlasAllocatorDeathTest = ::testing::Test;

TEST_F(BucketedAtlasAllocatorDeathTest, ContractViolationsStop) {
    EXPECT_DEATH(BucketedAtlasAllocator(65535, 10), "assertion failed: size.width < u16::MAX as i32");
    EXPECT_DEATH(BucketedAtlasAllocator(10, 65535), "assertion failed: size.height < u16::MAX as i32");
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
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 rng(seed);
        const int side = seed % 2 ? 1024 : 512;
        BucketedAtlasAllocator allocator(side, side);
        std::vector<Allocation> live;
        // The used area counts a bucket's items until the bucket is emptied as a whole.
        std::map<std::uint32_t, std::pair<int, std::int32_t>> bucket_live_and_area;
        for (int step = 0; step < 3000; ++step) {
            const bool free_one = !live.empty() && (rng() % 100) < 45;
            if (free_one) {
                const std::size_t k = rng() % live.size();
                allocator.deallocate(live[k].id);
                auto& [count, consumed] = bucket_live_and_area[bucket_of(live[k].id)];
                if (--count == 0)
                    consumed = 0;
                live[k] = live.back();
                live.pop_back();
            } else {
                const int w = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 200 : 40));
                const int h = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 200 : 40));
                if (auto a = allocator.allocate(w, h)) {
                    const auto& r = a->rectangle;
                    ASSERT_EQ(r.max_x - r.min_x, w);
                    ASSERT_GE(r.max_y - r.min_y, h);
                    ASSERT_TRUE(r.min_x >= 0 && r.min_y >= 0 && r.max_x <= side && r.max_y <= side) << "seed " << seed;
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
            std::int32_t area = 0;
            for (const auto& [bucket, entry] : bucket_live_and_area)
                area += entry.second;
            ASSERT_EQ(allocator.used_area(), area) << "seed " << seed << " step " << step;
        }
        std::shuffle(live.begin(), live.end(), rng);
        for (const auto& a : live)
            allocator.deallocate(a.id);
        EXPECT_EQ(allocator.shelf_count(), 0u);
        EXPECT_EQ(allocator.used_area(), 0);
    }
}

}  // namespace
}  // namespace lumo_apple
