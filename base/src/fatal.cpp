#include "base/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace base {

void fatal(std::string_view message, std::source_location location) {
    // stdio only: this runs in states where nothing else can be trusted, and must not throw.
    std::fprintf(stderr, "%.*s\n    at %s:%u:%u\n", static_cast<int>(message.size()), message.data(),
                 location.file_name(), static_cast<unsigned>(location.line()),
                 static_cast<unsigned>(location.column()));
    std::fflush(stderr);
    std::abort();
}

}  // namespace base
