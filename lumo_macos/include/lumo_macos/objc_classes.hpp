#pragma once
// AppKit and Foundation classes reached by name, each looked up once and kept: a class that is
// missing at first use is a fatal stop naming it.

#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>

namespace lumo_macos {

// "Class with name {} could not be found" when the runtime has no class of that name.
Class require_class(const char* name);

// Adds a method to a class being built; a class that refuses it is a fatal stop.
void add_method(Class cls, const char* selector, IMP imp, const char* types);
template <class F>
void add(Class cls, const char* selector, F* imp, const char* types) {
    add_method(cls, selector, reinterpret_cast<IMP>(imp), types);
}

// One class, looked up at its first use and cached for the process.
class CachedClass {
public:
    explicit constexpr CachedClass(const char* name) noexcept : name_(name) {}
    Class get() {
        Class cls = cls_.load(std::memory_order_acquire);
        if (!cls) {
            cls = require_class(name_);
            cls_.store(cls, std::memory_order_release);
        }
        return cls;
    }

private:
    const char* name_;
    std::atomic<Class> cls_{nullptr};
};

// A message sent with its exact type: msg_send<R>(receiver, "selector:", args...).
template <class R = void, class Receiver, class... A>
R msg_send(Receiver receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(Receiver, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

// Sent to a class object.
template <class R = void, class... A>
R class_send(Class cls, const char* selector, A... args) {
    return msg_send<R>(reinterpret_cast<id>(cls), selector, args...);
}

// An autorelease pool of the calling thread for one scope.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    id pool_;
};

}  // namespace lumo_macos
