// The account server's token answer as the sign-in reads it (auth::read_tokens): any bytes are
// tokens or none, never a crash, and the same bytes read the same twice.
#include <cstdint>
#include <string_view>

#include "launcher/auth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const auto tokens = launcher::auth::read_tokens(json);
    if (launcher::auth::read_tokens(json) != tokens)
        __builtin_trap();
    return 0;
}
