// The keychain: internet-password items in one file per user, read whole at each call and
// replaced whole at each change (a new file created 0600, flushed, renamed over the old one,
// its folder flushed), so a process stopped at any point leaves the old items or the new ones.
// Secrets never go to any log.
#include <Security/Security.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cf_object.hpp"
#include "macos_services/testing/keychain.hpp"

namespace macos_services {

namespace {

constexpr char MAGIC[4] = {'K', 'C', 'H', '1'};

struct Item {
    std::string item_class;
    std::string server;
    std::string account;
    std::vector<std::uint8_t> secret;
};

struct Injection {
    testing::KeychainCall call;
    OSStatus status;
    CFTypeRef result;
};

struct Keychain {
    std::mutex mutex;
    std::optional<std::filesystem::path> folder;
    std::deque<Injection> injections;
    bool stop_before_rename = false;
};

Keychain& keychain() {
    static Keychain* k = new Keychain;  // lives for the process: items may be used at exit
    return *k;
}

std::filesystem::path folder_locked(Keychain& k) {
    if (k.folder)
        return *k.folder;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / "Library" / "Keychains";
}

std::filesystem::path file_locked(Keychain& k) {
    return folder_locked(k) / ("login-" + std::to_string(getuid()) + ".keychain");
}

// --- The file: MAGIC, then per item four fields, each a 32-bit little-endian length and bytes.

void put_field(std::string& out, const void* bytes, std::size_t length) {
    auto n = static_cast<std::uint32_t>(length);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(static_cast<const char*>(bytes), length);
}

bool take_field(const std::string& in, std::size_t& at, std::string& out) {
    if (in.size() - at < 4)
        return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    if (in.size() - at < n)
        return false;
    out.assign(in, at, n);
    at += n;
    return true;
}

// errSecSuccess with the items (none when there is no file yet), or the failure.
OSStatus load(Keychain& k, std::vector<Item>& items) {
    items.clear();
    int fd = ::open(file_locked(k).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? errSecSuccess : errSecIO;
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return errSecIO;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (content.size() < sizeof MAGIC || content.compare(0, sizeof MAGIC, MAGIC, sizeof MAGIC) != 0)
        return errSecDecode;
    std::size_t at = sizeof MAGIC;
    while (at < content.size()) {
        Item item;
        std::string secret;
        if (!take_field(content, at, item.item_class) || !take_field(content, at, item.server) ||
            !take_field(content, at, item.account) || !take_field(content, at, secret))
            return errSecDecode;
        item.secret.assign(secret.begin(), secret.end());
        items.push_back(std::move(item));
    }
    return errSecSuccess;
}

bool write_all(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

OSStatus save(Keychain& k, const std::vector<Item>& items) {
    std::string content(MAGIC, sizeof MAGIC);
    for (const Item& item : items) {
        put_field(content, item.item_class.data(), item.item_class.size());
        put_field(content, item.server.data(), item.server.size());
        put_field(content, item.account.data(), item.account.size());
        put_field(content, item.secret.data(), item.secret.size());
    }
    std::filesystem::path folder = folder_locked(k);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::path file = file_locked(k);
    std::filesystem::path fresh = file;
    fresh += ".new";
    ::unlink(fresh.c_str());  // left by a process stopped before its rename
    int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errSecIO;
    bool written = write_all(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        written = false;
    if (!written) {
        ::unlink(fresh.c_str());
        return errSecIO;
    }
    if (k.stop_before_rename)
        return errSecIO;
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return errSecIO;
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return errSecSuccess;
}

std::optional<Injection> injected(Keychain& k, testing::KeychainCall call) {
    for (auto it = k.injections.begin(); it != k.injections.end(); ++it) {
        if (it->call == call) {
            Injection found = *it;
            k.injections.erase(it);
            return found;
        }
    }
    return std::nullopt;
}

// A string attribute of a query, if present and a string.
std::optional<std::string> string_value(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = nullptr;
    if (!CFDictionaryGetValueIfPresent(dictionary, key, &value) ||
        CFGetTypeID(static_cast<CFTypeRef>(value)) != CFStringGetTypeID())
        return std::nullopt;
    return cf_utf8(static_cast<CFStringRef>(value));  // every byte, a NUL inside included
}

std::optional<std::vector<std::uint8_t>> data_value(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = nullptr;
    if (!CFDictionaryGetValueIfPresent(dictionary, key, &value) ||
        CFGetTypeID(static_cast<CFTypeRef>(value)) != CFDataGetTypeID())
        return std::nullopt;
    auto data = static_cast<CFDataRef>(value);
    const std::uint8_t* bytes = CFDataGetBytePtr(data);
    return std::vector<std::uint8_t>(bytes, bytes + CFDataGetLength(data));
}

bool true_value(CFDictionaryRef dictionary, CFStringRef key) {
    const void* value = nullptr;
    return CFDictionaryGetValueIfPresent(dictionary, key, &value) &&
           CFGetTypeID(static_cast<CFTypeRef>(value)) == CFBooleanGetTypeID() &&
           CFBooleanGetValue(static_cast<CFBooleanRef>(value));
}

bool matches(const Item& item, CFDictionaryRef query) {
    auto item_class = string_value(query, kSecClass);
    if (!item_class || *item_class != item.item_class)
        return false;
    if (auto server = string_value(query, kSecAttrServer); server && *server != item.server)
        return false;
    if (auto account = string_value(query, kSecAttrAccount); account && *account != item.account)
        return false;
    return true;
}

CFTypeRef make_cf_string(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

void set_owned(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(dictionary, key, value);
    CFRelease(value);
}

CFTypeRef result_for(const Item& item, CFDictionaryRef query) {
    bool attributes = true_value(query, kSecReturnAttributes);
    bool data = true_value(query, kSecReturnData);
    CFTypeRef secret = CFDataCreate(kCFAllocatorDefault, item.secret.data(), static_cast<CFIndex>(item.secret.size()));
    if (!attributes) {
        if (data)
            return secret;
        CFRelease(secret);
        return nullptr;
    }
    CFMutableDictionaryRef result = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    set_owned(result, kSecClass, make_cf_string(item.item_class));
    set_owned(result, kSecAttrServer, make_cf_string(item.server));
    set_owned(result, kSecAttrAccount, make_cf_string(item.account));
    if (data)
        CFDictionarySetValue(result, kSecValueData, secret);
    CFRelease(secret);
    return result;
}

void apply(Item& item, CFDictionaryRef attributes) {
    if (auto item_class = string_value(attributes, kSecClass))
        item.item_class = *item_class;
    if (auto server = string_value(attributes, kSecAttrServer))
        item.server = *server;
    if (auto account = string_value(attributes, kSecAttrAccount))
        item.account = *account;
    if (auto secret = data_value(attributes, kSecValueData))
        item.secret = *secret;
}

}  // namespace

namespace testing {

void set_keychain_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(keychain().mutex);
    keychain().folder = folder;
}

std::filesystem::path keychain_file() {
    std::lock_guard lock(keychain().mutex);
    return file_locked(keychain());
}

void inject_keychain_status(KeychainCall call, OSStatus status, CFTypeRef result) {
    if (result)
        CFRetain(result);
    std::lock_guard lock(keychain().mutex);
    keychain().injections.push_back({call, status, result});
}

void stop_keychain_before_rename(bool stop) {
    std::lock_guard lock(keychain().mutex);
    keychain().stop_before_rename = stop;
}

void reset_keychain() {
    std::lock_guard lock(keychain().mutex);
    for (auto& injection : keychain().injections)
        if (injection.result)
            CFRelease(injection.result);
    keychain().injections.clear();
    keychain().stop_before_rename = false;
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

const CFStringRef kSecClass = cf_string("class");
const CFStringRef kSecClassInternetPassword = cf_string("inet");
const CFStringRef kSecAttrServer = cf_string("srvr");
const CFStringRef kSecAttrAccount = cf_string("acct");
const CFStringRef kSecValueData = cf_string("v_Data");
const CFStringRef kSecReturnData = cf_string("r_Data");
const CFStringRef kSecReturnAttributes = cf_string("r_Attributes");

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
    if (result)
        *result = nullptr;
    if (!query)
        return errSecParam;
    Keychain& k = keychain();
    std::lock_guard lock(k.mutex);
    if (auto injection = injected(k, testing::KeychainCall::CopyMatching)) {
        if (result)
            *result = injection->result;
        else if (injection->result)
            CFRelease(injection->result);
        return injection->status;
    }
    if (!string_value(query, kSecClass))
        return errSecParam;
    std::vector<Item> items;
    if (OSStatus status = load(k, items); status != errSecSuccess)
        return status;
    for (const Item& item : items) {
        if (matches(item, query)) {
            if (result)
                *result = result_for(item, query);
            return errSecSuccess;
        }
    }
    return errSecItemNotFound;
}

OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result) {
    if (result)
        *result = nullptr;
    if (!attributes)
        return errSecParam;
    Keychain& k = keychain();
    std::lock_guard lock(k.mutex);
    if (auto injection = injected(k, testing::KeychainCall::Add))
        return injection->status;
    Item item;
    apply(item, attributes);
    if (item.item_class.empty())
        return errSecParam;
    std::vector<Item> items;
    if (OSStatus status = load(k, items); status != errSecSuccess)
        return status;
    for (const Item& existing : items)
        if (matches(existing, attributes))
            return errSecDuplicateItem;
    items.push_back(std::move(item));
    return save(k, items);
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
    if (!query || !attributesToUpdate)
        return errSecParam;
    Keychain& k = keychain();
    std::lock_guard lock(k.mutex);
    if (auto injection = injected(k, testing::KeychainCall::Update))
        return injection->status;
    if (!string_value(query, kSecClass))
        return errSecParam;
    std::vector<Item> items;
    if (OSStatus status = load(k, items); status != errSecSuccess)
        return status;
    bool found = false;
    for (Item& item : items) {
        if (matches(item, query)) {
            apply(item, attributesToUpdate);
            found = true;
        }
    }
    if (!found)
        return errSecItemNotFound;
    return save(k, items);
}

OSStatus SecItemDelete(CFDictionaryRef query) {
    if (!query)
        return errSecParam;
    Keychain& k = keychain();
    std::lock_guard lock(k.mutex);
    if (auto injection = injected(k, testing::KeychainCall::Delete))
        return injection->status;
    if (!string_value(query, kSecClass))
        return errSecParam;
    std::vector<Item> items;
    if (OSStatus status = load(k, items); status != errSecSuccess)
        return status;
    auto removed = std::erase_if(items, [&](const Item& item) { return matches(item, query); });
    if (removed == 0)
        return errSecItemNotFound;
    return save(k, items);
}

}  // extern "C"
