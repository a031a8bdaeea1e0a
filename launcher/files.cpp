/*
 * Wraps POSIX file calls in helpers that return IoResult, turning errno into a std::error_code
 * through last_error. Fd owns one descriptor and closes it when destroyed or move-assigned, while
 * close() reports the close error. The writers create files with O_EXCL, write every byte, fsync
 * and then close through Fd, so a failed close is returned. real_dir and replace_with_new first
 * clear whatever occupies the path with remove_any.
 */
#include "launcher/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace launcher {

namespace {

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::unexpected<std::error_code> last_error() { return std::unexpected(std::error_code(errno, std::generic_category())); }

}  // namespace

// The self-check keeps self-assignment from closing the descriptor it would then keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult Fd::close() {
  // Releasing first leaves the object empty, so the destructor never closes this descriptor a
  // second time; EINTR from close counts as success.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

IoResult write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // write may accept fewer bytes than asked: writing 100 of 300 bytes leaves 200 for the next
    // pass.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

IoResult remove_any(const std::filesystem::path& path) {
  struct stat st{};
  // lstat looks at a symlink itself, so a link to a directory is unlinked rather than its target's
  // tree being removed; a missing path counts as removed.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return last_error();
  }
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    std::filesystem::remove_all(path, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

bool is_real_dir(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

IoResult real_dir(const std::filesystem::path& path) {
  if (is_real_dir(path)) return {};
  if (auto removed = remove_any(path); !removed) return removed;
  if (::mkdir(path.c_str(), 0777) != 0) return last_error();
  return {};
}

IoResult sync_dir(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

IoResult write_new(const std::filesystem::path& path, std::string_view bytes, bool executable) {
  // O_EXCL makes this fail when the path already exists; fsync flushes the data but not the new
  // directory entry.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0755 : 0644));
  if (!fd) return last_error();
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

IoResult copy_new(const std::filesystem::path& source, const std::filesystem::path& destination, bool executable) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return last_error();
  Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0755 : 0644));
  if (!out) return last_error();
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    if (auto w = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); !w) return w;
  }
  if (::fsync(out.get()) != 0) return last_error();
  return out.close();
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the final component is a symlink.
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return last_error();
  std::string out;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

IoResult replace_with_new(const std::filesystem::path& path, std::string_view bytes) {
  if (auto removed = remove_any(path); !removed) return removed;
  return write_new(path, bytes, false);
}

}  // namespace launcher
