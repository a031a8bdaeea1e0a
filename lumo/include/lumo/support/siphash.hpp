#pragma once
// SipHash with C compression and D finalisation rounds over a byte stream, keyed by two 64-bit
// words. Accessibility node ids are SipHash-1-3 under zero keys of an element's path: unlike
// the fast Hasher, its values are fixed by the algorithm, so the ids an assistive client sees
// stay the same from run to run and from build to build.
//
// The write_ functions take the same feed as the fast Hasher: integers as little-endian bytes
// of their width, booleans as one byte, texts as their bytes followed by one 0xFF byte.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lumo/support/float.hpp"

namespace lumo {

template <int C, int D>
class SipHasher {
public:
    constexpr explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ull), v1_(k1 ^ 0x646f72616e646f6dull), v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull) {}

    constexpr void write_bytes(std::span<const std::byte> bytes) noexcept {
        for (std::byte b : bytes)
            write_byte(static_cast<std::uint8_t>(b));
    }
    constexpr void write_u64(std::uint64_t value) noexcept { write_le(value, 8); }
    constexpr void write_u32(std::uint32_t value) noexcept { write_le(value, 4); }
    constexpr void write_u8(std::uint8_t value) noexcept { write_byte(value); }
    constexpr void write_usize(std::size_t value) noexcept { write_le(value, 8); }
    constexpr void write_bool(bool value) noexcept { write_byte(value ? 1 : 0); }
    void write_f32(float value) noexcept { write_u32(canonical_bits(value)); }
    constexpr void write_str(std::string_view text) noexcept {
        for (char c : text)
            write_byte(static_cast<std::uint8_t>(c));
        write_byte(0xff);
    }

    // The hash of everything written so far; writing may go on afterwards.
    constexpr std::uint64_t finish() const noexcept {
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        std::uint64_t last = (length_ << 56) | tail_;
        v3 ^= last;
        for (int i = 0; i < C; ++i)
            round(v0, v1, v2, v3);
        v0 ^= last;
        v2 ^= 0xff;
        for (int i = 0; i < D; ++i)
            round(v0, v1, v2, v3);
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static constexpr void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    constexpr void write_le(std::uint64_t value, int width) noexcept {
        if (width == 8 && (length_ & 7) == 0) {
            length_ += 8;
            compress(value);
            return;
        }
        for (int i = 0; i < width; ++i)
            write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    constexpr void write_byte(std::uint8_t byte) noexcept {
        tail_ |= static_cast<std::uint64_t>(byte) << (8 * (length_ & 7));
        ++length_;
        if ((length_ & 7) == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }

    constexpr void compress(std::uint64_t word) noexcept {
        v3_ ^= word;
        for (int i = 0; i < C; ++i)
            round(v0_, v1_, v2_, v3_);
        v0_ ^= word;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // the bytes of the unfinished word, little-endian
    std::uint64_t length_ = 0;  // bytes written; only its low byte enters the hash
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace lumo
