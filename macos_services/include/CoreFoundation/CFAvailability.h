#pragma once
// The enumeration macros, as they come out in C++, written after `typedef` as the SDK writes
// them:
//     typedef CF_ENUM(int32_t, CGError) { kCGErrorSuccess = 0, ... };
//     typedef CF_OPTIONS(uint32_t, CTFontSymbolicTraits) { kCTFontTraitItalic = 1 << 0, ... };
//     CF_ENUM(OSStatus) { errSecSuccess = 0, ... };
// - A named CF_ENUM is a distinct enumeration with that fixed underlying type: an integer does not
//   convert to it, and {fmt} 10 and later refuse to format it without a format_as.
// - CF_OPTIONS in C++ is the integer type under the name, with its constants in an unnamed
//   enumeration of that type, so that `a | b` stays of the named type.
// - An unnamed CF_ENUM is an unnamed enumeration of that type.
// The SDK spells the named form `enum _name : _type _name; enum _name : _type`, which only an
// Objective-C++ compiler takes after `typedef`; here the typedef names a type of its own instead,
// and the enumeration that follows is the same. The SDK's availability attributes are left out.

#define __CF_ENUM_PICK(_1, _2, _name, ...) _name
#define __CF_ANON_ENUM(_type) enum : _type
#define __CF_NAMED_ENUM(_type, _name)   \
    _type __CF_ENUM_UNDERLYING_##_name; \
    enum _name : _type
#define CF_ENUM(...) __CF_ENUM_PICK(__VA_ARGS__, __CF_NAMED_ENUM, __CF_ANON_ENUM, )(__VA_ARGS__)
#define CF_CLOSED_ENUM(_type, _name) __CF_NAMED_ENUM(_type, _name)
#define CF_OPTIONS(_type, _name) \
    _type _name;                 \
    enum : _name
