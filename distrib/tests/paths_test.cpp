/*
 * Table tests for the path, URL and version helpers, plus file-system tests of adopt_old_name. The
 * tables pin the rules callers rely on: which relative paths are accepted, how object, manifest
 * and signature paths are laid out on the server, and the two spellings of platform names. They
 * also cover version parsing and order, when HTTPS is required, and how URLs are read from the
 * environment. The AdoptOldName fixture gives each test a fresh temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "distrib/paths.hpp"
#include "distrib/urls.hpp"
#include "distrib/version.hpp"

namespace {

namespace fs = std::filesystem;

// Three folder components of 255 bytes: 768 bytes of a path.
const std::string THREE_FOLDERS =
    std::string(255, 'd') + "/" + std::string(255, 'd') + "/" + std::string(255, 'd') + "/";

// Per the table, a path must be relative, non-empty and valid UTF-8, with no empty, "." or ".."
// component and no component ending in a dot or space. Characters reserved on Windows and control
// characters, C1 and DEL included, are refused, but a non-breaking space inside a name is allowed.
TEST(SafeRelativePath, Table) {
    // Windows device names (NUL, CON, AUX, COMn and LPTn with n from 1 to 9) are refused in any
    // case, with or without extensions, and White_Space before the extension is trimmed first.
    // Longer names such as "com10" or "console" pass.
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"a/b.txt", true},
        {"Tessal.app/Contents/MacOS/Tessal", true},
        {"", false},
        {"/a", false},
        {"a//b", false},
        {"a/", false},
        {"a/./b", false},
        {"a/../b", false},
        {"..", false},
        {".", false},
        {"a/b.", false},
        {"a/b ", false},
        {"a\\b", false},
        {"a:b", false},
        {"c/<x>", false},
        {"what?", false},
        {"star*", false},
        {"pipe|", false},
        {"quote\"", false},
        {std::string("a\0b", 3), false},
        {"NUL", false},
        {"nul.txt", false},
        {"dir/Lpt9.log", false},
        {"CON.txt", false},
        {"aux.tar.gz", false},
        {"Com1", false},
        {"con .txt", false},       // trailing space of the stem is ignored
        {"con\u00A0.txt", false},  // so is other Unicode white space
        {"com10.txt", true},
        {"com0", true},
        {"lpt10", true},
        {"console", true},
        {"auxiliary", true},
        {"\u00e9t\u00e9/\u00c9CRAN.txt", true},  // non-ASCII letters, not case-folded
        {"a\tb", false},
        {"a\u0085b", false},  // C1 control
        {"a\u007fb", false},
        {"a\u00a0b", true},
        {".hidden", true},
        {"a/.b", true},
        {"a..b", true},
        {"\xC3", false},  // not UTF-8
        // What a file system holds: components of 255 bytes, paths of 1,024.
        {std::string(255, 'n'), true},
        {"a/" + std::string(256, 'n'), false},
        {THREE_FOLDERS + std::string(254, 'd') + "/a", true},
        {THREE_FOLDERS + std::string(254, 'd') + "/ab", false},
    };
    // The length cases put the limits at 255 bytes per component and 1,024 per path. 768 bytes of
    // folders plus 254, a slash and "a" make exactly 1,024 and pass, while "ab" makes 1,025 and
    // fails.
    for (const auto& c : cases)
        EXPECT_EQ(distrib::is_safe_relative_path(c.path), c.safe) << c.path;
}

TEST(ServerPaths, Table) {
    const std::string digest = "ab" + std::string(62, 'c');
    // Objects sit under a folder named by the digest's first two characters.
    EXPECT_EQ(distrib::object_path(digest), "objects/ab/" + digest);
    EXPECT_EQ(distrib::manifest_path("v1.2.3", distrib::Platform::MacosArm64), "manifests/v1.2.3-macos-arm64.json");
    EXPECT_EQ(distrib::manifest_path("v1.2.3", distrib::Platform::LinuxX86_64), "manifests/v1.2.3-linux-x86_64.json");
    EXPECT_EQ(distrib::manifest_path("v1.2.3", distrib::Platform::WindowsX86_64),
              "manifests/v1.2.3-windows-x86_64.json");
    const struct {
        const char* path;
        const char* sig;
    } sigs[] = {
        {"live.json", "live.sig"},
        {"changelog.json", "changelog.sig"},
        {"manifests/v1.2.3-linux-x86_64.json", "manifests/v1.2.3-linux-x86_64.sig"},
        {"a.json.json", "a.sig"},
        {"a.txt", "a.txt.sig"},
    };
    // Per the table, ".json" names map to ".sig", even "a.json.json" to "a.sig", while other names
    // keep their extension and gain ".sig".
    for (const auto& s : sigs)
        EXPECT_EQ(distrib::signature_path(s.path), s.sig) << s.path;
}

TEST(Platforms, HaveJsonAndPathNames) {
    using distrib::Platform;
    // JSON names use a hyphen where path names use an underscore, so a path name does not parse as
    // a JSON name.
    EXPECT_EQ(distrib::json_name(Platform::LinuxX86_64), "linux-x86-64");
    EXPECT_EQ(distrib::path_name(Platform::LinuxX86_64), "linux-x86_64");
    EXPECT_EQ(distrib::json_name(Platform::LinuxAarch64), "linux-aarch64");
    EXPECT_EQ(distrib::path_name(Platform::MacosArm64), "macos-arm64");
    EXPECT_EQ(distrib::platform_from_path_name("windows-x86_64"), Platform::WindowsX86_64);
    EXPECT_EQ(distrib::platform_from_json_name("windows-x86_64"), std::nullopt);
}

TEST(VersionOrder, ParsesTheVersionSyntax) {
    using distrib::VersionKey;
    const struct {
        const char* text;
        std::optional<VersionKey> key;
    } cases[] = {
        {"v0.1.33", VersionKey{0, 1, 33, true}},
        {"v01.2.3", VersionKey{1, 2, 3, true}},
        {"v1.2.3-rc.1", VersionKey{1, 2, 3, false}},
        {"v1.2.3-alpha.beta.7", VersionKey{1, 2, 3, false}},
        {"v18446744073709551615.0.0", VersionKey{18446744073709551615u, 0, 0, true}},
        {"v18446744073709551616.0.0", std::nullopt},
        {"1.2.3", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"v1.2", std::nullopt},
        {"v1.2.3.4", std::nullopt},
        {"v1..3", std::nullopt},
        {"v1.2.3-", std::nullopt},
        {"v1.2.3-RC1", std::nullopt},
        {"v1.2.3-rc..1", std::nullopt},
        {"v1.2.3-rc-1", std::nullopt},
        {"v1.2.3+build", std::nullopt},
        {"v+1.2.3", std::nullopt},
        {"v1.2.-3", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
        {" v1.2.3", std::nullopt},
    };
    // Leading zeros in numbers are accepted, and the largest uint64 parses while one more
    // overflows. The tag must start with a lowercase "v" and have exactly three numbers.
    for (const auto& c : cases)
        EXPECT_EQ(distrib::version_order(c.text), c.key) << c.text;
}

TEST(VersionOrder, OrdersReleasesAbovePreReleases) {
    const struct {
        const char* a;
        const char* b;
        bool older;
    } cases[] = {
        {"v0.1.33", "v0.1.34", true},           {"v0.1.33", "v0.1.33", false},
        {"v0.1.34", "v0.1.33", false},          {"v0.1.33-rc.1", "v0.1.33", true},
        {"v0.1.33", "v0.1.33-rc.1", false},     {"v1.2.3-alpha", "v1.2.3-beta", false},  // suffixes are not compared
        {"v1.2.3-beta", "v1.2.3-alpha", false}, {"v1.9.9", "v1.10.0", true},
        {"v01.2.3", "v1.2.3", false},           {"v0.1.33", "0.1.34", true},  // invalid on either side counts as older
        {"nonsense", "v0.1.33", true},
    };
    // Keys equal in numbers and release flag are not older either way, so "-alpha" and "-beta"
    // tie.
    for (const auto& c : cases)
        EXPECT_EQ(distrib::is_older_version(c.a, c.b), c.older) << c.a << " " << c.b;
}

TEST(HttpsRequired, Table) {
    const struct {
        const char* url;
        bool required;
    } cases[] = {
        {"http://localhost/x", false},
        {"http://LocalHost:8080/x", false},
        {"localhost", false},
        {"http://127.0.0.1:9000", false},
        {"http://127.0.0.2/", false},
        {"http://127.255.255.255", false},
        {"http://[::1]:8080/", false},
        {"http://[0:0:0:0:0:0:0:1]/", false},
        {"http://user:pw@127.0.0.1:8080/", false},
        {"http://a@b@localhost/", false},
        {"127.0.0.1:80/path", false},
        {"http://127.0.0.1?q=1", false},
        {"http://127.0.0.1#frag", false},
        {"http://127.0.0.1.example.com/", true},
        {"http://localhost./", true},
        {"http://[::ffff:127.0.0.1]/", true},
        {"http://127.0.0.01/", true},
        {"http://10.0.0.1/", true},
        {"https://dl.tessal.example/", true},
        {"http://example.com@127.0.0.1.evil/", true},
        {"http://127.0.0.1@example.com/", true},
        {"http://localhostx/", true},
        {"", true},
        {"http:///path", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(distrib::https_required(c.url), c.required) << c.url;
}

TEST(UsableAuthUrl, Table) {
    const struct {
        const char* url;
        bool usable;
    } cases[] = {
        {"https://account.tessal.example", true},
        {"https://10.0.0.1", true},
        {"http://127.0.0.1:8123", true},
        {"http://localhost", true},
        {"http://account.tessal.example", false},
        {"ftp://127.0.0.1", false},
        {"HTTP://127.0.0.1", false},
        {"HTTPS://account.tessal.example", false},
        {"account.tessal.example", false},
        {"", false},
    };
    // Scheme prefixes are matched case-sensitively, so upper-case schemes and missing schemes are
    // unusable.
    for (const auto& c : cases)
        EXPECT_EQ(distrib::usable_auth_url(c.url), c.usable) << c.url;
}

TEST(UrlFromEnv, Table) {
    const char* name = "TESSAL_TEST_URL_FROM_ENV";
    const struct {
        const char* value;  // nullptr: unset
        const char* expected;
    } cases[] = {
        {nullptr, "https://default.example"},
        {"", "https://default.example"},
        {"https://a.example/", "https://a.example"},
        {"https://a.example///", "https://a.example"},
        {"http://127.0.0.1:9/base", "http://127.0.0.1:9/base"},
        {"///", ""},
        {"https://a.example/\xC3", "https://default.example"},  // not UTF-8
    };
    for (const auto& c : cases) {
        // setenv and unsetenv change the process environment, so the variable is cleared after the
        // loop to keep it out of later tests.
        if (c.value)
            ::setenv(name, c.value, 1);
        else
            ::unsetenv(name);
        // The default also loses its trailing slash, and a value made only of slashes becomes
        // empty rather than falling back to the default.
        EXPECT_EQ(distrib::url_from_env(name, "https://default.example/"), c.expected)
            << (c.value ? c.value : "(unset)");
    }
    ::unsetenv(name);
}

class AdoptOldName : public testing::Test {
protected:
    void SetUp() override {
        // The test name and process id keep concurrent runs apart, and remove_all clears leftovers
        // from an earlier run.
        root_ = fs::path(testing::TempDir()) /
                ("adopt-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(AdoptOldName, MovesAnOldFolderToAFreeName) {
    fs::create_directories(root_ / "Uzo/game");
    // With only the old folder present, it is renamed and the new path is returned.
    EXPECT_EQ(distrib::adopt_old_name(root_ / "Uzo", root_ / "Tessal"), root_ / "Tessal");
    EXPECT_FALSE(fs::exists(root_ / "Uzo"));
    EXPECT_TRUE(fs::is_directory(root_ / "Tessal/game"));
}

TEST_F(AdoptOldName, LeavesBothAloneWhenBothExist) {
    fs::create_directories(root_ / "Uzo/old");
    fs::create_directories(root_ / "Tessal/new");
    // When both exist, nothing is moved or merged, and the new path is still returned.
    EXPECT_EQ(distrib::adopt_old_name(root_ / "Uzo", root_ / "Tessal"), root_ / "Tessal");
    EXPECT_TRUE(fs::is_directory(root_ / "Uzo/old"));
    EXPECT_TRUE(fs::is_directory(root_ / "Tessal/new"));
    EXPECT_FALSE(fs::exists(root_ / "Tessal/old"));
}

TEST_F(AdoptOldName, IgnoresAnOldFileOrNothing) {
    std::ofstream(root_ / "Uzo") << "x";
    // A regular file at the old path, or nothing there, is left alone, and the new path is
    // returned without being created.
    EXPECT_EQ(distrib::adopt_old_name(root_ / "Uzo", root_ / "Tessal"), root_ / "Tessal");
    EXPECT_TRUE(fs::is_regular_file(root_ / "Uzo"));
    EXPECT_FALSE(fs::exists(root_ / "Tessal"));
    EXPECT_EQ(distrib::adopt_old_name(root_ / "none", root_ / "Tessal"), root_ / "Tessal");
}

TEST_F(AdoptOldName, KeepsTheOldNameWhenTheMoveFails) {
    fs::create_directories(root_ / "Uzo");
    // The new name's parent does not exist, so the rename fails.
    const fs::path target = root_ / "missing/Tessal";
    testing::internal::CaptureStderr();
    // On a failed rename the old path is returned, and a French message naming both paths and
    // ending in a newline goes to stderr.
    EXPECT_EQ(distrib::adopt_old_name(root_ / "Uzo", target), root_ / "Uzo");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        err.starts_with("renommage de " + (root_ / "Uzo").string() + " en " + target.string() + " impossible : "))
        << err;
    EXPECT_TRUE(err.ends_with("\n"));
    EXPECT_TRUE(fs::is_directory(root_ / "Uzo"));
}

}  // namespace
