// Digests, signature verification and random bytes for the launcher.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace distrib {

// base::hex of the SHA-256 digest of the bytes: 64 lower-case digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 over data that arrives in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the hasher then starts again empty.
    std::array<std::uint8_t, 32> finish();
    std::string finish_hex();

private:
    struct Context;
    Context* ctx_;
};

// True when `signature` is a valid Ed25519 (RFC 8032) signature of exactly `message` under
// `public_key`. A key that is not 32 bytes, or a signature that is not 64 bytes, is refused.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message, std::string_view signature);

// Fills `out` from the system's cryptographic random source; false when it cannot.
bool random_bytes(std::span<std::uint8_t> out);

}  // namespace distrib
