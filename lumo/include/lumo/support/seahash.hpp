#pragma once
// SeaHash: a 64-bit non-cryptographic hash over four lanes of state. Used for the
// clipboard's text hash, where the value is stored beside the text and must stay stable.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumo::seahash {

inline constexpr std::uint64_t DEFAULT_SEEDS[4] = {0x16f11fe89b0d677cull, 0xb480a793d8e6c86cull, 0x6fe2e5aaf078ebc9ull,
                                                   0x14f994a4c5259381ull};

// The mixing step: a multiply, a data-dependent shift, and a multiply again.
constexpr std::uint64_t diffuse(std::uint64_t x) noexcept {
    x *= 0x6eed0e9da4d94a4full;
    std::uint64_t a = x >> 32;
    std::uint64_t b = x >> 60;
    x ^= a >> b;
    x *= 0x6eed0e9da4d94a4full;
    return x;
}

// Streaming form; any split of the input into writes gives the same result as hashing the
// whole input at once.
class Hasher {
public:
    Hasher() noexcept : Hasher(DEFAULT_SEEDS[0], DEFAULT_SEEDS[1], DEFAULT_SEEDS[2], DEFAULT_SEEDS[3]) {}
    Hasher(std::uint64_t k1, std::uint64_t k2, std::uint64_t k3, std::uint64_t k4) noexcept : state_{k1, k2, k3, k4} {}

    void write(std::span<const std::byte> bytes) noexcept;
    void write(std::string_view text) noexcept { write(std::as_bytes(std::span(text.data(), text.size()))); }
    void write_u8(std::uint8_t byte) noexcept { write(std::as_bytes(std::span(&byte, 1))); }
    std::uint64_t finish() const noexcept;

private:
    void push_word(std::uint64_t word) noexcept;

    std::uint64_t state_[4];
    std::size_t lane_ = 0;    // the lane the next word goes to
    std::uint64_t tail_ = 0;  // bytes not yet making a whole word, little-endian
    std::size_t tail_len_ = 0;
    std::uint64_t written_ = 0;
};

std::uint64_t hash(std::span<const std::byte> bytes) noexcept;
inline std::uint64_t hash(std::string_view text) noexcept {
    return hash(std::as_bytes(std::span(text.data(), text.size())));
}

}  // namespace lumo::seahash
