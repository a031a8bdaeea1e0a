// Keychain credentials over the Security stand-in's real store (a file per user in a temporary
// folder): the read, write and delete rules, the messages, and what the store keeps across a
// crash and across processes.
#include "lumo_macos/keychain.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lumo_macos/dispatcher.hpp"
#include "macos_services/testing/keychain.hpp"
#include "task_runtime/block.hpp"
#include "tessal_test/own_process.hpp"

namespace {

using lumo::Credentials;
using macos_services::testing::KeychainCall;
namespace testing_api = macos_services::testing;

// Every test reads and writes this one server URL unless it is testing the URL itself.
constexpr const char* URL = "https://accounts.tessal.example/session/";
// Names the environment variable through which the parent passes its keychain folder to the child
// process.
constexpr const char* CHILD_FOLDER_VARIABLE = "LUMO_KEYCHAIN_CHILD_FOLDER";

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

class Keychain : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in pattern in place, so each test gets its own folder and the
    // store lives in its Keychains subfolder.
    void SetUp() override {
        char pattern[] = "/tmp/lumo-keychain-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        testing_api::set_keychain_folder(folder_ / "Keychains");
    }
    // Resets the keychain testing state before removing the folder that holds the store.
    void TearDown() override {
        testing_api::reset_keychain();
        std::filesystem::remove_all(folder_);
    }

    // Each helper runs the asynchronous operation on executor_ and blocks until its result
    // arrives.
    lumo::Result<void> write(std::string_view url, std::string_view user, const std::vector<std::uint8_t>& secret) {
        return task_runtime::block_on(lumo_macos::write_credentials(executor_, url, user, secret));
    }
    lumo::Result<lumo::SavedCredentials> read(std::string_view url) {
        return task_runtime::block_on(lumo_macos::read_credentials(executor_, url));
    }
    lumo::Result<void> remove(std::string_view url) {
        return task_runtime::block_on(lumo_macos::delete_credentials(executor_, url));
    }

    std::filesystem::path folder_;
    lumo::BackgroundExecutor executor_{std::make_shared<lumo_macos::MacDispatcher>()};
};

// A missing item and a user-cancelled read both succeed with no credentials; any other status is
// an error whose message carries the status number.
TEST_F(Keychain, MissingOrCancelledReadGivesNothingOtherStatusesFail) {
    auto missing = read(URL);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->found.has_value());

    ASSERT_TRUE(write(URL, "ada", bytes("secret")).has_value());
    testing_api::inject_keychain_status(KeychainCall::CopyMatching, errSecUserCanceled);
    auto cancelled = read(URL);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(cancelled->found.has_value());

    testing_api::inject_keychain_status(KeychainCall::CopyMatching, -25308);
    auto failed = read(URL);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "reading password failed: -25308");
}

// The item is looked up by server alone, so a second write for another user updates the same item
// instead of adding one; after a single delete nothing is left.
TEST_F(Keychain, SecondWriteUpdatesTheOneItemFoundByServerAlone) {
    // The first write takes the add path, the second the update path.
    testing_api::inject_keychain_status(KeychainCall::Add, -61);
    auto refused = write(URL, "ada", bytes("one"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "creating password failed: -61");

    ASSERT_TRUE(write(URL, "ada", bytes("one")).has_value());
    ASSERT_TRUE(write(URL, "grace", bytes("two")).has_value());
    auto read_back = read(URL);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->found, (Credentials{"grace", bytes("two")}));

    ASSERT_TRUE(remove(URL).has_value());
    auto after_delete = read(URL);
    ASSERT_TRUE(after_delete.has_value());
    EXPECT_FALSE(after_delete->found.has_value()) << "a second item survived the update";

    ASSERT_TRUE(write(URL, "ada", bytes("one")).has_value());
    testing_api::inject_keychain_status(KeychainCall::Update, -61);
    auto update_failed = write(URL, "ada", bytes("three"));
    ASSERT_FALSE(update_failed.has_value());
    EXPECT_EQ(update_failed.error().message(), "updating password failed: -61");
}

// The URL text is used as the server exactly, so dropping the trailing slash finds nothing.
TEST_F(Keychain, TheUrlTextIsTheServerUnchanged) {
    ASSERT_TRUE(write("https://a.example/x/", "ada", bytes("s")).has_value());
    auto other = read("https://a.example/x");
    ASSERT_TRUE(other.has_value());
    EXPECT_FALSE(other->found.has_value());
}

// Deleting a missing item is an error, not a quiet success; the status is reported in the message.
TEST_F(Keychain, DeletingAMissingItemIsTheNotFoundError) {
    auto result = remove(URL);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "delete password failed: -25300");
}

// Each write replaces the previous secret, and empty, non-UTF-8 and plain-text secrets come back
// unchanged.
TEST_F(Keychain, SecretsRoundTripByteForByte) {
    const std::vector<std::uint8_t> secrets[] = {
        {},
        {0xFF, 0xFE, 0x00, 0xC3, 0x28},
        bytes("plain text"),
    };
    for (const auto& secret : secrets) {
        ASSERT_TRUE(write(URL, "ada", secret).has_value());
        auto read_back = read(URL);
        ASSERT_TRUE(read_back.has_value());
        ASSERT_TRUE(read_back->found.has_value());
        EXPECT_EQ(read_back->found->password, secret);
    }
}

