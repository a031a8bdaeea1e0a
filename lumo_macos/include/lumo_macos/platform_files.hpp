#pragma once
// The plain rules of the platform's file operations.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os.hpp"
#include "lumo/support/error.hpp"
#include "lumo_macos/platform.hpp"

namespace lumo_macos {

// From macOS 15 the save panel may append the chosen type's extension to a name that already
// ends in it ("notes.md" typed with the md type gives notes.md.md): a name of exactly three
// dot-separated parts whose middle part starts with the last loses the last extension.
std::filesystem::path fix_saved_extension(std::filesystem::path path, OsVersion version);

// How start_program finds the program argv[0] names: by its path, or on PATH.
using ProgramLookup = base::os::ProgramLookup;

// Starts a program from an argument vector, with this process's environment and standard
// descriptors: its process id. The program gets its standard descriptors alone, SIGPIPE at its
// default and no blocked signal (base::os::start_program), whatever this process has open or set
// for itself.
lumo::Result<pid_t> start_program(const std::vector<std::string>& argv, ProgramLookup lookup = ProgramLookup::ByPath);
// The same, waited for: its exit status, or 128 plus the signal that ended it.
lumo::Result<int> run_and_wait(const std::vector<std::string>& argv);

}  // namespace lumo_macos
