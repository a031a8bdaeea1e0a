#pragma once
// The runtime's own shapes of objects, classes, methods and instance variables, shared by its
// sources. Every object, a class included, begins with its class pointer.

#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct objc_object {
    Class isa;
    std::atomic<std::uintptr_t> retain_count;  // unused by classes, which live forever
};

struct objc_method {
    SEL name;
    IMP imp;
    std::string types;
};

struct objc_ivar {
    std::string name;
    std::string types;
    std::ptrdiff_t offset;
};

struct objc_class : objc_object {
    std::string name;
    Class superclass = nullptr;
    bool meta = false;
    bool registered = false;
    std::size_t instance_size = sizeof(objc_object);
    std::vector<std::unique_ptr<objc_ivar>> ivars;
    std::unordered_map<SEL, std::unique_ptr<objc_method>> methods;
    // Disposed instances kept for the next ones (the runtime's free list, under its lock).
    void* kept_instances = nullptr;
    std::size_t kept_count = 0;
};

namespace macos_services {

// Whether a pointer is a selector: selectors live in one region of their own.
bool is_selector(const void* p) noexcept;
// The method a message finds from a class up its superclass chain, or null.
IMP find_method(Class cls, SEL op) noexcept;
[[noreturn]] void unrecognized_selector(id receiver, SEL op) noexcept;

// A message sent from the runtime's own code, typed as the callers of objc_msgSend are.
template <class R = void, class... A>
R send(id receiver, SEL op, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, op, args...);
}
template <class R = void, class... A>
R send_super(id receiver, Class super_class, SEL op, A... args) {
    objc_super s{receiver, super_class};
    return reinterpret_cast<R (*)(objc_super*, SEL, A...)>(objc_msgSendSuper)(&s, op, args...);
}

// The current thread's autorelease pools.
void* autorelease_pool_push() noexcept;
void autorelease_pool_pop(void* token) noexcept;
id autorelease(id object) noexcept;

}  // namespace macos_services
