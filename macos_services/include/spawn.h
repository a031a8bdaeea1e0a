#pragma once
// Process spawning as on a Mac: the system's programs this machine lacks (`/usr/bin/open`,
// `/usr/bin/defaults`, `/usr/sbin/screencapture`) are the stand-in's, which the build keeps in a
// folder of their own; on Debian `/usr/bin/open` is another program (kbd's openvt). Linux's
// posix_spawn does not know them, so this header puts the system's header in place and sends
// both spawn calls through the stand-in, which runs its own program for those paths and hands
// every other path on unchanged. On a Mac this header is not on the include path and <spawn.h>
// is the system's.

#include_next <spawn.h>

#ifdef __cplusplus
extern "C" {
#endif

int macos_services_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* file_actions,
                               const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
int macos_services_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* file_actions,
                                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);

#ifdef __cplusplus
}
#endif

#define posix_spawn(pid, path, file_actions, attributes, argv, envp) \
    macos_services_posix_spawn((pid), (path), (file_actions), (attributes), (argv), (envp))
#define posix_spawnp(pid, file, file_actions, attributes, argv, envp) \
    macos_services_posix_spawnp((pid), (file), (file_actions), (attributes), (argv), (envp))
