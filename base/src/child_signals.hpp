#pragma once
// The part of keep_only_standard_descriptors that both branches of the seam share.

#include <spawn.h>

#include <system_error>

namespace base::os::detail {

// Makes the child start with SIGPIPE at its default and no signal blocked, keeping the flags
// already set.
std::error_code start_with_default_signals(posix_spawnattr_t& attributes);

}  // namespace base::os::detail
