// Verification and repair of an installation against its manifest, file by file, and the
// executable of an installed tree. The repair itself is `Launcher::repair` (repair.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "distrib/platform.hpp"
#include "distrib/records.hpp"
#include "launcher/files.hpp"

namespace launcher {

// One report of a repair. Verifying (`replacing` false) counts the files' sizes; replacing
// counts the objects' compressed sizes.
struct RepairStep {
    bool replacing = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const RepairStep&) const = default;
};

// Called on the repairing thread only.
using RepairFn = std::function<void(RepairStep)>;

struct RepairReport {
    std::uint64_t verified = 0;  // entries verified
    std::uint64_t replaced = 0;  // files downloaded again
    std::uint64_t bytes = 0;     // object bytes received
    bool operator==(const RepairReport&) const = default;
};

// An installed file against its entry.
enum class FileVerdict : std::uint8_t {
    Intact,
    WrongMode,  // the content is right, the executable flag is not
    Damaged,    // anything else: missing, not a regular file, other length or content
};

namespace repair {

// Looks at the file without following a link, and reads it whole for its digest.
FileVerdict found(const std::filesystem::path& file, const distrib::ManifestFile& entry);

// Puts the entry's verified content (the file `content`, which stays) at its path under
// `tree`: every folder on the way is made a real folder, the file is written beside its place
// as ".{name}.repair", flushed and renamed over whatever stood there, then the folder flushed.
IoResult put_back(const std::filesystem::path& tree, const distrib::ManifestFile& entry,
                  const std::filesystem::path& content);

}  // namespace repair

// The executable to start in an installed tree: "uzo" on Linux, "UZO.exe" on Windows, and on
// macOS the CFBundleExecutable of Contents/Info.plist under Contents/MacOS. None when the
// Info.plist cannot be read or names no plain file name.
std::optional<std::filesystem::path> game_executable(const std::filesystem::path& tree, distrib::Platform platform);

// The CFBundleExecutable string of an Info.plist's text, when it is a single safe file name.
std::optional<std::string> bundle_executable(std::string_view plist);

}  // namespace launcher
