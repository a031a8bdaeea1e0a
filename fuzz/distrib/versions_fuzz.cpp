// Version texts and their order: two versions separated by a NUL byte.
#include <cstdint>
#include <string_view>

#include "distrib/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = text.find('\0');
    const std::string_view a = text.substr(0, nul);
    const std::string_view b = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    // An invalid version counts as older than anything; between valid ones the order is strict:
    // never both older than each other, never older than itself.
    if (!distrib::version_order(a) || !distrib::version_order(b)) {
        if (!distrib::is_older_version(a, b))
            __builtin_trap();
        return 0;
    }
    if (distrib::is_older_version(a, b) && distrib::is_older_version(b, a))
        __builtin_trap();
    if (distrib::is_older_version(a, a))
        __builtin_trap();
    return 0;
}
