// The freshness check before play against the test server, the decision it leads to, the
// installed version and size, and the changelog with its cache.
#include <chrono>

#include <gtest/gtest.h>

#include "distrib/paths.hpp"
#include "launcher/check.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;

distrib::Live live_record(std::optional<std::string> published, std::optional<std::string> minimum) {
    distrib::Live live;
    live.sequence = 3;
    if (published)
        live.platforms[distrib::Platform::MacosArm64] = *published;
    live.platforms[distrib::Platform::LinuxX86_64] = "v9.9.9";
    if (minimum)
        live.min_launcher[distrib::Platform::MacosArm64] = *minimum;
    live.min_launcher[distrib::Platform::LinuxX86_64] = "v9.0.0";  // another platform's minimum
    return live;
}

TEST(Freshness, PublishedAgainstInstalledAndTheDecisionBeforePlay) {
    using Kind = PlayChoice::Kind;
    struct Case {
        const char* name;
        std::optional<std::string> published;
        std::optional<std::string> minimum;
        std::optional<std::string> installed;
        std::expected<Freshness, Error> expected;
        PlayChoice choice;
    };
    const Case cases[] = {
        {"up to date", "v1.0.0", std::nullopt, "v1.0.0", Freshness{false, "v1.0.0"}, {Kind::Play, {}}},
        {"nothing installed", "v1.0.0", std::nullopt, std::nullopt, Freshness{true, "v1.0.0"}, {Kind::Offer, "v1.0.0"}},
        {"other version", "v1.1.0", std::nullopt, "v1.0.0", Freshness{true, "v1.1.0"}, {Kind::Offer, "v1.1.0"}},
        {"newer installed is still stale",
         "v1.0.0",
         std::nullopt,
         "v2.0.0",
         Freshness{true, "v1.0.0"},
         {Kind::Offer, "v1.0.0"}},
        {"byte for byte", "v1.0.0", std::nullopt, "v1.0.0 ", Freshness{true, "v1.0.0"}, {Kind::Offer, "v1.0.0"}},
        {"minimum met", "v1.0.0", "v0.1.33", "v1.0.0", Freshness{false, "v1.0.0"}, {Kind::Play, {}}},
        {"minimum older", "v1.0.0", "v0.1.0", "v1.0.0", Freshness{false, "v1.0.0"}, {Kind::Play, {}}},
        {"launcher too old",
         "v1.0.0",
         "v0.2.0",
         "v1.0.0",
         std::unexpected(Error::LauncherTooOld{"v0.2.0"}),
         {Kind::UpdateLauncher, {}}},
        {"release above its pre-release",
         "v1.0.0",
         "v0.1.33-rc.1",
         "v1.0.0",
         Freshness{false, "v1.0.0"},
         {Kind::Play, {}}},
        {"unreadable minimum",
         "v1.0.0",
         "soon",
         "v1.0.0",
         std::unexpected(Error::LauncherTooOld{"soon"}),
         {Kind::UpdateLauncher, {}}},
        {"no version",
         std::nullopt,
         "v0.2.0",
         "v1.0.0",
         std::unexpected(Error::NoVersion{distrib::Platform::MacosArm64}),
         {Kind::Play, {}}},
    };
    for (const Case& c : cases) {
        auto got =
            freshness(live_record(c.published, c.minimum), distrib::Platform::MacosArm64, "v0.1.33", c.installed);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(on_play(got), c.choice) << c.name;
    }
    // Any failure of the check other than a launcher too old lets the player play.
    for (Error e : {Error(Error::Transport{"x"}), Error(Error::HttpStatus{"u", 500, std::nullopt}),
                    Error(distrib::Error(distrib::ErrorKind::BadSignature)), Error(Error::Replayed{1, 2}),
                    Error::disk(std::make_error_code(std::errc::io_error))})
        EXPECT_EQ(on_play(std::unexpected(e)), (PlayChoice{Kind::Play, {}})) << e.display();
}

class CheckTest : public UpdateTest {
protected:
    void install_v1(std::uint64_t sequence = 1) {
        v1 = publish(sample_game_v1(), "v1.0.0", sequence);
        ASSERT_TRUE(update(make(guarded_tuning())));
        server.forget_requests();
    }
    distrib::Manifest v1;
};

