// Foundation's values and collections as far as they are used: NSNumber (an integer or a
// boolean, kept as 64 bits), NSArray and NSDictionary and their mutable forms (keys compared by
// isEqual:, in insertion order; each holds one reference of what it holds).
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
// unsignedIntValue keeps only the low 32 bits of the stored 64, so a stored 4294967301 reads back
// as 5.
unsigned int number_uint_value(id self, SEL) noexcept {
    return static_cast<unsigned int>(pointer_ivar<std::uintptr_t>(self, "_value"));
}

// As a class method, self is the class, and new makes the instance. The value goes into the
// pointer-sized ivar as raw bits, and the result is autoreleased, whereas make_number returns an
// owned reference.
id number_with_unsigned(id self, SEL, NSUInteger value) noexcept {
    id n = send<id>(self, sel_named("new"));
    set_pointer_ivar(n, "_value", reinterpret_cast<void*>(value));
    return autorelease(n);
}

// Equality needs exactly the same class, not a subclass, and identical stored bits. So
// numberWithBool:YES equals numberWithInteger:1, because both store 1.
BOOL number_is_equal(id self, SEL, id other) noexcept {
    if (!other || object_getClass(other) != object_getClass(self))
        return NO;
    return pointer_ivar<std::uintptr_t>(self, "_value") == pointer_ivar<std::uintptr_t>(other, "_value");
}

// The hash is the stored value itself, so numbers that isEqual: calls equal always hash alike.
NSUInteger number_hash(id self, SEL) noexcept { return pointer_ivar<std::uintptr_t>(self, "_value"); }

id number_with_bool(id self, SEL, BOOL value) noexcept { return number_with_unsigned(self, nullptr, value ? 1 : 0); }

// A negative integer is stored as its two's-complement bits: -1 becomes 18446744073709551615.
// integerValue casts it back to -1, while unsignedIntegerValue returns the large value.
id number_with_integer(id self, SEL, NSInteger value) noexcept {
    return number_with_unsigned(self, nullptr, static_cast<NSUInteger>(value));
}

NSInteger number_integer_value(id self, SEL) noexcept {
    return static_cast<NSInteger>(pointer_ivar<std::uintptr_t>(self, "_value"));
}

// Any nonzero stored value reads as YES, e.g. numberWithInteger:2.
BOOL number_bool_value(id self, SEL) noexcept { return pointer_ivar<std::uintptr_t>(self, "_value") != 0; }

// --- NSArray ("_items": a vector holding one reference of each item).

NSUInteger array_count(id self, SEL) noexcept {
    // An NSArray that was never given items has a null _items and counts as empty.
    auto* items = pointer_ivar<Items*>(self, "_items");
    return items ? items->size() : 0;
}

id array_object_at(id self, SEL, NSUInteger index) noexcept {
    auto* items = pointer_ivar<Items*>(self, "_items");
    std::size_t count = items ? items->size() : 0;
    // An index at or past the end is reported through fatal with a Foundation-style message. On an
    // empty array the bounds read "[0 .. -1]".
    if (index >= count)
        fatal("*** -[NSArray objectAtIndex:]: index " + std::to_string(index) + " beyond bounds [0 .. " +
              (count == 0 ? std::string("-1") : std::to_string(count - 1)) + "]");
    return (*items)[index];
}

// The caller's count pointers are copied and each one is retained, so the array holds its own
// references. The new vector replaces any vector already attached.
id array_init_with_objects(id self, SEL, const id* objects, NSUInteger count) noexcept {
    auto* items = new Items(objects, objects + count);
    for (id item : *items)
        send(item, sel_named("retain"));
    delete pointer_ivar<Items*>(self, "_items");
    set_pointer_ivar(self, "_items", items);
    return self;
}

// A nil object answers NO without any isEqual: call. Otherwise each stored item is asked isEqual:
// with the probe, in order, and the first YES ends the scan.
BOOL array_contains(id self, SEL, id object) noexcept {
    auto* items = pointer_ivar<Items*>(self, "_items");
    if (!items || !object)
        return NO;
    for (id item : *items)
        if (send<BOOL>(item, sel_named("isEqual:"), object))
            return YES;
    return NO;
}

