#pragma once
// Core Foundation, Core Graphics and Core Text objects of the stand-in: one runtime class whose
// instances carry a C++ payload, so that CFRetain and CFRelease (retain and release) count them
// and the last release deletes the payload.

#include <CoreFoundation/CoreFoundation.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fatal.hpp"

namespace macos_services {

enum class CFKind : CFTypeID {
    String = 7,
    Number = 22,
    Array = 19,
    Dictionary = 18,
    AttributedString = 29,
    Data = 20,
    Boolean = 21,
    ColorSpace = 40,
    DataProvider = 41,
    GraphicsFont = 42,
    Context = 43,
    Font = 50,
    FontDescriptor = 51,
    FontCollection = 52,
    Line = 53,
    Run = 54,
};

struct CFPayload {
    virtual ~CFPayload() = default;
    virtual CFKind kind() const noexcept = 0;
};

// A new object holding the payload, with one reference for the caller.
CFTypeRef cf_make(std::unique_ptr<CFPayload> payload);
CFPayload* cf_payload(CFTypeRef object);  // NULL or an object of another class stops

template <class T>
T& cf_get(CFTypeRef object, const char* function) {
    CFPayload* any = cf_payload(object);
    // The exact type is the usual case and costs a comparison rather than a cast search.
    if (typeid(*any) == typeid(T))
        return static_cast<T&>(*any);
    auto* payload = dynamic_cast<T*>(any);
    if (!payload)
        fatal(std::string(function) + ": object of the wrong type");
    return *payload;
}

template <class T>
T* cf_as(CFTypeRef object) {
    return object ? dynamic_cast<T*>(cf_payload(object)) : nullptr;
}

// A counted reference that releases on destruction.
class CFHolder {
public:
    CFHolder() = default;
    explicit CFHolder(CFTypeRef owned) : object_(owned) {}  // takes the caller's reference
    static CFHolder retain(CFTypeRef object) {
        if (object)
            CFRetain(object);
        return CFHolder(object);
    }
    CFHolder(const CFHolder& other) : object_(other.object_) {
        if (object_)
            CFRetain(object_);
    }
    CFHolder(CFHolder&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    CFHolder& operator=(CFHolder other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~CFHolder() {
        if (object_)
            CFRelease(object_);
    }
    CFTypeRef get() const noexcept { return object_; }
    CFTypeRef release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    CFTypeRef object_ = nullptr;
};

struct CFStringPayload final : CFPayload {
    CFStringPayload() = default;
    ~CFStringPayload() override;  // a long string's buffers go to the thread's next one
    CFStringPayload(const CFStringPayload&) = delete;
    CFStringPayload& operator=(const CFStringPayload&) = delete;

    std::string utf8;
    std::u16string utf16;
    CFKind kind() const noexcept override { return CFKind::String; }
};

struct CFNumberPayload final : CFPayload {
    bool is_float = false;
    long long integer = 0;
    double floating = 0.0;
    CFKind kind() const noexcept override { return CFKind::Number; }
};

struct CFBooleanPayload final : CFPayload {
    bool value = false;
    CFKind kind() const noexcept override { return CFKind::Boolean; }
};

struct CFArrayPayload final : CFPayload {
    std::vector<CFHolder> items;
    CFKind kind() const noexcept override { return CFKind::Array; }
};

struct CFDictionaryPayload final : CFPayload {
    std::vector<std::pair<CFHolder, CFHolder>> entries;
    CFKind kind() const noexcept override { return CFKind::Dictionary; }
};

struct CFDataPayload final : CFPayload {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    CFKind kind() const noexcept override { return CFKind::Data; }
};

// An attributed string: the UTF-16 text and, per unit, the attribute dictionary's entries as
// runs of equal attributes.
struct CFAttributedStringPayload final : CFPayload {
    struct AttributeRun {
        CFIndex length = 0;
        std::vector<std::pair<CFHolder, CFHolder>> attributes;
    };
    std::u16string text;
    std::vector<AttributeRun> runs;
    CFKind kind() const noexcept override { return CFKind::AttributedString; }
};

// Makers used by the stand-in itself.
CFStringRef cf_string(std::string_view utf8);
std::string cf_utf8(CFStringRef string);
CFNumberRef cf_number(long long value);
CFNumberRef cf_number(double value);
CFArrayRef cf_array(const std::vector<CFTypeRef>& items);  // retains each
CFDictionaryRef cf_dictionary(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries);
// The value for a key (compared by CFEqual), not retained; NULL when absent.
CFTypeRef cf_lookup(const std::vector<std::pair<CFHolder, CFHolder>>& entries, CFTypeRef key);

}  // namespace macos_services
