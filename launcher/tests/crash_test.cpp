// Crash safety of the tree switch and of the state write: an update runs in a child process
// that kills itself right after one numbered step; the next run must recover and converge to
// a complete tree that matches one manifest, and no step may leave the game without a whole
// installed tree.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/seam.hpp"
#include "tessal_test/own_process.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

using seam::Point;

std::atomic<int> kill_at{-1};

void kill_here(Point point) {
    if (static_cast<int>(point) == kill_at.load())
        ::raise(SIGKILL);
}

// What a crash right after `point` leaves, and what the next run does about it.
struct CrashCase {
    Point point;
    const char* name;
    // Starting from nothing installed: the tree the crash leaves once recovered (0 none,
    // 2 the target), or -1 when a first install never reaches the point.
    int fresh_tree;
    // Starting from v1 installed: the tree once recovered (1 or 2), the state's version after
    // the crash, and whether the next run switches trees again.
    int upgrade_tree;
    int upgrade_state;
    bool upgrade_switches;
};

const CrashCase CASES[] = {
    {Point::NextJsonWritten, "next.json written", 0, 1, 1, true},
    {Point::NextSigWritten, "next.sig written", 0, 1, 1, true},
    {Point::SwapPreviousTreeRemoved, "previous tree removed", 0, 1, 1, true},
    {Point::SwapPreviousJsonRemoved, "previous.json removed", 0, 1, 1, true},
    {Point::SwapPreviousSigRemoved, "previous.sig removed", 0, 1, 1, true},
    {Point::SwapCurrentTreeMoved, "current tree moved to previous", -1, 1, 1, true},
    {Point::SwapCurrentJsonMoved, "current.json moved to previous.json", -1, 1, 1, true},
    {Point::SwapCurrentSigMoved, "current.sig moved to previous.sig", -1, 1, 1, true},
    {Point::SwapNextTreeMoved, "next tree moved to current", 2, 2, 1, true},
    {Point::SwapNextJsonMoved, "next.json moved to current.json", 2, 2, 1, true},
    {Point::SwapNextSigMoved, "next.sig moved to current.sig", 2, 2, 1, true},
    {Point::SwapFlushed, "game folder flushed", 2, 2, 1, true},
    {Point::StateTmpRemoved, "state.json.tmp removed", 2, 2, 1, true},
    {Point::StateTmpWritten, "state.json.tmp written", 2, 2, 1, true},
    {Point::StateRenamed, "state.json.tmp renamed", 2, 2, 2, false},
    {Point::StateFlushed, "state flushed", 2, 2, 2, false},
    {Point::DownloadsRemoved, "downloads removed", 2, 2, 2, false},
};
static_assert(std::size(CASES) == seam::POINT_COUNT, "every point has its case");

// Many short updates: a quicker pace keeps the table fast; nothing here depends on it. Every
// time limit only a guard: a limit reached on a busy machine would end an update early.
Tuning quick() {
    Tuning t = guarded_tuning();
    t.pace = std::chrono::microseconds(100);
    return t;
}

// What the update's process is told: the point to die after, the server and the game folder.
constexpr const char* CHILD_POINT = "TESSAL_CRASH_CHILD_POINT";
constexpr const char* CHILD_SERVER = "TESSAL_CRASH_CHILD_SERVER";
constexpr const char* CHILD_GAME = "TESSAL_CRASH_CHILD_GAME";

// Runs only inside the process that CrashTest starts for an update: a program of its own, so
// that it inherits no lock that one of the test's threads held (as a fork alone would).
TEST(CrashChild, UpdatesUntilKilled) {
    const char* point = std::getenv(CHILD_POINT);
    const char* server = std::getenv(CHILD_SERVER);
    const char* game = std::getenv(CHILD_GAME);
    if (!point || !server || !game)
        GTEST_SKIP() << "only run as the update's process of CrashTest";
    kill_at = std::atoi(point);
    seam::reached_hook = kill_here;
    Launcher engine(server, game, distrib::Platform::MacosArm64, dev_public_key(), quick());
    auto report = engine.update([](const Progress&) {});
    EXPECT_TRUE(report) << report.error().display();
}

// One test a start (first install or upgrade) and a step: each is a few processes, so that
// CTest's shards spread the table instead of one test running it all.
struct CrashStart {
    bool upgrade;
    CrashCase c;
};

void PrintTo(const CrashStart& start, std::ostream* out) {
    *out << (start.upgrade ? "upgrade" : "first install") << " after: " << start.c.name;
}

