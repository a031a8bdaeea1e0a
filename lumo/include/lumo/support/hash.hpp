#pragma once
// Hashing for the framework's own maps. Nothing depends on the values, only on equal keys
// hashing alike, so a fast streaming hash (rotate, xor, multiply) is enough. Texts are fed as
// their bytes followed by one 0xFF byte, so "ab","c" and "a","bc" differ; floats by their
// canonical bits, so +0 and -0 hash alike.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "lumo/support/float.hpp"

namespace lumo {

class Hasher {
public:
    void write_u64(std::uint64_t value) noexcept { state_ = (std::rotl(state_, 5) ^ value) * 0x517cc1b727220a95ull; }
    void write_u32(std::uint32_t value) noexcept { write_u64(value); }
    void write_u8(std::uint8_t value) noexcept { write_u64(value); }
    void write_usize(std::size_t value) noexcept { write_u64(value); }
    void write_bool(bool value) noexcept { write_u64(value ? 1 : 0); }
    void write_f32(float value) noexcept { write_u32(canonical_bits(value)); }
    void write_bytes(std::span<const std::byte> bytes) noexcept {
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            write_u64(word);
        }
        if (i < bytes.size()) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data() + i, bytes.size() - i);
            write_u64(word);
        }
    }
    void write_str(std::string_view text) noexcept {
        write_bytes(std::as_bytes(std::span(text.data(), text.size())));
        write_u8(0xff);
    }
    std::uint64_t finish() const noexcept { return state_; }

private:
    std::uint64_t state_ = 0;
};

}  // namespace lumo
