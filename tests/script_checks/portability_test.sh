#!/usr/bin/env bash
# bash portability_test.sh <source root>: runs scripts/portability over a tree of planted files,
# in a repository of its own, and fails unless it reports exactly the lines marked "plant" (each
# a form the check must find) and none of the others (the forms a Mac has too).
set -euo pipefail
ROOT=$1
TREE=$(mktemp -d)
trap 'rm -rf "$TREE"' EXIT
mkdir -p "$TREE/scripts" "$TREE/cmake" "$TREE/lumo/src" "$TREE/launcher/include/launcher"
cp "$ROOT/scripts/portability" "$TREE/scripts/"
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

cd "$TREE"
git init -q .
expected=$(grep -rn 'plant$' lumo launcher | cut -d: -f1,2 | sort)
status=0
found=$(scripts/portability 2>&1) || status=$?
reported=$(printf '%s\n' "$found" | sed -n 's/^  \([^:]*:[0-9]*\):.*/\1/p' | sort -u)
if [ "$status" -ne 1 ] || [ "$reported" != "$expected" ]; then
  echo "scripts/portability (status $status) said:"
  printf '%s\n' "$found"
  echo "missed:"
  comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$reported")
  echo "reported, though a Mac has it:"
  comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$reported")
  exit 1
fi
echo "scripts/portability found all $(printf '%s\n' "$expected" | wc -l) planted forms and nothing else"
