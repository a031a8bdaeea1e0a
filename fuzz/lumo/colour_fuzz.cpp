// Colour texts ("#rgb" to "#rrggbbaa"): whatever parses has its channels in [0, 1].
#include <cstdint>
#include <string_view>

#include "lumo/foundation/color.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = lumo::Rgba::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed)
        return 0;
    for (float channel : {parsed->r, parsed->g, parsed->b, parsed->a})
        if (!(channel >= 0.0f && channel <= 1.0f))
            __builtin_trap();
    return 0;
}
