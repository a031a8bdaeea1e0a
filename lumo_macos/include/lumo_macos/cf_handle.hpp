#pragma once
// CFHandle: one counted reference on a Core Foundation object, released when dropped.

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

#include "lumo/support/fatal.hpp"

namespace lumo_macos {

template <class Ref>
class CFHandle {
public:
    CFHandle() noexcept = default;
    // Takes over a reference from a Create or Copy call.
    static CFHandle adopt(Ref ref) noexcept { return CFHandle(ref); }
    // Like adopt, but a NULL result is a broken invariant (the object could not be made).
    static CFHandle create(Ref ref) {
        if (!ref)
            lumo::fatal("Attempted to create a NULL object.");
        return CFHandle(ref);
    }
    // Takes a new reference (Get calls return borrowed objects).
    static CFHandle retain(Ref ref) noexcept {
        if (ref)
            CFRetain(ref);
        return CFHandle(ref);
    }
    CFHandle(const CFHandle& other) noexcept : ref_(other.ref_) {
        if (ref_)
            CFRetain(ref_);
    }
    CFHandle(CFHandle&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CFHandle& operator=(CFHandle other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~CFHandle() {
        if (ref_)
            CFRelease(ref_);
    }
    Ref get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }

private:
    explicit CFHandle(Ref ref) noexcept : ref_(ref) {}
    Ref ref_ = nullptr;
};

}  // namespace lumo_macos
