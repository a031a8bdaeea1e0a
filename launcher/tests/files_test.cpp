// The engine's file helpers: nothing follows a symbolic link, new files are really new.
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "engine_fixture.hpp"
#include "launcher/files.hpp"

namespace launcher::testing {
namespace {

class FilesTest : public TempFolderTest {};

TEST_F(FilesTest, RemoveAnyTakesWhatIsThereWithoutFollowingLinks) {
    auto keep = dir / "keep";
    std::filesystem::create_directories(keep);
    std::ofstream(keep / "inside") << "x";
    std::filesystem::create_directories(dir / "tree" / "a" / "b");
    std::ofstream(dir / "tree" / "a" / "b" / "f") << "x";
    // A link inside the tree points at `keep`, so removing the tree must delete that link and not
    // `keep`'s contents; the check after the loop confirms that `inside` survives.
    std::filesystem::create_directory_symlink(keep, dir / "tree" / "link");
    std::filesystem::create_directory_symlink(keep, dir / "link");
    std::ofstream(dir / "file") << "x";

    // `nothing` is never created, so `remove_any` succeeds on a path that is already absent.
    for (const char* name : {"tree", "link", "file", "nothing"}) {
        EXPECT_TRUE(remove_any(dir / name)) << name;
        // `symlink_status` checks the entry itself, so a leftover link counts as present even if
        // its target exists elsewhere.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(keep / "inside"));
    // A path below a regular file is not treated as absent: it fails with `not_a_directory`.
    auto below_a_file = remove_any(dir / "keep" / "inside" / "x");
    ASSERT_FALSE(below_a_file);
    EXPECT_EQ(below_a_file.error(), std::errc::not_a_directory);
}

TEST_F(FilesTest, RealDirReplacesWhatIsNotAFolder) {
    std::ofstream(dir / "f") << "x";
    std::filesystem::create_directory_symlink(dir, dir / "l");
    std::filesystem::create_directory(dir / "d");
    std::ofstream(dir / "d" / "kept") << "x";
    // A file (`f`) and a link to a folder (`l`) are each replaced by a real folder. An existing
    // folder (`d`) is kept with its contents, and `new` is created.
    for (const char* name : {"f", "l", "d", "new"}) {
        ASSERT_TRUE(real_dir(dir / name)) << name;
        EXPECT_TRUE(is_real_dir(dir / name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "d" / "kept"));
    // `real_dir` creates only the last component, so a missing parent makes it fail.
    EXPECT_FALSE(real_dir(dir / "missing" / "child"));
}

TEST_F(FilesTest, WriteNewCreatesOnlyNewFilesWithTheirMode) {
    ASSERT_TRUE(write_new(dir / "run", "#!", true));
    ASSERT_TRUE(write_new(dir / "data", "abc", false));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "run").c_str(), &st), 0);
    // Mask 0111 keeps the three execute bits. `true` must set at least one of them, and `false`
    // must set none.
    EXPECT_NE(st.st_mode & 0111, 0u);
    ASSERT_EQ(::stat((dir / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
    EXPECT_EQ(st.st_size, 3);

    // `write_new` never overwrites an existing file and reports `file_exists`.
    auto again = write_new(dir / "data", "new", false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    // The link points at a path that does not exist. `write_new` must refuse it instead of
    // creating `elsewhere` through it.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "dangling");
    EXPECT_FALSE(write_new(dir / "dangling", "x", false));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

    // `replace_with_new` replaces the link entry itself, so its target still does not exist
    // afterwards.
    ASSERT_TRUE(replace_with_new(dir / "dangling", "x"));
    ASSERT_TRUE(replace_with_new(dir / "data", "new"));
    EXPECT_EQ(std::filesystem::file_size(dir / "data"), 3u);
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_TRUE(sync_dir(dir));
    // `sync_dir` fails on a regular file.
    EXPECT_FALSE(sync_dir(dir / "data"));
}

TEST_F(FilesTest, CopyNewCopiesEveryByteIntoANewFile) {
    // Each byte is i*7 mod 251. For example i=0 gives 0 and i=36 gives 1, so the content includes
    // NUL bytes and every value from 0 to 250.
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE(write_new(dir / "source", content, false));
    ASSERT_TRUE(copy_new(dir / "source", dir / "tool", true));
    std::ifstream in(dir / "tool", std::ios::binary);
    std::string copied((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copied, content);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "tool").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0111, 0u);
    // A second copy onto the same destination fails with `file_exists`, even with a different mode
    // flag.
    auto again = copy_new(dir / "source", dir / "tool", false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), std::errc::file_exists);
    EXPECT_EQ(copy_new(dir / "missing", dir / "other", false).error(), std::errc::no_such_file_or_directory);
    // A failed copy from a missing source leaves no destination file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
}

// Records are small regular files: nothing else is read, nothing larger is held, nothing blocks.
TEST_F(FilesTest, ReadRecordTakesOnlySmallRegularFiles) {
    put_file(dir / "small", "{}");
    // With the limit of 64 used below, 64 bytes are accepted and 65 give `file_too_large`.
    put_file(dir / "at_limit", std::string(64, 'x'));
    put_file(dir / "over_limit", std::string(65, 'x'));
    { std::ofstream sparse(dir / "sparse"); }
    // 100 << 30 is 107,374,182,400 bytes of holes. It must be refused by its size with
    // `file_too_large`, without its contents being read.
    std::filesystem::resize_file(dir / "sparse", std::uint64_t{100} << 30);  // 100 GiB of holes
    // A FIFO with no writer would block a plain open. It must be refused with `invalid_argument`.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The link's target is a valid record, but the link itself is refused with
    // `too_many_symbolic_link_levels`.
    std::filesystem::create_symlink(dir / "small", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    const struct {
        const char* name;
        std::optional<std::string> content;
        std::errc error{};
    } cases[] = {
        {"small", "{}"},
        {"at_limit", std::string(64, 'x')},
        {"over_limit", std::nullopt, std::errc::file_too_large},
        {"sparse", std::nullopt, std::errc::file_too_large},
        {"fifo", std::nullopt, std::errc::invalid_argument},
        {"link", std::nullopt, std::errc::too_many_symbolic_link_levels},
        {"folder", std::nullopt, std::errc::invalid_argument},
        {"missing", std::nullopt, std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        auto read = read_record(dir / c.name, 64);
        if (c.content) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().message();
            EXPECT_EQ(*read, *c.content) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error(), c.error) << c.name << ": " << read.error().message();
        }
    }
    // With no limit given, the 65-byte file is read in full.
    EXPECT_EQ(read_record(dir / "over_limit")->size(), 65u);  // the default limit is the manifest's
}

TEST_F(FilesTest, OpenParentBeneathWalksRealFoldersOnly) {
    std::filesystem::create_directories(dir / "tree/a/b");
    std::filesystem::create_directories(dir / "outside");
    put_file(dir / "tree/a/b/f", "x");
    put_file(dir / "tree/file", "x");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree/a/linked");
    // The root itself must not be a link. Opening `tree_link` fails with `not_a_directory` even
    // though `tree` works.
    std::filesystem::create_directory_symlink(dir / "tree", dir / "tree_link");
    const struct {
        const char* root;
        const char* relative;
        std::errc error{};
    } cases[] = {
        {"tree", "a/b/f"},
        {"tree", "top_level_name"},
        {"tree", "a/linked/f", std::errc::not_a_directory},  // O_DIRECTORY meets the link first
        {"tree", "file/f", std::errc::not_a_directory},
        {"tree", "a/missing/f", std::errc::no_such_file_or_directory},
        {"tree_link", "a/b/f", std::errc::not_a_directory},
    };
    for (const auto& c : cases) {
        auto folder = open_parent_beneath(dir / c.root, c.relative);
        // An empty `errc` marks a case that must succeed. `top_level_name` does not exist, so only
        // the parent folders are opened and the last name need not exist.
        if (c.error == std::errc{}) {
            EXPECT_TRUE(folder) << c.relative << ": " << folder.error().message();
        } else {
            ASSERT_FALSE(folder) << c.root << " " << c.relative;
            EXPECT_EQ(folder.error(), c.error) << c.root << " " << c.relative;
        }
    }
}

}  // namespace
}  // namespace launcher::testing
