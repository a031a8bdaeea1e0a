// Keychain credentials through the Security framework. Every Core Foundation object is made,
// used and released inside one call; nothing here logs (the secret must never reach a log).
#include "lumo_macos/keychain.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <string>

#include "lumo/support/fatal.hpp"

namespace lumo_macos {

namespace {

constexpr std::string_view NULL_OBJECT = "Attempted to create a NULL object.";

// One reference to a Core Foundation object, released when dropped.
class CFOwned {
public:
    CFOwned() = default;
    explicit CFOwned(CFTypeRef object) : object_(object) {}
    CFOwned(const CFOwned&) = delete;
    CFOwned& operator=(const CFOwned&) = delete;
    ~CFOwned() {
        if (object_)
            CFRelease(object_);
    }
    CFTypeRef get() const noexcept { return object_; }
    CFTypeRef* out() noexcept { return &object_; }

private:
    CFTypeRef object_ = nullptr;
};

// The text as a string, into `out`; the text comes from outside, so bytes that are not UTF-8
// (which Core Foundation refuses) are an error naming what was given, never a stop.
lumo::Result<void> utf8_string(std::string_view text, std::string_view what, CFOwned& out) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max()))
        lumo::fatal("value out of range");
    CFStringRef string =
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
    if (!string)
        return lumo::fail("{} is not UTF-8", what);
    *out.out() = string;
    return {};
}

// The string's own bytes when at hand, else a copy (the pointer is only an optimisation and
// may be NULL for any string).
std::string utf8_text(CFStringRef string) {
    if (const char* text = CFStringGetCStringPtr(string, kCFStringEncodingUTF8))
        return text;
    std::string buffer(
        static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8)) +
            1,
        '\0');
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return {};
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

CFTypeRef data_of(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<CFIndex>::max()))
        lumo::fatal("value out of range");
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
    if (!data)
        lumo::fatal(NULL_OBJECT);
    return data;
}

CFMutableDictionaryRef dictionary(CFIndex capacity) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, capacity, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    if (!d)
        lumo::fatal(NULL_OBJECT);
    return d;
}

// Class and server: what finds the item.
CFOwned identifying_query(CFTypeRef server) {
    CFMutableDictionaryRef query = dictionary(2);
    CFDictionarySetValue(query, kSecClass, kSecClassInternetPassword);
    CFDictionarySetValue(query, kSecAttrServer, server);
    return CFOwned(query);
}

}  // namespace

lumo::Result<lumo::SavedCredentials> read_keychain_credentials(const std::string& url) {
    CFOwned server;
    if (auto made = utf8_string(url, "the URL", server); !made)
        return std::unexpected(std::move(made).error());
    CFOwned query(dictionary(5));
    auto* q = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(query.get()));
    CFDictionarySetValue(q, kSecClass, kSecClassInternetPassword);
    CFDictionarySetValue(q, kSecAttrServer, server.get());
    CFDictionarySetValue(q, kSecReturnAttributes, kCFBooleanTrue);
    CFDictionarySetValue(q, kSecReturnData, kCFBooleanTrue);

    CFOwned found;
    OSStatus status = SecItemCopyMatching(static_cast<CFDictionaryRef>(query.get()), found.out());
    if (status == errSecItemNotFound || status == errSecUserCanceled)
        return lumo::SavedCredentials{};
    if (status != errSecSuccess)
        return lumo::fail(fmt::format("reading password failed: {}", status));

    // A success without an object is answered as a wrong shape rather than a stop.
    if (!found.get() || CFGetTypeID(found.get()) != CFDictionaryGetTypeID())
        return lumo::fail("keychain item was not a dictionary");
    auto item = static_cast<CFDictionaryRef>(found.get());
    const void* account = nullptr;
    if (!CFDictionaryGetValueIfPresent(item, kSecAttrAccount, &account))
        return lumo::fail("account was missing from keychain item");
    if (CFGetTypeID(account) != CFStringGetTypeID())
        return lumo::fail("account was not a string");
    const void* secret = nullptr;
    if (!CFDictionaryGetValueIfPresent(item, kSecValueData, &secret))
        return lumo::fail("password was missing from keychain item");
    if (CFGetTypeID(secret) != CFDataGetTypeID())
        return lumo::fail("password was not a string");

    auto data = static_cast<CFDataRef>(secret);
    const std::uint8_t* bytes = CFDataGetBytePtr(data);
    CFIndex length = CFDataGetLength(data);
    lumo::Credentials credentials{utf8_text(static_cast<CFStringRef>(account)), {}};
    if (bytes && length > 0)
        credentials.password.assign(bytes, bytes + length);
    return lumo::SavedCredentials{std::move(credentials)};
}

