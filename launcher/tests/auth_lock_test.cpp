// The session lock file: one holder at a time, across processes and within one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/auth.hpp"
#include "temp_files.hpp"
#include "tessal_test/own_process.hpp"

namespace launcher::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set only in the child that SecondProcessWaits starts; it names the data folder and its presence
// lets the child test run.
constexpr const char* CHILD_VARIABLE = "TESSAL_AUTH_LOCK_CHILD_DIR";

class AuthLock : public ::testing::Test {
protected:
    // data sits two levels under a fresh root, so lock_session has to create missing folders;
    // TearDown removes the whole root.
    void SetUp() override {
        root = launcher::testing::temp_folder("auth_lock");
        data = root / "nested" / "data";
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    fs::path data;
};

// Whether another open of the file can take the lock right now.
bool lock_is_free(const fs::path& file) {
    // A separate open gives a new open file description, and flock locks belong to descriptions,
    // so this conflicts with a lock held in the same process; a file that cannot be opened counts
    // as not free.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Waits until the kernel lists someone blocked on the file's lock. Only Linux lists them;
// elsewhere the tests that need it are skipped.
#if defined(__linux__)
constexpr bool WAITERS_LISTED = true;
bool someone_waits_on(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return false;
    // /proc/locks gives a file as major:minor:inode; the leading ':' and trailing space keep inode
    // 12 from matching 123. Lines with "->" are requests blocked behind a held lock.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    // Polled for up to 30 s because the blocked thread or process may take a while to reach its
    // lock call.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
                return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}
#else
constexpr bool WAITERS_LISTED = false;
bool someone_waits_on(const fs::path&) { return false; }
#endif

TEST_F(AuthLock, CreatesTheFolderAndHoldsTheLockUntilClosed) {
    auto held = lock_session(data);
    ASSERT_TRUE(held) << held.error().message;
    const fs::path file = data / "auth.lock";
    EXPECT_TRUE(fs::is_regular_file(file));
    // The lock descriptor must be close-on-exec, so a started program does not inherit the lock.
    EXPECT_TRUE(::fcntl(held->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(lock_is_free(file));
    *held = Fd();
    EXPECT_TRUE(lock_is_free(file));
}

// Taking the lock must leave an existing file's bytes alone, not truncate them.
TEST_F(AuthLock, KeepsTheFileContent) {
    fs::create_directories(data);
    std::ofstream(data / "auth.lock") << "kept";
    {
        auto held = lock_session(data);
        ASSERT_TRUE(held);
    }
    std::ifstream in(data / "auth.lock");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "kept");
}

TEST_F(AuthLock, SecondOpenInTheSameProcessWaits) {
    if (!WAITERS_LISTED)
        GTEST_SKIP() << "this system lists no one waiting on a lock";
    auto first = lock_session(data);
    ASSERT_TRUE(first);
    std::atomic<bool> second_holds{false};
    std::thread second([&] {
        auto lock = lock_session(data);
        EXPECT_TRUE(lock);
        second_holds = true;
    });
    // Seeing the second thread listed as blocked proves it is waiting in lock_session, not just
    // slow to start, before second_holds is checked.
    ASSERT_TRUE(someone_waits_on(data / "auth.lock"));
    EXPECT_FALSE(second_holds);
    *first = Fd();
    second.join();
    EXPECT_TRUE(second_holds);
}

// Runs only inside the process that SecondProcessWaits starts.
TEST(AuthLockChild, TakesTheLockAndLeavesAMark) {
    const char* folder = std::getenv(CHILD_VARIABLE);
    if (!folder)
        GTEST_SKIP() << "only run as the second process of AuthLock.SecondProcessWaits";
    // Blocks until the parent releases its lock; the mark file tells the parent the child got it.
    auto lock = lock_session(folder);
    ASSERT_TRUE(lock);
    std::ofstream(fs::path(folder) / "child-held-lock") << "yes";
}

TEST_F(AuthLock, SecondProcessWaits) {
    if (!WAITERS_LISTED)
        GTEST_SKIP() << "this system lists no one waiting on a lock";
    auto first = lock_session(data);
    ASSERT_TRUE(first);

    // Starts this test program again, running only the child test with CHILD_VARIABLE set; the
    // child blocks on the parent's lock.
    const pid_t child = tessal::testing::start_own_test("AuthLockChild.TakesTheLockAndLeavesAMark",
                                                        {std::string(CHILD_VARIABLE) + "=" + data.string()});
    ASSERT_GT(child, 0);

    const bool blocked = someone_waits_on(data / "auth.lock");
    EXPECT_TRUE(blocked);
    EXPECT_FALSE(fs::exists(data / "child-held-lock"));
    *first = Fd();

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the child's own assertions passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(data / "child-held-lock"));
}

TEST_F(AuthLock, TryLockAnswersAtOnceWhetherItGotTheLock) {
    auto first = lock_session(data);
    ASSERT_TRUE(first);
    // try_lock_session gives an error only for failure; a lock held elsewhere comes back as
    // success holding an empty optional.
    auto busy = try_lock_session(data);
    ASSERT_TRUE(busy) << busy.error().message;
    EXPECT_FALSE(busy->has_value());
    *first = Fd();
    auto got = try_lock_session(data);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_TRUE(::fcntl((*got)->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(lock_is_free(data / "auth.lock"));
    // A path under auth.lock, which is a regular file, cannot be a folder, so this is an error,
    // not busy.
    EXPECT_FALSE(try_lock_session(root / "nested" / "data" / "auth.lock" / "x"));
}

TEST_F(AuthLock, UnusableFolderIsAnError) {
    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    // A regular file in the middle of the path gives not_a_directory, reported as Kind::Network
    // with the system's own message.
    const auto lock = lock_session(root / "file" / "data");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, SignInError::Kind::Network);
    EXPECT_EQ(lock.error().io, std::errc::not_a_directory);
    EXPECT_EQ(lock.error().message, lock.error().io.message());
}

// Something planted at auth.lock: refused at once with the path named, for both ways of taking
// the lock; a link is never followed (no file appears where it points) and a FIFO never blocks
// the open, with or without a reader.
TEST_F(AuthLock, APlantedLinkFifoOrFolderIsRefusedAtOnce) {
    const fs::path outside = root / "outside";
    const fs::path file = data / "auth.lock";
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"dangling link", [&] { fs::create_symlink(outside, file); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"folder", [&] { fs::create_directories(file); }},
    };
    // Every planted kind is tried with both lock_session and try_lock_session, each on a freshly
    // rebuilt tree.
    for (const auto& planted : cases) {
        for (bool trying : {false, true}) {
            SCOPED_TRACE(std::string(planted.name) + (trying ? ", try_lock_session" : ", lock_session"));
            fs::remove_all(root);
            fs::create_directories(data);
            planted.plant();
            // A FIFO that would hold the open is released by opening its other end, so that a
            // regression fails here instead of hanging the test program.
            auto taking = std::async(std::launch::async, [&]() -> std::expected<void, SignInError> {
                if (trying) {
                    auto r = try_lock_session(data);
                    return r ? std::expected<void, SignInError>() : std::unexpected(r.error());
                }
                auto r = lock_session(data);
                return r ? std::expected<void, SignInError>() : std::unexpected(r.error());
            });
            // Bounded at 30 s: on a hang, opening the FIFO's read end without blocking lets a
            // blocked write open finish, so the task can be joined.
            if (taking.wait_for(30s) != std::future_status::ready) {
                ADD_FAILURE() << "the open blocked";
                Fd release(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                taking.wait();
                continue;
            }
            auto taken = taking.get();
            ASSERT_FALSE(taken);
            EXPECT_NE(taken.error().message.find(file.string()), std::string::npos) << taken.error().message;
            // symlink_status does not follow links, so this checks nothing at all was created at
            // the link's target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
    }
}

// A FIFO with a reader opens without blocking, and is still not a lock file.
TEST_F(AuthLock, AFifoWithAReaderIsRefused) {
    fs::create_directories(data);
    const fs::path file = data / "auth.lock";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // With a reader present, a write open of the FIFO succeeds instead of blocking, so only the
    // file-type check can refuse it.
    Fd reader(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(lock_session(data));
    EXPECT_FALSE(try_lock_session(data));
}

}  // namespace
}  // namespace launcher::auth
