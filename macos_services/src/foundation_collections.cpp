// Foundation's values and collections as far as they are used: NSNumber (an unsigned integer),
// NSArray and NSDictionary (immutable, made by the stand-in itself; keys compared by isEqual:).
#include <Foundation/Foundation.h>

#include <utility>
#include <vector>

#include "class_building.hpp"

namespace macos_services {

namespace {

using Items = std::vector<id>;
using Entries = std::vector<std::pair<id, id>>;

// --- NSNumber ("_value").

unsigned long long number_value(id self, SEL) noexcept { return pointer_ivar<std::uintptr_t>(self, "_value"); }
unsigned int number_uint_value(id self, SEL) noexcept {
    return static_cast<unsigned int>(pointer_ivar<std::uintptr_t>(self, "_value"));
}

id number_with_unsigned(id self, SEL, NSUInteger value) noexcept {
    id n = send<id>(self, sel_named("new"));
    set_pointer_ivar(n, "_value", reinterpret_cast<void*>(value));
    return autorelease(n);
}

BOOL number_is_equal(id self, SEL, id other) noexcept {
    if (!other || object_getClass(other) != object_getClass(self))
        return NO;
    return pointer_ivar<std::uintptr_t>(self, "_value") == pointer_ivar<std::uintptr_t>(other, "_value");
}

NSUInteger number_hash(id self, SEL) noexcept { return pointer_ivar<std::uintptr_t>(self, "_value"); }

// --- NSArray ("_items": a vector holding one reference of each item).

NSUInteger array_count(id self, SEL) noexcept {
    auto* items = pointer_ivar<Items*>(self, "_items");
    return items ? items->size() : 0;
}

id array_object_at(id self, SEL, NSUInteger index) noexcept {
    auto* items = pointer_ivar<Items*>(self, "_items");
    std::size_t count = items ? items->size() : 0;
    if (index >= count)
        fatal("*** -[NSArray objectAtIndex:]: index " + std::to_string(index) + " beyond bounds [0 .. " +
              (count == 0 ? std::string("-1") : std::to_string(count - 1)) + "]");
    return (*items)[index];
}

void array_dealloc(id self, SEL) noexcept {
    if (auto* items = pointer_ivar<Items*>(self, "_items")) {
        for (id item : *items)
            send(item, sel_named("release"));
        delete items;
    }
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSDictionary ("_entries").

id dictionary_object_for_key(id self, SEL, id key) noexcept {
    auto* entries = pointer_ivar<Entries*>(self, "_entries");
    if (!entries || !key)
        return nil;
    for (auto& [k, v] : *entries)
        if (send<BOOL>(k, sel_named("isEqual:"), key))
            return v;
    return nil;
}

NSUInteger dictionary_count(id self, SEL) noexcept {
    auto* entries = pointer_ivar<Entries*>(self, "_entries");
    return entries ? entries->size() : 0;
}

void dictionary_dealloc(id self, SEL) noexcept {
    if (auto* entries = pointer_ivar<Entries*>(self, "_entries")) {
        for (auto& [k, v] : *entries) {
            send(k, sel_named("release"));
            send(v, sel_named("release"));
        }
        delete entries;
    }
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

void register_classes() {
    Class number = declare_class("NSNumber");
    add_pointer_ivar(number, "_value", "Q");
    add_class_method(number, "numberWithUnsignedInteger:", number_with_unsigned, "@@:Q");
    add_method(number, "unsignedIntegerValue", number_value, "Q@:");
    add_method(number, "unsignedLongLongValue", number_value, "Q@:");
    add_method(number, "unsignedIntValue", number_uint_value, "I@:");
    add_method(number, "isEqual:", number_is_equal, "c@:@");
    add_method(number, "hash", number_hash, "Q@:");
    objc_registerClassPair(number);

    Class array = declare_class("NSArray");
    add_pointer_ivar(array, "_items", "^v");
    add_method(array, "count", array_count, "Q@:");
    add_method(array, "objectAtIndex:", array_object_at, "@@:Q");
    add_method(array, "dealloc", array_dealloc, "v@:");
    objc_registerClassPair(array);

    Class dictionary = declare_class("NSDictionary");
    add_pointer_ivar(dictionary, "_entries", "^v");
    add_method(dictionary, "objectForKey:", dictionary_object_for_key, "@@:@");
    add_method(dictionary, "count", dictionary_count, "Q@:");
    add_method(dictionary, "dealloc", dictionary_dealloc, "v@:");
    objc_registerClassPair(dictionary);
}

[[maybe_unused]] const bool registered = (register_classes(), true);

}  // namespace

id make_string(const char* utf8) {
    id s = send<id>(reinterpret_cast<id>(objc_getClass("NSString")), sel_named("alloc"));
    return send<id>(s, sel_named("initWithUTF8String:"), utf8);
}

id make_number(unsigned long long value) {
    id n = new_object("NSNumber");
    set_pointer_ivar(n, "_value", reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
    return n;
}

id make_array(const std::vector<id>& items) {
    id array = new_object("NSArray");
    auto* held = new Items(items);
    for (id item : *held)
        send(item, sel_named("retain"));
    set_pointer_ivar(array, "_items", held);
    return array;
}

id make_dictionary(const std::vector<std::pair<id, id>>& entries) {
    id dictionary = new_object("NSDictionary");
    auto* held = new Entries(entries);
    for (auto& [k, v] : *held) {
        send(k, sel_named("retain"));
        send(v, sel_named("retain"));
    }
    set_pointer_ivar(dictionary, "_entries", held);
    return dictionary;
}

}  // namespace macos_services
