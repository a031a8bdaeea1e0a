/*
 * Tests SelfUpdate against a game held in memory: the fixture's InstalledGame answers manifest
 * lookups from a map and counts them, and its spawner records launches instead of starting
 * processes. Each platform gets a mode (left to the framework, replace in place, or swap and
 * relaunch) and a launcher path inside the tree. after_game_update compares the running file with
 * the manifest entry and checks the installed copy's digest before it writes the new bytes.
 * Further tests cover read-only folders, writes cut short by a file-size limit, the set-aside .old
 * file and its clean-up, and a real detached spawn.
 */
#include "launcher/self_update.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "distrib/crypto.hpp"
#include "temp_files.hpp"
#include "tessal_test/child_start.hpp"
#include "tessal_test/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using distrib::Platform;
using launcher::InstalledGame;
using launcher::SelfUpdate;
using launcher::SelfUpdateError;
using launcher::SelfUpdateOutcome;
namespace self_update = launcher::self_update;

// The new launcher is 70013 bytes and the old one 5013, so a file-size limit of half the new size,
// 35006, stops a write of the new launcher partway through.
const std::string OLD_LAUNCHER = "old launcher\n" + std::string(5000, 'o');
const std::string NEW_LAUNCHER = "new launcher\n" + std::string(70000, 'n');

using launcher::testing::inode;
using launcher::testing::mode_bits;
using launcher::testing::names_in;
using launcher::testing::put_file;
using launcher::testing::slurp;

// Builds an executable manifest entry carrying the content's digest and size.
distrib::ManifestFile entry_for(std::string path, const std::string& content) {
    return {std::move(path), distrib::sha256_hex(content), content.size(), content.size() / 2, true};
}

// A game installed in a temporary folder with a launcher copy in its tree, and a running
// launcher in a folder of its own.
class SelfUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        // A fixed umask keeps the modes of created files predictable, such as 0755; TearDown
        // restores the old one.
        old_umask_ = ::umask(022);
        root_ = launcher::testing::temp_folder("self_update");
        tree_ = root_ / "game" / "current";
        bin_ = root_ / "bin";
        fs::create_directories(bin_);
        exe_ = bin_ / "launcher";
        put_file(exe_, OLD_LAUNCHER, true);
    }
    void TearDown() override {
        fs::remove_all(root_);
        ::umask(old_umask_);
    }

    // The installed game: the manifest entries by path, and the tree.
    InstalledGame game() {
        return {[this](std::string_view path) -> std::optional<distrib::ManifestFile> {
                    // Every lookup is counted, so a test can show a mode never consulted the
                    // manifest.
                    ++lookups_;
                    auto it = entries_.find(std::string(path));
                    if (it == entries_.end())
                        return std::nullopt;
                    return it->second;
                },
                tree_};
    }
    // A launcher entry for `content`, and the installed copy with `installed` bytes.
    void install(const std::string& path, const std::string& content, const std::string& installed) {
        entries_[path] = entry_for(path, content);
        put_file(tree_ / path, installed, true);
    }
    launcher::Spawner spawner() {
        return
            [this](const fs::path& program, std::span<const std::string> args) -> std::expected<void, std::error_code> {
                // Records the program and the arguments in order and reports success without
                // starting anything.
                spawned_.emplace_back(program, std::vector<std::string>(args.begin(), args.end()));
                return {};
            };
    }

    fs::path root_, tree_, bin_, exe_;
    std::map<std::string, distrib::ManifestFile> entries_;
    int lookups_ = 0;
    std::vector<std::pair<fs::path, std::vector<std::string>>> spawned_;
    // The running launcher's, after its name: a relaunched one gets them again.
    const std::vector<std::string> arguments_ = {"--lang", "en", "a b; $HOME"};
    mode_t old_umask_ = 0;
};

