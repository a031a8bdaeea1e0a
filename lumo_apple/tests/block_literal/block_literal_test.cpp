// BlockPtr in the compiler's block form (as on a Mac), over the stand-in's blocks runtime: built
// by scripts/check-objcxx with clang's -fblocks, since the test tree's compiler has no blocks.
#include "lumo_apple/block_ptr.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#if !defined(__BLOCKS__)
#error "the block form needs the compiler's blocks (-fblocks)"
#endif

namespace {

using lumo_apple::BlockPtr;

// What a system call does with a completion handler: copy to keep, later call and release.
struct Callee {
    void* kept;
    explicit Callee(void* block) : kept(_Block_copy(block)) {}
    int call(int argument) const { return reinterpret_cast<int (^)(int)>(kept)(argument); }
    void release() const { _Block_release(kept); }
};

TEST(BlockLiteral, CalledByTheSystemAndFreedWithTheLastReference) {
    auto captured = std::make_shared<int>(40);
    {
        auto block = BlockPtr<int(int)>::make([captured](int add) { return *captured + add; });
        EXPECT_EQ(captured.use_count(), 2);
        Callee callee(block.get());
        EXPECT_EQ(callee.call(2), 42);
        EXPECT_EQ(block(1), 41);
        callee.release();
        EXPECT_EQ(captured.use_count(), 2);  // the BlockPtr still holds it
    }
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(BlockLiteral, AHandlerNeverCalledStillFreesItsCaptures) {
    auto captured = std::make_shared<std::string>("never called");
    void* kept;
    {
        auto block = BlockPtr<void()>::make([captured] {});
        kept = _Block_copy(block.get());  // a callee keeps it past the caller
    }
    EXPECT_EQ(captured.use_count(), 2);
    _Block_release(kept);
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(BlockLiteral, UniqueOnceEveryHandOffWasCalledAndNoOtherPointerShares) {
    auto block = BlockPtr<int(int)>::make([](int value) { return value; });
    EXPECT_TRUE(block.unique());
    Callee first(block.get());
    Callee second(block.get());
    EXPECT_FALSE(block.unique());
    EXPECT_EQ(first.call(1), 1);
    EXPECT_FALSE(block.unique());  // the second hand-off is not called yet
    EXPECT_EQ(block(3), 3);        // nor is calling it ourselves one of them
    EXPECT_FALSE(block.unique());
    EXPECT_EQ(second.call(2), 2);
    EXPECT_TRUE(block.unique());
    BlockPtr<int(int)> copy = block;
    EXPECT_FALSE(block.unique());
    copy = BlockPtr<int(int)>::make([](int value) { return value; });
    EXPECT_TRUE(block.unique());
    first.release();
    second.release();
}

TEST(BlockLiteral, CopiesShareOneBlockAndAMoveOnlyCallable) {
    auto owned = std::make_unique<int>(0);
    int* count = owned.get();
    auto first = BlockPtr<void()>::make([owned = std::move(owned)]() mutable { ++*owned; });
    BlockPtr<void()> second = first;
    EXPECT_EQ(second.get(), first.get());
    second();
    first();
    EXPECT_EQ(*count, 2);
}

}  // namespace