// Text from outside that Core Foundation refuses as UTF-8 is an error, and the stored item stays.
TEST_F(Keychain, TextThatIsNotUtf8IsAnErrorAndLosesNothing) {
    // Each case yields text Core Foundation will not decode as UTF-8; the message names whichever
    // argument held it, and the final read shows the stored item untouched.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"lone continuation byte", "ada\x80"},
        {"truncated sequence", "ad\xE2\x82"},
        {"overlong slash", "\xC0\xAF"},
        {"surrogate", "\xED\xA0\x80"},
    };
    ASSERT_TRUE(write(URL, "ada", bytes("kept")).has_value());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad_url = URL + c.bytes;
        auto read_back = read(bad_url);
        ASSERT_FALSE(read_back.has_value());
        EXPECT_EQ(read_back.error().message(), "the URL is not UTF-8");
        auto written = write(bad_url, "ada", bytes("s"));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message(), "the URL is not UTF-8");
        auto bad_user = write(URL, c.bytes, bytes("s"));
        ASSERT_FALSE(bad_user.has_value());
        EXPECT_EQ(bad_user.error().message(), "the user name is not UTF-8");
        auto removed = remove(bad_url);
        ASSERT_FALSE(removed.has_value());
        EXPECT_EQ(removed.error().message(), "the URL is not UTF-8");
    }
    EXPECT_EQ(read(URL)->found, (Credentials{"ada", bytes("kept")}));
}

struct ShapeCase {
    const char* name;
    // Returns a Core Foundation object the caller owns, or null.
    CFTypeRef (*make)();
    const char* message;
};

// Decodes the text as UTF-8 with no external-representation handling; the caller owns the result.
CFTypeRef cf_string(const char* text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const std::uint8_t*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), kCFStringEncodingUTF8, false);
}

// Each flag adds the account or the data and picks the right type or a wrong one; set releases its
// value once the dictionary, using the CFType callbacks, has retained it, and the caller owns the
// dictionary.
CFTypeRef item(bool account, bool account_is_string, bool data, bool data_is_data) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    auto set = [&](CFStringRef key, CFTypeRef value) {
        CFDictionarySetValue(d, key, value);
        CFRelease(value);
    };
    const std::uint8_t secret[] = {1, 2};
    if (account)
        set(kSecAttrAccount, account_is_string ? cf_string("ada") : CFDataCreate(kCFAllocatorDefault, secret, 2));
    if (data)
        set(kSecValueData, data_is_data ? CFDataCreate(kCFAllocatorDefault, secret, 2) : cf_string("secret"));
    return d;
}

// A success status is not enough: a missing object, a non-dictionary, or a missing or wrongly
// typed account or data each yields its own error message.
TEST_F(Keychain, ASuccessWithAnOddResultIsAnError) {
    const ShapeCase cases[] = {
        // Stopping the program here would be the system's failure, not the caller's.
        {"no object", [] { return CFTypeRef{nullptr}; }, "keychain item was not a dictionary"},
        {"a string", [] { return cf_string("x"); }, "keychain item was not a dictionary"},
        {"no account", [] { return item(false, false, true, true); }, "account was missing from keychain item"},
        {"account as data", [] { return item(true, false, true, true); }, "account was not a string"},
        {"no data", [] { return item(true, true, false, false); }, "password was missing from keychain item"},
        {"data as string", [] { return item(true, true, true, false); }, "password was not a string"},
    };
    for (const auto& c : cases) {
        CFTypeRef result = c.make();
        testing_api::inject_keychain_status(KeychainCall::CopyMatching, errSecSuccess, result);
        // The test's own reference is dropped after injecting; null is skipped because CFRelease
        // must not be given null.
        if (result)
            CFRelease(result);
        auto read_back = read(URL);
        ASSERT_FALSE(read_back.has_value()) << c.name;
        EXPECT_EQ(read_back.error().message(), c.message) << c.name;
    }
}

// The store file is created with mode 0600, owner read and write only. Stopping before the rename
// fails the update with the status in the message and leaves the old item readable.
TEST_F(Keychain, TheStoreIsPrivateAndACrashBeforeTheRenameKeepsTheOldItem) {
    ASSERT_TRUE(write(URL, "ada", bytes("old")).has_value());
    struct stat status {};
    ASSERT_EQ(::stat(testing_api::keychain_file().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    testing_api::stop_keychain_before_rename(true);
    auto interrupted = write(URL, "grace", bytes("new"));
    ASSERT_FALSE(interrupted.has_value());
    EXPECT_EQ(interrupted.error().message(), "updating password failed: -36");
    testing_api::stop_keychain_before_rename(false);

    auto read_back = read(URL);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->found, (Credentials{"ada", bytes("old")}));

    // The half-written file left behind does not stand in the way of the next write.
    ASSERT_TRUE(write(URL, "grace", bytes("new")).has_value());
    EXPECT_EQ(read(URL)->found, (Credentials{"grace", bytes("new")}));
}

// Run by the next test in a process of its own.
TEST(KeychainChild, WritesTheSession) {
    const char* folder = std::getenv(CHILD_FOLDER_VARIABLE);
    if (!folder)
        GTEST_SKIP() << "only run as the writing process";
    testing_api::set_keychain_folder(folder);
    // Writes synchronously through write_keychain_credentials rather than through an executor.
    ASSERT_TRUE(lumo_macos::write_keychain_credentials(URL, "ada", bytes("session")).has_value());
}

// start_own_test runs this binary on just the child test with the folder variable set; the parent
// waits for a clean exit with status 0 and then reads what the child stored.
TEST_F(Keychain, AnItemWrittenByOneProcessIsReadByTheNext) {
    const pid_t child =
        tessal::testing::start_own_test("KeychainChild.WritesTheSession",
                                        {std::string(CHILD_FOLDER_VARIABLE) + "=" + (folder_ / "Keychains").string()});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto read_back = read(URL);
    ASSERT_TRUE(read_back.has_value());
    EXPECT_EQ(read_back->found, (Credentials{"ada", bytes("session")}));
}

}  // namespace
