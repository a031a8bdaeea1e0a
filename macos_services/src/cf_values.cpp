// Core Foundation's values for the stand-in: strings (UTF-8 with their UTF-16 form), numbers,
// booleans, arrays, dictionaries, data, attributed strings, preferred languages and app
// preferences, and the retain and release of every Core Foundation object.
#include <CoreFoundation/CoreFoundation.h>
#include <macos_services/testing/preferences.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "cf_object.hpp"
#include "class_building.hpp"

namespace macos_services {

namespace {

// Declared ahead so that object_dealloc, which is registered with the class below, can reach the
// slot before its definition.
CFPayload* payload_slot(const void* object);

// Runs when an object's last reference goes. The payload is deleted first, while the object's
// memory is still valid, and its destructor releases whatever CFHolder members it owns. NSObject's
// dealloc then frees the object itself, so the order cannot be swapped.
void object_dealloc(id self, SEL) noexcept {
    delete payload_slot(self);
    // Function-local statics, so the selector and root class are looked up on the first dealloc
    // only.
    static const SEL DEALLOC = sel_named("dealloc");
    static const Class ROOT = objc_getClass("NSObject");
    send_super(self, ROOT, DEALLOC);
}

// Registered on first use: constants of other files are made during static initialisation.
struct ObjectClass {
    Class cls;
    // The byte offset of the _payload ivar inside every instance, read once at registration so
    // that payload_slot needs no lookup by name.
    std::ptrdiff_t payload_offset;
};

const ObjectClass& object_class() {
    // A function-local static is initialised once, even under concurrent first calls. The first
    // caller, possibly a static initialiser such as kCFBooleanTrue below, registers the class.
    static const ObjectClass registered = [] {
        Class cls = declare_class("__CFObject");
        add_pointer_ivar(cls, "_payload", "^v");
        add_method(cls, "dealloc", object_dealloc, "v@:");
        objc_registerClassPair(cls);
        return ObjectClass{cls, ivar_getOffset(class_getInstanceVariable(cls, "_payload"))};
    }();
    return registered;
}

// Every object of the stand-in's Core Foundation is of the one class: its payload slot is read
// and written at the known offset rather than looked up by name, since glyph drawing makes and
// drops objects by the thousand.
CFPayload* payload_slot(const void* object) {
    CFPayload* payload = nullptr;
    // The pointer is copied out with memcpy rather than read through a cast pointer, which assumes
    // nothing about the object's type or alignment at that offset.
    std::memcpy(&payload, static_cast<const char*>(object) + object_class().payload_offset, sizeof payload);
    return payload;
}

// Strict UTF-8 to UTF-16; false on a malformed sequence.
bool utf8_to_utf16(std::string_view text, std::u16string& out) {
    // Each UTF-8 sequence of 1, 2, 3 or 4 bytes yields 1, 1, 1 or 2 UTF-16 units, so the byte
    // count bounds the output.
    out.reserve(out.size() + text.size());  // never more units than bytes
    // An ASCII start, most text whole, goes unit for byte.
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    const std::size_t start = out.size();
    // The ASCII prefix is sized in one step and copied in place; the loop below only starts at the
    // first byte of 0x80 or above.
    out.resize(start + i);
    for (std::size_t k = 0; k < i; ++k)
        out[start + k] = static_cast<char16_t>(text[k]);
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        std::size_t extra = 0;
        // ASCII met after the first non-ASCII byte is handled here, one byte to one unit.
        if (byte < 0x80) {
            c = byte;
        } else if ((byte & 0xE0) == 0xC0) {
            c = byte & 0x1F, extra = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            c = byte & 0x0F, extra = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            c = byte & 0x07, extra = 3;
        } else {
            return false;
        }
        // The sequence would run past the end. For example, a lone 0xC3 at the last index gives i
        // + 1 >= size.
        if (i + extra >= text.size() && extra > 0)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        // Indexed by the count of continuation bytes. It rejects overlong forms: C0 80 decodes to
        // 0, below 0x80. It also rejects values above U+10FFFF and encoded surrogates.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // The value is split into a surrogate pair. U+1F600 gives 0xF600 after subtracting
        // 0x10000; 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += extra + 1;
    }
    return true;
}

// The buffers of the last long string a thread released, handed to the next long string it
// makes. A long line is laid out from a string of its own again and again: made afresh, its
// buffers went back to the system at every release or not, as the allocator's thresholds had
// it, and the line's cost hung on them.
class KeptStringBuffers {
public:
    // Only strings of at least this many UTF-8 bytes take or give the kept buffers; shorter ones
    // allocate as usual.
    static constexpr std::size_t LONG = 4096;  // bytes of UTF-8

