/*
 * Wraps Objective-C runtime calls so that failures stop the program through lumo::fatal instead of
 * being returned: class lookup, method registration and a report for a method whose type string
 * does not match its function. AutoreleasePool ties an NSAutoreleasePool to a C++ scope.
 */
#include "lumo_macos/objc_classes.hpp"

#include <fmt/format.h>

#include "lumo/support/fatal.hpp"

namespace lumo_macos {

Class require_class(const char* name) {
    Class cls = objc_getClass(name);
    if (!cls)
        lumo::fatal(fmt::format("Class with name {} could not be found", name));
    return cls;
}

void add_method(Class cls, const char* selector, IMP imp, const char* types) {
    if (!class_addMethod(cls, sel_registerName(selector), imp, types))
        lumo::fatal(fmt::format("could not add {} to {}", selector, class_getName(cls)));
}

void detail::mistyped_method(const char* selector, const char* types, bool returns_value) {
    lumo::fatal(fmt::format("method {} is typed {} but its function returns {}", selector, types,
                            returns_value ? "a value" : "nothing"));
}

AutoreleasePool::AutoreleasePool() {
    // The pool class is looked up once, when the first pool is built, and reused by every later
    // pool.
    static CachedClass pool_class("NSAutoreleasePool");
    pool_ = class_send<id>(pool_class.get(), "new");
}

// Draining at scope exit releases everything autoreleased since the pool was created.
AutoreleasePool::~AutoreleasePool() { msg_send(pool_, "drain"); }

}  // namespace lumo_macos
