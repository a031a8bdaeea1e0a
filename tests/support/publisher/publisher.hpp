// Test support: publishes a folder of game files as a signed distribution, laid out as the
// distribution server serves it, and damages one in chosen ways.
//
//     out/live.json            live.sig
//     out/changelog.json       changelog.sig
//     out/manifests/{version}-{platform path name}.json   and .sig
//     out/objects/{first two digits}/{sha256}              one gzip member each
//
// Every record is compact JSON written by the launcher's own writer; every ".sig" is the raw
// 64-byte Ed25519 signature of the record's exact bytes. The input is checked with the
// launcher's own path and version rules, so nothing is published that the launcher would refuse.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "distrib/platform.hpp"
#include "distrib/records.hpp"

namespace publisher {

namespace fs = std::filesystem;

struct Key {
    std::array<std::uint8_t, 32> seed{};  // the private half
    std::array<std::uint8_t, 32> public_key{};
};

// A fresh key from the system's random source.
Key generate_key();
// The key whose private half is these 32 bytes; none for another length.
std::optional<Key> key_from_seed(std::span<const std::uint8_t> seed);
// A key file holds the 64 hexadecimal digits of the seed and a line feed.
std::expected<Key, std::string> load_key(const fs::path& file);
std::expected<void, std::string> save_key(const fs::path& file, const Key& key);
// The development key, whose public half is the launcher's default key.
const fs::path& development_key_file();
Key development_key();

// The raw 64-byte Ed25519 signature of exactly `bytes`.
std::string sign(const Key& key, std::string_view bytes);
// One gzip member of `content`, with no name and no time stamp.
std::string gzip(std::string_view content);

// Writes `bytes` at out/relative and its signature beside it (signature_path).
std::expected<void, std::string> write_signed(const fs::path& out, std::string_view relative, std::string_view bytes,
                                              const Key& key);

struct Publication {
    std::string version;
    distrib::Platform platform = distrib::Platform::MacosArm64;
    std::uint64_t sequence = 1;
    std::uint32_t protocol = 1;
    // Oldest launcher allowed for this platform; none leaves the live record's entry as it is.
    std::optional<std::string> min_launcher;
    // Written when given; otherwise an existing changelog stays, and an empty one is written
    // when there is none.
    std::optional<distrib::Changelog> changelog;
    // Whether live.json moves to this version (other platforms' entries are kept).
    bool update_live = true;
};

// Publishes every regular file under `game` (executable when its owner may execute it): the
// objects, the signed manifest, the live record and the changelog. Refuses symbolic links,
// special files, unsafe paths, paths that clash ignoring case, and an invalid version. Gives
// the manifest published.
std::expected<distrib::Manifest, std::string> publish(const fs::path& game, const fs::path& out, const Key& key,
                                                      const Publication& what);

// The manifest of a folder, and the gzip object of each file written under out/objects.
std::expected<distrib::Manifest, std::string> publish_objects(const fs::path& game, const fs::path& out,
                                                              std::string_view version, distrib::Platform platform,
                                                              std::uint32_t protocol = 1);
std::expected<void, std::string> publish_manifest(const fs::path& out, const distrib::Manifest& manifest,
                                                  const Key& key);
std::expected<void, std::string> publish_live(const fs::path& out, const distrib::Live& live, const Key& key);
std::expected<void, std::string> publish_changelog(const fs::path& out, const distrib::Changelog& changelog,
                                                   const Key& key);
// The live record already published under `out` (read without checking its signature).
std::optional<distrib::Live> published_live(const fs::path& out);

// Damage, for tests of the launcher's refusals.
// XORs the byte at `offset` with `mask` (a record stays the same length, its signature fails).
std::expected<void, std::string> flip_byte(const fs::path& file, std::uint64_t offset, std::uint8_t mask = 0x01);
// Cuts the file to `length` bytes, or pads it with zero bytes (a 63- or 65-byte signature).
std::expected<void, std::string> set_length(const fs::path& file, std::uint64_t length);
// Damages the object of `sha256` in its deflate body, keeping its length (so its
// compressed_size still matches); gives the object's path.
std::expected<fs::path, std::string> corrupt_object(const fs::path& out, std::string_view sha256);
// Copies the signed manifest of `version` to the place of `as_version`: its signature is
// valid, but it names another version than the one asked for.
std::expected<void, std::string> publish_under_version(const fs::path& out, std::string_view version,
                                                       distrib::Platform platform, std::string_view as_version);

}  // namespace publisher
