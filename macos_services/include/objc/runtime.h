#pragma once
// The Objective-C runtime's calls: classes looked up and declared by name, their methods and
// instance variables, objects made and read.

#include <objc/objc.h>

typedef struct objc_method* Method;
typedef struct objc_ivar* Ivar;

struct objc_method_description {
    SEL name;
    char* types;
};
// Protocols are objects of the runtime; compiled as Objective-C, `Protocol` is the compiler's own
// class name, which C and C++ code see as a plain object.
#ifdef __OBJC__
@class Protocol;
#else
typedef struct objc_object Protocol;
#endif

#ifdef __cplusplus
extern "C" {
#endif

BOOL sel_isEqual(SEL lhs, SEL rhs);

// Registered classes only; Nil when there is none of that name.
Class objc_getClass(const char* name);
Class objc_getMetaClass(const char* name);

// Declares a class (and its metaclass) under a registered superclass; Nil when the name is
// taken or the superclass is Nil. Methods and instance variables are added before
// objc_registerClassPair makes it visible to objc_getClass; class methods go on the metaclass,
// object_getClass(cls).
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);

const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
size_t class_getInstanceSize(Class cls);

// NO when the class itself already has a method of that selector. A method that overrides one
// of a superclass must have its type encoding (offsets and qualifiers aside): a different one
// stops the process, as a call through the wrong signature would.
BOOL class_addMethod(Class cls, SEL name, IMP imp, const char* types);
// Along the superclass chain; NULL when no class of the chain has it.
Method class_getInstanceMethod(Class cls, SEL name);
Method class_getClassMethod(Class cls, SEL name);
BOOL class_respondsToSelector(Class cls, SEL sel);
SEL method_getName(Method m);
IMP method_getImplementation(Method m);
const char* method_getTypeEncoding(Method m);

// Only between objc_allocateClassPair and objc_registerClassPair, on a class (not a
// metaclass); alignment is log2 of the byte alignment. NO when the name is taken.
BOOL class_addIvar(Class cls, const char* name, size_t size, uint8_t alignment, const char* types);
Ivar class_getInstanceVariable(Class cls, const char* name);
const char* ivar_getName(Ivar v);
const char* ivar_getTypeEncoding(Ivar v);
ptrdiff_t ivar_getOffset(Ivar v);

// A zero-filled instance with one reference, and extraBytes more for object_getIndexedIvars.
id class_createInstance(Class cls, size_t extraBytes);
// Frees an instance's memory without any message (what -[NSObject dealloc] does).
id object_dispose(id object);
Class object_getClass(id object);
// Pointer-sized instance variables by name; NULL when the class chain has no such variable.
Ivar object_getInstanceVariable(id object, const char* name, void** outValue);
Ivar object_setInstanceVariable(id object, const char* name, void* value);
id object_getIvar(id object, Ivar ivar);
void object_setIvar(id object, Ivar ivar, id value);

// Protocols: the system's own are known by name; a class declares the ones it adopts before
// it is registered. class_conformsToProtocol looks at the class itself, not its superclasses.
Protocol* objc_getProtocol(const char* name);
// NULL when the name is taken; visible to objc_getProtocol once registered.
Protocol* objc_allocateProtocol(const char* name);
void objc_registerProtocol(Protocol* proto);
const char* protocol_getName(Protocol* proto);
// A method the protocol declares, with its type encoding as the compiler writes it (frame offsets
// included); both NULL when it declares none of that selector and kind. Known here for the system
// protocols whose methods the SDK fixes (NSTextInputClient's required instance methods, and
// NSApplicationDelegate's optional ones that the macOS layer implements).
struct objc_method_description protocol_getMethodDescription(Protocol* proto, SEL aSel, BOOL isRequiredMethod,
                                                             BOOL isInstanceMethod);
BOOL class_addProtocol(Class cls, Protocol* protocol);
BOOL class_conformsToProtocol(Class cls, Protocol* protocol);

#ifdef __cplusplus
}
#endif
