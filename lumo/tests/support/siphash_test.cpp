/*
 * Checks SipHasher24 and SipHasher13 against reference outputs for keyed messages of counting
 * bytes. It then shows that a stream hashes the same however it is cut, that integer writes equal
 * their little-endian bytes, and that finish() can be followed by more writes. write_str also
 * appends one terminating byte per call.
 */
#include "lumo/support/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lumo {
namespace {

// Byte i holds the low eight bits of i, so messages of up to 256 bytes count 0, 1, 2 and so on.
std::vector<std::byte> counting_bytes(std::size_t n) {
    std::vector<std::byte> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::byte>(i);
    return bytes;
}

constexpr std::uint64_t KEY0 = 0x0706050403020100ull;  // the key bytes 00 .. 0f
constexpr std::uint64_t KEY1 = 0x0f0e0d0c0b0a0908ull;

// The reference test vectors of SipHash-2-4: key 00 .. 0f, message 00 .. n-1, the output read
// as a little-endian word.
TEST(SipHash, ReferenceVectorsOf24) {
    struct Vector {
        std::size_t length;
        std::uint64_t hash;
    };
    const Vector vectors[] = {
        {0, 0x726fdb47dd0e0e31ull},  {1, 0x74f839c593dc67fdull},  {2, 0x0d6c8009d9a94f5aull},
        {3, 0x85676696d7fb7e2dull},  {4, 0xcf2794e0277187b7ull},  {5, 0x18765564cd99a68dull},
        {6, 0xcbc9466e58fee3ceull},  {7, 0xab0200f58b01d137ull},  {8, 0x93f5f5799a932462ull},
        {15, 0xa129ca6149be45e5ull}, {63, 0x958a324ceb064572ull},
    };
    for (const Vector& v : vectors) {
        // Each vector gets a fresh hasher, so no state carries over from the previous length.
        SipHasher24 hasher(KEY0, KEY1);
        hasher.write_bytes(counting_bytes(v.length));
        EXPECT_EQ(hasher.finish(), v.hash) << v.length << " bytes";
    }
}

TEST(SipHash, ReferenceVectorOf13) {
    SipHasher13 hasher(KEY0, KEY1);
    // Nothing is written, so this is the output for an empty message.
    EXPECT_EQ(hasher.finish(), 0xabac0158050fc4dcull);
}

TEST(SipHash, TheStreamDoesNotDependOnHowItIsCut) {
    std::vector<std::byte> bytes = counting_bytes(40);
    // whole and pieces are both default-constructed, so they start from the same key and their
    // results are comparable.
    SipHasher13 whole;
    whole.write_bytes(bytes);
    // The cut sizes fall below, at and above the 8-byte word, so pieces end both on and off word
    // boundaries.
    for (std::size_t cut : {1u, 3u, 7u, 8u, 9u, 17u}) {
        SipHasher13 pieces;
        for (std::size_t at = 0; at < bytes.size(); at += cut)
            pieces.write_bytes(std::span(bytes).subspan(at, std::min(cut, bytes.size() - at)));
        EXPECT_EQ(pieces.finish(), whole.finish()) << "cut " << cut;
    }
    // Integers are their little-endian bytes, also when the stream is not at a word boundary.
    SipHasher13 integers;
    integers.write_u8(0x00);
    integers.write_u32(0x04030201u);
    integers.write_u64(0x0c0b0a0908070605ull);
    // The integer writes above cover 1 + 4 + 8 = 13 bytes, so the raw bytes resume at offset 13.
    integers.write_bytes(std::span(bytes).subspan(13));
    EXPECT_EQ(integers.finish(), whole.finish());
    // finish does not end the stream.
    SipHasher13 continued;
    continued.write_bytes(std::span(bytes).first(20));
    (void)continued.finish();
    // The first finish() call must not disturb the stream, which then continues from byte 20.
    continued.write_bytes(std::span(bytes).subspan(20));
    EXPECT_EQ(continued.finish(), whole.finish());
}

TEST(SipHash, TextsEndWithOneFFByte) {
    SipHasher13 text;
    text.write_str("ab");
    SipHasher13 bytes;
    const std::byte raw[] = {std::byte{'a'}, std::byte{'b'}, std::byte{0xff}};
    bytes.write_bytes(raw);
    EXPECT_EQ(text.finish(), bytes.finish());
    SipHasher13 split;
    split.write_str("a");
    split.write_str("b");
    // Each write_str call appends its own terminator, so writing "a" then "b" differs from writing
    // "ab".
    EXPECT_NE(split.finish(), text.finish());
}

}  // namespace
}  // namespace lumo