    // Marks the thread's kept buffers as destroyed, so that later give or take calls on this
    // thread do nothing.
    ~KeptStringBuffers() { gone = true; }

    // Hands the kept buffers to a new string. They are cleared so that their capacity, not their
    // text, is reused. kept is then reset to empty strings, because a moved-from string's state is
    // unspecified.
    static void take(CFStringPayload& into) {
        if (gone || kept.utf8_.capacity() == 0)
            return;
        into.utf8 = std::move(kept.utf8_);
        into.utf16 = std::move(kept.utf16_);
        into.utf8.clear();
        into.utf16.clear();
        kept.utf8_ = {};
        kept.utf16_ = {};
    }

    // Strings released while the thread ends, after its kept buffers, free their own.
    static void give(CFStringPayload& from) {
        // Only a long string whose UTF-8 capacity beats the one already kept is taken, so the
        // thread keeps its largest pair of buffers.
        if (gone || from.utf8.capacity() < LONG || from.utf8.capacity() <= kept.utf8_.capacity())
            return;
        kept.utf8_ = std::move(from.utf8);
        kept.utf16_ = std::move(from.utf16);
    }

private:
    // Read by give and take to skip the cache once kept is gone.
    static thread_local bool gone;  // trivially destroyed: readable to the thread's very end
    // One cache per thread, so no lock is needed around it.
    static thread_local KeptStringBuffers kept;
    std::string utf8_;
    std::u16string utf16_;
};
thread_local bool KeptStringBuffers::gone = false;
thread_local KeptStringBuffers KeptStringBuffers::kept;

std::mutex preferences_mutex;
std::map<std::string, CFHolder>& preferences() {
    // Allocated and never deleted, so the store outlives static destructors. Every read and write
    // goes through preferences_mutex.
    static auto* store = new std::map<std::string, CFHolder>();
    return *store;
}

}  // namespace

// The object takes ownership of the raw payload pointer, and object_dealloc deletes it.
CFTypeRef cf_make(std::unique_ptr<CFPayload> payload) {
    // The object class overrides neither allocation nor initialisation: made directly rather
    // than by three messages (new, alloc, init), as lines and glyph contexts make several each.
    id object = class_createInstance(object_class().cls, 0);
    // The unique_ptr lets go only after the instance exists.
    CFPayload* raw = payload.release();
    std::memcpy(reinterpret_cast<char*>(object) + object_class().payload_offset, &raw, sizeof raw);
    return object;
}

CFPayload* cf_payload(CFTypeRef object) {
    if (!object)
        fatal("Core Foundation: NULL object");
    // Reading the slot of an object of another class would read foreign memory.
    if (object_getClass(const_cast<id>(static_cast<const objc_object*>(object))) != object_class().cls)
        fatal("Core Foundation: not a Core Foundation object");
    return payload_slot(object);
}

// Runs before the members' own destructors. Moving the buffers into the thread's cache leaves the
// members empty, so their destruction frees nothing.
CFStringPayload::~CFStringPayload() { KeptStringBuffers::give(*this); }

CFStringRef cf_string(std::string_view utf8) {
    auto payload = std::make_unique<CFStringPayload>();
    // The kept buffers are taken before assign, so that assign and utf8_to_utf16 write into the
    // reused capacity.
    if (utf8.size() >= KeptStringBuffers::LONG)
        KeptStringBuffers::take(*payload);
    payload->utf8.assign(utf8);
    // Malformed UTF-8 gives NULL. The payload is then destroyed, and its destructor may hand the
    // buffers back to the cache.
    if (!utf8_to_utf16(utf8, payload->utf16))
        return nullptr;
    return static_cast<CFStringRef>(cf_make(std::move(payload)));
}

// Returns a copy of the UTF-8 text, not a view into the object.
std::string cf_utf8(CFStringRef string) { return cf_get<CFStringPayload>(string, "CFString").utf8; }

CFNumberRef cf_number(long long value) {
    auto payload = std::make_unique<CFNumberPayload>();
    payload->integer = value;
    return static_cast<CFNumberRef>(cf_make(std::move(payload)));
}

CFNumberRef cf_number(double value) {
    auto payload = std::make_unique<CFNumberPayload>();
    payload->is_float = true;
    payload->floating = value;
    return static_cast<CFNumberRef>(cf_make(std::move(payload)));
}