// Each item is released once, which balances the retain taken in initWithObjects:count:,
// make_array or addObject:. The vector is freed, and only then does dealloc chain to NSObject's.
void array_dealloc(id self, SEL) noexcept {
    if (auto* items = pointer_ivar<Items*>(self, "_items")) {
        for (id item : *items)
            send(item, sel_named("release"));
        delete items;
    }
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- NSMutableArray: the same storage, grown and shrunk in place.

Items& items_of(id self) {
    // The storage is created on first use, so the mutable methods work on an instance fresh from
    // new that has no vector yet.
    auto* items = pointer_ivar<Items*>(self, "_items");
    if (!items) {
        items = new Items;
        set_pointer_ivar(self, "_items", items);
    }
    return *items;
}

// Returns an autoreleased empty instance; its storage appears on the first addObject:.
id mutable_array(id self, SEL) noexcept { return autorelease(send<id>(self, sel_named("new"))); }

// nil is refused through fatal. The array keeps the reference that retain returns.
void array_add(id self, SEL, id item) noexcept {
    if (!item)
        fatal("*** -[NSMutableArray addObject:]: object cannot be nil");
    items_of(self).push_back(send<id>(item, sel_named("retain")));
}

// The item is read before the erase and released only after it has left the vector, so the vector
// never holds a pointer to an object its release may have freed.
void array_remove_at(id self, SEL, NSUInteger index) noexcept {
    Items& items = items_of(self);
    if (index >= items.size())
        fatal("*** -[NSMutableArray removeObjectAtIndex:]: index " + std::to_string(index) + " beyond bounds");
    id item = items[index];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    send(item, sel_named("release"));
}

// --- NSDictionary ("_entries").

id dictionary_object_for_key(id self, SEL, id key) noexcept {
    // Lookup is a linear scan in insertion order and returns the first key whose isEqual: answers
    // YES. A nil key or an empty dictionary gives nil. The value is returned without a retain.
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

// Keys come out in insertion order. make_array retains each key, and autorelease leaves the caller
// with an array it does not own.
id dictionary_all_keys(id self, SEL) noexcept {
    std::vector<id> keys;
    if (auto* entries = pointer_ivar<Entries*>(self, "_entries"))
        for (auto& [k, v] : *entries)
            keys.push_back(k);
    return autorelease(make_array(keys));
}

// The arguments arrive as value then key, matching dictionaryWithObject:forKey:, and are swapped
// into a key–value pair here.
id dictionary_with_object(id, SEL, id value, id key) noexcept { return autorelease(make_dictionary({{key, value}})); }

// Each entry's key and value are released once, which balances the retains from make_dictionary or
// setObject:forKey:, before the vector is freed.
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

// --- NSMutableDictionary: a key set again replaces its value.

Entries& entries_of(id self) {
    // Storage is created lazily, as for arrays, so a dictionary from new can take its first
    // setObject:forKey:.
    auto* entries = pointer_ivar<Entries*>(self, "_entries");
    if (!entries) {
        entries = new Entries;
        set_pointer_ivar(self, "_entries", entries);
    }
    return *entries;
}

id mutable_dictionary(id self, SEL) noexcept { return autorelease(send<id>(self, sel_named("new"))); }

// At most the first entry whose key is equal is removed. Key and value are copied out before the
// erase and released after it. A key that is not present leaves the dictionary unchanged.
void dictionary_remove(id self, SEL, id key) noexcept {
    Entries& entries = entries_of(self);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (send<BOOL>(it->first, sel_named("isEqual:"), key)) {
            auto [k, v] = *it;
            entries.erase(it);
            send(k, sel_named("release"));
            send(v, sel_named("release"));
            return;
        }
}

void dictionary_set(id self, SEL, id value, id key) noexcept {
    if (!value || !key)
        fatal("*** -[NSMutableDictionary setObject:forKey:]: object and key cannot be nil");
    send(value, sel_named("retain"));  // before the old value goes: it may be the same object
    // Removing first and then appending moves a replaced key to the end of the order. Setting a,
    // then b, then a again gives allKeys in the order b, a.
    dictionary_remove(self, nullptr, key);
    // The new key is retained here; the old entry's key was already released by dictionary_remove.
    entries_of(self).emplace_back(send<id>(key, sel_named("retain")), value);
}

// NSArray and NSDictionary are registered before their mutable subclasses are declared with them
// as superclass.
void register_foundation_collections() {
    Class number = declare_class("NSNumber");
    // The ivar is pointer-sized but encoded as "Q", an unsigned 64-bit integer, because it holds a
    // number and not an address.
    add_pointer_ivar(number, "_value", "Q");
    add_class_method(number, "numberWithUnsignedInteger:", number_with_unsigned, "@@:Q");
    add_method(number, "unsignedIntegerValue", number_value, "Q@:");
    add_method(number, "unsignedLongLongValue", number_value, "Q@:");
    add_method(number, "unsignedIntValue", number_uint_value, "I@:");
    add_class_method(number, "numberWithBool:", number_with_bool, "@@:B");
    add_class_method(number, "numberWithInteger:", number_with_integer, "@@:q");
    add_method(number, "integerValue", number_integer_value, "q@:");
    add_method(number, "boolValue", number_bool_value, "B@:");
    add_method(number, "isEqual:", number_is_equal, "B@:@");
    add_method(number, "hash", number_hash, "Q@:");
    objc_registerClassPair(number);

    Class array = declare_class("NSArray");
    add_pointer_ivar(array, "_items", "^v");
    add_method(array, "count", array_count, "Q@:");
    add_method(array, "objectAtIndex:", array_object_at, "@@:Q");
    add_method(array, "containsObject:", array_contains, "B@:@");
    add_method(array, "initWithObjects:count:", array_init_with_objects, "@@:r^@Q");
    add_method(array, "dealloc", array_dealloc, "v@:");
    objc_registerClassPair(array);

    Class mutable_array_class = declare_class("NSMutableArray", "NSArray");
    add_class_method(mutable_array_class, "array", mutable_array, "@@:");
    add_method(mutable_array_class, "addObject:", array_add, "v@:@");
    add_method(mutable_array_class, "removeObjectAtIndex:", array_remove_at, "v@:Q");
    objc_registerClassPair(mutable_array_class);

    Class dictionary = declare_class("NSDictionary");
    add_pointer_ivar(dictionary, "_entries", "^v");
    add_method(dictionary, "objectForKey:", dictionary_object_for_key, "@@:@");
    add_method(dictionary, "count", dictionary_count, "Q@:");
    add_method(dictionary, "allKeys", dictionary_all_keys, "@@:");
    add_class_method(dictionary, "dictionaryWithObject:forKey:", dictionary_with_object, "@@:@@");
    add_method(dictionary, "dealloc", dictionary_dealloc, "v@:");
    objc_registerClassPair(dictionary);

    Class mutable_dictionary_class = declare_class("NSMutableDictionary", "NSDictionary");
    add_class_method(mutable_dictionary_class, "dictionary", mutable_dictionary, "@@:");
    add_method(mutable_dictionary_class, "setObject:forKey:", dictionary_set, "v@:@@");
    add_method(mutable_dictionary_class, "removeObjectForKey:", dictionary_remove, "v@:@");
    objc_registerClassPair(mutable_dictionary_class);
}

// Registration runs from this namespace-scope initializer when the translation unit is statically
// initialized.
[[maybe_unused]] const bool foundation_collections_registered = (register_foundation_collections(), true);

}  // namespace

// The alloc/init result is returned as is, an owned reference that the caller must release or
// autorelease.
id make_string(const char* utf8) {
    id s = send<id>(reinterpret_cast<id>(objc_getClass("NSString")), sel_named("alloc"));
    return send<id>(s, sel_named("initWithUTF8String:"), utf8);
}

// Returns an owned reference, not autoreleased, and writes the ivar directly rather than going
// through a class method.
id make_number(unsigned long long value) {
    id n = new_object("NSNumber");
    set_pointer_ivar(n, "_value", reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)));
    return n;
}

// The caller's vector is copied and each item retained, so the caller still holds, and must
// balance, its own references.
id make_array(const std::vector<id>& items) {
    id array = new_object("NSArray");
    auto* held = new Items(items);
    for (id item : *held)
        send(item, sel_named("retain"));
    set_pointer_ivar(array, "_items", held);
    return array;
}

// Each key and value is retained; the caller keeps its own references. Entries are taken as given,
// so duplicate keys stay, and objectForKey: finds the first of them.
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