class CrashTest : public UpdateTest, public ::testing::WithParamInterface<CrashStart> {
protected:
    // v1 published, and installed in the template an upgrade starts from; then v2 published.
    void SetUp() override {
        UpdateTest::SetUp();
        v1_ = publish(sample_game_v1(), "v1.0.0", 1);
        if (GetParam().upgrade) {
            Launcher installer(server.url(), template_game(), distrib::Platform::MacosArm64, dev_public_key(), quick());
            ASSERT_TRUE(installer.update([](const Progress&) {}));
        }
        v2_ = publish(sample_game_v2(), "v2.0.0", 2);
    }
    std::filesystem::path template_game() const { return root_ / "template" / "game"; }

    const distrib::Manifest& manifest(int version) const { return version == 1 ? v1_ : v2_; }

    // Runs an update in a process of its own that dies right after `point`; true when it died there.
    bool update_killed_at(Point point) {
        const pid_t child = tessal::testing::start_own_test(
            "CrashChild.UpdatesUntilKilled",
            {std::string(CHILD_POINT) + "=" + std::to_string(static_cast<int>(point)),
             std::string(CHILD_SERVER) + "=" + server.url(), std::string(CHILD_GAME) + "=" + game().string()});
        EXPECT_GT(child, 0) << "the update's process did not start";
        if (child <= 0)
            return false;
        int status = 0;
        const bool ended = tessal::testing::eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        EXPECT_TRUE(ended) << "the update's process did not end";
        const bool killed = ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(!ended || killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "the update's process failed, status " << status;
        return killed;
    }

    distrib::Manifest v1_, v2_;
};

TEST_P(CrashTest, EveryStepOfTheSwitchAndTheStateWriteRecovers) {
    const bool upgrade = GetParam().upgrade;
    const CrashCase& c = GetParam().c;
    SCOPED_TRACE(fmt::format("{} after: {}", upgrade ? "upgrade" : "first install", c.name));
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    if (upgrade)
        std::filesystem::copy(template_game(), game(), std::filesystem::copy_options::recursive);

    const bool reached = update_killed_at(c.point);
    const int expected_tree = upgrade ? c.upgrade_tree : c.fresh_tree;
    ASSERT_EQ(reached, expected_tree >= 0);
    auto engine = make(quick());

    // Nothing installed is lost: a whole tree is current, or waits as previous for recover.
    if (upgrade) {
        bool whole = tree_mismatch(current(), v1_).empty() || tree_mismatch(current(), v2_).empty() ||
                     (!std::filesystem::exists(current()) && tree_mismatch(engine.tree(2), v1_).empty());
        EXPECT_TRUE(whole);
        EXPECT_EQ(engine.state(), (c.upgrade_state == 1 ? State{1, "v1.0.0"} : State{2, "v2.0.0"}));
    }
    ASSERT_TRUE(engine.recover());
    if (expected_tree > 0) {
        EXPECT_EQ(tree_mismatch(current(), manifest(expected_tree)), "");
        // The tree of the state's version came back with its copies: a manifest vouches
        // for it before any update (a newer tree waits for the next update's switch).
        const State recovered = engine.state();
        if (recovered.version == manifest(expected_tree).version) {
            EXPECT_TRUE(engine.cached_manifest(recovered.version));
        }
    } else if (expected_tree == 0) {
        EXPECT_FALSE(std::filesystem::exists(current()));
    }

    // The next run converges on the published version.
    auto report = engine.update([](const Progress&) {});
    ASSERT_TRUE(report) << report.error().display();
    if (upgrade) {
        EXPECT_EQ(report->switched, c.upgrade_switches);
    }
    EXPECT_EQ(tree_mismatch(current(), v2_), "");
    EXPECT_EQ(engine.state(), (State{2, "v2.0.0"}));
    EXPECT_TRUE(engine.cached_manifest("v2.0.0"));
    for (const char* gone : {"next.app", "next.json", "next.sig", "state.json.tmp", "downloads"})
        EXPECT_FALSE(std::filesystem::exists(game() / gone)) << gone;

    // And stays there.
    auto again = engine.update([](const Progress&) {});
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, (UpdateReport{"v2.0.0", 0, 0, 0, 0, false}));
}

std::vector<CrashStart> every_start_and_step() {
    std::vector<CrashStart> starts;
    for (bool upgrade : {true, false})
        for (const CrashCase& c : CASES)
            starts.push_back({upgrade, c});
    return starts;
}

// "upgrade_next_json_written": the start, then the step's name in letters and digits.
std::string crash_start_name(const ::testing::TestParamInfo<CrashStart>& info) {
    std::string name = info.param.upgrade ? "upgrade" : "first_install";
    name += '_';
    for (const char* at = info.param.c.name; *at; ++at) {
        const char letter = *at;
        if (std::isalnum(static_cast<unsigned char>(letter)))
            name += letter;
        else if (name.back() != '_')
            name += '_';
    }
    if (name.back() == '_')
        name.pop_back();
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachStartAndStep, CrashTest, ::testing::ValuesIn(every_start_and_step()), crash_start_name);

}  // namespace
}  // namespace launcher::testing
