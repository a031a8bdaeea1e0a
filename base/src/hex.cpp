/*
 * Turns bytes into lower-case hexadecimal text, two digits per byte with the high half first; both
 * overloads share one template.
 */
#include "base/hex.hpp"

namespace base {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

template <class Byte>
std::string hex_of(std::span<const Byte> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const Byte b : bytes) {
        // A negative char becomes 0..255 here, so byte 0xAB indexes 10 then 11: "ab".
        const auto v = static_cast<std::uint8_t>(b);
        out += HEX_DIGITS[v >> 4];
        out += HEX_DIGITS[v & 0xF];
    }
    return out;
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) { return hex_of(bytes); }
std::string hex(std::string_view bytes) { return hex_of(std::span<const char>(bytes)); }

}  // namespace base
