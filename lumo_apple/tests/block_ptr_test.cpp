// BlockPtr: a callable as a heap block, its captures freed with the last reference.
#include "lumo_apple/block_ptr.hpp"

#include <gtest/gtest.h>
#include <macos_services/block_layout.hpp>

#include <memory>
#include <string>

namespace {

using lumo_apple::BlockPtr;

TEST(BlockPtr, CalledThroughTheBlockLayoutAndFreedWithTheLastReference) {
    auto captured = std::make_shared<int>(40);
    {
        auto block = BlockPtr<int(int)>::make([captured](int add) { return *captured + add; });
        EXPECT_EQ(captured.use_count(), 2);
        // What a system call does with a completion handler: copy to keep, call, release. The
        // call goes through the block ABI's invoke type, which clang's function sanitizer holds
        // the block's function to (scripts/check-objcxx).
        void* kept = _Block_copy(block.get());
        EXPECT_EQ(kept, block.get());
        auto* layout = static_cast<Block_layout*>(kept);
        auto* invoke = reinterpret_cast<int (*)(void*, int)>(reinterpret_cast<void (*)()>(layout->invoke));
        EXPECT_EQ(invoke(kept, 2), 42);
        EXPECT_EQ(block(1), 41);
        _Block_release(kept);
        EXPECT_EQ(captured.use_count(), 2);  // the BlockPtr still holds it
    }
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(BlockPtr, AHandlerNeverCalledStillFreesItsCaptures) {
    auto captured = std::make_shared<std::string>("never called");
    void* kept;
    {
        auto block = BlockPtr<void()>::make([captured] {});
        kept = _Block_copy(block.get());  // a callee keeps it past the caller
    }
    EXPECT_EQ(captured.use_count(), 2);
    _Block_release(kept);  // and drops it unused
    EXPECT_EQ(captured.use_count(), 1);
}

TEST(BlockPtr, UniqueOnceEveryCalleeLetItGo) {
    auto block = BlockPtr<void()>::make([] {});
    EXPECT_TRUE(block.unique());
    void* kept = _Block_copy(block.get());
    EXPECT_FALSE(block.unique());
    BlockPtr<void()> copy = block;
    _Block_release(kept);
    EXPECT_FALSE(block.unique());
    copy = BlockPtr<void()>::make([] {});
    EXPECT_TRUE(block.unique());
}

TEST(BlockPtr, CopiesShareOneBlock) {
    auto captured = std::make_shared<int>(0);
    auto first = BlockPtr<void()>::make([captured] { ++*captured; });
    BlockPtr<void()> second = first;
    EXPECT_EQ(second.get(), first.get());
    second();
    first();
    EXPECT_EQ(*captured, 2);
    EXPECT_EQ(captured.use_count(), 2);
}

}  // namespace
