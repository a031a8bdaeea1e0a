#pragma once
// The plain rules of the platform's file operations.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lumo/support/error.hpp"
#include "lumo_macos/platform.hpp"

namespace lumo_macos {

// From macOS 15 the save panel may append the chosen type's extension to a name that already
// ends in it ("notes.md" typed with the md type gives notes.md.md): a name of exactly three
// dot-separated parts whose middle part starts with the last loses the last extension.
std::filesystem::path fix_saved_extension(std::filesystem::path path, OsVersion version);

// How start_program finds the program argv[0] names.
enum class ProgramLookup : std::uint8_t {
    ByPath,      // the path given, never searched
    SearchPath,  // a bare name looked up on PATH, as posix_spawnp does
};

// Starts a program from an argument vector: its process id. The program gets its standard
// descriptors alone, SIGPIPE at its default and no blocked signal (base::os's
// keep_only_standard_descriptors), whatever this process has open or set for itself.
lumo::Result<pid_t> start_program(const std::vector<std::string>& argv, ProgramLookup lookup = ProgramLookup::ByPath);
// The same, waited for: its exit status, or 128 plus the signal that ended it.
lumo::Result<int> run_and_wait(const std::vector<std::string>& argv);

}  // namespace lumo_macos