namespace {

// The two booleans live for the process.
CFBooleanRef cf_boolean(bool value) {
    auto payload = std::make_unique<CFBooleanPayload>();
    payload->value = value;
    return static_cast<CFBooleanRef>(cf_make(std::move(payload)));
}

}  // namespace

// The array takes its own reference to each item, and the caller keeps its own. A NULL item is
// stored as an empty holder.
CFArrayRef cf_array(const std::vector<CFTypeRef>& items) {
    auto payload = std::make_unique<CFArrayPayload>();
    for (CFTypeRef item : items)
        payload->items.push_back(CFHolder::retain(item));
    return static_cast<CFArrayRef>(cf_make(std::move(payload)));
}

// Keys are not deduplicated. If two entries have CFEqual keys, cf_lookup returns the first one's
// value.
CFDictionaryRef cf_dictionary(const std::vector<std::pair<CFTypeRef, CFTypeRef>>& entries) {
    auto payload = std::make_unique<CFDictionaryPayload>();
    for (auto [key, value] : entries)
        payload->entries.emplace_back(CFHolder::retain(key), CFHolder::retain(value));
    return static_cast<CFDictionaryRef>(cf_make(std::move(payload)));
}

// A linear scan in insertion order.
CFTypeRef cf_lookup(const std::vector<std::pair<CFHolder, CFHolder>>& entries, CFTypeRef key) {
    for (auto& [k, v] : entries)
        if (CFEqual(k.get(), key))
            return v.get();
    return nullptr;
}

namespace testing {

// A NULL value removes the key. Otherwise the value is retained, and assigning the new holder
// releases any previous value.
void set_app_preference(const std::string& key, CFPropertyListRef value) {
    std::lock_guard lock(preferences_mutex);
    if (value)
        preferences()[key] = CFHolder::retain(value);
    else
        preferences().erase(key);
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

// Allocator arguments are ignored throughout, so NULL serves as the default.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
// Made during static initialisation, which is why object_class registers its class lazily.
const CFBooleanRef kCFBooleanTrue = cf_boolean(true);
const CFBooleanRef kCFBooleanFalse = cf_boolean(false);
// The callback arguments are ignored; arrays and dictionaries retain through CFHolder whatever is
// passed.
const CFArrayCallBacks kCFTypeArrayCallBacks{0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{0};
// CFPreferencesCopyAppValue ignores its application argument, so this string is only a non-NULL
// value to pass.
const CFStringRef kCFPreferencesCurrentApplication = cf_string("kCFPreferencesCurrentApplication");

CFTypeRef CFRetain(CFTypeRef cf) {
    if (!cf)
        fatal("CFRetain: NULL argument");
    // One lookup serves every retain.
    static const SEL RETAIN = sel_named("retain");  // selectors never move: looked up once
    send(reinterpret_cast<id>(const_cast<void*>(cf)), RETAIN);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (!cf)
        fatal("CFRelease: NULL argument");
    static const SEL RELEASE = sel_named("release");
    send(reinterpret_cast<id>(const_cast<void*>(cf)), RELEASE);
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (!cf)
        fatal("CFGetRetainCount: NULL argument");
    return static_cast<CFIndex>(
        send<unsigned long>(reinterpret_cast<id>(const_cast<void*>(cf)), sel_named("retainCount")));
}

// A non-NULL argument of any other class stops in cf_payload. The IDs are the CFKind values, and
// the *GetTypeID functions below return the same values.
CFTypeID CFGetTypeID(CFTypeRef cf) { return static_cast<CFTypeID>(cf_payload(cf)->kind()); }
CFTypeID CFStringGetTypeID(void) { return static_cast<CFTypeID>(CFKind::String); }
CFTypeID CFNumberGetTypeID(void) { return static_cast<CFTypeID>(CFKind::Number); }
CFTypeID CFBooleanGetTypeID(void) { return static_cast<CFTypeID>(CFKind::Boolean); }
CFTypeID CFArrayGetTypeID(void) { return static_cast<CFTypeID>(CFKind::Array); }
CFTypeID CFDictionaryGetTypeID(void) { return static_cast<CFTypeID>(CFKind::Dictionary); }
CFTypeID CFDataGetTypeID(void) { return static_cast<CFTypeID>(CFKind::Data); }

// Identical pointers are equal, including two NULLs. Strings compare by UTF-8 bytes. Numbers
// compare as doubles, so the integer 3 equals the float 3.0. Other kinds are equal only when
// identical. A non-NULL argument that is not one of these objects stops in cf_payload.
Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    if (auto* sa = cf_as<CFStringPayload>(a)) {
        auto* sb = cf_as<CFStringPayload>(b);
        return sb && sa->utf8 == sb->utf8;
    }
    if (auto* na = cf_as<CFNumberPayload>(a)) {
        auto* nb = cf_as<CFNumberPayload>(b);
        if (!nb)
            return false;
        double x = na->is_float ? na->floating : static_cast<double>(na->integer);
        double y = nb->is_float ? nb->floating : static_cast<double>(nb->integer);
        return x == y;
    }
    return false;
}

// Only UTF-8 is accepted. Other encodings, negative counts and malformed bytes all give NULL, and
// the last argument is ignored.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
    if (encoding != kCFStringEncodingUTF8 || numBytes < 0)
        return nullptr;
    return cf_string(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(numBytes)));
}

