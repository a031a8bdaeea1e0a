/*
 * Turns a folder of game files into what the launcher downloads: gzip objects named by their
 * content's SHA-256, a signed manifest, live.json and changelog.json, each record with its
 * signature file beside it. The tamper helpers then damage that output for tests. publish drives
 * the order: publish_objects (list, hash, compress, validate), then publish_manifest, then
 * publish_live (merged into the live.json already in the output), then publish_changelog. Every
 * file goes through write_file, and every record through write_signed, which writes the record
 * before its signature. Keys are 32-byte Ed25519 seeds stored as 64 hexadecimal digits; OpenSSL
 * derives the public key and signs.
 */
#include "publisher.hpp"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include "base/hex.hpp"
#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/record.hpp"
#include "distrib/version.hpp"

namespace publisher {

namespace {

using EvpKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using EvpContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL builds the Ed25519 key straight from the 32-byte seed; the result is null when OpenSSL
// refuses, and every caller checks for that before using it.
EvpKey private_key(const Key& key) {
    return EvpKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()),
                  &EVP_PKEY_free);
}

// The whole file, as raw bytes; only a failed open is reported as an error.
std::expected<std::string, std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot read {}", file.string()));
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

// Parent folders are created first, so a fresh output folder needs no setup.
std::expected<void, std::string> write_file(const fs::path& file, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return std::unexpected(fmt::format("cannot create {}: {}", file.parent_path().string(), ec.message()));
    // A new name then a rename: a test server reading the old file never sees half of the new.
    const fs::path temporary = file.string() + ".publishing";
    {
        // trunc clears any temporary left behind by an earlier run that stopped before its rename.
        std::ofstream outf(temporary, std::ios::binary | std::ios::trunc);
        outf.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the state check makes a failure on buffered bytes show up here rather
        // than at close, where it would go unseen.
        outf.flush();
        if (!outf)
            return std::unexpected(fmt::format("cannot write {}", temporary.string()));
    }
    // rename replaces an existing file of that name, which is how republishing live.json or a
    // manifest takes effect.
    fs::rename(temporary, file, ec);
    if (ec)
        return std::unexpected(fmt::format("cannot rename {}: {}", temporary.string(), ec.message()));
    return {};
}

// Trailing newlines, carriage returns and spaces are trimmed (save_key ends the file with "\n"),
// but leading ones are not. Then exactly 64 digits of either case must remain: "0aFF…" gives byte
// 0 = 0x0a and byte 1 = 0xff.
std::optional<std::array<std::uint8_t, 32>> parse_hex32(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.size() != 64)
        return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    for (std::size_t i = 0; i < 32; ++i) {
        int v = 0;
        for (const char c : text.substr(2 * i, 2)) {
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                return std::nullopt;
        }
        out[i] = static_cast<std::uint8_t>(v);
    }
    return out;
}

}  // namespace

// The public key is derived from the seed through OpenSSL; anything other than a 32-byte seed, or
// a public key of any other length, gives nullopt.
std::optional<Key> key_from_seed(std::span<const std::uint8_t> seed) {
    if (seed.size() != 32)
        return std::nullopt;
    Key key;
    std::copy(seed.begin(), seed.end(), key.seed.begin());
    const EvpKey pkey = private_key(key);
    std::size_t length = key.public_key.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), key.public_key.data(), &length) != 1 || length != 32)
        return std::nullopt;
    return key;
}

// Loops until random_bytes succeeds and the seed makes a usable key; it has no other way out.
Key generate_key() {
    for (;;) {
        std::array<std::uint8_t, 32> seed{};
        if (!distrib::random_bytes(seed))
            continue;
        if (auto key = key_from_seed(seed))
            return *key;
    }
}

// Three distinct errors: the file cannot be read, it is not 64 hexadecimal digits, or OpenSSL
// refuses the seed.
std::expected<Key, std::string> load_key(const fs::path& file) {
    auto text = read_file(file);
    if (!text)
        return std::unexpected(text.error());
    const auto seed = parse_hex32(*text);
    if (!seed)
        return std::unexpected(fmt::format("{}: not 64 hexadecimal digits", file.string()));
    auto key = key_from_seed(*seed);
    if (!key)
        return std::unexpected(fmt::format("{}: unusable key", file.string()));
    return *key;
}

// The key is the seed in hex plus a newline, then made owner read/write only; a failure to change
// the permissions is not reported once the key itself is written.
std::expected<void, std::string> save_key(const fs::path& file, const Key& key) {
    auto written = write_file(file, base::hex(key.seed) + "\n");
    if (!written)
        return written;
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
    return {};
}

// The path comes from the TESSAL_DEVELOPMENT_KEY_FILE macro and is built once, on first call.
const fs::path& development_key_file() {
    static const fs::path path = TESSAL_DEVELOPMENT_KEY_FILE;
    return path;
}