TEST_F(SelfUpdateTest, ModesAndLauncherPathsByPlatform) {
    struct Case {
        Platform platform;
        SelfUpdate::Mode mode;
        std::string_view path;
    } cases[] = {
        {Platform::MacosArm64, SelfUpdate::ByFramework, "Contents/MacOS/launcher"},
        {Platform::LinuxX86_64, SelfUpdate::ReplaceInPlace, "launcher"},
        {Platform::LinuxAarch64, SelfUpdate::ReplaceInPlace, "launcher"},
        {Platform::WindowsX86_64, SelfUpdate::SwapAndRelaunch, "launcher.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SelfUpdate::for_platform(c.platform).mode(), c.mode);
        EXPECT_EQ(self_update::launcher_path(c.platform), c.path);
    }
}

// A matching copy is installed and the running path does not even exist, yet ByFramework returns
// Unchanged after zero lookups.
TEST_F(SelfUpdateTest, ByFrameworkDoesNothingAndReadsNothing) {
    install("Contents/MacOS/launcher", NEW_LAUNCHER, NEW_LAUNCHER);
    auto outcome = SelfUpdate(SelfUpdate::ByFramework)
                       .after_game_update(game(), Platform::MacosArm64, bin_ / "absent", arguments_, spawner());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, SelfUpdateOutcome::Unchanged);
    EXPECT_EQ(lookups_, 0);
}

TEST_F(SelfUpdateTest, UnchangedWithoutAnEntryOrWithTheSameDigest) {
    for (SelfUpdate mode : {SelfUpdate::ReplaceInPlace, SelfUpdate::SwapAndRelaunch}) {
        entries_.clear();
        // The first call only sees an entry named other, so no launcher entry exists for the
        // platform.
        entries_["other"] = entry_for("other", NEW_LAUNCHER);
        auto none = mode.after_game_update(game(), Platform::LinuxX86_64, exe_, arguments_, spawner());
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_EQ(none->kind, SelfUpdateOutcome::Unchanged);

        // The running launcher is the distributed one: the installed copy is not even read
        // (there is none to read).
        entries_["launcher"] = entry_for("launcher", OLD_LAUNCHER);
        auto same = mode.after_game_update(game(), Platform::LinuxX86_64, exe_, arguments_, spawner());
        ASSERT_TRUE(same) << same.error().message();
        EXPECT_EQ(same->kind, SelfUpdateOutcome::Unchanged);
    }
    EXPECT_EQ(slurp(exe_), OLD_LAUNCHER);
    EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher"});
    EXPECT_TRUE(spawned_.empty());
}

// For each case, an installed copy that fails the digest gives InstalledCopyMismatch. A missing
// copy or a missing running file gives no_such_file_or_directory.
TEST_F(SelfUpdateTest, ErrorsLeaveTheRunningFileUntouched) {
    struct Case {
        const char* name;
        SelfUpdate mode;
        std::string installed;  // empty: no installed copy
        bool exe_missing;
        std::error_code expected;
    } cases[] = {
        {"tampered copy, in place", SelfUpdate::ReplaceInPlace, NEW_LAUNCHER + "x", false,
         SelfUpdateError::InstalledCopyMismatch},
        {"tampered copy, swap", SelfUpdate::SwapAndRelaunch, "evil", false, SelfUpdateError::InstalledCopyMismatch},
        {"no installed copy", SelfUpdate::ReplaceInPlace, "", false,
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {"no running file", SelfUpdate::SwapAndRelaunch, NEW_LAUNCHER, true,
         std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tree_);
        entries_["launcher"] = entry_for("launcher", NEW_LAUNCHER);
        if (!c.installed.empty())
            put_file(tree_ / "launcher", c.installed, true);
        fs::path exe = c.exe_missing ? bin_ / "absent" : exe_;
        // The real launcher's inode is taken even when the case passes the absent path, so the
        // check covers the file that matters. An unchanged inode rules out a rewrite that merely
        // restored the same bytes.
        ino_t before = inode(exe_);

        auto outcome = c.mode.after_game_update(game(), Platform::LinuxX86_64, exe, arguments_, spawner());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.expected);
        EXPECT_EQ(slurp(exe_), OLD_LAUNCHER);
        EXPECT_EQ(inode(exe_), before);
        EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher"});
    }
    EXPECT_TRUE(spawned_.empty());
    EXPECT_EQ(std::error_code(SelfUpdateError::InstalledCopyMismatch).message(),
              "copie installée du launcher différente du manifeste");
}