// Counted in UTF-16 units: "é" has length 1 and U+1F600 has length 2.
CFIndex CFStringGetLength(CFStringRef string) {
    return static_cast<CFIndex>(cf_get<CFStringPayload>(string, "CFStringGetLength").utf16.size());
}

// The buffer must also hold the terminator. For example, "abc" needs a bufferSize of at least 4,
// and 3 gives false with nothing written.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
    auto& payload = cf_get<CFStringPayload>(string, "CFStringGetCString");
    if (encoding != kCFStringEncodingUTF8 || bufferSize < 0 ||
        payload.utf8.size() + 1 > static_cast<std::size_t>(bufferSize))
        return false;
    std::memcpy(buffer, payload.utf8.c_str(), payload.utf8.size() + 1);
    return true;
}

// The pointer belongs to the string object and stays valid only while it lives. NULL is returned
// when an embedded NUL would cut the C string short.
const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding) {
    auto& payload = cf_get<CFStringPayload>(string, "CFStringGetCStringPtr");
    if (encoding != kCFStringEncodingUTF8 || payload.utf8.find('\0') != std::string::npos)
        return nullptr;
    return payload.utf8.c_str();
}

// A UTF-16 unit needs at most 3 UTF-8 bytes, and a surrogate pair needs 4 bytes for 2 units, so
// length * 3 covers both. There is no room for a terminator.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) { return length * 3; }

// Values are read with memcpy, so valuePtr needs no particular alignment. A 32-bit value is
// widened to long long.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
    switch (type) {
        case kCFNumberSInt32Type: {
            int32_t v;
            std::memcpy(&v, valuePtr, sizeof v);
            return cf_number(static_cast<long long>(v));
        }
        case kCFNumberSInt64Type: {
            int64_t v;
            std::memcpy(&v, valuePtr, sizeof v);
            return cf_number(static_cast<long long>(v));
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            double v;
            std::memcpy(&v, valuePtr, sizeof v);
            return cf_number(v);
        }
        default:
            fatal("CFNumberCreate: unsupported number type");
    }
}

