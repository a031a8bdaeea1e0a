#pragma once
// Read first by scripts/check-objcxx's compile of base/src/os_macos.cpp: the Darwin-only names it
// uses, spelled (and valued) as the SDK's headers spell them, after this machine's own headers of
// the same names. glibc's own extensions (its close-on-exec calls and flags) stay declared, since
// libc++ needs them here: a Linux-only name is scripts/portability's to find, not this compile's.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>

// <sys/socket.h>: a socket option that keeps writes from raising SIGPIPE.
#define SO_NOSIGPIPE 0x1022

// <spawn.h>: every descriptor the file actions do not name is closed in the child.
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
extern "C" {
#endif

// <spawn.h>: the descriptor is inherited as it is, under POSIX_SPAWN_CLOEXEC_DEFAULT.
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions, int filedes);

// <signal.h>: the signals' names in lower case, by number.
extern const char* const sys_signame[NSIG];

#ifdef __cplusplus
}
#endif
