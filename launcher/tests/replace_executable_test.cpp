/*
 * Checks that replace_executable writes the new content beside the target in a dot-prefixed .new
 * temporary and renames it over the old file. The result has mode 0755, and no temporary is left
 * behind, even when a stale one was already there.
 */
#include "launcher/replace_executable.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "temp_files.hpp"

namespace {

namespace fs = std::filesystem;

using launcher::testing::names_in;
using launcher::testing::slurp;

TEST(ReplaceExecutable, WritesBesideThenRenamesOverAStaleTemporary) {
    // The umask is fixed at 022 so the 0755 check does not depend on the environment; it is put
    // back at the end.
    mode_t old_umask = ::umask(022);
    const fs::path dir = launcher::testing::temp_folder("replace_executable");

    // The third case expects the fixed temporary name rather than one built from its own name.
    struct Case {
        std::string name;
        std::string temporary;  // the temporary's name, left over from an interrupted run
    } cases[] = {
        {"launcher", ".launcher.new"},
        {"tessal-é", ".tessal-é.new"},
        {"bad\xff", ".launcher.new"},  // a name that is not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.temporary);
        std::ofstream(dir / c.name) << "old";
        std::ofstream(dir / c.temporary) << "stale";
        ASSERT_TRUE(launcher::replace_executable(dir / c.name, "new content"));
        EXPECT_EQ(slurp(dir / c.name), "new content");
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        // Only the target remains in the folder, so the stale temporary was consumed by the
        // rename.
        EXPECT_EQ(names_in(dir), std::set<std::string>{c.name});
        fs::remove(dir / c.name);
    }

    // A folder that does not exist: the error, and nothing created.
    auto missing = launcher::replace_executable(dir / "absent" / "launcher", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
    ::umask(old_umask);
}

}  // namespace
