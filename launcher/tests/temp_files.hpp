// Real files for the tests: a fresh folder per test, and the few ways the tests write, read and
// look at files there.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace launcher::testing {

// A new, empty folder under the system's temporary folder, named after `name`.
inline std::filesystem::path temp_folder(const std::string& name) {
    static std::atomic<int> serial{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("tessal_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A fresh folder `dir` for each test, removed afterwards.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override { dir = temp_folder(::testing::UnitTest::GetInstance()->current_test_suite()->name()); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `content` at `file` (its folders made), mode 0755 when executable, else 0644.
inline void put_file(const std::filesystem::path& file, const std::string& content, bool executable = false) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    ::chmod(file.c_str(), executable ? 0755 : 0644);
}

// The names in a folder.
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        names.insert(item.path().filename().string());
    return names;
}

// The inode and the permission bits of what is at `file`, links not followed; it must exist.
inline ino_t inode(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

inline unsigned mode_bits(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

}  // namespace launcher::testing
