// The path rules for names that come from a manifest.
#include <cstdint>
#include <string_view>

#include "distrib/paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path(reinterpret_cast<const char*>(data), size);
    if (distrib::is_safe_relative_path(path)) {
        // A safe path never climbs out nor starts at the root.
        if (path.starts_with('/') || path == ".." || path.starts_with("../") || path.ends_with("/..") ||
            path.find("/../") != std::string_view::npos)
            __builtin_trap();
    }
    (void)distrib::signature_path(path);
    return 0;
}
