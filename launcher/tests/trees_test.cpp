// The installation trees: their names on each platform, the switch by renames, the recovery of
// a switch that stopped half way, and the removal of the rollback copy.
#include <functional>

#include <gtest/gtest.h>

#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

// Index 0 is the current tree, 1 the next and 2 the previous. On macOS the current tree is
// Tessal.app and the others take a .app suffix. Linux and Windows use the bare role names. The
// manifest copies sit beside the trees and are named after their role.
TEST(Trees, NamesPerPlatform) {
    using distrib::Platform;
    struct Case {
        Platform platform;
        unsigned index;
        const char* name;
    };
    const Case cases[] = {
        {Platform::MacosArm64, 0, "Tessal.app"},   {Platform::MacosArm64, 1, "next.app"},
        {Platform::MacosArm64, 2, "previous.app"}, {Platform::LinuxX86_64, 0, "current"},
        {Platform::LinuxX86_64, 1, "next"},        {Platform::LinuxAarch64, 2, "previous"},
        {Platform::WindowsX86_64, 0, "current"},   {Platform::WindowsX86_64, 2, "previous"},
    };
    for (const auto& c : cases) {
        // Only paths are asked of this engine. The address, key and folder just satisfy the
        // constructor.
        Launcher engine("http://127.0.0.1:1", "/data/game", c.platform, std::vector<std::uint8_t>(32, 0));
        EXPECT_EQ(engine.tree(c.index), std::filesystem::path("/data/game") / c.name);
    }
    Launcher engine("http://127.0.0.1:1", "/data/game", Platform::MacosArm64, std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(engine.manifest_copy("json"), "/data/game/next.json");
    EXPECT_EQ(engine.manifest_copy("sig"), "/data/game/next.sig");
}

// An index past the three trees is a broken invariant of the engine, not an error to handle.
TEST(TreesDeathTest, AnUnknownTreeIsFatal) {
    const Launcher engine("http://127.0.0.1:1", "/data/game", distrib::Platform::LinuxX86_64,
                          std::vector<std::uint8_t>(32, 0));
    // The fatal message is in French and ends with the source location of trees.cpp, which the
    // regex matches with any line and column.
    EXPECT_DEATH(engine.tree(3), "^launcher : arbre d'installation 3 inconnu\n    at .*trees\\.cpp:[0-9]+:[0-9]+\n");
}

// game() comes from UpdateTest. The engine is kept in an optional so that it is built only after
// the game folder exists.
class TreesTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        std::filesystem::create_directories(game());
        engine_.emplace(make());
    }
    // A tree holding one file that names it, with its manifest copies.
    void make_tree(const std::string& role_tree, const std::string& role_copies, const std::string& label,
                   bool copies = true) {
        put_file(game() / role_tree / "label", label);
        if (copies) {
            put_file(game() / (role_copies + ".json"), label + " json");
            put_file(game() / (role_copies + ".sig"), label + " sig");
        }
    }
    std::string label(const std::string& tree) const { return slurp(game() / tree / "label"); }
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // here.
    bool here(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(game() / name));
    }

    std::optional<Launcher> engine_;
};

// With no current tree, a swap only renames next into place and its copies from next.* to
// current.*. No previous tree is created.
TEST_F(TreesTest, FirstSwapHasNoCurrentTree) {
    make_tree("next.app", "next", "new");
    ASSERT_TRUE(engine_->swap());
    EXPECT_EQ(label("Tessal.app"), "new");
    EXPECT_EQ(slurp(game() / "current.json"), "new json");
    EXPECT_EQ(slurp(game() / "current.sig"), "new sig");
    for (const char* gone : {"next.app", "next.json", "next.sig", "previous.app", "previous.json", "previous.sig"})
        EXPECT_FALSE(here(gone)) << gone;
}

// The old current tree and its copies take the previous names, and the oldest previous tree is
// removed.
TEST_F(TreesTest, SwapKeepsTheReplacedTreeAsPrevious) {
    make_tree("previous.app", "previous", "oldest");
    make_tree("Tessal.app", "current", "old");
    make_tree("next.app", "next", "new");
    ASSERT_TRUE(engine_->swap());
    EXPECT_EQ(label("Tessal.app"), "new");
    EXPECT_EQ(label("previous.app"), "old");
    EXPECT_EQ(slurp(game() / "previous.json"), "old json");
    EXPECT_EQ(slurp(game() / "previous.sig"), "old sig");
    EXPECT_EQ(slurp(game() / "current.json"), "new json");
}

TEST_F(TreesTest, ACurrentTreeWithoutCopiesStillMovesToPrevious) {
    make_tree("previous.app", "previous", "oldest");
    make_tree("Tessal.app", "current", "old", false);
    make_tree("next.app", "next", "new");
    ASSERT_TRUE(engine_->swap());
    EXPECT_EQ(label("previous.app"), "old");
    EXPECT_FALSE(here("previous.json"));  // the oldest copies went with their tree
    EXPECT_FALSE(here("previous.sig"));
    EXPECT_EQ(slurp(game() / "current.json"), "new json");
}

