/*
 * Tests the SHA-256 helpers and the gzip decoding that hands over content only when it matches an
 * announced size and digest. It covers the one-shot gunzip_checked, the streaming GunzipVerifier
 * (fed in pieces through a sink and closed with finish), and gunzip_verified, which reports the
 * manifest entry's path on mismatch. Inputs are built here with zlib, so each case controls the
 * exact bytes of header, body and trailer.
 */
#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

#include "distrib/crypto.hpp"
#include "distrib/gzip.hpp"
#include "distrib/records.hpp"

namespace {

using distrib::gunzip_checked;
using distrib::sha256_hex;

// One gzip member of `content`.
std::string gzip(const std::string& content, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    // Passing 15 + 16 window bits asks zlib for the gzip wrapper. The output buffer exceeds
    // deflateBound, so a single Z_FINISH call completes the member.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, content.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Upper-cases only the hex letters, turning a lowercase digest into the same digest in upper case.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string pseudo_random(std::size_t n) {
    std::string s(n, '\0');
    // Xorshift with shifts 13, 17 and 5 gives repeatable bytes that barely compress.
    std::uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

TEST(Sha256, Table) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    distrib::Sha256 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
}

// A download thread may still hash while the process exits. The hash runs from an exit handler
// registered before libcrypto's first use, so it runs after any handler libcrypto registers.
TEST(Sha256, StillHashesWhileTheProcessExits) {
    // The threadsafe style re-executes the test binary for the child, whose exit handlers run in
    // reverse order of registration. _Exit reports the result as the exit code without running any
    // further handlers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: libcrypto not used yet
    EXPECT_EXIT(
        {
            std::atexit([] {
                const bool right =
                    sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
                std::_Exit(right ? 0 : 3);
            });
            (void)sha256_hex("");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GunzipChecked, Table) {
    const std::string abc = gzip("abc");
    const std::string digest = sha256_hex("abc");
    std::string bad_crc = abc;
    // The gzip trailer holds the CRC-32 and then the uncompressed length, four bytes each, so
    // size-8 and size-4 hit the first byte of each. Byte 0 is the first magic byte, and byte 12
    // lies inside the deflate data after the 10-byte header.
    bad_crc[bad_crc.size() - 8] ^= 0x01;
    std::string bad_length = abc;
    bad_length[bad_length.size() - 4] ^= 0x01;
    std::string bad_header = abc;
    bad_header[0] = 0x1e;
    std::string corrupt_body = gzip("abcabcabcabcabcabcabc");
    corrupt_body[12] ^= 0x55;

    const struct {
        const char* name;
        std::string data;
        std::uint64_t size;
        std::string sha;
        std::optional<std::string> result;
    } cases[] = {
        {"valid", abc, 3, digest, "abc"},
        {"size too small", abc, 2, digest, std::nullopt},
        {"size too large", abc, 4, digest, std::nullopt},
        {"size zero", abc, 0, digest, std::nullopt},
        {"largest size", abc, UINT64_MAX, digest, std::nullopt},
        {"digest in upper case", abc, 3, upper(digest), std::nullopt},
        {"digest of other bytes", abc, 3, sha256_hex("abd"), std::nullopt},
        {"digest shortened", abc, 3, digest.substr(0, 63), std::nullopt},
        {"bad trailer checksum", bad_crc, 3, digest, std::nullopt},
        {"bad trailer length", bad_length, 3, digest, std::nullopt},
        {"bad header", bad_header, 3, digest, std::nullopt},
        {"corrupt deflate data", corrupt_body, 21, sha256_hex("abcabcabcabcabcabcabc"), std::nullopt},
        {"truncated trailer", abc.substr(0, abc.size() - 1), 3, digest, std::nullopt},
        {"truncated body", abc.substr(0, 12), 3, digest, std::nullopt},
        {"empty input", "", 0, sha256_hex(""), std::nullopt},
        {"second member ignored", abc + gzip("def"), 3, digest, "abc"},
        {"garbage after member ignored", abc + "not gzip", 3, digest, "abc"},
        {"empty content", gzip(""), 0, sha256_hex(""), ""},
        {"not gzip", "abc", 3, digest, std::nullopt},
        {"raw deflate is not gzip", abc.substr(10, abc.size() - 18), 3, digest, std::nullopt},
    };
    // Per the table, size and digest must match exactly, with the digest in lowercase and 64
    // characters long. Only the first member is decoded, and any bytes after it are ignored.
    for (const auto& c : cases)
        EXPECT_EQ(gunzip_checked(c.data, c.size, c.sha), c.result) << c.name;
}

TEST(GunzipChecked, DecodesLargeObjectsAcrossInputPieces) {
    // Incompressible content bigger than several input and output buffers.
    const std::string content = pseudo_random(200'000) + std::string(300'000, 'z');
    // Level 1 on mostly random content keeps the data above three input chunks. The ASSERT stops
    // the test if it does not, since the case would then not cross chunk boundaries.
    const std::string data = gzip(content, 1);
    ASSERT_GT(data.size(), 3 * distrib::GunzipVerifier::INPUT_CHUNK);
    EXPECT_EQ(gunzip_checked(data, content.size(), sha256_hex(content)), content);
}

TEST(GunzipVerifier, StreamedPiecesSeeTheSameChecks) {
    const std::string content = pseudo_random(100'000);
    const std::string data = gzip(content) + gzip("second member");
    // Every piece size, from one byte up to the whole input, must give the same output and a
    // successful finish, with the appended second member included.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, data.size()}) {
        distrib::GunzipVerifier verifier(content.size(), sha256_hex(content));
        std::string out;
        for (std::size_t at = 0; at < data.size(); at += piece)
            verifier.feed(std::string_view(data).substr(at, piece), [&](std::string_view c) { out.append(c); });
        EXPECT_TRUE(verifier.finish()) << piece;
        EXPECT_EQ(out, content) << piece;
    }

    // Stopping before the trailer is a truncated object.
    distrib::GunzipVerifier cut(content.size(), sha256_hex(content));
    // feed succeeds on a clean prefix; only finish notices that the rest of the body and the
    // trailer are missing.
    EXPECT_TRUE(cut.feed(std::string_view(data).substr(0, data.size() / 3)));
    EXPECT_FALSE(cut.finish());
}

TEST(GunzipVerifier, CanMoveBetweenPieces) {
    const std::string content = pseudo_random(70'000);
    const std::string data = gzip(content);
    std::optional<distrib::GunzipVerifier> first;
    first.emplace(content.size(), sha256_hex(content));
    std::string out;
    const auto sink = [&](std::string_view c) { out.append(c); };
    EXPECT_TRUE(first->feed(std::string_view(data).substr(0, data.size() / 2), sink));
    // The moved-to verifier continues the half-decoded stream, and destroying the moved-from one
    // must not disturb it.
    distrib::GunzipVerifier second(std::move(*first));
    first.reset();
    EXPECT_TRUE(second.feed(std::string_view(data).substr(data.size() / 2), sink));
    EXPECT_TRUE(second.finish());
    EXPECT_EQ(out, content);
}

TEST(GunzipVerifier, NeverHandsOverMoreThanTheAnnouncedSize) {
    // 16 MiB of zeros compress to a few KiB: a small object that claims 10 bytes must
    // neither be held nor reach the sink beyond those 10 bytes.
    const std::string bomb = gzip(std::string(16u << 20, '\0'), 9);
    distrib::GunzipVerifier verifier(10, sha256_hex(std::string(10, '\0')));
    std::uint64_t handed = 0;
    // feed reports failure once the output would pass the announced 10 bytes, which caps both what
    // reaches the sink and decoded().
    EXPECT_FALSE(verifier.feed(bomb, [&](std::string_view c) { handed += c.size(); }));
    EXPECT_TRUE(verifier.failed());
    EXPECT_LE(handed, 10u);
    EXPECT_LE(verifier.decoded(), 10u);
    EXPECT_FALSE(verifier.finish());
    // Once bad, further input is not decoded.
    EXPECT_FALSE(verifier.feed(gzip("x")));
    EXPECT_EQ(gunzip_checked(bomb, 10, sha256_hex(std::string(10, '\0'))), std::nullopt);
}

TEST(GunzipVerified, ReportsTheEntryPath) {
    distrib::ManifestFile entry{"data/a.txt", sha256_hex("abc"), 3, 0, false};
    EXPECT_EQ(distrib::gunzip_verified(gzip("abc"), entry), "abc");
    entry.size = 4;
    const auto bad = distrib::gunzip_verified(gzip("abc"), entry);
    ASSERT_FALSE(bad.has_value());
    // The mismatch error carries the entry path, and display renders it as a French message.
    EXPECT_EQ(bad.error(), distrib::Error(distrib::ErrorKind::ContentMismatch, "data/a.txt"));
    EXPECT_EQ(bad.error().display(), "contenu différent du manifeste : data/a.txt");
}

}  // namespace
