#pragma once
// The plain rules of the platform's file operations.

#include <sys/types.h>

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

// Starts a program from an argument vector (by its path, never searched): its process id.
lumo::Result<pid_t> start_program(const std::vector<std::string>& argv);
// The same, waited for: its exit status, or 128 plus the signal that ended it.
lumo::Result<int> run_and_wait(const std::vector<std::string>& argv);

}  // namespace lumo_macos
