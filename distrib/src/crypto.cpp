/*
 * Wraps OpenSSL's libcrypto for SHA-256 hashing, Ed25519 signature checks and random bytes. Sha256
 * keeps an EVP digest context behind one pointer. The constructor creates and starts it, update
 * feeds it, and finish reads the digest and starts a fresh one, so one hasher can hash again.
 * Moves hand that pointer over. sha256_hex is the one-shot form. libcrypto is told, when the
 * library loads, not to clean itself up at exit.
 */
#include "distrib/crypto.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/hex.hpp"

namespace distrib {

namespace {
// A download thread may still hash or verify while the process exits (the player quits during an
// update): libcrypto must not tear itself down from an exit handler under it. Only the first
// initialisation decides, so this one runs when the library loads.
[[maybe_unused]] const bool crypto_kept_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}  // namespace

// Owns the OpenSSL digest context; the Sha256 destructor frees it.
struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
};

// The digest is started here, so update may follow construction directly.
Sha256::Sha256() : ctx_(new Context) {
    ctx_->md = EVP_MD_CTX_new();
    if (ctx_->md)
        EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

// A hasher moved from by construction holds a null pointer, so only a live context is freed.
Sha256::~Sha256() {
    if (ctx_)
        EVP_MD_CTX_free(ctx_->md);
    delete ctx_;
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

// Swapping leaves this hasher's old context with `other`, whose destructor frees it.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    return *this;
}

// Empty input adds nothing to the digest and is not handed to OpenSSL.
void Sha256::update(std::string_view bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty())
        EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size());
}

// Writes the 32-byte digest, then initialises the context again for SHA-256, so further updates
// begin a new hash rather than extend the old one.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_->md, digest.data(), &length);
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
    return digest;
}

// Goes through finish, so it also resets the hasher.
std::string Sha256::finish_hex() {
    const auto digest = finish();
    return base::hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

// Only a 32-byte raw public key and a 64-byte signature go on to OpenSSL; any other size returns
// false at once. Ed25519 hashes the message itself, so no digest is named to DigestVerifyInit and
// the whole message is verified in one call.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool random_bytes(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // RAND_bytes takes an int length, so the buffer is filled 1 MiB (1 << 20 bytes) at a time;
        // a 3 MiB buffer takes three calls.
        const std::size_t chunk = std::min<std::size_t>(out.size(), 1 << 20);
        // The first failing call returns false; bytes written by earlier calls stay in the buffer.
        if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1)
            return false;
        out = out.subspan(chunk);
    }
    return true;
}

}  // namespace distrib
