// NSKeyedArchiver and NSKeyedUnarchiver over a small keyed format of our own: a header line, then
// one "key=kind:value" line per entry (kinds: "s" text, "d" double, "o" an object of the named
// class that is not archived further). The archiver's delegate may replace or drop each object;
// the unarchiver refuses bytes without the header and says why in an NSError.
#include <Foundation/Foundation.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "class_building.hpp"
#include "foundation_archiver.hpp"
#include "macos_services/testing/archives.hpp"

namespace macos_services {

namespace {

// Bytes must begin with exactly these characters, final newline included.
constexpr std::string_view HEADER = "macos_services keyed archive 1\n";

using Entries = std::vector<std::pair<std::string, std::string>>;  // key, "kind:value"

// The entries of the format's bytes; none without the header.
std::optional<Entries> parse(std::string_view text) {
    // Splits each line at its first '=', so keys cannot contain '=' but values can. Lines without
    // '=' are skipped, and the last line may lack its newline. For example, "a=s:x\nb" gives one
    // entry, ("a", "s:x").
    if (!text.starts_with(HEADER))
        return std::nullopt;
    Entries entries;
    text.remove_prefix(HEADER.size());
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (auto equals = line.find('='); equals != std::string_view::npos)
            entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return entries;
}

// Holds the state behind the "_archive" variable for both classes. The archiver appends entries in
// call order and the unarchiver only reads them.
struct ArchiveRecord {
    Entries entries;
    id delegate = nil;  // not retained
    id data = nil;      // retained, after finishEncoding
    id error = nil;     // retained
    bool secure = false;
};
ArchiveRecord& record(id self) { return *pointer_ivar<ArchiveRecord*>(self, "_archive"); }

id archiver_init_secure(id self, SEL, BOOL secure) noexcept {
    auto* r = new ArchiveRecord;
    r->secure = secure;
    set_pointer_ivar(self, "_archive", r);
    return self;
}
void archive_dealloc(id self, SEL) noexcept {
    // Null when initialisation failed.
    if (auto* r = pointer_ivar<ArchiveRecord*>(self, "_archive")) {
        send(r->data, sel_named("release"));
        send(r->error, sel_named("release"));
        delete r;
    }
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}
void archiver_set_delegate(id self, SEL, id delegate) noexcept { record(self).delegate = delegate; }
id archiver_delegate(id self, SEL) noexcept { return record(self).delegate; }

void archiver_encode_object(id self, SEL, id object, id key) noexcept {
    auto& r = record(self);
    SEL will_encode = sel_named("archiver:willEncodeObject:");
    // The delegate is consulted only if it implements the selector. Its answer replaces the
    // object, and a nil answer drops the entry entirely.
    if (r.delegate && class_respondsToSelector(object_getClass(r.delegate), will_encode))
        object = send<id>(r.delegate, will_encode, self, object);
    if (!object)
        return;
    // Objects that answer UTF8String are stored as their text. Anything else keeps only its class
    // name, which is why decodeObjectForKey: cannot bring those back.
    std::string value = class_respondsToSelector(object_getClass(object), sel_named("UTF8String"))
                            ? "s:" + text_of(object)
                            : std::string("o:") + object_getClassName(object);
    r.entries.emplace_back(text_of(key), value);
}
void archiver_encode_double(id self, SEL, double value, id key) noexcept {
    char text[64];
    // 17 significant digits let strtod read back the same double. For example, 0.1 is written as
    // "d:0.10000000000000001".
    std::snprintf(text, sizeof text, "d:%.17g", value);
    record(self).entries.emplace_back(text_of(key), text);
}
void archiver_finish(id self, SEL) noexcept {
    auto& r = record(self);
    std::string bytes(HEADER);
    for (auto& [key, value] : r.entries)
        bytes += key + "=" + value + "\n";
    // Each call rebuilds the data from every entry so far and drops the previous data, so
    // finishing again after more encoding includes the new entries.
    send(r.data, sel_named("release"));
    r.data = make_data(bytes.data(), bytes.size());
}
// Gives nil before finishEncoding. The caller does not get its own reference.
id archiver_encoded_data(id self, SEL) noexcept { return record(self).data; }

id make_error(const char* description) {
    id error = new_object("NSError");
    set_pointer_ivar(error, "_description", make_string(description));
    return error;
}

id unarchiver_init(id self, SEL, id data, id* error) noexcept {
    const char* bytes = data ? static_cast<const char*>(send<const void*>(data, sel_named("bytes"))) : nullptr;
    // nil data is read as empty bytes, which lack the header and so fail like any other unreadable
    // input.
    auto entries = parse(std::string_view(bytes ? bytes : "", data ? send<NSUInteger>(data, sel_named("length")) : 0));
    if (!entries) {
        if (error)
            *error = autorelease(make_error("The data couldn't be read because it isn't in the correct format."));
        // This release reaches archive_dealloc with no record yet, which that method allows for.
        send(self, sel_named("release"));
        return nil;
    }
    auto* r = new ArchiveRecord;
    r->entries = std::move(*entries);
    set_pointer_ivar(self, "_archive", r);
    return self;
}

// Returns the first entry with this key and kind, so with duplicate keys the earliest wins. The
// size check guarantees the two-character "k:" prefix that callers skip.
const std::string* entry(id self, id key, char kind) {
    for (auto& [k, value] : record(self).entries)
        if (k == text_of(key) && value.size() >= 2 && value[0] == kind)
            return &value;
    return nullptr;
}
// Matches an entry of any kind, so a present key may still decode to nil or 0.0.
BOOL unarchiver_contains(id self, SEL, id key) noexcept {
    std::string wanted = text_of(key);
    for (auto& [k, value] : record(self).entries)
        if (k == wanted)
            return YES;
    return NO;
}
id unarchiver_decode_object(id self, SEL, id key) noexcept {
    const std::string* value = entry(self, key, 's');
    return value ? autorelease(make_string(value->c_str() + 2)) : nil;
}
double unarchiver_decode_double(id self, SEL, id key) noexcept {
    const std::string* value = entry(self, key, 'd');
    // A missing key, or a key stored as another kind, gives 0.0.
    return value ? std::strtod(value->c_str() + 2, nullptr) : 0.0;
}
// Stays nil unless set_archive_error has given this unarchiver an error.
id unarchiver_error(id self, SEL) noexcept { return record(self).error; }

void register_foundation_archiver() {
    // NSString must exist before these classes use it. register_foundation_classes runs only once,
    // so calling it here is harmless whichever file's load-time registration runs first.
    register_foundation_classes();
    Class archiver = declare_class("NSKeyedArchiver");
    add_pointer_ivar(archiver, "_archive", "^v");
    add_method(archiver, "initRequiringSecureCoding:", archiver_init_secure, "@@:B");
    add_method(archiver, "dealloc", archive_dealloc, "v@:");
    add_method(archiver, "setDelegate:", archiver_set_delegate, "v@:@");
    add_method(archiver, "delegate", archiver_delegate, "@@:");
    add_method(archiver, "encodeObject:forKey:", archiver_encode_object, "v@:@@");
    add_method(archiver, "encodeDouble:forKey:", archiver_encode_double, "v@:d@");
    add_method(archiver, "finishEncoding", archiver_finish, "v@:");
    add_method(archiver, "encodedData", archiver_encoded_data, "@@:");
    objc_registerClassPair(archiver);

    Class unarchiver = declare_class("NSKeyedUnarchiver");
    add_pointer_ivar(unarchiver, "_archive", "^v");
    add_method(unarchiver, "initForReadingFromData:error:", unarchiver_init, "@@:@^@");
    add_method(unarchiver, "dealloc", archive_dealloc, "v@:");
    add_method(unarchiver, "containsValueForKey:", unarchiver_contains, "B@:@");
    add_method(unarchiver, "decodeObjectForKey:", unarchiver_decode_object, "@@:@");
    add_method(unarchiver, "decodeDoubleForKey:", unarchiver_decode_double, "d@:@");
    add_method(unarchiver, "error", unarchiver_error, "@@:");
    objc_registerClassPair(unarchiver);
}

[[maybe_unused]] const bool foundation_archiver_registered = (register_foundation_archiver(), true);

}  // namespace

namespace testing {

std::optional<std::vector<std::pair<std::string, std::string>>> archive_entries(
    const std::vector<std::uint8_t>& bytes) {
    // Uses the same parser as the unarchiver, so a test sees exactly the entries that decoding
    // would see.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace testing

void set_archive_error(id unarchiver, const char* description) {
    auto& r = record(unarchiver);
    send(r.error, sel_named("release"));
    // Releases any earlier error. The new error's reference belongs to the record and is released
    // in dealloc, and a null description clears the error.
    r.error = description ? make_error(description) : nil;
}

}  // namespace macos_services