// A float is truncated toward zero: 2.5 stores 2 and returns false. Magnitudes of 9.2e18 or more,
// and NaN, store 0.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
    auto& n = cf_get<CFNumberPayload>(number, "CFNumberGetValue");
    switch (type) {
        case kCFNumberSInt32Type:
        case kCFNumberSInt64Type: {
            long long v = n.integer;
            bool exact = true;
            if (n.is_float) {
                double t = std::trunc(n.floating);
                exact = t == n.floating;
                v = std::isfinite(t) && std::fabs(t) < 9.2e18 ? static_cast<long long>(t) : 0;
            }
            // A value outside 32 bits keeps only its low 32 bits and returns false. For example,
            // 3000000000 stores -1294967296.
            if (type == kCFNumberSInt32Type) {
                auto v32 = static_cast<int32_t>(v);
                exact = exact && v32 == v;
                std::memcpy(valuePtr, &v32, sizeof v32);
            } else {
                int64_t v64 = v;
                std::memcpy(valuePtr, &v64, sizeof v64);
            }
            return exact;
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            // Integers are converted to double, and the result is always reported as exact.
            double v = n.is_float ? n.floating : static_cast<double>(n.integer);
            std::memcpy(valuePtr, &v, sizeof v);
            return true;
        }
        default:
            fatal("CFNumberGetValue: unsupported number type");
    }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return cf_get<CFBooleanPayload>(boolean, "CFBooleanGetValue").value; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks*) {
    // The caller's pointer array is copied, and cf_array retains each value.
    return cf_array(std::vector<CFTypeRef>(values, values + numValues));
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) {
    // Mutable and immutable arrays share one payload. The capacity hint is ignored.
    return const_cast<CFMutableArrayRef>(cf_array({}));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    cf_get<CFArrayPayload>(array, "CFArrayAppendValue").items.push_back(CFHolder::retain(value));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return static_cast<CFIndex>(cf_get<CFArrayPayload>(array, "CFArrayGetCount").items.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    auto& items = cf_get<CFArrayPayload>(array, "CFArrayGetValueAtIndex").items;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size())
        fatal("CFArrayGetValueAtIndex: index out of bounds");
    // The result is not retained and stays valid while the array holds it.
    return items[static_cast<std::size_t>(index)].get();
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
    std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
    for (CFIndex i = 0; i < numValues; ++i)
        entries.emplace_back(keys[i], values[i]);
    return cf_dictionary(entries);
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
    return const_cast<CFMutableDictionaryRef>(cf_dictionary({}));
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    auto& entries = cf_get<CFDictionaryPayload>(dictionary, "CFDictionarySetValue").entries;
    for (auto& [k, v] : entries) {
        // For an existing key, the stored key object is kept and only the value is replaced. The
        // new value is retained and the old one released.
        if (CFEqual(k.get(), key)) {
            v = CFHolder::retain(value);
            return;
        }
    }
    entries.emplace_back(CFHolder::retain(key), CFHolder::retain(value));
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary, const void* key, const void** value) {
    CFTypeRef found = cf_lookup(cf_get<CFDictionaryPayload>(dictionary, "CFDictionaryGetValueIfPresent").entries, key);
    // value is written only when something is found. An entry whose stored value is NULL reads as
    // absent.
    if (found && value)
        *value = found;
    return found != nullptr;
}

const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    return cf_lookup(cf_get<CFDictionaryPayload>(dictionary, "CFDictionaryGetValue").entries, key);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return static_cast<CFIndex>(cf_get<CFDictionaryPayload>(dictionary, "CFDictionaryGetCount").entries.size());
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
    if (length < 0)
        return nullptr;
    auto payload = std::make_unique<CFDataPayload>();
    // The bytes are copied. A length of 0 gives an empty vector, even with NULL bytes.
    payload->bytes = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + length);
    return static_cast<CFDataRef>(cf_make(std::move(payload)));
}

CFIndex CFDataGetLength(CFDataRef data) {
    return static_cast<CFIndex>(cf_get<CFDataPayload>(data, "CFDataGetLength").bytes->size());
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
    return cf_get<CFDataPayload>(data, "CFDataGetBytePtr").bytes->data();
}

CFMutableAttributedStringRef CFAttributedStringCreateMutable(CFAllocatorRef, CFIndex) {
    // The string starts with empty text and no runs.
    return const_cast<CFMutableAttributedStringRef>(
        static_cast<CFAttributedStringRef>(cf_make(std::make_unique<CFAttributedStringPayload>())));
}

CFIndex CFAttributedStringGetLength(CFAttributedStringRef string) {
    return static_cast<CFIndex>(cf_get<CFAttributedStringPayload>(string, "CFAttributedStringGetLength").text.size());
}

}  // extern "C"

namespace {

using AttributeRun = CFAttributedStringPayload::AttributeRun;

// Splits the runs so that one starts at the offset; returns its index.
std::size_t split_at(std::vector<AttributeRun>& runs, CFIndex offset) {
    // The runs cover the text in order, with lengths summing to its size. For lengths [5,5] and
    // offset 7, the second run splits into [2,3], giving [5,2,3], and the result is 2.
    CFIndex start = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // A run already starts here, so nothing is split. This also means a split never leaves a
        // zero-length run.
        if (start == offset)
            return i;
        if (offset < start + runs[i].length) {
            AttributeRun tail{start + runs[i].length - offset, runs[i].attributes};
            runs[i].length = offset - start;
            runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start += runs[i].length;
    }
    // The offset is at or past the end of the text; callers ensure it is the end.
    return runs.size();
}

void check_range(const CFAttributedStringPayload& s, CFRange range, const char* function) {
    // The range must lie within the UTF-16 text; a range ending exactly at the end is allowed.
    if (range.location < 0 || range.length < 0 ||
        static_cast<std::size_t>(range.location + range.length) > s.text.size())
        fatal(std::string(function) + ": range out of bounds");
}

}  // namespace

