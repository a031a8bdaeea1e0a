#pragma once
// The call that starts a program, which each branch of the seam makes in its own way;
// start_program (start_program.cpp) builds everything around it.

#include <spawn.h>
#include <sys/types.h>

namespace base::os::detail {

// posix_spawn, or posix_spawnp when `search_path`; `environment` null for this process's own.
// The start's errno, 0 once the program runs.
int spawn(pid_t& pid, const char* program, bool search_path, const posix_spawn_file_actions_t& actions,
          const posix_spawnattr_t& attributes, char* const arguments[], char* const environment[]);

}  // namespace base::os::detail
