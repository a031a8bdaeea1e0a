/*
 * Runs the publishing command as a separate process and checks what it writes with the launcher's
 * own readers of signed records. Each test gets a fresh folder holding a two-file game: an
 * executable script and a plain text file. `publish_command` spawns the command with its standard
 * output on a pipe and gives back the exit status and that output. The first test covers key
 * generation and publishing for two platforms. The second writes and signs single records, damages
 * them, and checks that refusals exit with status 2.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/hex.hpp"
#include "base/os.hpp"
#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "publisher.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs tessal-publish with these arguments (no shell), collecting its standard output.
CommandResult publish_command(std::vector<std::string> args) {
    // The command's own path becomes argv[0], and posix_spawn runs that path as given, with no
    // search of PATH.
    args.insert(args.begin(), TESSAL_PUBLISH_COMMAND);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn needs the argument list ended by a null pointer.
    argv.push_back(nullptr);
    CommandResult run;
    const auto pipe = base::os::open_pipe();
    EXPECT_TRUE(pipe.has_value());
    if (!pipe)
        return run;
    const int pipe_fds[2] = {pipe->read, pipe->write};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end; standard error stays the test's
    // own.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return run;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    char buffer[4096];
    // Reads until end of file (0) or an error (-1), so output of any length is collected whole.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, the same as a child that could not be started, so
    // checks for 0 or 2 fail.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Read in binary so that a signature's raw 64 bytes come back exactly.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PublishCommand : public testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the test's name and the process number, so tests running at the
        // same time in other processes never share a folder.
        root_ = fs::path(testing::TempDir()) /
                ("publish-command-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(::getpid()));
        // Clears what an interrupted earlier run may have left.
        fs::remove_all(root_);
        fs::create_directories(root_ / "game/bin");
        std::ofstream(root_ / "game/bin/run") << "#!/bin/sh\n";
        ::chmod((root_ / "game/bin/run").c_str(), 0755);
        std::ofstream(root_ / "game/readme.txt") << "bonjour";
        ::chmod((root_ / "game/readme.txt").c_str(), 0644);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string key_file() const { return (root_ / "key.hex").string(); }
    std::string out() const { return (root_ / "out").string(); }
    fs::path root_;
};

TEST_F(PublishCommand, PublishesAFolderTheLauncherAccepts) {
    const CommandResult keygen = publish_command({"keygen", key_file()});
    ASSERT_EQ(keygen.status, 0);
    const CommandResult public_key = publish_command({"public-key", key_file()});
    ASSERT_EQ(public_key.status, 0);
    // keygen prints the public half, just as public-key does for the same file.
    EXPECT_EQ(public_key.out, keygen.out);
    const auto key = publisher::load_key(key_file());
    ASSERT_TRUE(key.has_value()) << key.error();
    // The printed key is the 64 hexadecimal digits of the public half followed by a line feed.
    EXPECT_EQ(base::hex(key->public_key) + "\n", keygen.out);

    ASSERT_EQ(publish_command({"publish", "--key", key_file(), "--version", "v2.0.0-rc.1", "--platform", "linux-x86_64",
                               "--sequence", "5", "--min-launcher", "v0.1.0", (root_ / "game").string(), out()})
                  .status,
              0);
    const auto live = distrib::Live::from_signed(read_file(root_ / "out/live.json"), read_file(root_ / "out/live.sig"),
                                                 key->public_key);
    ASSERT_TRUE(live.has_value()) << live.error().display();
    EXPECT_EQ(live->sequence, 5u);
    EXPECT_EQ(live->platforms.at(distrib::Platform::LinuxX86_64), "v2.0.0-rc.1");
    EXPECT_EQ(live->min_launcher.at(distrib::Platform::LinuxX86_64), "v0.1.0");

    // A manifest's path joins the version and the platform's path name.
    const std::string path = distrib::manifest_path("v2.0.0-rc.1", distrib::Platform::LinuxX86_64);
    EXPECT_EQ(path, "manifests/v2.0.0-rc.1-linux-x86_64.json");
    const auto manifest = distrib::Manifest::from_signed(
        read_file(root_ / "out" / path), read_file(root_ / "out" / distrib::signature_path(path)), key->public_key,
        "v2.0.0-rc.1", distrib::Platform::LinuxX86_64);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
    // bin/run is expected first and readme.txt second.
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].path, "bin/run");
    EXPECT_TRUE(manifest->files[0].executable);
    EXPECT_FALSE(manifest->files[1].executable);
    EXPECT_TRUE(fs::exists(root_ / "out" / distrib::object_path(manifest->files[1].sha256)));
    // No changelog was given to publish, yet a signed one must exist.
    EXPECT_TRUE(distrib::Changelog::from_signed(read_file(root_ / "out/changelog.json"),
                                                read_file(root_ / "out/changelog.sig"), key->public_key)
                    .has_value());

    // A second platform keeps the first in the live record.
    ASSERT_EQ(publish_command({"publish", "--key", key_file(), "--version", "v2.0.0", "--platform", "macos-arm64",
                               "--sequence", "6", (root_ / "game").string(), out()})
                  .status,
              0);
    // Publishing macos-arm64 with sequence 6 must keep the linux-x86_64 entry: two platforms, with
    // the newer sequence.
    const auto both = distrib::Live::from_signed(read_file(root_ / "out/live.json"), read_file(root_ / "out/live.sig"),
                                                 key->public_key);
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->platforms.size(), 2u);
    EXPECT_EQ(both->sequence, 6u);
}

TEST_F(PublishCommand, WritesRecordsAndTampers) {
    ASSERT_EQ(publish_command({"keygen", key_file()}).status, 0);
    const auto key = publisher::load_key(key_file());
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(publish_command({"live", "--key", key_file(), "--sequence", "9", "--platform", "macos-arm64=v1.0.0",
                               "--min-launcher", "macos-arm64=v0.1.33", out()})
                  .status,
              0);
    const fs::path live_json = root_ / "out/live.json";
    const fs::path live_sig = root_ / "out/live.sig";
    // The exact bytes are checked: compact JSON with keys in the order sequence, platforms,
    // min_launcher.
    EXPECT_EQ(read_file(live_json),
              R"({"sequence":9,"platforms":{"macos-arm64":"v1.0.0"},"min_launcher":{"macos-arm64":"v0.1.33"}})");
    EXPECT_TRUE(distrib::Live::from_signed(read_file(live_json), read_file(live_sig), key->public_key).has_value());

    // A signature padded to 65 bytes must be refused.
    ASSERT_EQ(publish_command({"tamper", "length", live_sig.string(), "65"}).status, 0);
    EXPECT_EQ(read_file(live_sig).size(), 65u);
    EXPECT_FALSE(distrib::Live::from_signed(read_file(live_json), read_file(live_sig), key->public_key).has_value());
    // sign writes a fresh signature of the file's current bytes beside it, which makes the record
    // valid again.
    ASSERT_EQ(publish_command({"sign", "--key", key_file(), live_json.string()}).status, 0);
    EXPECT_TRUE(distrib::Live::from_signed(read_file(live_json), read_file(live_sig), key->public_key).has_value());
    // Flipping bit 0 of byte 0 keeps the length, and the refusal must be BadSignature rather than
    // any other error.
    ASSERT_EQ(publish_command({"tamper", "flip", live_json.string(), "0"}).status, 0);
    EXPECT_EQ(distrib::Live::from_signed(read_file(live_json), read_file(live_sig), key->public_key).error(),
              distrib::Error(distrib::ErrorKind::BadSignature));

    std::ofstream(root_ / "news.json") << R"({"versions":[{"number":"1.0","date":"hier","sections":[]}]})";
    ASSERT_EQ(publish_command({"changelog", "--key", key_file(), (root_ / "news.json").string(), out()}).status, 0);
    EXPECT_TRUE(distrib::Changelog::from_signed(read_file(root_ / "out/changelog.json"),
                                                read_file(root_ / "out/changelog.sig"), key->public_key)
                    .has_value());

    // Refusals exit with status 2.
    EXPECT_EQ(publish_command({"publish", "--key", key_file(), "--version", "2.0", "--platform", "macos-arm64",
                               (root_ / "game").string(), out()})
                  .status,
              2);
    // Like the version "2.0" above, an unknown subcommand must exit with 2.
    EXPECT_EQ(publish_command({"nonsense"}).status, 2);
}

}  // namespace