// Aborts instead of returning an error, so callers get a Key directly.
Key development_key() {
    auto key = load_key(development_key_file());
    if (!key) {
        fmt::print(stderr, "publisher: {}\n", key.error());
        std::abort();
    }
    return *key;
}

// Ed25519 signs the message itself, so DigestSignInit takes no digest. Any failure, or a signature
// that is not 64 bytes, aborts the process rather than returning an error.
std::string sign(const Key& key, std::string_view bytes) {
    const EvpKey pkey = private_key(key);
    const EvpContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1 ||
        length != 64) {
        fmt::print(stderr, "publisher: signing failed\n");
        std::abort();
    }
    return signature;
}

// A windowBits of 15 + 16 makes zlib write a gzip header and trailer instead of its own wrapper.
// One Z_FINISH call is enough because the buffer is deflateBound plus 64 spare bytes; total_out
// then trims it to the real size.
std::string gzip(std::string_view content) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&z, content.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The record is written before its signature, so a failure between the two leaves a record with no
// new signature.
std::expected<void, std::string> write_signed(const fs::path& out, std::string_view relative, std::string_view bytes,
                                              const Key& key) {
    if (auto ok = write_file(out / relative, bytes); !ok)
        return ok;
    return write_file(out / distrib::signature_path(relative), sign(key, bytes));
}

// The version must parse before anything is listed. Symbolic links and special files stop the run,
// while folders are only descended into.
std::expected<distrib::Manifest, std::string> publish_objects(const fs::path& game, const fs::path& out,
                                                              std::string_view version, distrib::Platform platform,
                                                              std::uint32_t protocol) {
    if (!distrib::version_order(version))
        return std::unexpected(fmt::format("invalid version {}", version));
    std::error_code ec;
    if (!fs::is_directory(game, ec))
        return std::unexpected(fmt::format("{} is not a folder", game.string()));

    std::vector<std::pair<std::string, fs::path>> files;
    // Any listing or status error ends the loop with ec set and is reported once after it.
    for (auto it = fs::recursive_directory_iterator(game, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(game);
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(status))
            return std::unexpected(fmt::format("symbolic link refused: {}", relative.generic_string()));
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status))
            return std::unexpected(fmt::format("not a regular file: {}", relative.generic_string()));
        files.emplace_back(relative.generic_string(), it->path());
    }
    if (ec)
        return std::unexpected(fmt::format("cannot list {}: {}", game.string(), ec.message()));
    // Sorting by the '/'-separated relative path makes the manifest's order independent of the
    // order the folder is listed in.
    std::sort(files.begin(), files.end());

    distrib::Manifest manifest{std::string(version), platform, protocol, {}};
    for (const auto& [relative, path] : files) {
        // Checked against the launcher's path rules before the file is read.
        if (!distrib::is_safe_relative_path(relative))
            return std::unexpected(fmt::format("path refused by the launcher: {}", relative));
        auto content = read_file(path);
        if (!content)
            return std::unexpected(content.error());
        // stat supplies the owner's execute bit, which becomes the entry's executable flag.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return std::unexpected(fmt::format("cannot stat {}", path.string()));

        distrib::ManifestFile entry;
        entry.path = relative;
        entry.sha256 = distrib::sha256_hex(*content);
        entry.size = content->size();
        entry.executable = (st.st_mode & S_IXUSR) != 0;
        const fs::path object = out / distrib::object_path(entry.sha256);
        // An object with this hash already exists, from an earlier version or a duplicate file. It
        // is not rewritten, and its size on disk is taken as the compressed size.
        if (fs::exists(object, ec)) {
            entry.compressed_size = fs::file_size(object, ec);
        } else {
            const std::string compressed = gzip(*content);
            entry.compressed_size = compressed.size();
            if (auto ok = write_file(object, compressed); !ok)
                return std::unexpected(ok.error());
        }
        manifest.files.push_back(std::move(entry));
    }
    // The launcher's own validation runs last. Objects are already written by then; only the
    // manifest is withheld on failure.
    if (auto ok = manifest.validate(); !ok)
        return std::unexpected(fmt::format("refused by the launcher: {}", ok.error().display()));
    return manifest;
}

std::expected<void, std::string> publish_manifest(const fs::path& out, const distrib::Manifest& manifest,
                                                  const Key& key) {
    return write_signed(out, distrib::manifest_path(manifest.version, manifest.platform),
                        distrib::record::write(manifest), key);
}

// Every version in both maps must parse before live.json is written and signed; an empty map
// passes.
std::expected<void, std::string> publish_live(const fs::path& out, const distrib::Live& live, const Key& key) {
    for (const auto* versions : {&live.platforms, &live.min_launcher})
        for (const auto& [platform, version] : *versions)
            if (!distrib::version_order(version))
                return std::unexpected(fmt::format("invalid version {}", version));
    return write_signed(out, distrib::LIVE_PATH, distrib::record::write(live), key);
}

