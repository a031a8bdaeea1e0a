// The keychain's store file: writers in several processes at once, a damaged store, a store
// that must not be trusted, the size cap, and an unchanged store not read again; and what an
// update may change.
#include <Security/Security.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos_services/testing/keychain.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace testing_api = macos_services::testing;

// Owns one Core Foundation reference.
struct Owned {
    CFTypeRef object = nullptr;
    explicit Owned(CFTypeRef o = nullptr) : object(o) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (object)
            CFRelease(object);
    }
};

CFStringRef text(const std::string& value) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(value.data()),
                                   static_cast<CFIndex>(value.size()), kCFStringEncodingUTF8, false);
}

CFMutableDictionaryRef dictionary() {
    return CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

void set(CFMutableDictionaryRef d, CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(d, key, value);
    CFRelease(value);
}

OSStatus add(const std::string& server, const std::string& account, const std::string& secret) {
    Owned attributes(dictionary());
    auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(attributes.object));
    CFDictionarySetValue(d, kSecClass, kSecClassInternetPassword);
    set(d, kSecAttrServer, text(server));
    set(d, kSecAttrAccount, text(account));
    set(d, kSecValueData,
        CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(secret.data()),
                     static_cast<CFIndex>(secret.size())));
    return SecItemAdd(static_cast<CFDictionaryRef>(attributes.object), nullptr);
}

struct Found {
    OSStatus status;
    std::string account;
    std::string secret;
};

Found find(const std::string& server) {
    Owned query(dictionary());
    auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(query.object));
    CFDictionarySetValue(d, kSecClass, kSecClassInternetPassword);
    set(d, kSecAttrServer, text(server));
    CFDictionarySetValue(d, kSecReturnAttributes, kCFBooleanTrue);
    CFDictionarySetValue(d, kSecReturnData, kCFBooleanTrue);
    Owned result;
    Found found{SecItemCopyMatching(static_cast<CFDictionaryRef>(query.object), &result.object), {}, {}};
    if (found.status != errSecSuccess || !result.object)
        return found;
    auto item = static_cast<CFDictionaryRef>(result.object);
    auto account = static_cast<CFStringRef>(CFDictionaryGetValue(item, kSecAttrAccount));
    char buffer[256] = {};
    if (account && CFStringGetCString(account, buffer, sizeof buffer, kCFStringEncodingUTF8))
        found.account = buffer;
    if (auto data = static_cast<CFDataRef>(CFDictionaryGetValue(item, kSecValueData)))
        found.secret.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                            static_cast<std::size_t>(CFDataGetLength(data)));
    return found;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// The store's format: "KCH1", then per item class, server, account and secret, each a 32-bit
// little-endian length and its bytes.
std::string field(const std::string& bytes) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((bytes.size() >> (8 * i)) & 0xFF));
    return out + bytes;
}

std::string store_item(const std::string& server, const std::string& account, const std::string& secret) {
    return field("inet") + field(server) + field(account) + field(secret);
}

class KeychainStore : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/keychain-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        testing_api::set_keychain_folder(folder_ / "Keychains");
        store_ = testing_api::keychain_file();
    }
    void TearDown() override {
        testing_api::reset_keychain();
        fs::remove_all(folder_);
    }

    fs::path folder_;
    fs::path store_;
};

constexpr int WRITES = 20;

// One status byte per write: 0 when it succeeded.
void write_items(int writer, int go, int report) {
    char start;
    if (::read(go, &start, 1) < 0)
        return;
    for (int i = 0; i < WRITES; ++i) {
        // A busy answer (the lock held past the wait's bound, as on a loaded machine) loses
        // nothing: the writer is told and tries again, as a caller would.
        OSStatus status = errSecInteractionNotAllowed;
        for (int tries = 0; status == errSecInteractionNotAllowed && tries < 12; ++tries)
            status =
                add("https://p" + std::to_string(writer) + ".example/" + std::to_string(i), "ada", std::to_string(i));
        char ok = status == errSecSuccess ? 0 : 1;
        if (::write(report, &ok, 1) != 1)
            return;
    }
}

