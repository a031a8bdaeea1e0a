// Foundation's numbers and collections: equality by value, references held by collections.
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>
#include "objc_test/messages.hpp"

namespace {

using objc_test::cls;
using objc_test::send;
using objc_test::str;

// Each test runs inside an autorelease pool made in SetUp and drained in TearDown, so the
// autoreleased objects that convenience constructors such as array and dictionary return are freed
// after the test and not before its checks.
class Collections : public ::testing::Test {
protected:
    void SetUp() override { pool = send<id>(cls("NSAutoreleasePool"), "new"); }
    void TearDown() override { send(pool, "drain"); }
    id pool = nil;
};

TEST_F(Collections, NumbersAndStringsCompareByValue) {
    id minus_two = send<id>(cls("NSNumber"), "numberWithInteger:", NSInteger{-2});
    EXPECT_EQ(send<NSInteger>(minus_two, "integerValue"), -2);
    EXPECT_TRUE(send<BOOL>(send<id>(cls("NSNumber"), "numberWithBool:", YES), "boolValue"));
    EXPECT_TRUE(send<BOOL>(minus_two, "isEqual:", send<id>(cls("NSNumber"), "numberWithInteger:", NSInteger{-2})));
    // Equality of numbers does not reach across types: a string spelling the same value is not
    // equal to the number.
    EXPECT_FALSE(send<BOOL>(minus_two, "isEqual:", str("-2")));
    EXPECT_TRUE(send<BOOL>(str("key"), "isEqual:", str("key")));
    // Equal strings must hash alike; dictionaries rely on that to find a key given as another
    // object with equal contents.
    EXPECT_EQ(send<NSUInteger>(str("key"), "hash"), send<NSUInteger>(str("key"), "hash"));
    EXPECT_FALSE(send<BOOL>(str("key"), "isEqual:", str("other")));
}

TEST_F(Collections, MutableCollectionsHoldOneReferenceOfEachValue) {
    id value = send<id>(cls("NSObject"), "new");
    id array = send<id>(cls("NSMutableArray"), "array");
    send(array, "addObject:", value);
    send(array, "addObject:", str("b"));
    EXPECT_EQ(send<NSUInteger>(array, "count"), 2u);
    EXPECT_EQ(send<id>(array, "objectAtIndex:", NSUInteger{0}), value);
    // The count is 1 from new plus 1 held by the array; removing the element gives that reference
    // back.
    EXPECT_EQ(send<unsigned long>(value, "retainCount"), 2u);
    send(array, "removeObjectAtIndex:", NSUInteger{0});
    EXPECT_EQ(send<unsigned long>(value, "retainCount"), 1u);

    id dictionary = send<id>(cls("NSMutableDictionary"), "dictionary");
    send(dictionary, "setObject:forKey:", value, str("k"));
    // An equal key replaces the entry rather than adding one, and the dictionary still holds a
    // single reference: 1 from new plus 1 makes the 2 checked below.
    send(dictionary, "setObject:forKey:", value, str("k"));  // the same value again
    EXPECT_EQ(send<NSUInteger>(dictionary, "count"), 1u);
    EXPECT_EQ(send<id>(dictionary, "objectForKey:", str("k")), value);
    EXPECT_EQ(send<unsigned long>(value, "retainCount"), 2u);
    send(dictionary, "removeObjectForKey:", str("k"));
    EXPECT_EQ(send<id>(dictionary, "objectForKey:", str("k")), nil);
    EXPECT_EQ(send<unsigned long>(value, "retainCount"), 1u);
    // Balances the new above; the pool does not own this object.
    send(value, "release");
}

// Outside the fixture: the block runs in a child process that is expected to die. The brackets are
// escaped because the message is matched as a regular expression, and an empty array reports its
// range as 0 .. -1.
TEST(CollectionsDeathTest, AnIndexBeyondTheEndIsFatal) {
    EXPECT_DEATH(
        {
            id array = send<id>(cls("NSMutableArray"), "new");
            send<id>(array, "objectAtIndex:", NSUInteger{0});
        },
        "index 0 beyond bounds \\[0 .. -1\\]");
}

}  // namespace
