/*
 * Thin POSIX file helpers that turn errno into std::error_code results. Fd owns a descriptor and
 * closes it when it is destroyed or overwritten. The writers create files with O_EXCL, fsync them
 * and report any close error. The readers cap their size, and open_regular and open_parent_beneath
 * refuse links and anything that is not a regular file or folder.
 */
#include "launcher/files.hpp"
#include "base/expected.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace launcher {

namespace {

// Files are copied and read in pieces of this size.
constexpr std::size_t COPY_BLOCK = 64 * 1024;

}  // namespace

std::error_code last_error() { return {errno, std::generic_category()}; }

// The held descriptor is closed before other's is taken. A self-move is skipped, since it would
// close the very descriptor it keeps.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The descriptor is released before it is closed, so the destructor never closes it a second time,
// even when close fails. EINTR counts as success and is not retried.
IoResult Fd::close() {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        return std::unexpected(last_error());
    return {};
}

// Retries only on EINTR. A result of 0 means end of file, and the callers' loops stop on it.
base::Expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

// Short writes resume where they stopped. A 10-byte write that returns 4 goes on with the last 6
// bytes.
IoResult write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// lstat does not follow a link, so a link to a folder is unlinked rather than emptied. A path that
// is already missing counts as removed.
IoResult remove_any(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(last_error());
    }
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        std::filesystem::remove_all(path, ec);
        if (ec)
            return std::unexpected(ec);
        return {};
    }
    if (::unlink(path.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// Gives false for a symbolic link, even one that points at a folder.
bool is_real_dir(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything else at the path, a file or a link, is removed and a folder made in its place. The
// umask reduces the mode 0777.
IoResult real_dir(const std::filesystem::path& path) {
    if (is_real_dir(path))
        return {};
    if (auto removed = remove_any(path); !removed)
        return removed;
    if (::mkdir(path.c_str(), 0777) != 0)
        return std::unexpected(last_error());
    return {};
}

// Paths are gathered first and removed after the listing ends, so the folder does not change while
// it is walked. The first failed removal stops the rest.
IoResult remove_ending_with(const std::filesystem::path& folder, std::string_view suffix) {
    std::error_code ec;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native().ends_with(suffix))
            found.push_back(it->path());
    if (ec)
        return std::unexpected(ec);
    for (const auto& path : found)
        if (auto removed = remove_any(path); !removed)
            return removed;
    return {};
}

IoResult sync_dir(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(last_error());
    if (::fsync(fd.get()) != 0)
        return std::unexpected(last_error());
    return fd.close();
}

// O_EXCL makes it fail when anything already exists at the path. The data is fsynced before close,
// so success means the bytes were flushed.
IoResult write_new(const std::filesystem::path& path, std::string_view bytes, bool executable) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0755 : 0644));
    if (!fd)
        return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), bytes); !written)
        return written;
    if (::fsync(fd.get()) != 0)
        return std::unexpected(last_error());
    return fd.close();
}

IoResult copy_new(const std::filesystem::path& source, const std::filesystem::path& destination, bool executable) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return std::unexpected(last_error());
    return copy_new_from(in.get(), destination, executable);
}

// The source is read from its current offset and stays open; the caller owns it.
IoResult copy_new_from(int source, const std::filesystem::path& destination, bool executable) {
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0755 : 0644));
    if (!out)
        return std::unexpected(last_error());
    // The exact mode, whatever the umask: a game file's mode is the manifest's, as for the file
    // placed by a rename and for the repair's check.
    if (::fchmod(out.get(), executable ? 0755 : 0644) != 0)
        return std::unexpected(last_error());
    std::string buffer(COPY_BLOCK, '\0');
    for (;;) {
        auto n = read_some(source, buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            break;
        if (auto w = write_all(out.get(), std::string_view(buffer.data(), *n)); !w)
            return w;
    }
    if (::fsync(out.get()) != 0)
        return std::unexpected(last_error());
    return out.close();
}

namespace {

// The rest of an open file, at most `limit` bytes (the file may grow while it is read).
base::Expected<std::string, std::error_code> read_to_end(int fd, std::uint64_t limit) {
    std::string out;
    // The fstat size only sizes the first reservation, capped at limit. The loop always reads to
    // end of file, whatever that size was.
    if (struct stat st{}; ::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit)));
    std::string buffer(COPY_BLOCK, '\0');
    for (;;) {
        auto n = read_some(fd, buffer);
        if (!n)
            return std::unexpected(n.error());
        if (*n == 0)
            return out;
        // Checked before appending, so a file of exactly limit bytes passes and one byte more
        // fails with file_too_large.
        if (out.size() + *n > limit)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        out.append(buffer.data(), *n);
    }
}

}  // namespace

// Only Links::Follow lets a final link be followed. Any other value adds O_NOFOLLOW, so a link
// there fails.
base::Expected<std::string, std::error_code> read_file(const std::filesystem::path& path, Links links) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (links == Links::Follow ? 0 : O_NOFOLLOW)));
    if (!in)
        return std::unexpected(last_error());
    return read_to_end(in.get(), std::numeric_limits<std::uint64_t>::max());
}

// Opens each component but the last as a folder, relative to the one before, with O_NOFOLLOW. For
// "a/b/c" it opens root, then a, then b, and returns b, leaving c to the caller.
base::Expected<Fd, std::error_code> open_parent_beneath(const std::filesystem::path& root, std::string_view relative) {
    constexpr int FOLDER = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd folder(::open(root.c_str(), FOLDER));
    if (!folder)
        return std::unexpected(last_error());
    for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos; relative.remove_prefix(slash + 1)) {
        const std::string component(relative.substr(0, slash));
        Fd next(::openat(folder.get(), component.c_str(), FOLDER));
        if (!next)
            return std::unexpected(last_error());
        folder = std::move(next);
    }
    return folder;
}

// O_NONBLOCK keeps an open of a FIFO from waiting. The type is then checked on the opened
// descriptor itself, so what is checked is what was opened.
base::Expected<Fd, std::error_code> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
    Fd fd;
    do {
        fd = Fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    } while (!fd && errno == EINTR);
    if (!fd)
        return std::unexpected(last_error());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

// An oversized file fails at once. read_to_end checks again, since the file may grow while it is
// read.
base::Expected<std::string, std::error_code> read_record(const std::filesystem::path& path, std::uint64_t limit) {
    auto in = open_regular(path, O_RDONLY);
    if (!in)
        return std::unexpected(in.error());
    struct stat st {};
    if (::fstat(in->get(), &st) != 0)
        return std::unexpected(last_error());
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    return read_to_end(in->get(), limit);
}

// Whatever is at the path, a folder included, is removed first so that write_new's O_EXCL does not
// fail. The new file is not executable.
IoResult replace_with_new(const std::filesystem::path& path, std::string_view bytes) {
    if (auto removed = remove_any(path); !removed)
        return removed;
    return write_new(path, bytes, false);
}

}  // namespace launcher
