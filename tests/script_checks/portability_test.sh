#!/usr/bin/env bash
# bash portability_test.sh <source root>: runs scripts/portability over a tree of planted files,
# in a repository of its own, and fails unless it reports exactly the lines marked "plant" (each
# a form the check must find) and none of the others (the forms a Mac has too, a Linux branch,
# what the Mac build leaves out). Run again with the Mac build compiling the benchmarks, the fuzz
# targets and the top test folder, it must report those marked "plant if the Mac compiles it"
# too.
set -euo pipefail
ROOT=$1
# shellcheck source=planted.sh
. "$(dirname "$0")/planted.sh"
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
mkdir -p "$TREE/scripts" "$TREE/cmake" "$TREE/lumo/src" "$TREE/launcher/include/launcher" \
  "$TREE/bench/launcher" "$TREE/fuzz/launcher" "$TREE/tests/launcher_screens" "$TREE/tests/support/xvfb" \
  "$TREE/tests/support/http_server" "$TREE/macos_services/src"
cp "$ROOT/scripts/portability" "$TREE/scripts/"
cp "$ROOT/CMakeLists.txt" "$TREE/"
cp "$ROOT/cmake/Apple.cmake" "$TREE/cmake/"

cat >"$TREE/lumo/src/planted.cpp" <<'PLANTED'
#include <sys/stat.h>
#include <sys/types.h>
const char* shared_memory = "/dev/shm/tessal";  // plant
const char* interfaces = "/sys/class/net";  // plant
const char* cgroup_limit = "/sys/fs/cgroup/cpu.max";  // plant
const char* root_of_devices = "/sys";  // plant
std::string runtime_folder = "/run/user/" + std::to_string(getuid());  // plant
int cpu = sched_getcpu();  // plant
int policy = SCHED_IDLE;  // plant
FILE* stream = fopencookie(cookie, "r", functions);  // plant
void* at = mmap(hint, size, PROT_READ, MAP_PRIVATE | MAP_ANON | MAP_FIXED_NOREPLACE, -1, 0);  // plant
int grown = fcntl(pipe_end, F_SETPIPE_SZ, 1 << 20);  // plant
auto changed = status.st_mtim.tv_sec;  // plant
auto touched = status.st_ctim;  // plant
auto modified = status.st_mtimespec.tv_sec;
const char* relative = "lumo/sys/theme";
const char* here = "./sys/x";
const char* system_folder = "/System/Library/Fonts";
const char* systems = "/system";
const char* shm_like = "/dev/shmem";
const char* runner = "/run/users";
PLANTED
cat >"$TREE/launcher/include/launcher/calls.def" <<'PLANTED'
CALL(sched_getcpu)  // plant
CALL(getpid)
PLANTED
cat >"$TREE/lumo/src/folders.inc" <<'PLANTED'
"/dev/shm",  // plant
"/tmp",
PLANTED

# What the Mac build leaves out or may compile one day: read only when it compiles them, and
# then a Linux branch is one, as in a test.
cat >"$TREE/bench/launcher/planted.cpp" <<'PLANTED'
int made = pipe2(ends, O_CLOEXEC);  // plant if the Mac compiles it
#if defined(__linux__)
int branch = pipe2(ends, O_CLOEXEC);
#endif
PLANTED
cat >"$TREE/fuzz/launcher/planted.hpp" <<'PLANTED'
int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);  // plant if the Mac compiles it
PLANTED
cat >"$TREE/tests/launcher_screens/planted.cpp" <<'PLANTED'
const char* self = "/proc/self/exe";  // plant if the Mac compiles it
PLANTED
# Compiled wherever the build is (the test support), left out everywhere (a Linux-only test
# folder, the stand-in).
cat >"$TREE/tests/support/http_server/planted.cpp" <<'PLANTED'
int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // plant
PLANTED
cat >"$TREE/tests/support/xvfb/planted.cpp" <<'PLANTED'
int descriptor = memfd_create("display", MFD_CLOEXEC);
PLANTED
cat >"$TREE/macos_services/src/planted.cpp" <<'PLANTED'
int events = epoll_create1(EPOLL_CLOEXEC);
PLANTED

cd "$TREE"
git init -q .
reports_planted scripts/portability 'plant$' "as the Mac build is"
# A Mac build that leaves out only the stand-in.
sed -i.orig 's/^list(REMOVE_ITEM TESSAL_FOLDERS .*)$/list(REMOVE_ITEM TESSAL_FOLDERS macos_services)/' cmake/Apple.cmake
if cmp -s cmake/Apple.cmake cmake/Apple.cmake.orig; then
  echo "cmake/Apple.cmake no longer removes its folders in one list(REMOVE_ITEM TESSAL_FOLDERS ...) line"
  exit 1
fi
reports_planted scripts/portability 'plant( if the Mac compiles it)?$' "with the Mac build compiling bench, fuzz and tests"