TEST_F(CheckTest, FreshStaleAndNothingInstalled) {
    const Launcher engine = make(guarded_tuning());
    publish(sample_game_v1(), "v1.0.0", 1);
    EXPECT_EQ(engine.check(4s), (Freshness{true, "v1.0.0"}));
    EXPECT_EQ(server.count("/live.json"), 1u);
    EXPECT_EQ(server.count("/live.sig"), 1u);
    EXPECT_EQ(server.requests().size(), 2u);  // no manifest, no object

    ASSERT_TRUE(update(engine));
    EXPECT_EQ(engine.check(4s), (Freshness{false, "v1.0.0"}));

    publish(sample_game_v2(), "v2.0.0", 2);
    EXPECT_EQ(engine.check(4s), (Freshness{true, "v2.0.0"}));
    EXPECT_EQ(on_play(engine.check(4s)), (PlayChoice{PlayChoice::Kind::Offer, "v2.0.0"}));
    // The check changes nothing on disk.
    EXPECT_EQ(engine.state(), (State{1, "v1.0.0"}));
}

TEST_F(CheckTest, ALauncherTooOldAndARefusedLiveRecord) {
    install_v1(5);
    const Launcher engine = make();
    publish(sample_game_v1(), "v1.0.0", 5, "v0.2.0");
    auto too_old = engine.check(4s);
    EXPECT_EQ(too_old, std::unexpected(Error(Error::LauncherTooOld{"v0.2.0"})));
    EXPECT_EQ(on_play(too_old).kind, PlayChoice::Kind::UpdateLauncher);

    // A record the update would refuse is refused here too.
    publish(sample_game_v2(), "v2.0.0", 4, "v0.1.33");
    EXPECT_EQ(engine.check(4s), std::unexpected(Error(Error::Replayed{4, 5})));
    publish(sample_game_v2(), "v2.0.0", 5);
    EXPECT_EQ(engine.check(4s), std::unexpected(Error(Error::Replayed{5, 5})));
    publish(sample_game_v2(), "v2.0.0", 6);
    EXPECT_EQ(engine.check(4s), (Freshness{true, "v2.0.0"}));
}

TEST_F(CheckTest, ABadSignatureIsADistributionError) {
    publish(sample_game_v1(), "v1.0.0", 1);
    ASSERT_TRUE(publisher::flip_byte(site() / "live.json", 5));
    auto checked = make().check(4s);
    ASSERT_FALSE(checked);
    ASSERT_EQ(checked.error().kind(), Error::Kind::Distribution);
    EXPECT_EQ(checked.error().get<Error::Distribution>()->error.kind, distrib::ErrorKind::BadSignature);
    EXPECT_EQ(on_play(checked).kind, PlayChoice::Kind::Play);
}

TEST_F(CheckTest, ALateAnswerFailsAtTheBudgetWithoutRetry) {
    publish(sample_game_v1(), "v1.0.0", 1);
    test_http::Reply late;
    late.body = slurp(site() / "live.json");
    // Later than every limit but the budget, so only the budget can end the check (the server's
    // stop cuts the wait).
    late.head_delay = 120s;
    server.script("/live.json", {late});
    Tuning patient = guarded_tuning();
    patient.silence = 120s;
    patient.head_timeout = 120s;
    patient.small_timeout = 120s;
    const Launcher engine = make(patient);
    const auto start = std::chrono::steady_clock::now();
    auto checked = engine.check(300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), Error::Kind::Transport) << checked.error().display();
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 60s);  // a guard: any other limit would hold the check for 120 s
    // The check may give up before the server has read the request.
    ASSERT_TRUE(server.wait_for_requests("/live.json", 1));
    EXPECT_EQ(server.count("/live.json"), 1u);
    EXPECT_EQ(server.count("/live.sig"), 0u);
    EXPECT_EQ(on_play(checked).kind, PlayChoice::Kind::Play);
}

TEST_F(CheckTest, ASpentBudgetFailsWithoutARequest) {
    publish(sample_game_v1(), "v1.0.0", 1);
    const Launcher engine = make();
    for (auto budget : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-1'000'000'000)}) {
        auto checked = engine.check(budget);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), Error(Error::Transport{server.url() + "/live.json : délai dépassé : requête"}));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(CheckTest, TheBudgetCoversBothRecords) {
    publish(sample_game_v1(), "v1.0.0", 1);
    // The engine's clock passes the whole budget while the server answers live.json: a budget
    // of its own for live.sig would still send its request.
    auto clock = std::make_shared<TestClock>();
    const std::string live = slurp(site() / "live.json");
    server.handle("/live.json", [&](const test_http::Request& request) {
        clock->advance(2s);
        return test_http::Reply::content(request, live);
    });
    auto checked = make(guarded_tuning(), clock).check(2s);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), Error(Error::Transport{server.url() + "/live.sig : délai dépassé : requête"}));
    EXPECT_EQ(server.count("/live.json"), 1u);
    EXPECT_EQ(server.count("/live.sig"), 0u);
}

