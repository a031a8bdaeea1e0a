/*
 * Brings the running launcher executable in line with the launcher copy that a game update
 * installed. A mode chosen per platform decides the path: leave it to the framework, rewrite the
 * file in place, or move the running file aside, write the new bytes under its name and start it
 * again. after_game_update hashes the running file against the manifest entry, then checks the
 * installed copy's hash before writing it. It reports an outcome, or an error code in its own
 * category. clean_up removes the moved-aside file that a swap leaves.
 */
#include "launcher/self_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <fmt/core.h>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "distrib/crypto.hpp"
#include "launcher/engine.hpp"
#include "launcher/files.hpp"
#include "launcher/replace_executable.hpp"

namespace launcher {

namespace fs = std::filesystem;

namespace {

// Gives SelfUpdateError values their category name and a French message. A value outside the enum
// falls through to the generic message.
class SelfUpdateCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "self_update"; }
    std::string message(int e) const override {
        switch (static_cast<SelfUpdateError>(e)) {
            case SelfUpdateError::InstalledCopyMismatch:
                return "copie installée du launcher différente du manifeste";
        }
        return "erreur de mise à jour du launcher";
    }
};

}  // namespace

// The function-local static makes every error code built here point at one category object, so
// category comparisons between these codes match.
const std::error_category& self_update_category() {
    static const SelfUpdateCategory category;
    return category;
}

// Builds a std::error_code from a SelfUpdateError in this category.
std::error_code make_error_code(SelfUpdateError e) { return {static_cast<int>(e), self_update_category()}; }

// Linux rewrites the file directly and Windows takes the rename-and-relaunch path. macOS, and any
// value outside the switch, leave the update to the framework.
SelfUpdate SelfUpdate::for_platform(distrib::Platform platform) {
    switch (platform) {
        case distrib::Platform::MacosArm64:
            return ByFramework;
        case distrib::Platform::LinuxX86_64:
        case distrib::Platform::LinuxAarch64:
            return ReplaceInPlace;
        case distrib::Platform::WindowsX86_64:
            return SwapAndRelaunch;
    }
    return ByFramework;
}

base::Expected<SelfUpdateOutcome, std::error_code> SelfUpdate::after_game_update(
    const Launcher& launcher, distrib::Platform platform, const fs::path& exe,
    std::span<const std::string> arguments) const {
    // Wraps the engine's file lookup and its tree(0) folder as an InstalledGame, then delegates to
    // the core overload with the detached spawner.
    InstalledGame game{[&launcher](std::string_view path) { return launcher.installed_file(path); }, launcher.tree(0)};
    return after_game_update(game, platform, exe, arguments, self_update::spawn_detached);
}

base::Expected<SelfUpdateOutcome, std::error_code> SelfUpdate::after_game_update(const InstalledGame& game,
                                                                                 distrib::Platform platform,
                                                                                 const fs::path& exe,
                                                                                 std::span<const std::string> arguments,
                                                                                 const Spawner& spawn) const {
    // In framework mode this code never touches the executable.
    if (mode_ == ByFramework)
        return SelfUpdateOutcome{SelfUpdateOutcome::Unchanged, {}};
    // Without an installed entry at this platform's launcher path there is nothing to compare
    // against, so the outcome is Unchanged.
    std::optional<distrib::ManifestFile> entry = game.installed_file(self_update::launcher_path(platform));
    if (!entry)
        return SelfUpdateOutcome{SelfUpdateOutcome::Unchanged, {}};
    {
        // Following links hashes the file the path finally points at. The scope frees these bytes
        // before the installed copy is read.
        auto running = read_file(exe, Links::Follow);
        if (!running)
            return std::unexpected(running.error());
        // Equal hashes mean the running launcher already has the released content.
        if (distrib::sha256_hex(*running) == entry->sha256)
            return SelfUpdateOutcome{SelfUpdateOutcome::Unchanged, {}};
    }
    // Read once: the bytes checked here are the bytes written below.
    auto copy = read_file(game.tree / entry->path);
    if (!copy)
        return std::unexpected(copy.error());
    // A copy whose hash no longer matches the manifest is refused rather than written over the
    // launcher.
    if (distrib::sha256_hex(*copy) != entry->sha256)
        return std::unexpected(make_error_code(SelfUpdateError::InstalledCopyMismatch));

    if (mode_ == ReplaceInPlace) {
        // No relaunch happens in this mode; the Replaced outcome is left for the caller to act on.
        if (auto replaced = replace_executable(exe, *copy); !replaced)
            return std::unexpected(replaced.error());
        return SelfUpdateOutcome{SelfUpdateOutcome::Replaced, {}};
    }
    fs::path folder = exe.parent_path();
    // A bare file name has an empty parent, so for example "launcher.exe" is probed in ".".
    if (folder.empty())
        folder = ".";
    // A read-only folder comes back as an outcome carrying the folder, not as an error, so the
    // caller can name where the launcher sits.
    if (!self_update::folder_is_writable(folder))
        return SelfUpdateOutcome{SelfUpdateOutcome::ReadOnly, folder};
    // The new file must be under exe before spawn runs. The new process gets the same arguments.
    if (auto swapped = self_update::swap_running(exe, *copy); !swapped)
        return std::unexpected(swapped.error());
    if (auto started = spawn(exe, arguments); !started)
        return std::unexpected(started.error());
    return SelfUpdateOutcome{SelfUpdateOutcome::Relaunched, {}};
}