TEST_F(SelfUpdateTest, ReplacesInPlaceWhileTheOldImageStaysReadable) {
    install("launcher", NEW_LAUNCHER, NEW_LAUNCHER);
    // A stream opened on the old file before replacement, standing in for the running process's
    // image.
    std::ifstream running(exe_, std::ios::binary);  // as the running process holds its image
    ino_t before = inode(exe_);

    auto outcome = SelfUpdate(SelfUpdate::ReplaceInPlace)
                       .after_game_update(game(), Platform::LinuxAarch64, exe_, arguments_, spawner());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, SelfUpdateOutcome::Replaced);
    EXPECT_EQ(slurp(exe_), NEW_LAUNCHER);
    EXPECT_EQ(mode_bits(exe_), 0755u);
    EXPECT_NE(inode(exe_), before) << "a new file renamed into place, not rewritten";
    EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher"}) << "no temporary left";
    EXPECT_TRUE(spawned_.empty());
    // After the rename the open stream still reads the old bytes, because the old file itself was
    // never rewritten.
    std::string old_image((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
    EXPECT_EQ(old_image, OLD_LAUNCHER);

    // The next update finds it current.
    auto again = SelfUpdate(SelfUpdate::ReplaceInPlace)
                     .after_game_update(game(), Platform::LinuxAarch64, exe_, arguments_, spawner());
    // The running file now matches the manifest, so a second call is Unchanged.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, SelfUpdateOutcome::Unchanged);
}

TEST_F(SelfUpdateTest, SwapsWritesAndRelaunchesThenCleansUp) {
    fs::path exe = bin_ / "launcher.exe";
    // The Windows launcher path is launcher.exe, so the running file is given that name first.
    fs::rename(exe_, exe);
    install("launcher.exe", NEW_LAUNCHER, NEW_LAUNCHER);
    SelfUpdate mode = SelfUpdate::SwapAndRelaunch;

    // The running file is renamed to launcher.exe.old, the new bytes are written at its path, and
    // it is relaunched with the running launcher's arguments. The result is Relaunched.
    auto outcome = mode.after_game_update(game(), Platform::WindowsX86_64, exe, arguments_, spawner());
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, SelfUpdateOutcome::Relaunched);
    EXPECT_EQ(slurp(exe), NEW_LAUNCHER);
    EXPECT_EQ(mode_bits(exe), 0755u);
    EXPECT_EQ(slurp(bin_ / "launcher.exe.old"), OLD_LAUNCHER);
    EXPECT_EQ(names_in(bin_), (std::set<std::string>{"launcher.exe", "launcher.exe.old"})) << "no probe left";
    ASSERT_EQ(spawned_.size(), 1u);
    EXPECT_EQ(spawned_[0].first, exe);
    EXPECT_EQ(spawned_[0].second, arguments_) << "the running launcher's arguments, in order";

    // Other modes leave the file alone; the relaunched launcher removes it at start-up.
    SelfUpdate(SelfUpdate::ReplaceInPlace).clean_up(exe);
    SelfUpdate(SelfUpdate::ByFramework).clean_up(exe);
    EXPECT_TRUE(fs::exists(bin_ / "launcher.exe.old"));
    // Only SwapAndRelaunch removes the set-aside file. A second call finds nothing and does
    // nothing.
    mode.clean_up(exe);
    EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher.exe"});
    mode.clean_up(exe);  // nothing left: nothing happens
    EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher.exe"});
    EXPECT_EQ(slurp(exe), NEW_LAUNCHER);
}

// A spawner that refuses is reported as its own error, after the file swap has already taken
// place.
TEST_F(SelfUpdateTest, AFailedSpawnIsReported) {
    install("launcher.exe", NEW_LAUNCHER, NEW_LAUNCHER);
    fs::path exe = bin_ / "launcher.exe";
    fs::rename(exe_, exe);
    launcher::Spawner refuse = [](const fs::path&,
                                  std::span<const std::string>) -> std::expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    };
    auto outcome = SelfUpdate(SelfUpdate::SwapAndRelaunch)
                       .after_game_update(game(), Platform::WindowsX86_64, exe, arguments_, refuse);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), std::errc::permission_denied);
}

