#pragma once
// AppKit and Foundation classes reached by name, each looked up once and kept: a class that is
// missing at first use is a fatal stop naming it.

#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>
#include <type_traits>

namespace lumo_macos {

// "Class with name {} could not be found" when the runtime has no class of that name.
Class require_class(const char* name);

// Adds a method to a class being built; a class that refuses it is a fatal stop.
void add_method(Class cls, const char* selector, IMP imp, const char* types);

namespace detail {
template <class F>
struct FunctionReturn;
template <class R, class... A>
struct FunctionReturn<R(A...)> {
    using type = R;
};
template <class R, class... A>
struct FunctionReturn<R(A...) noexcept> {
    using type = R;
};
// "method {selector} is typed {types} but its function returns {a value | nothing}".
[[noreturn]] void mistyped_method(const char* selector, const char* types, bool returns_value);
}  // namespace detail

// As add_method, from the function itself. Types whose return ("v" or not) disagrees with the
// function's are a fatal stop: a caller reading the answer would read a register never set.
template <class F>
void add(Class cls, const char* selector, F* imp, const char* types) {
    constexpr bool returns_value = !std::is_void_v<typename detail::FunctionReturn<F>::type>;
    if ((types[0] != 'v') != returns_value)
        detail::mistyped_method(selector, types, returns_value);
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
