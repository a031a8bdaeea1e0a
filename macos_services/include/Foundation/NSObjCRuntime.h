#pragma once
// Foundation's base: its integer types, the enumeration macros (Core Foundation's) and the object
// model's basic types (<objc/objc.h>). Metal's and Core Video's headers bring this much of
// Foundation, and no more.

#include <CoreFoundation/CFAvailability.h>
#include <limits.h>
#include <objc/objc.h>

#define NS_ENUM(...) CF_ENUM(__VA_ARGS__)
#define NS_CLOSED_ENUM(_type, _name) CF_CLOSED_ENUM(_type, _name)
#define NS_OPTIONS(_type, _name) CF_OPTIONS(_type, _name)

typedef long NSInteger;
typedef unsigned long NSUInteger;

static const NSInteger NSNotFound = LONG_MAX;
