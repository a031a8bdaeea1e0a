// Each state of the Home view, in French and in English, as the launcher's capture takes it from
// the X11 window: the picture is kept under the build's artefacts and compared, at half size,
// with its committed reference. A pixel differs when a channel is off by more than 48 (the
// particles move between runs); a picture matches while at most 1.5 % of its pixels differ and
// no 12-pixel block differs in more than a quarter of its pixels (a changed word does).
// TESSAL_UPDATE_SCREENS=1 writes the references instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "distrib/paths.hpp"
#include "gzip_object.hpp"
#include "pictures.hpp"
#include "screen_test.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessal::testing;

const char* const STATES[] = {"up-to-date", "checking",         "installing",    "update-available",
                              "failed",     "launcher-too-old", "not-installed", "repaired",
                              "launching",  "signed-in",        "menu",          "news",
                              "reinstall",  "uninstall"};

class HomeStatesTest : public ScreenTest, public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
protected:
    // A game whose large object comes after 400 ms and stops at 60 %: a first install under way,
    // bytes still arriving when the picture is taken.
    void serve_stalling_install() {
        auto files = launcher::testing::sample_game_v1();
        files.push_back({"Contents/Resources/big.dat", launcher::testing::sample_content(3'000'000, 11)});
        const distrib::Manifest manifest = publish(files, "v1.0.0", 1);
        for (const auto& entry : manifest.files) {
            if (entry.path != "Contents/Resources/big.dat")
                continue;
            const std::string object = distrib::object_path(entry.sha256);
            server.handle("/" + object, [this, object, size = entry.compressed_size](const test_http::Request& r) {
                auto reply = test_http::Reply::file_content(r, site() / object);
                reply.head_delay = std::chrono::milliseconds(400);
                reply.stall_after = size * 3 / 5;
                return reply;
            });
        }
    }
};

TEST_P(HomeStatesTest, MatchesItsReference) {
    const auto [state, lang] = GetParam();
    const std::string name = std::string(lang) + "-" + state;
    fs::create_directories(ARTEFACTS);
    const fs::path shot = fs::path(ARTEFACTS) / (name + ".png");
    fs::remove(shot);
    std::string url = "http://127.0.0.1:9";
    if (std::string_view(state) == "installing") {
        serve_stalling_install();
        url = server.url();
    }

    auto ran = run_program(launcher_command(url, {HOME_STATES, state, lang, shot.string()}), display(),
                           std::chrono::seconds(90));
    ASSERT_EQ(ran.status, 0);
    ASSERT_EQ(ran.output, "capture : " + shot.string() + "\n");

    const Picture got = half_size(read_picture(shot.string(), display()));
    ASSERT_EQ(got.width * 2, 1120) << "not a 1120x630 picture";
    ASSERT_EQ(got.height * 2, 630) << "not a 1120x630 picture";
    const fs::path reference = fs::path(REFERENCES) / (name + ".png");
    if (const char* update = std::getenv("TESSAL_UPDATE_SCREENS"); update && std::string(update) == "1") {
        fs::create_directories(REFERENCES);
        run_program({"convert", shot.string(), "-filter", "box", "-resize", "50%", "-strip", reference.string()},
                    display());  // the same 2 by 2 average
        GTEST_SKIP() << "reference written: " << reference;
    }
    ASSERT_TRUE(fs::exists(reference)) << reference;
    const Picture want = read_picture(reference.string(), display());
    ASSERT_EQ(want.rgb.size(), got.rgb.size());
    // The transfer line of an install under way changes with its measured rate.
    std::vector<Region> ignored;
    if (std::string_view(state) == "installing")
        ignored.push_back({0, 276, 320, 24});
    const Difference difference = compare(got, want, {0, 0, got.width, got.height}, 12, 48, ignored);
    EXPECT_LE(difference.share, 0.015) << name << ": " << difference.share * 100 << " % of the pixels differ; see "
                                       << shot;
    EXPECT_LE(difference.worst_block, 0.25)
        << name << ": a block differs in " << difference.worst_block * 100 << " % of its pixels; see " << shot;
}

INSTANTIATE_TEST_SUITE_P(States, HomeStatesTest,
                         ::testing::Combine(::testing::ValuesIn(STATES), ::testing::Values("fr", "en")),
                         [](const auto& state) {
                             std::string n = std::string(std::get<1>(state.param)) + "_" + std::get<0>(state.param);
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

}  // namespace
