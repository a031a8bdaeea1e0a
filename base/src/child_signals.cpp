// A child's signals, as both branches of the seam set them (POSIX alone).
#include "child_signals.hpp"

#include <signal.h>

namespace base::os::detail {

// Each step runs only after the previous one returned 0, so the first failure's errno is returned.
std::error_code start_with_default_signals(posix_spawnattr_t& attributes) {
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    short flags = 0;
    int error = posix_spawnattr_getflags(&attributes, &flags);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&attributes, &pipe);
    if (error == 0)
        error = posix_spawnattr_setflags(&attributes,
                                         static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    return {error, std::generic_category()};
}

}  // namespace base::os::detail