TEST_F(SelfUpdateTest, AReadOnlyFolderGivesReadOnlyAndTouchesNothing) {
#if defined(__linux__)
    // Tests run as root, for whom permission bits do not stop a write; /proc/self is a folder
    // no one can create a file in, and it holds a readable executable: this very program.
    // macOS has no such folder: there only the permission bits below are tried.
    fs::path exe = "/proc/self/exe";
    // If a file can be created under /proc/self, the premise of this branch fails, so the test is
    // skipped.
    if (self_update::folder_is_writable("/proc/self"))
        GTEST_SKIP() << "/proc/self accepts new files here";
    install("launcher.exe", NEW_LAUNCHER, NEW_LAUNCHER);
    auto outcome = SelfUpdate(SelfUpdate::SwapAndRelaunch)
                       .after_game_update(game(), Platform::WindowsX86_64, exe, arguments_, spawner());
    ASSERT_TRUE(outcome) << outcome.error().message();
    // A folder where no file can be created gives ReadOnly naming that folder, not an error. No
    // set-aside file is made and nothing is spawned.
    EXPECT_EQ(*outcome, (SelfUpdateOutcome{SelfUpdateOutcome::ReadOnly, "/proc/self"}));
    EXPECT_FALSE(fs::exists("/proc/self/exe.old"));
    EXPECT_TRUE(spawned_.empty());
#else
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits do not stop root, and this system has no folder that does";
    install("launcher.exe", NEW_LAUNCHER, NEW_LAUNCHER);
#endif

    // Where permission bits do stop writes, a folder made read-only behaves the same.
    if (::geteuid() != 0) {
        fs::path exe2 = bin_ / "launcher.exe";
        put_file(exe2, OLD_LAUNCHER, true);
        // The folder is made 0555 and then restored before any assertion, so a failure cannot
        // leave TearDown unable to remove it.
        fs::permissions(bin_, fs::perms(0555));
        auto ro = SelfUpdate(SelfUpdate::SwapAndRelaunch)
                      .after_game_update(game(), Platform::WindowsX86_64, exe2, arguments_, spawner());
        fs::permissions(bin_, fs::perms(0755));
        ASSERT_TRUE(ro);
        EXPECT_EQ(*ro, (SelfUpdateOutcome{SelfUpdateOutcome::ReadOnly, bin_}));
        // Only the launcher from SetUp and the new file remain, so no probe or set-aside file was
        // created.
        EXPECT_EQ(names_in(bin_), (std::set<std::string>{"launcher", "launcher.exe"}));
    }
}

// Writes beyond a small file-size limit fail (EFBIG), for root too.
class FileSizeLimit {
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process. Only the soft limit is lowered, and the destructor restores both the limit and the
    // old handler.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    // Kept so the destructor can reinstall the handler that was in place before.
    void (*old_handler_)(int) = nullptr;  // as signal() gives it (the typedef's name is glibc's)
};

TEST_F(SelfUpdateTest, AFailedWriteLeavesThePreviousExecutableInPlace) {
    // Both writing modes must fail with file_too_large, keep the old bytes and mode, and leave
    // nothing extra in the folder.
    for (SelfUpdate mode : {SelfUpdate::ReplaceInPlace, SelfUpdate::SwapAndRelaunch}) {
        SCOPED_TRACE(static_cast<int>(mode.mode()));
        install("launcher", NEW_LAUNCHER, NEW_LAUNCHER);
        std::expected<SelfUpdateOutcome, std::error_code> outcome;
        {
            // The limit lives in its own scope, so it is lifted before the checks read files back.
            FileSizeLimit limit(NEW_LAUNCHER.size() / 2);
            outcome = mode.after_game_update(game(), Platform::LinuxX86_64, exe_, arguments_, spawner());
        }
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), std::errc::file_too_large);
        EXPECT_EQ(slurp(exe_), OLD_LAUNCHER);
        EXPECT_EQ(mode_bits(exe_), 0755u);
        EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher"}) << "no partial or set-aside file";
    }
    EXPECT_TRUE(spawned_.empty());
}

