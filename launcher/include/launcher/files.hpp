// The engine's small file helpers. None of them follows a symbolic link at the path it is
// given, unless told to; every file they write is created new and flushed to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace launcher {

using IoResult = base::Expected<void, std::error_code>;

// Removes whatever is at `path`: a folder with its content, anything else as a file. Nothing
// there is success.
IoResult remove_any(const std::filesystem::path& path);
// True when the path itself is a folder.
bool is_real_dir(const std::filesystem::path& path);
// Removes every entry of `folder` whose name ends with `suffix` (scratch files an earlier run
// left behind); links are removed, never followed.
IoResult remove_ending_with(const std::filesystem::path& folder, std::string_view suffix);
// Makes `path` a real folder (mode 0777; its parent must exist), removing what else is there.
IoResult real_dir(const std::filesystem::path& path);
// Flushes a folder to disk.
IoResult sync_dir(const std::filesystem::path& path);
// Creates `path`, which must not exist (mode 0755 when executable, else 0644), writes `bytes`
// and flushes the file to disk.
IoResult write_new(const std::filesystem::path& path, std::string_view bytes, bool executable);
// Creates `destination`, which must not exist (mode 0755 when executable, else 0644), copies
// every byte of `source` into it in bounded pieces and flushes it to disk.
IoResult copy_new(const std::filesystem::path& source, const std::filesystem::path& destination, bool executable);
// Creates `destination` as copy_new does, from the file open at `source`.
IoResult copy_new_from(int source, const std::filesystem::path& destination, bool executable);
// remove_any, then write_new (not executable).
IoResult replace_with_new(const std::filesystem::path& path, std::string_view bytes);

enum class Links : bool { Refuse, Follow };

// The whole content of the file at `path`. A symbolic link there is refused, unless `links` is
// Follow (the running executable).
base::Expected<std::string, std::error_code> read_file(const std::filesystem::path& path, Links links = Links::Refuse);

// The most a record kept beside the game (state, manifest copy, changelog, settings) may hold:
// the manifest's own limit.
inline constexpr std::uint64_t RECORD_LIMIT = 4 * 1024 * 1024;

// The whole content of the small record at `path`: a regular file (no link followed, nothing
// that could block the open, such as a FIFO) of at most `limit` bytes; anything else is an
// error, and no more than `limit` bytes are ever held.
base::Expected<std::string, std::error_code> read_record(const std::filesystem::path& path,
                                                         std::uint64_t limit = RECORD_LIMIT);

// The error of the last failed system call, from errno.
std::error_code last_error();

// Reads what `fd` has, at most `buffer.size()` bytes, again after EINTR; 0 at the end.
base::Expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer);

// Writes all of `bytes` to `fd`, again after EINTR and short writes.
IoResult write_all(int fd, std::string_view bytes);

// A file descriptor closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, reporting the error a close can carry.
    IoResult close();

private:
    int fd_ = -1;
};

// The regular file at `path`, opened with `flags` (O_CREAT and a mode allowed) but never through
// a link (ELOOP) and never blocked in the open (a FIFO without a writer gives ENXIO); anything
// else there but a regular file is invalid_argument.
base::Expected<Fd, std::error_code> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// The folder that holds `relative` ("/"-separated) below `root`, opened by walking it one
// component at a time: a link anywhere on the way, the root included, is an error (ELOOP or
// ENOTDIR), never followed. The last component is not looked at.
base::Expected<Fd, std::error_code> open_parent_beneath(const std::filesystem::path& root, std::string_view relative);

}  // namespace launcher
