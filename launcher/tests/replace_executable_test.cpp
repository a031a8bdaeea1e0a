#include "launcher/replace_executable.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(ReplaceExecutable, WritesBesideThenRenamesOverAStaleTemporary) {
    mode_t old_umask = ::umask(022);
    char templ[] = "/tmp/replace_executable.XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    fs::path dir = templ;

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
        EXPECT_EQ(read_file(dir / c.name), "new content");
        struct stat st {};
        ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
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
