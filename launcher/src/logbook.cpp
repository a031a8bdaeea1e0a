#include "launcher/logbook.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launcher/files.hpp"

namespace launcher::logbook {

namespace {

struct Slot {
    std::mutex mutex;
    int fd = -1;
    Clock clock;
};

// Never destroyed: threads may still log while the process exits.
Slot& slot() {
    static Slot* const s = new Slot;
    return *s;
}

std::string dated_line(std::chrono::system_clock::time_point when, std::string_view message) {
    using namespace std::chrono;
    std::int64_t seconds = duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    if (when.time_since_epoch() < std::chrono::system_clock::duration::zero())
        seconds = 0;
    const std::int64_t day = seconds / 86400;
    const std::int64_t in_day = seconds % 86400;
    const year_month_day date{sys_days{days{day}}};
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {}\n", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day / 3600,
                       in_day / 60 % 60, in_day % 60, message);
}

// The log file for appending. A link planted there is never followed and a FIFO never blocks
// the open (nor a write): a link, or a FIFO nobody reads, is replaced by a new log.
int open_log_file(const std::filesystem::path& log_path) {
    constexpr int FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(log_path.c_str(), FLAGS, 0666);
        if (fd >= 0 || (errno != ELOOP && errno != ENXIO))
            return fd;
        if (!remove_any(log_path))
            return -1;
    }
    return -1;
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& data_folder) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && std::getenv("UZO_LAUNCHER_DIR") == nullptr)
        return std::filesystem::path(home) / "Library/Logs" / "Tessal" / "launcher.log";
    return data_folder / "launcher.log";
}

void open(const std::filesystem::path& log_path) {
    std::error_code ec;
    if (log_path.has_parent_path())
        std::filesystem::create_directories(log_path.parent_path(), ec);

    struct stat st {};
    if (::lstat(log_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > ROTATE_ABOVE) {
        std::filesystem::path older = log_path;
        older.replace_extension(".log.1");
        std::filesystem::rename(log_path, older, ec);
    }

    const int fd = open_log_file(log_path);

    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = fd;
}

std::string escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            out += fmt::format("\\x{:02x}", byte);
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

void write(std::string_view raw) {
    // A path from outside may carry a newline or a NUL: one message stays one line.
    const std::string message = escaped(raw);
    std::string echo;
    echo.reserve(message.size() + 1);
    echo.append(message);
    echo += '\n';
    (void)write_all(STDERR_FILENO, echo);  // a log line that cannot be written is lost

    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    if (s.fd < 0)
        return;
    const auto now = s.clock ? s.clock() : std::chrono::system_clock::now();
    // One write call per line: O_APPEND keeps whole lines even across processes.
    (void)write_all(s.fd, dated_line(now, message));
}

void set_clock(Clock clock) {
    Slot& s = slot();
    const std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

}  // namespace launcher::logbook
