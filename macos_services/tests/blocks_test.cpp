// The blocks runtime: a stack literal copied to the heap runs its copy helper once, counts its
// references, and runs its dispose helper with the last release; global blocks stay put.
#include <Block.h>
#include <gtest/gtest.h>
#include <macos_services/block_layout.hpp>

namespace {

int copies = 0;
int disposals = 0;

struct Literal {
    void* isa;
    int32_t flags;
    int32_t reserved;
    void (*invoke)(void*, ...);
    const void* descriptor;
    int captured;
};

struct Descriptor {
    Block_descriptor_1 sizes;
    Block_descriptor_2 helpers;
};

const Descriptor DESCRIPTOR{{0, sizeof(Literal)},
                            {[](void*, const void*) { ++copies; }, [](const void*) { ++disposals; }}};

TEST(Blocks, AStackLiteralIsCopiedOnceThenCounted) {
    copies = disposals = 0;
    Literal stack{_NSConcreteStackBlock, BLOCK_HAS_COPY_DISPOSE, 0, nullptr, &DESCRIPTOR, 7};
    auto* heap = static_cast<Literal*>(_Block_copy(&stack));
    ASSERT_NE(static_cast<void*>(heap), static_cast<void*>(&stack));
    EXPECT_EQ(heap->isa, static_cast<void*>(_NSConcreteMallocBlock));
    EXPECT_EQ(heap->captured, 7);
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(_Block_copy(heap), heap);  // a heap block gains a reference
    EXPECT_EQ(copies, 1);
    _Block_release(heap);
    EXPECT_EQ(disposals, 0);
    _Block_release(heap);
    EXPECT_EQ(disposals, 1);
}

TEST(Blocks, GlobalBlocksAreNeitherCopiedNorFreed) {
    static Literal global{_NSConcreteGlobalBlock, BLOCK_IS_GLOBAL, 0, nullptr, &DESCRIPTOR, 1};
    copies = disposals = 0;
    EXPECT_EQ(_Block_copy(&global), &global);
    _Block_release(&global);
    EXPECT_EQ(copies + disposals, 0);
}

}  // namespace
