#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "launcher/logbook.hpp"
#include "scoped_env.hpp"
#include "temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace logbook = launcher::logbook;

using launcher::testing::ScopedEnv;
using launcher::testing::slurp;

class Logbook : public launcher::testing::TempFolderTest {
protected:
    void TearDown() override {
        logbook::set_clock({});
        logbook::open(dir);  // a folder: leaves the slot without a file
        TempFolderTest::TearDown();
    }
};

TEST(LogbookPath, FollowsHomeAndTheDataFolderVariable) {
    const struct {
        const char* home;
        const char* launcher_dir;
        const char* expected;
    } cases[] = {
        {"/home/ana", nullptr, "/home/ana/Library/Logs/Tessal/launcher.log"},
        {"/home/ana", "", "/data/launcher.log"},
        {"/home/ana", "/elsewhere", "/data/launcher.log"},
        {nullptr, nullptr, "/data/launcher.log"},
        {nullptr, "/elsewhere", "/data/launcher.log"},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("HOME", c.home);
        env.set("UZO_LAUNCHER_DIR", c.launcher_dir);
        EXPECT_EQ(logbook::path("/data"), fs::path(c.expected))
            << (c.home ? c.home : "(no HOME)") << " " << (c.launcher_dir ? c.launcher_dir : "(no dir)");
    }
}

TEST_F(Logbook, RotatesOnlyAboveTwoMebibytes) {
    const struct {
        std::uint64_t size;
        bool rotated;
    } cases[] = {{2'097'152, false}, {2'097'153, true}};
    for (const auto& c : cases) {
        const fs::path log = dir / "launcher.log";
        const fs::path older = dir / "launcher.log.1";
        fs::remove(log);
        { std::ofstream(older) << "older generation"; }
        { std::ofstream{log}; }
        fs::resize_file(log, c.size);
        logbook::open(log);
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(older), c.size);  // the older generation was replaced
            EXPECT_EQ(fs::file_size(log), 0u);
        } else {
            EXPECT_EQ(slurp(older), "older generation");
            EXPECT_EQ(fs::file_size(log), c.size);  // kept and appended to, never truncated
        }
        testing::internal::CaptureStderr();
        logbook::write("launcher : suite");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::file_size(log), (c.rotated ? 0 : c.size) + 20 + std::string("launcher : suite\n").size())
            << c.size;
    }
}

TEST_F(Logbook, CreatesTheFolderAndAppends) {
    const fs::path log = dir / "a/b/launcher.log";
    logbook::set_clock([] { return std::chrono::system_clock::time_point(1767312005s); });
    testing::internal::CaptureStderr();
    logbook::open(log);
    logbook::write("launcher : v0.1.33 démarré");
    logbook::open(log);
    logbook::write("deux");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher : v0.1.33 démarré\ndeux\n");
    EXPECT_EQ(slurp(log), "2026-01-02 00:00:05 launcher : v0.1.33 démarré\n2026-01-02 00:00:05 deux\n");
}

TEST_F(Logbook, DatesLinesInUtc) {
    using std::chrono::system_clock;
    const struct {
        system_clock::time_point when;
        const char* prefix;
    } cases[] = {
        {system_clock::time_point(1767312005s), "2026-01-02 00:00:05 "},
        {system_clock::time_point(1741338300s), "2025-03-07 09:05:00 "},
        {system_clock::time_point(1709251199s + 999ms), "2024-02-29 23:59:59 "},  // fraction dropped
        {system_clock::time_point(0s), "1970-01-01 00:00:00 "},
        {system_clock::time_point(-86401s), "1970-01-01 00:00:00 "},      // before 1970 counts as 0
        {system_clock::time_point(4107542400s), "2100-03-01 00:00:00 "},  // 2100 is no leap year
    };
    const fs::path log = dir / "launcher.log";
    logbook::open(log);
    testing::internal::CaptureStderr();
    for (const auto& c : cases) {
        logbook::set_clock([when = c.when] { return when; });
        logbook::write("x");
    }
    testing::internal::GetCapturedStderr();
    std::istringstream lines(slurp(log));
    std::string line;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, std::string(c.prefix) + "x");
    }
}

TEST_F(Logbook, WithoutAFileOnlyStandardErrorHearsIt) {
    logbook::open(dir);  // a folder cannot be opened as the log
    testing::internal::CaptureStderr();
    logbook::write("vérification : rien");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vérification : rien\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(Logbook, LinesOfManyThreadsNeverInterleave) {
    const fs::path log = dir / "launcher.log";
    logbook::open(log);
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < LINES; ++i)
                    logbook::write(fmt::format("fil {} ligne {} {}", t, i,
                                               std::string(static_cast<std::size_t>(100 + t * 50), 'x')));
            });
        for (auto& thread : threads)
            thread.join();
    }
    testing::internal::GetCapturedStderr();
    std::istringstream lines(slurp(log));
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str() + 20, "fil %d ligne %d", &t, &i), 2) << line;
        ASSERT_EQ(line.size(), 20 + fmt::format("fil {} ligne {} ", t, i).size() + 100 + t * 50) << line;
        seen.emplace(t, i);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * LINES));
}

// What is planted at the log's path is never followed nor waited on.
TEST_F(Logbook, APlantedLinkOrFifoIsReplacedByANewLog) {
    const fs::path log = dir / "launcher.log";
    const fs::path target = dir / "outside";
    const struct {
        const char* name;
        bool target_exists;
        bool fifo;
    } cases[] = {{"link", true, false}, {"dangling link", false, false}, {"fifo nobody reads", false, true}};
    for (const auto& c : cases) {
        fs::remove(log);
        fs::remove(target);
        if (c.target_exists)
            std::ofstream(target) << "outside\n";
        if (c.fifo)
            ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
        else
            fs::create_symlink(target, log);
        logbook::open(log);
        testing::internal::CaptureStderr();
        logbook::write("ligne");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::symlink_status(log).type(), fs::file_type::regular) << c.name;
        EXPECT_TRUE(slurp(log).ends_with(" ligne\n")) << c.name;
        if (c.target_exists)
            EXPECT_EQ(slurp(target), "outside\n") << c.name;
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
    }
}

TEST_F(Logbook, ControlCharactersAreEscapedSoAMessageStaysOneLine) {
    const fs::path log = dir / "launcher.log";
    logbook::open(log);
    logbook::set_clock([] { return std::chrono::system_clock::time_point(0s); });
    testing::internal::CaptureStderr();
    static constexpr char RAW[] = "chemin refusé : a\nb\0c\\d\x7f\te";
    logbook::write(std::string_view(RAW, sizeof RAW - 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "chemin refusé : a\\x0ab\\x00c\\\\d\\x7f\\x09e\n");
    EXPECT_EQ(slurp(log), "1970-01-01 00:00:00 chemin refusé : a\\x0ab\\x00c\\\\d\\x7f\\x09e\n");
}

}  // namespace
