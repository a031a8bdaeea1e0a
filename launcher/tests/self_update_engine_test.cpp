// Self-replacement over a real engine: a distribution published and served on 127.0.0.1,
// installed by an update, then compared with a running launcher.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine_fixture.hpp"
#include "http_server.hpp"
#include "launcher/engine.hpp"
#include "launcher/self_update.hpp"
#include "publisher.hpp"

namespace {

namespace fs = std::filesystem;
using distrib::Platform;
using launcher::SelfUpdate;
using launcher::SelfUpdateOutcome;

using launcher::testing::put_file;
using launcher::testing::slurp;

// The published tree holds a launcher different from the running one. A real engine installs it,
// so after_game_update compares against an actual manifest and installed tree.
TEST(SelfUpdateEngine, TheInstalledGamesLauncherReplacesTheRunningOne) {
    const fs::path root = launcher::testing::temp_folder("self_update");
    const std::string new_launcher = "launcher v2\n" + std::string(3000, '2');
    put_file(root / "source" / "launcher", new_launcher, true);
    put_file(root / "source" / "data" / "level.bin", "level");

    publisher::Publication what;
    what.version = "v1.0.0";
    what.platform = Platform::LinuxX86_64;
    auto published = publisher::publish(root / "source", root / "site", publisher::development_key(), what);
    ASSERT_TRUE(published) << published.error();

    test_http::Server server;
    server.serve_folder(root / "site");
    auto key = publisher::development_key().public_key;
    launcher::Launcher engine(server.url(), root / "data" / "game", Platform::LinuxX86_64,
                              std::vector<std::uint8_t>(key.begin(), key.end()), launcher::testing::fast_tuning());
    auto report = engine.update([](const launcher::Progress&) {});
    ASSERT_TRUE(report) << report.error().display();

    const fs::path exe = root / "bin" / "launcher";
    put_file(exe, "launcher v1\n", true);
    // The macOS build leaves it to the framework; the Windows entry is not in this game.
    for (auto [mode, platform] : {std::pair{SelfUpdate(SelfUpdate::ByFramework), Platform::LinuxX86_64},
                                  std::pair{SelfUpdate(SelfUpdate::SwapAndRelaunch), Platform::WindowsX86_64}}) {
        // ByFramework changes nothing. SwapAndRelaunch with the Windows platform looks for
        // launcher.exe, which this Linux publication lacks, so it is Unchanged as well.
        auto outcome = mode.after_game_update(engine, platform, exe, {});
        ASSERT_TRUE(outcome) << outcome.error().message();
        EXPECT_EQ(outcome->kind, SelfUpdateOutcome::Unchanged);
    }
    EXPECT_EQ(slurp(exe), "launcher v1\n");

    // The Linux mode finds the installed launcher's entry and writes its bytes over the running
    // file, with an owner execute bit.
    auto outcome =
        SelfUpdate::for_platform(Platform::LinuxX86_64).after_game_update(engine, Platform::LinuxX86_64, exe, {});
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->kind, SelfUpdateOutcome::Replaced);
    EXPECT_EQ(slurp(exe), new_launcher);
    EXPECT_TRUE((fs::status(exe).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // The running file now matches the manifest digest, so a second call is Unchanged.
    auto again =
        SelfUpdate::for_platform(Platform::LinuxX86_64).after_game_update(engine, Platform::LinuxX86_64, exe, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, SelfUpdateOutcome::Unchanged);
    fs::remove_all(root);
}

}  // namespace
