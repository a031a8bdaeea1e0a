// The game folder's lock. Two launchers (a double click, or the window beside a headless run)
// must never build, switch or remove trees at the same time: one would drop its files into the
// other's half-built tree. flock is released by the kernel when the process dies, so a crash
// never leaves the folder locked.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "launcher/engine.hpp"
#include "launcher/logbook.hpp"

namespace launcher {

namespace {

constexpr std::string_view LOCK_FILE = "launcher.lock";

// The lock file, created when missing. A link, FIFO or socket planted there is removed first (we
// never create one, so no launcher can be holding it); anything else but a regular file is an
// error.
base::Expected<Fd, std::error_code> open_lock_file(const std::filesystem::path& path) {
    for (int attempt = 0;; ++attempt) {
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
        if (!fd && errno != ELOOP && errno != ENXIO)
            return std::unexpected(last_error());
        struct stat st {};
        if (fd && ::fstat(fd.get(), &st) != 0)
            return std::unexpected(last_error());
        if (fd && S_ISREG(st.st_mode))
            return fd;
        if (attempt > 0 || (fd && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)))
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        if (auto removed = remove_any(path); !removed)
            return std::unexpected(removed.error());
    }
}

}  // namespace

base::Expected<Fd, Error> Launcher::lock_game(std::chrono::nanoseconds wait,
                                              const std::function<void()>& waiting) const {
    // In the data folder, beside the game folder: removing the game leaves that folder as it was.
    const auto data = game_dir_.parent_path();
    const auto path = (data.empty() ? std::filesystem::path(".") : data) / LOCK_FILE;
    auto fd = open_lock_file(path);
    if (!fd)  // a folder planted there fails every run: the player must learn which path
        return std::unexpected(Error::disk(fd.error(), path));
    const auto deadline = time_->now() + wait;
    for (bool told = false;;) {
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0)
            return std::move(*fd);
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return std::unexpected(Error::disk_errno());
        const auto now = time_->now();
        if (now >= deadline)
            return std::unexpected(Error::Busy{});
        if (!told) {
            logbook::write(fmt::format("launcher : un autre lanceur modifie le dossier du jeu, attente (au plus {} s)",
                                       std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
            told = true;
            if (waiting)
                waiting();
        }
        time_->sleep_until(std::min<Clock::time_point>(deadline, now + tuning_.wait_slice));
    }
}

base::Expected<Fd, Error> Launcher::take_game_folder(bool make_folder) const {
    if (make_folder) {
        std::error_code ec;
        std::filesystem::create_directories(game_dir_, ec);
        if (ec)
            return std::unexpected(Error::disk(ec));
    }
    auto lock = lock_game(tuning_.lock_wait);
    if (!lock)
        return std::unexpected(lock.error());
    if (auto recovered = recover(); !recovered)
        return std::unexpected(Error::disk(recovered.error()));
    return lock;
}

}  // namespace launcher