// A next tree without its copies is refused with ENOENT, checked against the portable errc value.
TEST_F(TreesTest, SwapNeedsTheNextCopies) {
    make_tree("Tessal.app", "current", "old");
    make_tree("next.app", "next", "new", false);
    auto swapped = engine_->swap();
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), std::errc::no_such_file_or_directory);
}

// recover puts previous.app back as the current tree only when previous.app is a folder and no
// current tree exists. A plain file named previous.app is left where it is, and no current tree is
// created.
TEST_F(TreesTest, RecoverPutsThePreviousTreeBackOnlyWhenNoCurrentTreeIsThere) {
    struct Case {
        const char* name;
        bool current;       // a current tree exists
        bool previous_dir;  // previous.app is a folder (else a plain file)
        bool previous_copies;
        const char* current_label;  // label of Tessal.app afterwards, "" when none
    };
    const Case cases[] = {
        {"stopped after the current tree moved", false, true, true, "old"},
        {"stopped before the copies moved", false, true, false, "old"},
        {"nothing stopped", true, true, true, "new"},
        {"previous is a plain file", false, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(game());
        std::filesystem::create_directories(game());
        if (c.current)
            make_tree("Tessal.app", "current", "new");
        if (c.previous_dir) {
            make_tree("previous.app", "previous", "old", c.previous_copies);
        } else {
            put_file(game() / "previous.app", "not a tree");
        }
        // This is a stop before the copies were renamed: the old copies are still under the
        // current names.
        if (!c.previous_copies && !c.current) {
            // The copies never left their place.
            put_file(game() / "current.json", "old json");
            put_file(game() / "current.sig", "old sig");
        }
        ASSERT_TRUE(engine_->recover());
        // An empty current_label means no current tree is expected afterwards.
        if (*c.current_label) {
            EXPECT_EQ(label("Tessal.app"), c.current_label);
        } else {
            EXPECT_FALSE(here("Tessal.app"));
            EXPECT_TRUE(here("previous.app"));
        }
        // A restored tree leaves no previous.app behind, and its copies end up under the current
        // names.
        if (!c.current && c.previous_dir) {
            EXPECT_FALSE(here("previous.app"));
            EXPECT_EQ(slurp(game() / "current.json"), "old json");
            EXPECT_EQ(slurp(game() / "current.sig"), "old sig");
        }
    }
}

TEST_F(TreesTest, ConfirmStartRemovesThePreviousTreeAndItsCopies) {
    // With no previous tree there is nothing to remove, and the call still succeeds.
    EXPECT_TRUE(engine_->confirm_start());  // nothing to remove
    make_tree("Tessal.app", "current", "new");
    make_tree("previous.app", "previous", "old");
    ASSERT_TRUE(engine_->confirm_start());
    for (const char* gone : {"previous.app", "previous.json", "previous.sig"})
        EXPECT_FALSE(here(gone)) << gone;
    EXPECT_EQ(label("Tessal.app"), "new");
    EXPECT_TRUE(here("current.json"));
}

// Part files left beside an installed, recorded version (a kill during their final removal)
// go at the next recovery, and the run after that stays up to date; while an update may still
// resume them (a next tree being built, or a state that names another version) they stay.
TEST_F(TreesTest, RecoverRemovesPartFilesNoUpdateWillResume) {
    // Installs v1 first, so a current tree and a state recording v1 exist before the cases run.
    publish(sample_game_v1(), "v1.0.0", 1);
    ASSERT_TRUE(engine_->update([](const Progress&) {}));
    const struct {
        const char* name;
        std::function<void()> plant;
        bool kept;
    } cases[] = {
        {"installed and recorded", [] {}, false},
        {"a next tree being built", [&] { put_file(game() / "next.app" / "label", "next"); }, true},
        {"the state names another version",
         [&] { put_file(game() / "state.json", R"({"sequence":1,"version":"v0.9.0"})"); }, true},
        {"no state", [&] { std::filesystem::remove(game() / "state.json"); }, true},
    };
    // The recorded state is saved here so that each case can be undone before the next one.
    const std::string state = slurp(game() / "state.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with one part file whose name is 64 characters long, in the downloads
        // folder.
        put_file(game() / "downloads" / (std::string(64, 'a') + ".part"), std::string(4096, 'x'));
        c.plant();
        ASSERT_TRUE(engine_->recover());
        // here checks the whole downloads folder, so a removal must take the folder itself, not
        // only the part file.
        EXPECT_EQ(here("downloads"), c.kept);
        // The download folder, any next tree and the saved state are reset, so each case starts
        // from the same installed v1.
        std::filesystem::remove_all(game() / "downloads");
        std::filesystem::remove_all(game() / "next.app");
        put_file(game() / "state.json", state);
    }
    // A part file left before a run that finds nothing new must not survive that run.
    put_file(game() / "downloads" / (std::string(64, 'b') + ".part"), "x");
    auto again = engine_->update([](const Progress&) {});
    ASSERT_TRUE(again);
    // switched stays false because v1 is already installed, so no swap took place.
    EXPECT_FALSE(again->switched);
    EXPECT_FALSE(here("downloads"));
}

}  // namespace
}  // namespace launcher::testing