lumo::Result<void> write_keychain_credentials(const std::string& url, const std::string& user_name,
                                              const std::vector<std::uint8_t>& secret) {
    CFOwned server;
    if (auto made = utf8_string(url, "the URL", server); !made)
        return std::unexpected(std::move(made).error());
    CFOwned account;
    if (auto made = utf8_string(user_name, "the user name", account); !made)
        return std::unexpected(std::move(made).error());
    CFOwned data(data_of(secret));
    CFOwned query = identifying_query(server.get());
    // An update may name only the item's own attributes (never its class nor a search key):
    // those that change, the account and the secret.
    CFOwned changes(dictionary(2));
    auto* c = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(changes.get()));
    CFDictionarySetValue(c, kSecAttrAccount, account.get());
    CFDictionarySetValue(c, kSecValueData, data.get());

    std::string_view verb = "updating";
    OSStatus status = SecItemUpdate(static_cast<CFDictionaryRef>(query.get()), c);
    if (status == errSecItemNotFound) {
        // A new item is the whole record: what finds it, and the attributes above.
        CFOwned record(dictionary(4));
        auto* r = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(record.get()));
        CFDictionarySetValue(r, kSecClass, kSecClassInternetPassword);
        CFDictionarySetValue(r, kSecAttrServer, server.get());
        CFDictionarySetValue(r, kSecAttrAccount, account.get());
        CFDictionarySetValue(r, kSecValueData, data.get());
        verb = "creating";
        status = SecItemAdd(r, nullptr);
    }
    if (status != errSecSuccess)
        return lumo::fail(fmt::format("{} password failed: {}", verb, status));
    return {};
}

lumo::Result<void> delete_keychain_credentials(const std::string& url) {
    CFOwned server;
    if (auto made = utf8_string(url, "the URL", server); !made)
        return std::unexpected(std::move(made).error());
    CFOwned query = identifying_query(server.get());
    OSStatus status = SecItemDelete(static_cast<CFDictionaryRef>(query.get()));
    if (status != errSecSuccess)
        return lumo::fail(fmt::format("delete password failed: {}", status));
    return {};
}

namespace {

// The task bodies own their copies of the arguments.
task_runtime::Future<lumo::Result<void>> write_task(std::string url, std::string user_name,
                                                    std::vector<std::uint8_t> secret) {
    co_return write_keychain_credentials(url, user_name, secret);
}

task_runtime::Future<lumo::Result<lumo::SavedCredentials>> read_task(std::string url) {
    co_return read_keychain_credentials(url);
}

task_runtime::Future<lumo::Result<void>> delete_task(std::string url) { co_return delete_keychain_credentials(url); }

}  // namespace

lumo::Task<lumo::Result<void>> write_credentials(lumo::BackgroundExecutor executor, std::string_view url,
                                                 std::string_view user_name, std::span<const std::uint8_t> secret) {
    return executor.spawn_with_priority(
        lumo::Priority::Default,
        write_task(std::string(url), std::string(user_name), std::vector<std::uint8_t>(secret.begin(), secret.end())));
}

lumo::Task<lumo::Result<lumo::SavedCredentials>> read_credentials(lumo::BackgroundExecutor executor,
                                                                  std::string_view url) {
    return executor.spawn_with_priority(lumo::Priority::Default, read_task(std::string(url)));
}

lumo::Task<lumo::Result<void>> delete_credentials(lumo::BackgroundExecutor executor, std::string_view url) {
    return executor.spawn_with_priority(lumo::Priority::Default, delete_task(std::string(url)));
}

}  // namespace lumo_macos
