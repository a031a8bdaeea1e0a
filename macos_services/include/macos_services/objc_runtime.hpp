#pragma once
// The Objective-C runtime as our code reaches it on a Mac: classes looked up and made by
// name, messages sent by selector name, objects counted by retain and release, and the
// per-thread autorelease pools. The root class NSObject lives here; each system framework
// adds its own classes in its own file (foundation.hpp, ...), the way the real frameworks do
// when they load.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace macos_services::objc {

struct Object;       // an instance
struct ClassObject;  // a class, which is an object too
using Id = Object*;  // nil is nullptr
using Class = ClassObject*;

Id to_id(Class cls);

// One argument or result of a message, as the C calling convention would carry it: nothing
// (void, or what a message to nil gives), an object, an integer (BOOL, NSInteger and
// NSUInteger share it, by bit pattern), a double, or a pointer (a C string among others).
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) : v_(Id{nullptr}) {}
    Value(Id object) : v_(object) {}
    Value(Class cls) : v_(to_id(cls)) {}
    Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(const void* p) : v_(p) {}
    Value(const char* s) : v_(static_cast<const void*>(s)) {}

    // Each reading is fatal when the value is of another kind; nothing reads as nil, 0, 0.0
    // or a null pointer, as a message to nil answers.
    Id as_id() const;
    std::int64_t as_int() const;
    std::uint64_t as_uint() const { return static_cast<std::uint64_t>(as_int()); }
    bool as_bool() const { return as_int() != 0; }
    double as_double() const;
    const void* as_pointer() const;
    const char* as_c_string() const { return static_cast<const char*>(as_pointer()); }

private:
    std::variant<std::monostate, Id, std::int64_t, double, const void*> v_;
};

using Args = std::span<const Value>;
// A method: the receiver, the selector it was reached by, and the arguments (as many as the
// selector has colons).
using Imp = std::function<Value(Id self, std::string_view selector, Args args)>;

// objc_getClass: the registered class of that name, or nullptr.
Class get_class(std::string_view name);
// object_getClass: the class of an object (the metaclass of a class); nullptr for nil.
Class object_get_class(Id object);
std::string_view class_get_name(Class cls);
Class class_get_superclass(Class cls);

// Class creation: allocate (nullptr when the name is taken or the superclass is not
// registered), add methods (false when the class already defines that selector; a class's
// own methods go on its metaclass, object_get_class(to_id(cls))), then register.
Class allocate_class_pair(Class superclass, std::string_view name);
bool add_method(Class cls, std::string_view selector, Imp imp);
void register_class_pair(Class cls);

// The state an instance carries beside its class; set by the class's own methods (its
// initialiser) and destroyed with the object.
struct Ivars {
    virtual ~Ivars() = default;
};
void object_set_ivars(Id object, std::unique_ptr<Ivars> ivars);
Ivars* object_get_ivars(Id object);
template <class T>
T* object_ivars(Id object) {
    return dynamic_cast<T*>(object_get_ivars(object));
}

// objc_msgSend: finds the method along the class chain and calls it. A message to nil does
// nothing and answers nothing; an unknown selector is fatal, as the real runtime's exception
// is; so is a selector whose colons do not match the number of arguments.
Value send_values(Id receiver, std::string_view selector, Args args);

template <class... A>
Value send(Id receiver, std::string_view selector, A&&... args) {
    const Value values[sizeof...(A) + 1] = {Value(std::forward<A>(args))..., Value()};
    return send_values(receiver, selector, Args(values, sizeof...(A)));
}
template <class... A>
Value send(Class receiver, std::string_view selector, A&&... args) {
    return send(to_id(receiver), selector, std::forward<A>(args)...);
}

// The counting messages, nil-safe. Classes are never freed and ignore them.
Id retain(Id object);
void release(Id object);
Id autorelease(Id object);

// One strong reference: released when dropped.
class Retained {
public:
    Retained() = default;
    // Takes over a reference the caller already owns (from alloc and an initialiser).
    static Retained adopt(Id object) { return Retained(object); }
    // Adds a reference (to an object some other owner keeps alive for now).
    static Retained retain(Id object) { return Retained(objc::retain(object)); }

    Retained(const Retained& other) : object_(objc::retain(other.object_)) {}
    Retained(Retained&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Retained& operator=(Retained other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Retained() { objc::release(object_); }

    Id get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Retained(Id object) : object_(object) {}
    Id object_ = nullptr;
};

// objc_autoreleasePoolPush/Pop: objects autoreleased inside the scope are released when it
// ends. Outside any scope they go to the thread's own pool, drained when the thread exits.
class AutoreleasePool {
public:
    AutoreleasePool();
    ~AutoreleasePool();
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    std::size_t mark_;
};

}  // namespace macos_services::objc