extern "C" {

void CFAttributedStringReplaceString(CFMutableAttributedStringRef string, CFRange range, CFStringRef replacement) {
    auto& s = cf_get<CFAttributedStringPayload>(string, "CFAttributedStringReplaceString");
    check_range(s, range, "CFAttributedStringReplaceString");
    const std::u16string& text = cf_get<CFStringPayload>(replacement, "CFAttributedStringReplaceString").utf16;
    // Splitting at both ends makes the runs [first, last) cover exactly the replaced range.
    std::size_t first = split_at(s.runs, range.location);
    std::size_t last = split_at(s.runs, range.location + range.length);
    std::vector<std::pair<CFHolder, CFHolder>> inherited;
    // The new text takes the attributes of the run before the range. At offset 0 it takes those of
    // the first replaced run. In an empty string, where there are no runs, it gets no attributes.
    if (first > 0)
        inherited = s.runs[first - 1].attributes;
    else if (first < last)
        inherited = s.runs[first].attributes;
    s.runs.erase(s.runs.begin() + static_cast<std::ptrdiff_t>(first),
                 s.runs.begin() + static_cast<std::ptrdiff_t>(last));
    // Replacing with empty text only removes runs, so no zero-length run is stored.
    if (!text.empty())
        s.runs.insert(s.runs.begin() + static_cast<std::ptrdiff_t>(first),
                      AttributeRun{static_cast<CFIndex>(text.size()), std::move(inherited)});
    // The text is replaced after the runs. split_at reads run lengths, not the text, so the order
    // is free.
    s.text.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length), text);
}

void CFAttributedStringSetAttribute(CFMutableAttributedStringRef string, CFRange range, CFStringRef name,
                                    CFTypeRef value) {
    auto& s = cf_get<CFAttributedStringPayload>(string, "CFAttributedStringSetAttribute");
    check_range(s, range, "CFAttributedStringSetAttribute");
    // Returning before splitting leaves the runs unchanged for an empty range.
    if (range.length == 0)
        return;
    std::size_t first = split_at(s.runs, range.location);
    std::size_t last = split_at(s.runs, range.location + range.length);
    // Each run in the range has the name's value replaced, or the pair appended. Neighbouring runs
    // that end up equal are not merged.
    for (std::size_t i = first; i < last; ++i) {
        auto& attributes = s.runs[i].attributes;
        bool replaced = false;
        for (auto& [k, v] : attributes)
            if (CFEqual(k.get(), name)) {
                v = CFHolder::retain(value);
                replaced = true;
            }
        if (!replaced)
            attributes.emplace_back(CFHolder::retain(name), CFHolder::retain(value));
    }
}

CFArrayRef CFLocaleCopyPreferredLanguages(void) {
    std::vector<CFHolder> languages;
    std::string source;
    // LANGUAGE wins over LANG when it is set and non-empty.
    if (const char* language = std::getenv("LANGUAGE"); language && *language)
        source = language;
    else if (const char* lang = std::getenv("LANG"); lang && *lang)
        source = lang;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find(':', start);
        // The value is read as a colon-separated list. LANGUAGE "fr_FR:en" gives "fr-FR" and "en".
        std::string item = source.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Any encoding suffix is dropped and underscores become hyphens, so LANG "de_DE.UTF-8"
        // gives "de-DE".
        item = item.substr(0, item.find('.'));
        std::replace(item.begin(), item.end(), '_', '-');
        if (!item.empty() && item != "C" && item != "POSIX")
            languages.emplace_back(cf_string(item));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // With no usable entry, including "C" or "POSIX" alone, the list is "en".
    if (languages.empty())
        languages.emplace_back(cf_string("en"));
    std::vector<CFTypeRef> items;
    for (auto& l : languages)
        items.push_back(l.get());
    // The array retains each string, and the holders release theirs on return, leaving the array
    // as the only owner.
    return cf_array(items);
}

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef) {
    std::lock_guard lock(preferences_mutex);
    // The key is matched by its UTF-8 text. A key that is not a string stops in cf_utf8.
    auto it = preferences().find(cf_utf8(key));
    if (it == preferences().end())
        return nullptr;
    // As a Copy function, it returns a value with one more reference, which the caller must
    // release.
    return CFRetain(it->second.get());
}

}  // extern "C"