// Only swap mode leaves a ".old" file. Removal errors, including the file not existing, are
// ignored.
void SelfUpdate::clean_up(const fs::path& exe) const {
    if (mode_ != SwapAndRelaunch)
        return;
    std::error_code ignored;
    fs::remove(self_update::set_aside(exe), ignored);
}

namespace self_update {

// Paths are relative to the game tree, as after_game_update joins them to game.tree. The macOS
// path points inside the app bundle.
std::string_view launcher_path(distrib::Platform platform) {
    switch (platform) {
        case distrib::Platform::MacosArm64:
            return "Contents/MacOS/launcher";
        case distrib::Platform::LinuxX86_64:
        case distrib::Platform::LinuxAarch64:
            return "launcher";
        case distrib::Platform::WindowsX86_64:
            return "launcher.exe";
    }
    return "launcher";
}

// Renaming the running file aside frees its name for the new content. A stale aside file is
// removed first so the rename has a free target. If the write fails, the old file is renamed back.
base::Expected<void, std::error_code> swap_running(const fs::path& exe, std::string_view content) {
    fs::path aside = set_aside(exe);
    std::error_code ignored;
    fs::remove(aside, ignored);
    if (::rename(exe.c_str(), aside.c_str()) != 0)
        return std::unexpected(last_error());
    if (auto written = write_new(exe, content, true); !written) {
        ::rename(aside.c_str(), exe.c_str());  // best effort: the write error is the one to report
        return written;
    }
    // The new file is complete on disk; flush its name too, but the swap stands either way.
    fs::path folder = exe.parent_path();
    (void)sync_dir(folder.empty() ? fs::path(".") : folder);
    return {};
}

bool folder_is_writable(const fs::path& folder) {
    // The process id keeps launchers running at the same time from sharing a probe name. The test
    // actually creates a file instead of reading permission bits.
    fs::path probe = folder / fmt::format(".tessal-write-test-{}", ::getpid());
    // Never through a link someone left under the probe's name.
    Fd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    bool opened = static_cast<bool>(fd);
    // The descriptor is closed before the name is removed. unlink runs whether or not open
    // succeeded.
    fd = Fd();
    ::unlink(probe.c_str());
    return opened;
}

// For example, "/opt/x/launcher" becomes "/opt/x/launcher.old" in the same folder, so the rename
// stays inside one directory.
fs::path set_aside(const fs::path& exe) {
    fs::path aside = exe;
    return aside.replace_filename(exe.filename().string() + ".old");
}

// The program's own path goes first as argument zero, followed by the caller's arguments
// unchanged.
base::Expected<void, std::error_code> spawn_detached(const fs::path& program, std::span<const std::string> arguments) {
    base::os::ProgramStart start;
    start.arguments.push_back(program.string());
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    // Not waited for: the new launcher outlives this one.
    if (auto started = base::os::start_program(start); !started)
        return std::unexpected(started.error());
    return {};
}

}  // namespace self_update

}  // namespace launcher
