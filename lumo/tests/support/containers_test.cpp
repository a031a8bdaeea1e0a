// SeaHash against its published values, the slot map's versions and the borrow cell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo/support/cell.hpp"
#include "lumo/support/seahash.hpp"
#include "lumo/support/slot_map.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {
namespace {

// The one-shot hash of this input must equal the fixed value.
TEST(SeaHash, MatchesThePublishedTestValue) { EXPECT_EQ(seahash::hash("to be or not to be"), 1988685042348123509ull); }

TEST(SeaHash, StreamingEqualsOneShotForEverySplit) {
    std::string text = "The quick brown fox jumps over the lazy dog, twice over: 0123456789abcdef";
    std::uint64_t whole = seahash::hash(text);
    // a steps by 3 and b by 5, so the text is cut into three pieces at many pairs of points,
    // including empty first, middle and last pieces.
    for (std::size_t a = 0; a <= text.size(); a += 3) {
        for (std::size_t b = a; b <= text.size(); b += 5) {
            seahash::Hasher hasher;
            hasher.write(std::string_view(text).substr(0, a));
            hasher.write(std::string_view(text).substr(a, b - a));
            hasher.write(std::string_view(text).substr(b));
            ASSERT_EQ(hasher.finish(), whole) << a << "," << b;
        }
    }
    // Lengths around the word and lane boundaries differ from each other.
    std::vector<std::uint64_t> seen;
    // Compares each hash of 0 to 40 'a's with every earlier one.
    for (std::size_t n = 0; n <= 40; ++n) {
        auto h = seahash::hash(std::string(n, 'a'));
        for (auto s : seen)
            ASSERT_NE(s, h) << n;
        seen.push_back(h);
    }
}

TEST(SlotMap, StaleKeysFindNothingAndFreedSlotsAreReusedMostRecentFirst) {
    SlotMap<std::string> map;
    SlotKey a = map.insert("a");
    SlotKey b = map.insert("b");
    SlotKey c = map.insert("c");
    // Keys are {index, version}; each new slot starts at version 1.
    EXPECT_EQ(a, (SlotKey{0, 1}));
    EXPECT_EQ(c, (SlotKey{2, 1}));
    EXPECT_EQ(*map.get(b), "b");
    EXPECT_EQ(map.remove(a), "a");
    EXPECT_EQ(map.remove(c), "c");
    EXPECT_EQ(map.remove(c), std::nullopt);
    EXPECT_EQ(map.get(a), nullptr);
    EXPECT_EQ(map.size(), 1u);

    SlotKey d = map.insert("d");  // the slot freed last
    // c's slot 2 is reused with version 3, so the stale key {2, 1} no longer finds anything there.
    EXPECT_EQ(d, (SlotKey{2, 3}));
    EXPECT_EQ(map.get(c), nullptr);
    // The key exists before the value, so the factory can store it; slot 0, freed by a, is next.
    SlotKey e = map.insert_with_key([](SlotKey key) { return std::to_string(key.index); });
    EXPECT_EQ(*map.get(e), "0");
    // No freed slot is left, so "f" takes a new slot at index 3.
    EXPECT_EQ(map.insert("f").index, 3u);
    EXPECT_EQ(SlotKey::from_u64(d.as_u64()), d);
    // The version fills the high 32 bits and the index the low ones: d {2, 3} gives (3 << 32) | 2.
    EXPECT_EQ(d.as_u64(), (3ull << 32) | 2);

    std::vector<std::string> order;
    map.for_each([&](SlotKey, std::string& value) { order.push_back(value); });
    // for_each visits slots by index: 0 "0", 1 "b", 2 "d", 3 "f".
    EXPECT_EQ(order, (std::vector<std::string>{"0", "b", "d", "f"}));
    map.clear();
    EXPECT_TRUE(map.empty());
    // After clear, every earlier key misses.
    EXPECT_EQ(map.get(b), nullptr);
}

TEST(BorrowCell, ReadersShareWritersExclude) {
    BorrowCell<int> cell(1);
    {
        auto first = cell.borrow();
        auto second = cell.borrow();
        EXPECT_EQ(*first + *second, 2);
        // Two shared borrows coexist, but a mutable borrow fails while they live.
        auto failed = cell.try_borrow_mut();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().is(BORROW_MUT_ERROR));
        EXPECT_EQ(failed.error().message(), "already borrowed");
    }
    {
        auto writer = cell.borrow_mut();
        *writer = 5;
        // A live mutable borrow refuses even a shared borrow.
        auto failed = cell.try_borrow();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().is(BORROW_ERROR));
        EXPECT_EQ(failed.error().message(), "already mutably borrowed");
    }
    // Both scopes ended, so every guard was released and the write of 5 stays.
    EXPECT_FALSE(cell.is_borrowed());
    EXPECT_EQ(*cell.try_borrow_mut().value(), 5);
}

TEST(BorrowCellDeathTest, AConflictingBorrowIsFatal) {
    BorrowCell<int> cell(1);
    // The panicking forms die with the message followed by the kind's name.
    EXPECT_DEATH(
        {
            auto writer = cell.borrow_mut();
            auto second = cell.borrow_mut();
        },
        "already borrowed: BorrowMutError");
    EXPECT_DEATH(
        {
            auto writer = cell.borrow_mut();
            auto reader = cell.borrow();
        },
        "already mutably borrowed: BorrowError");
}

TEST(SmallVec, KeepsTheFirstElementsInline) {
    SmallVec<int, 2> values{1, 2};
    const int* inline_data = values.data();
    EXPECT_EQ(values.capacity(), 2u);
    values.push_back(3);
    // A third element exceeds the inline capacity of 2, so the elements move out of the inline
    // buffer.
    EXPECT_NE(values.data(), inline_data);
    EXPECT_EQ(values.size(), 3u);
}

}  // namespace
}  // namespace lumo