// A writer of the test below, in a process of its own: the test program started anew, not a
// fork of the threaded test process, which could inherit a lock another thread held (the
// allocator's among them) and wait for it for ever. Its variables say which writer it is, the
// keychain folder, and the descriptors it waits on and reports to.
TEST(KeychainWriterProcess, WritesItsItems) {
    const char* writer = std::getenv("KEYCHAIN_TEST_WRITER");
    if (!writer)
        GTEST_SKIP() << "a writer of KeychainStore.WritersInSeveralProcessesAtOnceLoseNothing, started by it";
    testing_api::set_keychain_folder(std::getenv("KEYCHAIN_TEST_FOLDER"));
    write_items(std::atoi(writer), std::atoi(std::getenv("KEYCHAIN_TEST_GO")),
                std::atoi(std::getenv("KEYCHAIN_TEST_REPORT")));
    testing_api::reset_keychain();
}

// The writer `writer` started in a process of its own, reading `go` and reporting to `report`
// (its other descriptors closed in it), or -1.
pid_t start_writer(int writer, const fs::path& folder, int go, int go_write_end, int report, int report_read_end) {
    std::vector<std::string> variables = {
        "KEYCHAIN_TEST_WRITER=" + std::to_string(writer), "KEYCHAIN_TEST_FOLDER=" + folder.string(),
        "KEYCHAIN_TEST_GO=" + std::to_string(go), "KEYCHAIN_TEST_REPORT=" + std::to_string(report)};
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=KeychainWriterProcess.WritesItsItems";
    std::string brief = "--gtest_brief=1";
    char* argv[] = {program.data(), filter.data(), brief.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, go_write_end);
    posix_spawn_file_actions_addclose(&actions, report_read_end);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

TEST_F(KeychainStore, WritersInSeveralProcessesAtOnceLoseNothing) {
    constexpr int PROCESSES = 6;
    constexpr int ITEMS = WRITES;
    ASSERT_EQ(add("https://shared.example/", "nobody", "0"), errSecSuccess);

    // The children wait on one pipe so that they start together.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    struct Child {
        pid_t pid;
        int report;
    };
    std::vector<Child> children;
    for (int p = 0; p < PROCESSES; ++p) {
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        pid_t pid = start_writer(p, folder_ / "Keychains", go[0], go[1], report[1], report[0]);
        ASSERT_GE(pid, 0);
        ::close(report[1]);
        children.push_back({pid, report[0]});
    }
    ::close(go[0]);
    ::close(go[1]);  // every child reads end of file: start

    for (int p = 0; p < PROCESSES; ++p) {
        std::string statuses;
        char byte;
        while (::read(children[p].report, &byte, 1) == 1)
            statuses.push_back(byte);
        ::close(children[p].report);
        int status = 0;
        ASSERT_EQ(::waitpid(children[p].pid, &status, 0), children[p].pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << p;
        ASSERT_EQ(statuses.size(), static_cast<std::size_t>(ITEMS)) << "process " << p;
        for (int i = 0; i < ITEMS; ++i) {
            EXPECT_EQ(statuses[i], 0) << "process " << p << " write " << i << " failed";
            Found found = find("https://p" + std::to_string(p) + ".example/" + std::to_string(i));
            EXPECT_EQ(found.status, errSecSuccess) << "process " << p << " item " << i << " is gone";
            EXPECT_EQ(found.secret, std::to_string(i));
        }
    }
    EXPECT_EQ(find("https://shared.example/").status, errSecSuccess);
    // No writer's new file is left beside the store.
    for (const auto& entry : fs::directory_iterator(store_.parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

TEST_F(KeychainStore, ADamagedStoreKeepsWhatDecodesIsSetAsideOnceAndANewOneIsWritten) {
    const std::string first = store_item("https://a.example/", "ada", "one");
    const std::string second = store_item("https://b.example/", "grace", "two");
    const std::string whole = "KCH1" + first + second;
    struct Case {
        const char* name;
        std::string content;
        bool first_kept;
        const char* damage;
    };
    const Case cases[] = {
        {"cut to 0 bytes", "", false, "does not begin as a keychain"},
        {"cut to 3 bytes", whole.substr(0, 3), false, "does not begin as a keychain"},
        {"cut to 10 bytes", whole.substr(0, 10), false, "cut short"},
        {"cut inside the second item", whole.substr(0, 4 + first.size() + 9), true, "cut short"},
        {"another format", "JUNK" + first, false, "does not begin as a keychain"},
        {"an account that is not UTF-8", "KCH1" + store_item("https://b.example/", "\xff\xfe", "two") + first, true,
         "1 item has text that is not UTF-8"},
        {"a server that is not UTF-8", "KCH1" + first + store_item("https://\xc3(.example/", "grace", "two"), true,
         "1 item has text that is not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(store_.parent_path());
        write_file(store_, c.content);

        ::testing::internal::CaptureStderr();
        Found a = find("https://a.example/");
        Found b = find("https://b.example/");
        std::string reported = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(a.status, c.first_kept ? errSecSuccess : errSecItemNotFound);
        if (c.first_kept) {
            EXPECT_EQ(a.account + "/" + a.secret, "ada/one");
        }
        EXPECT_EQ(b.status, errSecItemNotFound);
        // Reported once, by the first call, naming the damage and where the file went.
        EXPECT_NE(reported.find(c.damage), std::string::npos) << reported;
        EXPECT_NE(reported.find(store_.string() + ".damaged"), std::string::npos) << reported;
        EXPECT_EQ(reported.find("is damaged"), reported.rfind("is damaged")) << reported;
        EXPECT_EQ(read_file(store_.string() + ".damaged"), c.content);

        // The new store takes writes, and keeps what was kept.
        ASSERT_EQ(add("https://c.example/", "ada", "three"), errSecSuccess);
        EXPECT_EQ(find("https://c.example/").status, errSecSuccess);
        EXPECT_EQ(find("https://a.example/").status, c.first_kept ? errSecSuccess : errSecItemNotFound);
        fs::remove_all(store_.parent_path());
        testing_api::reset_keychain();
    }
}

TEST_F(KeychainStore, AStoreLargerThanTheCapIsNotReadAndNoWriteMakesOne) {
    ASSERT_EQ(add("https://a.example/", "ada", "one"), errSecSuccess);
    std::string before = read_file(store_);
    // A secret that would take the store past the cap is refused, and the store stays.
    EXPECT_EQ(add("https://big.example/", "ada", std::string(std::size_t{1} << 20, 'x')), errSecAllocate);
    EXPECT_EQ(read_file(store_), before);

    // Past the cap (whatever it starts with): set aside unread.
    ASSERT_EQ(::truncate(store_.c_str(), (off_t{1} << 20) + 1), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(find("https://a.example/").status, errSecItemNotFound);
    std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("larger than 1048576 bytes"), std::string::npos) << reported;
    EXPECT_EQ(fs::file_size(store_.string() + ".damaged"), (std::uintmax_t{1} << 20) + 1);
    EXPECT_EQ(add("https://a.example/", "ada", "one"), errSecSuccess);
}

// Runs the call on a thread; a call still blocked after a margin far beyond any machine's
// is let go by `release`, and counts as blocked.
template <typename Call, typename Release>
std::optional<OSStatus> unless_blocked(Call call, Release release) {
    std::packaged_task<OSStatus()> task(call);
    std::future<OSStatus> status = task.get_future();
    std::thread thread(std::move(task));
    bool blocked = status.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
    if (blocked)
        release();
    thread.join();
    if (blocked)
        return std::nullopt;
    return status.get();
}

// The same, released by opening the FIFO for writing.
template <typename Call>
std::optional<OSStatus> unless_blocked_on(const fs::path& fifo, Call call) {
    return unless_blocked(call, [&] {
        if (fifo.empty())
            return;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
}

// The store written, then the mode given to it, to its lock or to its folder.
enum class Planted { Store, Lock, Folder };
template <Planted WHAT, mode_t MODE>
bool given_mode(const fs::path& store, const std::string& content) {
    write_file(store, content);
    fs::path target = store;
    if (WHAT == Planted::Lock) {
        target = store.string() + ".lock";
        write_file(target, "");
    } else if (WHAT == Planted::Folder) {
        target = store.parent_path();
    }
    return ::chmod(target.c_str(), MODE) == 0;
}

TEST_F(KeychainStore, AStoreThisUserCannotTrustIsRefusedAndLeftAsItIs) {
    const std::string items = "KCH1" + store_item("https://a.example/", "ada", "one");
    struct Case {
        const char* name;
        const char* fifo;  // the suffix of the planted FIFO, if any
        // False when this machine cannot plant it.
        bool (*plant)(const fs::path& store, const std::string& items);
    };
    const Case cases[] = {
        {"a FIFO", "", [](const fs::path& store, const std::string&) { return ::mkfifo(store.c_str(), 0600) == 0; }},
        {"a FIFO at the lock", ".lock",
         [](const fs::path& store, const std::string& content) {
             write_file(store, content);
             return ::mkfifo((store.string() + ".lock").c_str(), 0600) == 0;
         }},
        {"a link", nullptr,
         [](const fs::path& store, const std::string& content) {
             write_file(store.string() + ".target", content);
             return ::symlink((store.string() + ".target").c_str(), store.c_str()) == 0;
         }},
        {"writable by the group", nullptr, given_mode<Planted::Store, 0620>},
        {"writable by others", nullptr, given_mode<Planted::Store, 0602>},
        {"readable by the group", nullptr, given_mode<Planted::Store, 0640>},
        {"readable by others", nullptr, given_mode<Planted::Store, 0604>},
        {"a lock readable by others", nullptr, given_mode<Planted::Lock, 0604>},
        {"in a folder others can write", nullptr, given_mode<Planted::Folder, 0757>},
        {"in a folder the group can write", nullptr, given_mode<Planted::Folder, 0770>},
        // Only root can give a file to another user.
        {"another user's", nullptr,
         [](const fs::path& store, const std::string& content) {
             write_file(store, content);
             return ::chown(store.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(store_.parent_path());
        if (!c.plant(store_, items)) {
            fs::remove_all(store_.parent_path());
            continue;
        }
        fs::path fifo = c.fifo ? fs::path(store_.string() + c.fifo) : fs::path();
        struct stat before {};
        ASSERT_EQ(::lstat(store_.c_str(), &before), 0);

        auto read = unless_blocked_on(fifo, [] { return find("https://a.example/").status; });
        ASSERT_TRUE(read.has_value()) << "the read blocked";
        EXPECT_EQ(*read, errSecInvalidKeychain);
        auto written = unless_blocked_on(fifo, [] { return add("https://b.example/", "ada", "two"); });
        ASSERT_TRUE(written.has_value()) << "the write blocked";
        EXPECT_EQ(*written, errSecInvalidKeychain);

        struct stat after {};
        ASSERT_EQ(::lstat(store_.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the store was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_FALSE(fs::exists(store_.string() + ".damaged"));
        fs::remove_all(store_.parent_path());
        testing_api::reset_keychain();
    }
}

// A lock another process keeps (here another open file of this one, which flock tells apart)
// is waited for as long as the keychain's wait and no longer: the call then says the keychain
// is busy, and standard error says which lock. Once the lock is let go, calls go through.
TEST_F(KeychainStore, ALockHeldElsewhereIsWaitedForABoundedTimeThenTheKeychainIsBusy) {
    ASSERT_EQ(add("https://a.example/", "ada", "one"), errSecSuccess);
    const fs::path lock = store_.string() + ".lock";
    int held = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    testing_api::set_keychain_lock_wait(std::chrono::milliseconds(50));
    auto let_go = [&] { ::flock(held, LOCK_UN); };

    ::testing::internal::CaptureStderr();
    auto read = unless_blocked([] { return find("https://a.example/").status; }, let_go);
    auto written = unless_blocked([] { return add("https://b.example/", "ada", "two"); }, let_go);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(read.has_value()) << "the read waited for the lock without end";
    ASSERT_TRUE(written.has_value()) << "the write waited for the lock without end";
    EXPECT_EQ(*read, errSecInteractionNotAllowed);
    EXPECT_EQ(*written, errSecInteractionNotAllowed);
    EXPECT_NE(reported.find("the lock " + lock.string() + " is still held by another process"), std::string::npos)
        << reported;

    ::close(held);
    EXPECT_EQ(find("https://a.example/").secret, "one");
    EXPECT_EQ(find("https://b.example/").status, errSecItemNotFound) << "the refused write was made";
}

// An update names only attributes of the item: its class, a search key, a result key or a key
// that is no string among them is refused, and the item stays as it was.
TEST_F(KeychainStore, AnUpdateOfAnythingButAttributesIsRefusedAndChangesNothing) {
    ASSERT_EQ(add("https://a.example/", "ada", "one"), errSecSuccess);
    Owned query(dictionary());
    auto q = static_cast<CFMutableDictionaryRef>(const_cast<void*>(query.object));
    CFDictionarySetValue(q, kSecClass, kSecClassInternetPassword);
    set(q, kSecAttrServer, text("https://a.example/"));

    Owned match_limit(text("m_Limit"));  // the SDK's kSecMatchLimit
    const std::int32_t seven = 7;
    Owned number_key(CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven));
    struct Case {
        const char* name;
        CFTypeRef key;
        CFTypeRef value;
        OSStatus status;
    } cases[] = {
        {"class", kSecClass, kSecClassInternetPassword, errSecParam},
        {"return data", kSecReturnData, kCFBooleanTrue, errSecParam},
        {"return attributes", kSecReturnAttributes, kCFBooleanTrue, errSecParam},
        {"match limit", match_limit.object, kCFBooleanTrue, errSecParam},
        {"a key that is no string", number_key.object, kCFBooleanTrue, errSecParam},
        {"account alone", nullptr, nullptr, errSecSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned changes(dictionary());
        auto d = static_cast<CFMutableDictionaryRef>(const_cast<void*>(changes.object));
        set(d, kSecAttrAccount, text(c.name));
        if (c.key)
            CFDictionarySetValue(d, c.key, c.value);
        EXPECT_EQ(SecItemUpdate(static_cast<CFDictionaryRef>(query.object), d), c.status);
        EXPECT_EQ(find("https://a.example/").account, c.status == errSecSuccess ? c.name : "ada");
    }
}

TEST_F(KeychainStore, AnUnchangedStoreIsNotReadAgain) {
    ASSERT_EQ(add("https://a.example/", "ada", "one"), errSecSuccess);
    std::size_t reads = testing_api::keychain_store_reads();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(find("https://a.example/").status, errSecSuccess);
    ASSERT_EQ(add("https://b.example/", "grace", "two"), errSecSuccess);
    EXPECT_EQ(find("https://b.example/").status, errSecSuccess);
    EXPECT_EQ(testing_api::keychain_store_reads(), reads) << "the process wrote the store last: it knows it";

    // Another writer's store (a new file renamed in) is read once.
    std::string content = "KCH1" + store_item("https://c.example/", "alan", "three");
    write_file(store_.string() + ".other", content);
    fs::rename(store_.string() + ".other", store_);
    EXPECT_EQ(find("https://c.example/").account, "alan");
    EXPECT_EQ(find("https://a.example/").status, errSecItemNotFound);
    EXPECT_EQ(testing_api::keychain_store_reads(), reads + 1);
}

}  // namespace