// A tree whose manifest copy does not verify (as after a recovery that put an older tree back)
// is not up to date for the check, since the update would download.
TEST_F(CheckTest, CheckAndUpdateAgreeWithoutAVerifiedManifestCopy) {
    install_v1();
    const Launcher engine = make(guarded_tuning());
    EXPECT_EQ(engine.check(4s), (Freshness{false, "v1.0.0"}));
    put_file(game() / "current.sig", "not a signature");
    EXPECT_EQ(engine.check(4s), (Freshness{true, "v1.0.0"}));
    server.forget_requests();
    ASSERT_TRUE(update(engine));
    EXPECT_EQ(server.count("/" + distrib::manifest_path("v1.0.0", distrib::Platform::MacosArm64)), 1u);
    EXPECT_EQ(engine.check(4s), (Freshness{false, "v1.0.0"}));
}

TEST_F(CheckTest, InstalledVersionAndSize) {
    const Launcher engine = make();
    EXPECT_EQ(engine.installed_version(), std::nullopt);
    EXPECT_EQ(engine.installed_size(), std::nullopt);
    install_v1();
    std::uint64_t sum = 0;
    for (const auto& entry : v1.files)
        sum += entry.size;
    EXPECT_EQ(engine.installed_version(), "v1.0.0");
    EXPECT_EQ(engine.installed_size(), sum);

    // A switch stopped with no current tree: the previous one is put back first.
    std::filesystem::rename(current(), game() / "previous.app");
    std::filesystem::rename(game() / "current.json", game() / "previous.json");
    std::filesystem::rename(game() / "current.sig", game() / "previous.sig");
    EXPECT_EQ(engine.installed_version(), "v1.0.0");
    EXPECT_TRUE(is_real_dir(current()));
    EXPECT_EQ(engine.installed_size(), sum);

    // No verified manifest copy: no size and no version, as the update sees it.
    std::filesystem::rename(game() / "current.sig", game() / "kept.sig");
    EXPECT_EQ(engine.installed_size(), std::nullopt);
    EXPECT_EQ(engine.installed_version(), std::nullopt);
    // A state without the tree, or a tree without a version, is nothing installed.
    std::filesystem::rename(game() / "kept.sig", game() / "current.sig");
    EXPECT_EQ(engine.installed_version(), "v1.0.0");
    std::filesystem::remove_all(current());
    EXPECT_EQ(engine.installed_version(), std::nullopt);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckTest, ChangelogIsVerifiedKeptAndReadBack) {
    distrib::Changelog news{{{"v1.0.0", "2026-01-02", {{"Nouveautés", {"Une ligne", "Deux lignes"}}}}}};
    publisher::Publication what;
    const auto source = root_ / "source";
    put_file(source / "a.txt", "a");
    what.version = "v1.0.0";
    what.changelog = news;
    ASSERT_TRUE(publisher::publish(source, site(), publisher::development_key(), what));
    const Launcher engine = make();

    EXPECT_EQ(engine.cached_changelog(), std::nullopt);  // no game folder yet
    EXPECT_EQ(engine.fetch_changelog(), news);
    EXPECT_EQ(slurp(game() / "changelog.json"), slurp(site() / "changelog.json"));
    EXPECT_FALSE(std::filesystem::exists(game() / "changelog.sig"));
    EXPECT_EQ(engine.cached_changelog(), news);

    // A refused changelog leaves the kept one as it was.
    distrib::Changelog other{{{"v2.0.0", "2026-02-03", {}}}};
    ASSERT_TRUE(publisher::publish_changelog(site(), other, publisher::development_key()));
    ASSERT_TRUE(publisher::flip_byte(site() / "changelog.sig", 0));
    auto refused = engine.fetch_changelog();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), Error::Kind::Distribution);
    EXPECT_EQ(engine.cached_changelog(), news);

    // The cache is read without its signature, with the record rules.
    put_file(game() / "changelog.json", slurp(site() / "changelog.json"));
    EXPECT_EQ(engine.cached_changelog(), other);
    put_file(game() / "changelog.json", R"({"versions":[],"versions":[]})");
    EXPECT_EQ(engine.cached_changelog(), std::nullopt);
    put_file(game() / "changelog.json", "garbage");
    EXPECT_EQ(engine.cached_changelog(), std::nullopt);
}

}  // namespace
}  // namespace launcher::testing
