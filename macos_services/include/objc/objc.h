#pragma once
// The Objective-C object model's basic types, as a 64-bit Arm Mac spells them.

#include <stddef.h>
#include <stdint.h>

typedef struct objc_class* Class;
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
// A method's code; cast to the method's own type before calling it.
typedef void (*IMP)(void);
typedef bool BOOL;

#define YES true
#define NO false
#ifdef __cplusplus
#define nil nullptr
#define Nil nullptr
#else
#define nil ((id)0)
#define Nil ((Class)0)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The unique selector of a name, registered on first use.
SEL sel_registerName(const char* name);
const char* sel_getName(SEL sel);

const char* object_getClassName(id object);
// The extra bytes asked of class_createInstance, after the instance variables.
void* object_getIndexedIvars(id object);

#ifdef __cplusplus
}
#endif
