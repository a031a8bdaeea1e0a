// Verified decompression of distribution objects: one gzip member whose CRC-32 and length
// trailer, decoded length and SHA-256 must all match. `GunzipVerifier` is the one chain of
// checks; it decodes a stream fed in pieces (a download or a part file) without holding the
// object, and the in-memory functions are thin wrappers over it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "distrib/crypto.hpp"
#include "distrib/error.hpp"

namespace distrib {

struct ManifestFile;

class GunzipVerifier {
public:
    // Receives decoded bytes in order. Never more than `size` bytes in total are handed over:
    // output beyond the announced size fails the object before it reaches the sink.
    using Sink = std::function<void(std::string_view decoded)>;

    // Pieces of this size are handed to the decoder, whatever the caller feeds.
    static constexpr std::size_t INPUT_CHUNK = 32 * 1024;

    GunzipVerifier(std::uint64_t size, std::string expected_sha256);
    ~GunzipVerifier();
    GunzipVerifier(GunzipVerifier&& other) noexcept;
    GunzipVerifier& operator=(GunzipVerifier&& other) noexcept;
    GunzipVerifier(const GunzipVerifier&) = delete;
    GunzipVerifier& operator=(const GunzipVerifier&) = delete;

    // Decodes the next compressed bytes, hashing and handing over what they decode to. Bytes
    // after the end of the first gzip member are ignored. False once the object is known to be
    // bad (corrupt data, bad header or trailer, more output than announced); it then stays bad
    // and further calls do nothing.
    bool feed(std::string_view compressed, const Sink& sink = {});

    // After the last piece: true when the first member ended with a good trailer, exactly `size`
    // bytes were decoded and their SHA-256 is the expected text (compared byte for byte).
    bool finish();

    bool failed() const { return failed_; }
    std::uint64_t decoded() const { return decoded_; }

private:
    bool inflate_piece(std::string_view piece, const Sink& sink);

    struct Stream;
    Stream* stream_;  // on the heap: zlib's state points back at its z_stream
    std::uint64_t size_;
    std::string expected_;
    Sha256 hasher_;
    std::uint64_t decoded_ = 0;
    bool member_ended_ = false;
    bool failed_ = false;
    bool finished_ = false;
};

// The content of a gzip object when it matches the announced size and digest; none otherwise.
// The output grows only with what is really decoded, never beyond size + 1 bytes.
std::optional<std::string> gunzip_checked(std::string_view data, std::uint64_t size, std::string_view sha256);

// gunzip_checked against a manifest entry; ContentMismatch with the entry's path on failure.
base::Expected<std::string, Error> gunzip_verified(std::string_view data, const ManifestFile& entry);

}  // namespace distrib
