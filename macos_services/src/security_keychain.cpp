// The keychain: internet-password items in one file per user (the store).
//
// Every call holds an exclusive lock on a file beside the store (flock: processes exclude one
// another, and a holder that dies frees it) from its read to its write, so no process's change
// is lost to another's. A change replaces the store whole: a new file of a name no other writer
// uses, created 0600, flushed, renamed over the old one, the folder flushed; so a process stopped
// at any point leaves the old items or the new ones, and what it half wrote is removed by the
// next writer. The items read are kept with the store's identity (device, inode, size, times)
// and its head, which holds a number each save draws anew (inode numbers are reused and file
// times are coarse), and a store with the same identity and head is not read again.
//
// A store or lock this user cannot trust (a link, a FIFO or anything but a regular file, another
// user's, readable or writable by group or others, as ssh refuses such keys), or in a folder
// that group or others may write, is refused with errSecInvalidKeychain and left as it is. A
// lock another process keeps is waited for a bounded time (a process stuck holding it must not
// stall its callers for ever); then the wait is reported on standard error and the call answers
// errSecInteractionNotAllowed, the keychain being out of reach for now. A damaged one (cut short, not a keychain, an
// item whose text is not UTF-8, larger than STORE_CAP) keeps the items that decode: the damage is reported once on
// standard error, the file moved aside to "<store>.damaged" and a new store written. Secrets never go to any log.
#include <Security/Security.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cf_object.hpp"
#include "macos_services/testing/keychain.hpp"

namespace macos_services {

namespace {

constexpr char MAGIC[4] = {'K', 'C', 'H', '2'};
constexpr char MAGIC_WITHOUT_VERSION[4] = {'K', 'C', 'H', '1'};  // as stores were first written
constexpr std::size_t HEAD = sizeof MAGIC + 8;                   // the magic and the save's number
// Far more than a user's internet passwords take; a larger store is not read, and a change
// that would make one is refused with errSecAllocate.
constexpr std::size_t STORE_CAP = 1 << 20;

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

// What tells one version of the store from another: every writer renames a new file in.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified_ns;
    std::int64_t changed_ns;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& status) {
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {status.st_dev, status.st_ino, status.st_size, ns(status.st_mtim), ns(status.st_ctim)};
}

// How long a call waits for another process's lock before it answers that the keychain is busy.
constexpr std::chrono::milliseconds LOCK_WAIT{5000};

struct Keychain {
    std::mutex mutex;  // held through each call: the cache and the lock are the process's
    std::optional<std::filesystem::path> folder;
    std::chrono::milliseconds lock_wait = LOCK_WAIT;
    std::deque<Injection> injections;
    bool stop_before_rename = false;
    // The store as this process last read or wrote it.
    struct Cached {
        std::filesystem::path file;
        Identity identity;
        std::string head;
        std::vector<Item> items;
    };
    std::optional<Cached> cached;
    std::size_t reads = 0;  // of the store's bytes
    unsigned long new_files = 0;
    std::mt19937_64 versions{std::random_device{}()};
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

std::filesystem::path beside(const std::filesystem::path& file, const std::string& suffix) {
    std::filesystem::path other = file;
    other += suffix;
    return other;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int close() noexcept { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// A file of the store this user may trust: a regular file of this user that nobody else may
// read or write.
bool trusted(const struct stat& status) {
    constexpr mode_t OTHERS = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & OTHERS) == 0;
}

// The store's folder: this user's (or the system's) and nobody else may put or rename files in it.
bool trusted_folder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && (status.st_uid == geteuid() || status.st_uid == 0) &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A file of the store opened as it is: a link is not followed, a FIFO does not wait for a writer.
OSStatus open_trusted(const std::filesystem::path& path, int flags, Descriptor& out, struct stat& status) {
    out = Descriptor(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!out)
        return errno == ENOENT ? errSecItemNotFound : errno == ELOOP ? errSecInvalidKeychain : errSecIO;
    if (::fstat(out.get(), &status) != 0)
        return errSecIO;
    return trusted(status) ? errSecSuccess : errSecInvalidKeychain;
}

// --- The file: MAGIC, the save's number (8 bytes), then per item four fields, each a 32-bit
// little-endian length and bytes. A store of the first format has no number.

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

CFTypeRef make_cf_string(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Whether the bytes make a string, as a found item's attributes must.
bool is_text(const std::string& bytes) {
    CFHolder string(make_cf_string(bytes));
    return static_cast<bool>(string);
}

struct Decoded {
    std::vector<Item> items;
    std::string damage;  // empty when the store is whole
};

Decoded decode(const std::string& content) {
    Decoded decoded;
    std::size_t at = 0;
    if (content.size() >= HEAD && content.compare(0, sizeof MAGIC, MAGIC, sizeof MAGIC) == 0) {
        at = HEAD;
    } else if (content.size() >= sizeof MAGIC_WITHOUT_VERSION &&
               content.compare(0, sizeof MAGIC_WITHOUT_VERSION, MAGIC_WITHOUT_VERSION, sizeof MAGIC_WITHOUT_VERSION) ==
                   0) {
        at = sizeof MAGIC_WITHOUT_VERSION;
    } else {
        decoded.damage = "it does not begin as a keychain";
        return decoded;
    }
    std::size_t not_text = 0;
    while (at < content.size()) {
        Item item;
        std::string secret;
        if (!take_field(content, at, item.item_class) || !take_field(content, at, item.server) ||
            !take_field(content, at, item.account) || !take_field(content, at, secret)) {
            decoded.damage = "it is cut short";
            break;
        }
        if (!is_text(item.item_class) || !is_text(item.server) || !is_text(item.account)) {
            ++not_text;
            continue;
        }
        item.secret.assign(secret.begin(), secret.end());
        decoded.items.push_back(std::move(item));
    }
    if (not_text > 0)
        decoded.damage += (decoded.damage.empty() ? "" : "; ") + std::to_string(not_text) +
                          (not_text == 1 ? " item has" : " items have") + " text that is not UTF-8";
    return decoded;
}

std::string encode(const std::vector<Item>& items, std::uint64_t version) {
    std::string content(MAGIC, sizeof MAGIC);
    for (int i = 0; i < 8; ++i)
        content.push_back(static_cast<char>((version >> (8 * i)) & 0xFF));
    for (const Item& item : items) {
        put_field(content, item.item_class.data(), item.item_class.size());
        put_field(content, item.server.data(), item.server.size());
        put_field(content, item.account.data(), item.account.size());
        put_field(content, item.secret.data(), item.secret.size());
    }
    return content;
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

// New files of writers that stopped before their rename. Only called under the lock, when no
// other writer is between its create and its rename.
void remove_leftovers(const std::filesystem::path& file) {
    std::string prefix = file.filename().string() + ".new";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix))
            ::unlink(it->path().c_str());
}

// Under the lock: replaces the store with the items.
OSStatus save(Keychain& k, const std::vector<Item>& items) {
    std::string content = encode(items, k.versions());
    if (content.size() > STORE_CAP)
        return errSecAllocate;
    std::filesystem::path folder = folder_locked(k);
    std::filesystem::path file = file_locked(k);
    remove_leftovers(file);
    std::filesystem::path fresh =
        beside(file, ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++k.new_files));
    Descriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return errSecIO;
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) {
        ::unlink(fresh.c_str());
        return errSecIO;
    }
    if (k.stop_before_rename)
        return errSecIO;
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return errSecIO;
    }
    k.cached.reset();
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0)
        k.cached = Keychain::Cached{file, identity_of(status), content.substr(0, HEAD), items};
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return errSecSuccess;
}

