#include "main.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "distrib/deployment.hpp"
#include "distrib/paths.hpp"
#include "distrib/urls.hpp"
#include "launcher/engine.hpp"
#include "launcher/logbook.hpp"
#include "launcher/window.hpp"

namespace launcher {

namespace {

constexpr distrib::Platform PLATFORM = distrib::Platform::MacosArm64;
constexpr std::string_view UPDATE_ONLY = "--update-only";

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Each line shows when it happens, also through a pipe.
    std::fflush(stdout);
}

// Started with 0, 1 or 2 closed (by a parent or a service manager), the files opened next would
// take their numbers: the log would get standard error's echo of each line and the progress, the
// X display's connection would get log lines as requests. Each closed one is /dev/null instead.
void fill_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: `fd` itself, as those below it are open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

int update_only(const Launcher& engine) {
    // A reader that goes away (`| head`) must not end the update half way: writes then just fail.
    std::signal(SIGPIPE, SIG_IGN);
    const auto start = std::chrono::steady_clock::now();
    auto report = engine.update([](const Progress& progress) { print_line(progress.message); });
    if (!report) {
        logbook::write(fmt::format("launcher : {}", report.error().display()));
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print_line(fmt::format("{} {} : {} fichiers téléchargés, {} octets ({} repris), {} gardés, {:.1f} s",
                           report->version, report->switched ? "installée" : "à jour", report->downloaded,
                           report->bytes, report->resumed, report->kept, seconds));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file.
    fill_closed_standard_descriptors();

    // 1. The data folder: UZO_LAUNCHER_DIR as it is (even empty), else under HOME.
    std::filesystem::path data;
    if (const char* dir = std::getenv("UZO_LAUNCHER_DIR")) {
        data = dir;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr) {
            logbook::write("launcher : dossier de données introuvable");
            return 1;
        }
        const auto parent = std::filesystem::path(home) / "Library/Application Support";
        data = distrib::adopt_old_name(parent / "Uzo", parent / "Tessal");
    }

    // 2. The log.
    logbook::open(logbook::path(data));
    logbook::write(fmt::format("launcher : {} démarré", LAUNCHER_VERSION));

    // 3. The engine.
    const auto& key = distrib::deployment::PUBLIC_KEY;
    Launcher engine(distrib::dl_url(), data / "game", PLATFORM, std::vector<std::uint8_t>(key.begin(), key.end()));

    // 4. An installation made under the old tree name becomes the current tree.
    (void)distrib::adopt_old_name(data / "game" / "current.app", engine.tree(0));

    // 5. The mode.
    bool headless = false;
    for (int i = 0; i < argc && !headless; ++i)
        headless = argv[i] != nullptr && std::string_view(argv[i]) == UPDATE_ONLY;
    if (!headless) {
        // The window and its framework load only now; the headless update never maps them.
        auto module = window::load_module();
        if (!module) {
            logbook::write(fmt::format("launcher : {}", module.error()));
            return 1;
        }
        // The window's flags and the game's arguments are main's own: no other source of them is
        // the same on every system.
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i)
            if (argv[i] != nullptr)
                arguments.emplace_back(argv[i]);
        return (*module)->run(std::move(engine), PLATFORM, data, std::move(arguments));
    }
    return update_only(engine);
}

}  // namespace launcher