std::expected<void, std::string> publish_changelog(const fs::path& out, const distrib::Changelog& changelog,
                                                   const Key& key) {
    return write_signed(out, distrib::CHANGELOG_PATH, distrib::record::write(changelog), key);
}

// nullopt when live.json is missing or unreadable, so publish then starts from an empty Live.
std::optional<distrib::Live> published_live(const fs::path& out) {
    auto text = read_file(out / distrib::LIVE_PATH);
    if (!text)
        return std::nullopt;
    auto live = distrib::record::read<distrib::Live>(*text);
    if (!live)
        return std::nullopt;
    return *live;
}

// The steps run in order: objects, manifest, live.json, changelog. A failure returns at once and
// leaves whatever earlier steps wrote.
std::expected<distrib::Manifest, std::string> publish(const fs::path& game, const fs::path& out, const Key& key,
                                                      const Publication& what) {
    auto manifest = publish_objects(game, out, what.version, what.platform, what.protocol);
    if (!manifest)
        return manifest;
    if (auto ok = publish_manifest(out, *manifest, key); !ok)
        return std::unexpected(ok.error());
    if (what.update_live) {
        // Other platforms' entries survive. The sequence is replaced, not incremented, and
        // min_launcher changes only for this platform and only when one is given.
        distrib::Live live = published_live(out).value_or(distrib::Live{});
        live.sequence = what.sequence;
        live.platforms[what.platform] = what.version;
        if (what.min_launcher)
            live.min_launcher[what.platform] = *what.min_launcher;
        if (auto ok = publish_live(out, live, key); !ok)
            return std::unexpected(ok.error());
    }
    std::error_code ec;
    // A given changelog always replaces the old one. Without one, an empty changelog is written
    // only when none exists, so an earlier changelog is kept.
    if (what.changelog) {
        if (auto ok = publish_changelog(out, *what.changelog, key); !ok)
            return std::unexpected(ok.error());
    } else if (!fs::exists(out / distrib::CHANGELOG_PATH, ec)) {
        if (auto ok = publish_changelog(out, distrib::Changelog{}, key); !ok)
            return std::unexpected(ok.error());
    }
    return manifest;
}

// offset must be below the size. With mask 0x01, byte 0x61 becomes 0x60. The file is rewritten
// through write_file.
std::expected<void, std::string> flip_byte(const fs::path& file, std::uint64_t offset, std::uint8_t mask) {
    auto content = read_file(file);
    if (!content)
        return std::unexpected(content.error());
    if (offset >= content->size())
        return std::unexpected(fmt::format("{} has no byte {}", file.string(), offset));
    (*content)[offset] = static_cast<char>(static_cast<std::uint8_t>((*content)[offset]) ^ mask);
    return write_file(file, *content);
}

// resize both cuts and pads: a 10-byte file set to 12 gains two zero bytes, and set to 4 keeps its
// first four.
std::expected<void, std::string> set_length(const fs::path& file, std::uint64_t length) {
    auto content = read_file(file);
    if (!content)
        return std::unexpected(content.error());
    content->resize(length, '\0');
    return write_file(file, *content);
}

std::expected<fs::path, std::string> corrupt_object(const fs::path& out, std::string_view sha256) {
    const fs::path object = out / distrib::object_path(sha256);
    auto content = read_file(object);
    if (!content)
        return std::unexpected(content.error());
    // 10 bytes of header, 8 of trailer: damage the middle of what lies between.
    if (content->size() < 19)
        return std::unexpected(fmt::format("{} is too short", object.string()));
    // For a 40-byte object, 10 + (40 − 18) / 2 = 21. At least 19 bytes leaves at least one byte
    // between header and trailer; XOR with 0xFF inverts every bit of it.
    const std::uint64_t middle = 10 + (content->size() - 18) / 2;
    if (auto ok = flip_byte(object, middle, 0xFF); !ok)
        return std::unexpected(ok.error());
    return object;
}

// The manifest and its signature are copied unchanged, so the signature still matches the bytes
// while the path names another version. The manifest is copied before its signature.
std::expected<void, std::string> publish_under_version(const fs::path& out, std::string_view version,
                                                       distrib::Platform platform, std::string_view as_version) {
    const std::string from = distrib::manifest_path(version, platform);
    const std::string to = distrib::manifest_path(as_version, platform);
    for (const auto& [a, b] :
         {std::pair{from, to}, std::pair{distrib::signature_path(from), distrib::signature_path(to)}}) {
        auto content = read_file(out / a);
        if (!content)
            return std::unexpected(content.error());
        if (auto ok = write_file(out / b, *content); !ok)
            return ok;
    }
    return {};
}

}  // namespace publisher
