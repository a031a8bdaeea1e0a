/*
 * Exercises the bump arena used for element allocation. Values go into fixed-size chunks. alloc
 * returns boxes that check a generation, so using one after a clear aborts. A clear runs
 * destructors in allocation order and then rewinds the chunks for reuse. While scopes opened with
 * begin_scope are active, clear is a logged no-op. ElementArenaScope makes a borrowed arena the
 * one with_element_arena hands out; otherwise that function falls back to a per-thread arena.
 * Growth is logged at TRACE under the ARENA target, and arena_lines collects those lines.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lumo/runtime/arena.hpp"
#include "lumo/support/log.hpp"
#include "lumo_test/log_capture.hpp"

namespace lumo {
namespace {

// The arena's log lines so far, each as "<LEVEL> <message>".
std::vector<std::string> arena_lines(const lumo_test::LogCapture& capture) {
    // Keeps only ARENA-target records and prefixes each with its level name, so tests compare
    // exact lines such as "TRACE increased element arena capacity to 2048kb".
    std::vector<std::string> lines;
    for (const auto& record : capture.records())
        if (record.target == log::ARENA)
            lines.push_back(std::string(log::level_name(record.level)) + " " + record.message);
    return lines;
}

// Appends its id to a shared list when destroyed.
struct Dropped {
    // Raw pointer to a vector owned by the test, so that vector must outlive every arena still
    // holding a Dropped.
    std::vector<int>* order;
    int id;
    ~Dropped() { order->push_back(id); }
};

// The string in the middle is not a Dropped, so only ids 1 and 3 are recorded. The int allocated
// after the clear belongs to a new generation, and the second force_clear finds nothing old to
// drop again.
TEST(Arena, ClearDropsEveryValueOnceInAllocationOrderAndEndsTheGeneration) {
    Arena arena(ARENA_CHUNK_SIZE);
    std::vector<int> order;
    auto first = arena.alloc([&] { return Dropped{&order, 1}; });
    auto second = arena.alloc([&] { return std::string("a string long enough to own heap memory"); });
    auto third = arena.alloc([&] { return Dropped{&order, 3}; });
    EXPECT_EQ(first->id, 1);
    EXPECT_EQ(arena.len(), 3u);
    arena.force_clear();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(arena.len(), 0u);
    auto after = arena.alloc([] { return 42; });
    EXPECT_EQ(*after, 42);
    arena.force_clear();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));  // nothing is dropped twice
}

TEST(ArenaDeathTest, ABoxOfAnEndedGenerationIsFatal) {
    // before belongs to the ended generation, while fresh belongs to the new one. Reading fresh
    // must work; reading before must abort with the generation message.
    auto stale = [] {
        Arena arena(ARENA_CHUNK_SIZE);
        auto before = arena.alloc([] { return 1; });
        arena.force_clear();
        auto fresh = arena.alloc([] { return 2; });
        if (*fresh == 2)
            (void)*before;
    };
    EXPECT_DEATH(stale(), "attempted to dereference an ArenaRef after its Arena was cleared");
}

// Three fatal cases: a zero chunk size, end_scope with no scope open, and one value larger than a
// whole chunk.
TEST(ArenaDeathTest, FatalSizesAndScopes) {
    EXPECT_DEATH(Arena(0), "Arena chunk size must be non-zero");
    EXPECT_DEATH(
        {
            Arena arena(ARENA_CHUNK_SIZE);
            arena.end_scope();
        },
        "Arena::end_scope called without a matching begin_scope");
    // Too large even for an empty arena; a second chunk is appended (and logged) first.
    auto too_large = [] {
        // The sink echoes each log message to stderr, so the death pattern can also match the
        // growth line that is logged before the abort.
        log::set_sink([](const log::Record& record) {
            std::fprintf(stderr, "%.*s\n", static_cast<int>(record.message.size()), record.message.data());
        });
        Arena arena(ARENA_CHUNK_SIZE);
        // 1048576 + 1 = 1048577 bytes, one byte more than any chunk holds, as the expected message
        // spells out.
        struct Big {
            std::array<char, ARENA_CHUNK_SIZE + 1> bytes;
        };
        (void)arena.alloc([] { return Big{}; });
    };
    EXPECT_DEATH(too_large(),
                 "increased element arena capacity to 2048kb.*Arena chunk_size of 1048576 is too small to "
                 "allocate 1048577 bytes");
}

// A value exactly one chunk in size fills the first chunk with nothing left, and no growth is
// logged. The next one-byte value needs a second chunk, and the capacity line reports 2 × 1024kb =
// 2048kb.
TEST(Arena, AValueOfAWholeChunkFillsItAndTheNextAppendsAChunk) {
    lumo_test::LogCapture capture;
    Arena arena(ARENA_CHUNK_SIZE);
    struct Whole {
        std::array<char, ARENA_CHUNK_SIZE> bytes;
    };
    auto whole = arena.alloc([] { return Whole{}; });
    EXPECT_EQ(arena.chunk_count(), 1u);
    EXPECT_TRUE(arena_lines(capture).empty());
    auto next = arena.alloc([] { return 'x'; });
    EXPECT_EQ(arena.chunk_count(), 2u);
    EXPECT_EQ(arena_lines(capture), (std::vector<std::string>{"TRACE increased element arena capacity to 2048kb"}));
}

// clear inside an open scope logs the deferral with the scope count and drops nothing. end_scope
// does not replay the skipped clear, so the value survives until the next clear made outside every
// scope.
TEST(Arena, AClearInsideAnOpenScopeIsSkippedAndNotRemembered) {
    lumo_test::LogCapture capture;
    Arena arena(ARENA_CHUNK_SIZE);
    std::vector<int> order;
    auto value = arena.alloc([&] { return Dropped{&order, 7}; });
    arena.begin_scope();
    arena.clear();
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(value->id, 7);
    EXPECT_EQ(arena_lines(capture),
              (std::vector<std::string>{"DEBUG deferring arena clear; 1 enclosing scope(s) still active"}));
    arena.end_scope();
    EXPECT_TRUE(order.empty());
    arena.clear();
    EXPECT_EQ(order, (std::vector<int>{7}));
}

// Five 1000-byte blocks would need 5000 bytes, more than 4096. Ten blocks therefore take three
// chunks and two growth lines. After each clear, the same ten allocations land at exactly the same
// addresses, and neither the chunk count nor the log grows.
TEST(Arena, ChunksAreRewoundAndReusedWithoutGrowing) {
    lumo_test::LogCapture capture;
    Arena arena(4096);
    struct Block {
        std::array<char, 1000> bytes;
    };
    std::vector<ArenaBox<Block>> frame;
    std::vector<const void*> first_addresses;
    for (int i = 0; i < 10; ++i) {  // 4 blocks fit a chunk: three chunks
        frame.push_back(arena.alloc([] { return Block{}; }));
        first_addresses.push_back(&frame.back().get());
    }
    EXPECT_EQ(arena.chunk_count(), 3u);
    EXPECT_EQ(arena_lines(capture).size(), 2u);
    frame.clear();
    arena.clear();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) {
            frame.push_back(arena.alloc([] { return Block{}; }));
            EXPECT_EQ(&frame.back().get(), first_addresses[i]);
        }
        frame.clear();
        arena.clear();
    }
    EXPECT_EQ(arena.chunk_count(), 3u);
    EXPECT_EQ(arena_lines(capture).size(), 2u);
}

// Worked layout: if the char sits at offset 0, Sixteen is padded to offset 16 and ends at 32.
// ThirtyTwo would then need 32..80 in a 64-byte chunk, so it moves to a new chunk and the tail is
// left unused.
TEST(Arena, AlignmentPaddingIsSkippedAndATailThatDoesNotFitIsLeft) {
    Arena arena(64);
    struct alignas(16) Sixteen {
        std::array<char, 16> bytes;
    };
    struct alignas(32) ThirtyTwo {
        std::array<char, 48> bytes;
    };
    auto byte = arena.alloc([] { return 'a'; });
    auto aligned = arena.alloc([] { return Sixteen{}; });
    auto base = reinterpret_cast<std::uintptr_t>(&byte.get());
    auto at = reinterpret_cast<std::uintptr_t>(&aligned.get());
    EXPECT_EQ(at % 16, 0u);
    EXPECT_GT(at, base);
    EXPECT_LT(at - base, 32u);
    EXPECT_EQ(arena.chunk_count(), 1u);
    // 48 bytes at a 32-byte boundary no longer fit behind the first values.
    auto big = arena.alloc([] { return ThirtyTwo{}; });
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&big.get()) % 32, 0u);
    EXPECT_EQ(arena.chunk_count(), 2u);
}

TEST(Arena, BoxesMapToAPartInTheSameGeneration) {
    Arena arena(ARENA_CHUNK_SIZE);
    struct Pair {
        int first;
        int second;
    };
    auto pair = arena.alloc([] { return Pair{1, 2}; });
    // map consumes the box and narrows it to a reference inside the value, so the write reaches
    // the Pair's second field through the same allocation.
    ArenaBox<int> second = std::move(pair).map([](Pair& p) -> int& { return p.second; });
    *second = 5;
    EXPECT_EQ(*second, 5);
}

// With no scope, with_element_arena yields a per-thread fallback. Entering a scope makes the
// borrowed cell's arena current, a nested scope overrides it until exit, and exiting restores the
// outer one.
TEST(Arena, TheCurrentElementArenaIsTheScopedOneElseThePerThreadFallback) {
    BorrowCell<Arena> app_arena(std::in_place, ARENA_CHUNK_SIZE);
    Arena* fallback = with_element_arena([](Arena& arena) { return &arena; });
    std::vector<int> order;
    {
        ElementArenaScope scope(app_arena);
        Arena* used = with_element_arena([](Arena& arena) { return &arena; });
        // The mutable borrow guard is a temporary that ends with this statement; it only fetches
        // the address for the comparison.
        Arena* app = &*app_arena.borrow_mut();
        EXPECT_EQ(used, app);
        // Allocated through the current arena, so the value lives in app_arena and only that
        // arena's clear drops it.
        auto value = with_element_arena([&](Arena& arena) { return arena.alloc([&] { return Dropped{&order, 1}; }); });
        {
            BorrowCell<Arena> other(std::in_place, ARENA_CHUNK_SIZE);
            Arena* other_arena = &*other.borrow_mut();
            ElementArenaScope inner(other);
            EXPECT_EQ(with_element_arena([](Arena& arena) { return &arena; }), other_arena);
            inner.exit();
        }
        EXPECT_EQ(with_element_arena([](Arena& arena) { return &arena; }), used);
        // The draw's clear while its scope is open does nothing.
        app_arena.borrow_mut()->clear();
        EXPECT_TRUE(order.empty());
        scope.exit();
    }
    EXPECT_EQ(with_element_arena([](Arena& arena) { return &arena; }), fallback);
    // With the scope exited, the same clear now runs the destructor.
    app_arena.borrow_mut()->clear();
    EXPECT_EQ(order, (std::vector<int>{1}));

    Arena* other_thread = nullptr;
    // A new thread gets its own fallback, so its pointer differs from this thread's.
    std::thread([&] { other_thread = with_element_arena([](Arena& arena) { return &arena; }); }).join();
    EXPECT_NE(other_thread, fallback);
}

// A draw asks for the clear when it exits its scope; a scope that goes without exit() says the
// clear was never asked for.
TEST(Arena, AnElementArenaScopeDroppedWithoutExitLogsAnError) {
    // The same arena serves both runs. In either case the scope's destructor closes its arena
    // scope, so open_scopes returns to 0, and only the run without exit() logs under the WINDOW
    // target.
    BorrowCell<Arena> arena(std::in_place, ARENA_CHUNK_SIZE);
    for (bool exits : {true, false}) {
        lumo_test::LogCapture capture;
        {
            ElementArenaScope scope(arena);
            if (exits)
                scope.exit();
        }
        EXPECT_EQ(arena.borrow()->open_scopes(), 0u);
        std::vector<std::string> expected;
        if (!exits)
            expected.emplace_back(
                "ElementArenaScope dropped without calling exit(); the arena clear for this draw was never requested");
        EXPECT_EQ(capture.messages(log::WINDOW), expected) << (exits ? "exits" : "does not exit");
    }
}

// inner_scope is current when outer_scope exits, so the exit sees a different arena than it
// entered and aborts; scopes must exit innermost first.
TEST(ArenaDeathTest, ExitingAScopeWhileAnotherArenaIsCurrentIsFatal) {
    EXPECT_DEATH(
        {
            BorrowCell<Arena> outer(std::in_place, ARENA_CHUNK_SIZE);
            BorrowCell<Arena> inner(std::in_place, ARENA_CHUNK_SIZE);
            ElementArenaScope outer_scope(outer);
            ElementArenaScope inner_scope(inner);
            outer_scope.exit();
        },
        "ElementArenaScope::exit called with a different arena than was entered");
}

}  // namespace
}  // namespace lumo
