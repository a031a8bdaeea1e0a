// The launcher replaces its own executable from the copy that the game distribution carries,
// where no update framework does it (Linux and Windows builds): after each successful game
// update the running launcher is compared with the installed copy and, when they differ, the
// checked copy takes its place. The caller logs and shows what happened; this only acts and
// reports. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "distrib/records.hpp"

namespace launcher {

class Launcher;

// The one error made here; the others are the system's own I/O errors.
enum class SelfUpdateError { InstalledCopyMismatch = 1 };
const std::error_category& self_update_category();
std::error_code make_error_code(SelfUpdateError e);

struct SelfUpdateOutcome {
    enum Kind : std::uint8_t {
        Unchanged,   // nothing to do, or nothing done
        Replaced,    // replaced in place; the new launcher runs from the next start
        Relaunched,  // the new launcher was written and started: quit now
        ReadOnly,    // the executable's folder cannot be written; nothing was touched
    };
    Kind kind = Unchanged;
    std::filesystem::path folder;  // ReadOnly: the folder

    bool operator==(const SelfUpdateOutcome&) const = default;
};

// What the self-replacement needs of the engine: the installed manifest's entry for a path
// (Launcher::installed_file) and the installed tree (Launcher::tree(0)).
struct InstalledGame {
    std::function<std::optional<distrib::ManifestFile>(std::string_view path)> installed_file;
    std::filesystem::path tree;
};

// Starts a program with these arguments (the program name not among them), inheriting the
// environment and the standard streams, without waiting for it.
using Spawner = std::function<base::Expected<void, std::error_code>(const std::filesystem::path& program,
                                                                    std::span<const std::string> arguments)>;

class SelfUpdate {
public:
    enum Mode : std::uint8_t {
        ByFramework = 0,      // the update framework does the work (macOS)
        ReplaceInPlace = 1,   // the executable file is replaced in place (Linux)
        SwapAndRelaunch = 2,  // the running file moves aside, the new one is written and started (Windows)
    };

    constexpr SelfUpdate(Mode mode) : mode_(mode) {}
    static SelfUpdate for_platform(distrib::Platform platform);
    constexpr Mode mode() const { return mode_; }

    // Brings the running executable `exe` up to the launcher copy of the installed game, for
    // `platform`'s launcher entry; a relaunched launcher gets `arguments`, the running one's
    // after its name (as its `main` received them). Every I/O error is handed back as it came.
    base::Expected<SelfUpdateOutcome, std::error_code> after_game_update(const Launcher& launcher,
                                                                         distrib::Platform platform,
                                                                         const std::filesystem::path& exe,
                                                                         std::span<const std::string> arguments) const;
    // The same over what it needs of the engine, with the way a new launcher is started.
    base::Expected<SelfUpdateOutcome, std::error_code> after_game_update(const InstalledGame& game,
                                                                         distrib::Platform platform,
                                                                         const std::filesystem::path& exe,
                                                                         std::span<const std::string> arguments,
                                                                         const Spawner& spawn) const;

    // At start-up: removes the file a previous swap set aside (mode SwapAndRelaunch only).
    // Never fails: the file may be absent, or still in use.
    void clean_up(const std::filesystem::path& exe) const;

    bool operator==(const SelfUpdate&) const = default;

private:
    Mode mode_;
};

namespace self_update {

// The path of the launcher's entry in the game manifest and inside the installed tree.
std::string_view launcher_path(distrib::Platform platform);

// Moves the executable aside, then writes `content` under its name (mode 0755, flushed). When
// the write fails the set-aside file is put back.
base::Expected<void, std::error_code> swap_running(const std::filesystem::path& exe, std::string_view content);

// Whether a file can be created in the folder (a probe file, removed at once).
bool folder_is_writable(const std::filesystem::path& folder);

// The executable's name followed by ".old", in the same folder.
std::filesystem::path set_aside(const std::filesystem::path& exe);

// Starts the program from an argument vector (never through a shell) with this process's
// environment, folder and standard descriptors, as base::os::start_program starts every child.
base::Expected<void, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                     std::span<const std::string> arguments);

}  // namespace self_update

}  // namespace launcher

template <>
struct std::is_error_code_enum<launcher::SelfUpdateError> : std::true_type {};