// Under the lock: moves a damaged store aside, says so once, and writes the items it kept.
OSStatus set_aside(Keychain& k, const std::filesystem::path& file, const std::string& damage,
                   const std::vector<Item>& kept) {
    std::filesystem::path aside = beside(file, ".damaged");
    if (::rename(file.c_str(), aside.c_str()) != 0)
        return errSecIO;
    std::string report = "keychain: the store " + file.string() + " is damaged (" + damage + "); " +
                         std::to_string(kept.size()) + (kept.size() == 1 ? " item" : " items") +
                         " kept in a new store, the damaged file moved to " + aside.string() + "\n";
    std::fputs(report.c_str(), stderr);
    return save(k, kept);
}

// Under the lock: the store's items (none when there is none yet).
OSStatus load(Keychain& k, std::vector<Item>& items) {
    items.clear();
    std::filesystem::path file = file_locked(k);
    Descriptor fd;
    struct stat status {};
    if (OSStatus opened = open_trusted(file, O_RDONLY, fd, status); opened != errSecSuccess) {
        k.cached.reset();
        return opened == errSecItemNotFound ? errSecSuccess : opened;
    }
    Identity identity = identity_of(status);
    if (k.cached && k.cached->file == file && k.cached->identity == identity) {
        std::string head(k.cached->head.size(), '\0');
        if (::pread(fd.get(), head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            head == k.cached->head) {
            items = k.cached->items;
            return errSecSuccess;
        }
    }
    k.cached.reset();
    if (static_cast<std::uintmax_t>(status.st_size) > STORE_CAP)
        return set_aside(k, file, "it is larger than " + std::to_string(STORE_CAP) + " bytes", {});

    std::string content;
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errSecIO;
        if (n == 0)
            break;  // cut while it was read: decoded as it is
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    ++k.reads;
    Decoded decoded = decode(content);
    items = std::move(decoded.items);
    if (!decoded.damage.empty())
        return set_aside(k, file, decoded.damage, items);
    k.cached = Keychain::Cached{file, identity, content.substr(0, HEAD), items};
    return errSecSuccess;
}

// The store's lock, held until it is dropped. A reader of a store whose folder does not exist
// yet takes none: there is nothing to read.
class StoreLock {
public:
    OSStatus take(Keychain& k, bool writing) {
        std::filesystem::path folder = folder_locked(k);
        std::error_code ec;
        if (!writing && !std::filesystem::exists(folder, ec))
            return errSecSuccess;
        if (std::filesystem::create_directories(folder, ec))
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
        if (!trusted_folder(folder))
            return errSecInvalidKeychain;
        const std::filesystem::path lock = beside(file_locked(k), ".lock");
        struct stat status {};
        OSStatus opened = open_trusted(lock, O_RDWR | O_CREAT, fd_, status);
        if (opened != errSecSuccess)
            return opened == errSecItemNotFound ? errSecIO : opened;
        // flock has no time limit of its own: tried again, less often as the wait goes on.
        const auto give_up = std::chrono::steady_clock::now() + k.lock_wait;
        auto pause = std::chrono::milliseconds(1);
        while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return errSecIO;
            const auto now = std::chrono::steady_clock::now();
            if (now >= give_up) {
                const std::string report = "keychain: the lock " + lock.string() + " is still held by another " +
                                           "process after " + std::to_string(k.lock_wait.count()) +
                                           " ms; the keychain is busy\n";
                std::fputs(report.c_str(), stderr);
                return errSecInteractionNotAllowed;
            }
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(pause, give_up - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
        return errSecSuccess;
    }

private:
    Descriptor fd_;  // closing it unlocks
};

// Reads the stored items under the store's lock, lets `edit` look at or change them and, when
// writing and `edit` succeeds, stores them again before the lock goes.
template <typename Edit>
OSStatus with_items(Keychain& k, bool writing, Edit&& edit) {
    StoreLock store;
    std::vector<Item> items;
    if (OSStatus status = store.take(k, writing); status != errSecSuccess)
        return status;
    if (OSStatus status = load(k, items); status != errSecSuccess)
        return status;
    if (OSStatus status = edit(items); status != errSecSuccess || !writing)
        return status;
    return save(k, items);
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

// Whether every key of an update's dictionary is an attribute or the value of an item: its class,
// a search key (kSecMatch*, "m_") and a result key (kSecReturn*, "r_") are not.
bool only_attributes(CFDictionaryRef attributes) {
    for (const auto& [key, value] : cf_get<CFDictionaryPayload>(attributes, "SecItemUpdate").entries) {
        if (CFGetTypeID(key.get()) != CFStringGetTypeID())
            return false;
        std::string name = cf_utf8(static_cast<CFStringRef>(key.get()));
        if (name == "class" || name.starts_with("m_") || name.starts_with("r_"))
            return false;
    }
    return true;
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

void set_keychain_lock_wait(std::chrono::milliseconds wait) {
    std::lock_guard lock(keychain().mutex);
    keychain().lock_wait = wait;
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
    keychain().lock_wait = LOCK_WAIT;
    keychain().cached.reset();
}

std::size_t keychain_store_reads() {
    std::lock_guard lock(keychain().mutex);
    return keychain().reads;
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
    return with_items(k, false, [&](std::vector<Item>& items) {
        for (const Item& item : items) {
            if (matches(item, query)) {
                if (result)
                    *result = result_for(item, query);
                return errSecSuccess;
            }
        }
        return errSecItemNotFound;
    });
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
    return with_items(k, true, [&](std::vector<Item>& items) {
        for (const Item& existing : items)
            if (matches(existing, attributes))
                return errSecDuplicateItem;
        items.push_back(std::move(item));
        return errSecSuccess;
    });
}

OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate) {
    if (!query || !attributesToUpdate)
        return errSecParam;
    Keychain& k = keychain();
    std::lock_guard lock(k.mutex);
    if (auto injection = injected(k, testing::KeychainCall::Update))
        return injection->status;
    if (!string_value(query, kSecClass) || !only_attributes(attributesToUpdate))
        return errSecParam;
    return with_items(k, true, [&](std::vector<Item>& items) {
        bool found = false;
        for (Item& item : items) {
            if (matches(item, query)) {
                apply(item, attributesToUpdate);
                found = true;
            }
        }
        return found ? errSecSuccess : errSecItemNotFound;
    });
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
    return with_items(k, true, [&](std::vector<Item>& items) {
        return std::erase_if(items, [&](const Item& item) { return matches(item, query); }) == 0 ? errSecItemNotFound
                                                                                                 : errSecSuccess;
    });
}

}  // extern "C"
