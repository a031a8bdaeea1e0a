// The signed records past their signature: each input body is signed inside the harness with a
// test key, so every mutation reaches the record reader and the checks after it. Byte 0 picks
// the record (live record, manifest, changelog), the rest is its body.
//
// Properties: a body signed with the key is never refused for its signature, and a record read
// holds what its checks promise (valid versions; a manifest of the expected version and
// platform that validates again, every path safe); the same body under a signature one bit off,
// or with one byte more, is always refused for its signature.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "distrib/version.hpp"
#include "publisher.hpp"

namespace {

const publisher::Key& key() {
    static const publisher::Key made = [] {
        std::uint8_t seed[32];
        for (std::uint8_t i = 0; i < 32; ++i)
            seed[i] = static_cast<std::uint8_t>(0x5A ^ (i * 11));
        return *publisher::key_from_seed(seed);
    }();
    return made;
}

constexpr std::string_view EXPECTED_VERSION = "v1.0.0";
constexpr distrib::Platform EXPECTED_PLATFORM = distrib::Platform::MacosArm64;

// The record's from_signed, and whether what it read keeps its promises.
struct Read {
    bool bad_signature = false;
    bool sound = true;
};

bool is_bad_signature(const distrib::Error& error) { return error.kind == distrib::ErrorKind::BadSignature; }

Read read(std::uint8_t kind, std::string_view body, std::string_view signature) {
    const std::span<const std::uint8_t> public_key(key().public_key);
    switch (kind % 3) {
        case 0: {
            auto live = distrib::Live::from_signed(body, signature, public_key);
            if (!live)
                return {is_bad_signature(live.error()), true};
            for (const auto* versions : {&live->platforms, &live->min_launcher})
                for (const auto& [platform, version] : *versions)
                    if (!distrib::version_order(version))
                        return {false, false};
            return {};
        }
        case 1: {
            auto manifest =
                distrib::Manifest::from_signed(body, signature, public_key, EXPECTED_VERSION, EXPECTED_PLATFORM);
            if (!manifest)
                return {is_bad_signature(manifest.error()), true};
            bool sound = manifest->version == EXPECTED_VERSION && manifest->platform == EXPECTED_PLATFORM &&
                         manifest->validate().has_value();
            for (const auto& file : manifest->files)
                sound = sound && distrib::is_safe_relative_path(file.path);
            return {false, sound};
        }
        default: {
            auto changelog = distrib::Changelog::from_signed(body, signature, public_key);
            return {!changelog && is_bad_signature(changelog.error()), true};
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string signature = publisher::sign(key(), body);

    const Read signed_read = read(data[0], body, signature);
    if (signed_read.bad_signature || !signed_read.sound)
        __builtin_trap();

    std::string off = signature;
    off[body.size() % off.size()] ^= static_cast<char>(1 << (body.size() % 8));
    const std::string longer = std::string(body) + '\n';
    if (!read(data[0], body, off).bad_signature || !read(data[0], longer, signature).bad_signature)
        __builtin_trap();
    return 0;
}
