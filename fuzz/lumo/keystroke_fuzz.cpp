// Keystroke texts: whatever parses prints to a text that parses to the same keystroke.
#include <cstdint>
#include <string_view>

#include "lumo/platform/keystroke.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lumo::Keystroke::parse(text);
    if (!parsed || parsed->key.empty())
        return 0;
    auto again = lumo::Keystroke::parse(parsed->unparse());
    if (!again || *again != *parsed)
        __builtin_trap();
    return 0;
}
