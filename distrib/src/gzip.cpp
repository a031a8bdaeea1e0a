/*
 * Decompresses one gzip member with zlib and checks it against a size and a SHA-256, such as those
 * of a manifest entry. GunzipVerifier accepts compressed bytes in pieces of any size. Each decoded
 * chunk is counted, hashed and passed to an optional sink. finish then decides whether the member
 * was complete, exactly the announced size and of the expected hash. Once any check fails, the
 * verifier stays failed. gunzip_checked and gunzip_verified collect the whole output in memory for
 * a one-shot check.
 */
#include "distrib/gzip.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <zlib.h>

#include "base/expected.hpp"
#include "distrib/records.hpp"

namespace distrib {

namespace {

// Decoded bytes are produced into a 32 KiB buffer and handed to the sink one filled buffer at a
// time.
constexpr std::size_t OUTPUT_CHUNK = 32 * 1024;
// zlib's window size with 16 added: a gzip header and trailer, nothing else.
constexpr int GZIP_WINDOW_BITS = 15 + 16;

}  // namespace

// Keeps zlib's stream state and the output buffer together behind one pointer; ready records
// whether inflateInit2 succeeded, so the destructor ends only an initialised stream.
struct GunzipVerifier::Stream {
    z_stream z{};
    bool ready = false;
    std::array<unsigned char, OUTPUT_CHUNK> out{};
};

GunzipVerifier::GunzipVerifier(std::uint64_t size, std::string expected_sha256)
    : stream_(new Stream), size_(size), expected_(std::move(expected_sha256)) {
    // If zlib cannot be set up, the verifier is failed from the start and feed accepts nothing.
    stream_->ready = inflateInit2(&stream_->z, GZIP_WINDOW_BITS) == Z_OK;
    if (!stream_->ready)
        failed_ = true;
}

GunzipVerifier::~GunzipVerifier() {
    if (stream_ != nullptr && stream_->ready)
        inflateEnd(&stream_->z);
    delete stream_;
}

GunzipVerifier::GunzipVerifier(GunzipVerifier&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), size_(other.size_), expected_(std::move(other.expected_)),
      hasher_(std::move(other.hasher_)), decoded_(other.decoded_), member_ended_(other.member_ended_),
      failed_(other.failed_), finished_(other.finished_) {
    other.failed_ = true;  // a moved-from verifier accepts nothing
}

GunzipVerifier& GunzipVerifier::operator=(GunzipVerifier&& other) noexcept {
    if (this != &other) {
        // The stream pointers are swapped, so `other` ends this verifier's old stream when it is
        // destroyed; the other fields are taken over.
        std::swap(stream_, other.stream_);
        size_ = other.size_;
        expected_ = std::move(other.expected_);
        hasher_ = std::move(other.hasher_);
        decoded_ = other.decoded_;
        member_ended_ = other.member_ended_;
        failed_ = other.failed_;
        finished_ = other.finished_;
        other.failed_ = true;
    }
    return *this;
}

// Input is cut into pieces of at most INPUT_CHUNK bytes. Feeding stops at the first failure or at
// the end of the gzip member, and bytes after the member are dropped. The result is false once
// anything has failed, even in an earlier call.
bool GunzipVerifier::feed(std::string_view compressed, const Sink& sink) {
    while (!failed_ && !member_ended_ && !compressed.empty()) {
        const std::size_t n = std::min(compressed.size(), INPUT_CHUNK);
        if (!inflate_piece(compressed.substr(0, n), sink))
            failed_ = true;
        compressed.remove_prefix(n);
    }
    return !failed_;
}

bool GunzipVerifier::inflate_piece(std::string_view piece, const Sink& sink) {
    z_stream& z = stream_->z;
    // zlib's input pointer is non-const, but inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    // Each round gives zlib the whole output buffer again. The loop goes on while input is left or
    // the buffer came back full, since then more output may be waiting.
    for (;;) {
        z.next_out = stream_->out.data();
        z.avail_out = static_cast<uInt>(stream_->out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = stream_->out.size() - z.avail_out;
        // decoded_ never exceeds size_, so the subtraction cannot wrap. Example: size_ 100,
        // decoded_ 90, 20 bytes produced; 20 > 10, so the piece fails and none of it is hashed or
        // passed on.
        if (produced > 0) {
            // More than announced: refuse before holding or handing over a byte of it.
            if (produced > size_ - decoded_)
                return false;
            const std::string_view chunk(reinterpret_cast<const char*>(stream_->out.data()), produced);
            hasher_.update(chunk);
            decoded_ += produced;
            if (sink)
                sink(chunk);
        }
        if (rc == Z_STREAM_END) {
            // The trailer's CRC-32 and length were checked by zlib; later members are ignored.
            member_ended_ = true;
            return true;
        }
        if (rc == Z_BUF_ERROR)
            return true;  // every input byte used: wait for more
        if (rc != Z_OK)
            return false;
        // All input is consumed and the buffer still has room, so zlib has nothing more to give
        // from this piece.
        if (z.avail_in == 0 && z.avail_out != 0)
            return true;
    }
}

// The checks run once, and later calls return the same answer. They go in order: complete member,
// then size, then hash. Example: a member that ends cleanly after 99 of 100 announced bytes fails
// the size check. finish_hex also resets the hasher.
bool GunzipVerifier::finish() {
    if (finished_)
        return !failed_;
    finished_ = true;
    if (!failed_ && !member_ended_)
        failed_ = true;  // truncated
    if (!failed_ && decoded_ != size_)
        failed_ = true;
    if (!failed_ && hasher_.finish_hex() != expected_)
        failed_ = true;
    return !failed_;
}

// feed's result need not be checked, because a failure there also makes finish return false; the
// collected output is returned only when finish passes.
std::optional<std::string> gunzip_checked(std::string_view data, std::uint64_t size, std::string_view sha256) {
    GunzipVerifier verifier(size, std::string(sha256));
    std::string out;
    verifier.feed(data, [&](std::string_view chunk) { out.append(chunk); });
    if (!verifier.finish())
        return std::nullopt;
    return out;
}

// Every failure, whatever its cause, is reported as ContentMismatch naming the entry's path.
base::Expected<std::string, Error> gunzip_verified(std::string_view data, const ManifestFile& entry) {
    std::optional<std::string> content = gunzip_checked(data, entry.size, entry.sha256);
    if (!content)
        return std::unexpected(Error(ErrorKind::ContentMismatch, entry.path));
    return std::move(*content);
}

}  // namespace distrib