TEST_F(SelfUpdateTest, SwapRunningWithoutTheExecutableChangesNothing) {
    // A missing running file gives no_such_file_or_directory and creates nothing, not even a
    // set-aside file.
    auto swapped = self_update::swap_running(bin_ / "absent", NEW_LAUNCHER);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(names_in(bin_), std::set<std::string>{"launcher"});

    // A stale set-aside file from an earlier swap is replaced.
    put_file(bin_ / "launcher.old", "stale", true);
    // The stale launcher.old is overwritten by the running file's old bytes, and the new bytes
    // take the original path.
    ASSERT_TRUE(self_update::swap_running(exe_, NEW_LAUNCHER));
    EXPECT_EQ(slurp(bin_ / "launcher.old"), OLD_LAUNCHER);
    EXPECT_EQ(slurp(exe_), NEW_LAUNCHER);
}

TEST(SelfUpdatePaths, SetAsideAndWritableProbe) {
    // .old is appended to the whole file name, extension included, and even to an empty path.
    EXPECT_EQ(self_update::set_aside("launcher.exe"), fs::path("launcher.exe.old"));
    EXPECT_EQ(self_update::set_aside("/opt/tessal/launcher"), fs::path("/opt/tessal/launcher.old"));
    EXPECT_EQ(self_update::set_aside(""), fs::path(".old"));

    const fs::path folder = launcher::testing::temp_folder("writable_probe");
    // The probe returns true for a writable folder and removes its own file. A folder that does
    // not exist is not writable.
    EXPECT_TRUE(self_update::folder_is_writable(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << "the probe is removed";
    EXPECT_FALSE(self_update::folder_is_writable(folder / "absent"));
    fs::remove_all(folder);
}

TEST(SelfUpdateSpawn, StartsAProgramFromAnArgumentVector) {
    const fs::path folder = launcher::testing::temp_folder("spawn");
    // Words a shell would act on reach the program as they are.
    std::string name = (folder / "a b; touch $HOME `x`").string();
    std::vector<std::string> args = {name};
    // The program is started from an argument vector, so every character of the name reaches touch
    // unchanged.
    ASSERT_TRUE(self_update::spawn_detached("/usr/bin/touch", args));
    // The child runs detached and may finish after this returns, so the check polls for the file
    // instead of looking once.
    EXPECT_TRUE(tessal::testing::eventually([&] { return fs::exists(name); }));
    EXPECT_EQ(names_in(folder), std::set<std::string>{"a b; touch $HOME `x`"});
    fs::remove_all(folder);

    // A program that cannot be found is reported at the call itself as no_such_file_or_directory.
    auto missing = self_update::spawn_detached("/nonexistent/launcher", args);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// The restarted launcher gets its standard descriptors alone, SIGPIPE at its default and no
// signal blocked, whatever this one has open without close-on-exec, ignores or blocks. The child
// reports them from Linux's process files.
#if defined(__linux__)
TEST(SelfUpdateSpawn, TheRestartStartsWithOnlyItsStandardDescriptorsAndDefaultSignals) {
    const fs::path folder = launcher::testing::temp_folder("restart_start");
    const fs::path report = folder / "report";
    const std::vector<std::string> command = tessal::testing::reporting_child(report);
    {
        // Stray descriptors left open without close-on-exec are held only while the child starts
        // and are closed when the scope ends.
        tessal::testing::InheritableStrays strays(folder / "stray");
        ASSERT_TRUE(self_update::spawn_detached(command[0], std::span(command).subspan(1)));
    }
    // The child's report, read back, has to show it started with only its standard descriptors and
    // default signals.
    EXPECT_TRUE(tessal::testing::started_afresh(report));
    fs::remove_all(folder);
}
#endif

}  // namespace
