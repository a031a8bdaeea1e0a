// NSData: an immutable byte buffer ("_bytes", a vector owned by the object).
#include <Foundation/Foundation.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "class_building.hpp"

namespace macos_services {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns null for an instance whose _bytes was never set.
Bytes* bytes_of(id self) { return pointer_ivar<Bytes*>(self, "_bytes"); }

// The bytes are copied through make_data, and the result is autoreleased.
id data_with_bytes(id, SEL, const void* bytes, NSUInteger length) noexcept {
    return autorelease(make_data(bytes, length));
}

const void* data_bytes(id self, SEL) noexcept {
    Bytes* bytes = bytes_of(self);
    // Empty data answers nullptr rather than whatever an empty vector's data() gives.
    return bytes && !bytes->empty() ? bytes->data() : nullptr;
}

NSUInteger data_length(id self, SEL) noexcept {
    Bytes* bytes = bytes_of(self);
    return bytes ? bytes->size() : 0;
}

// Needs the exact same class and byte-for-byte equal contents. A missing buffer and an empty one
// compare equal.
BOOL data_is_equal(id self, SEL, id other) noexcept {
    if (!other || object_getClass(other) != object_getClass(self))
        return NO;
    Bytes* a = bytes_of(self);
    Bytes* b = bytes_of(other);
    return (a ? *a : Bytes{}) == (b ? *b : Bytes{});
}

// The hash is the length: equal data always has equal length, and different contents of the same
// length collide.
NSUInteger data_hash(id self, SEL) noexcept { return data_length(self, nullptr); }

void data_dealloc(id self, SEL) noexcept {
    delete bytes_of(self);
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

Class data_class() {
    // A function-local static registers NSData exactly once. make_data goes through here, so the
    // class exists even when it is called before this file's static initializer has run.
    static Class cls = [] {
        Class c = declare_class("NSData");
        add_pointer_ivar(c, "_bytes", "^v");
        add_class_method(c, "dataWithBytes:length:", data_with_bytes, "@@:r^vQ");
        add_method(c, "bytes", data_bytes, "r^v@:");
        add_method(c, "length", data_length, "Q@:");
        add_method(c, "isEqual:", data_is_equal, "B@:@");
        add_method(c, "hash", data_hash, "Q@:");
        add_method(c, "dealloc", data_dealloc, "v@:");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

[[maybe_unused]] const bool foundation_data_registered = (data_class(), true);

}  // namespace

id make_data(const void* bytes, std::size_t length) {
    id data = send<id>(reinterpret_cast<id>(data_class()), sel_named("new"));
    auto* held = new Bytes(length);
    // When the length is zero, bytes is never read, so it may be null.
    if (length)
        std::memcpy(held->data(), bytes, length);
    set_pointer_ivar(data, "_bytes", held);
    return data;
}

}  // namespace macos_services
