// The signed records of the distribution server: the live record, the manifests and the
// changelog, their verification before reading, the structural checks of a manifest and the
// comparison of two manifests. Nothing here touches the network or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "distrib/error.hpp"
#include "distrib/platform.hpp"
#include "distrib/record.hpp"

namespace distrib {

// Reads a record of any type with the record reader; a failure is JsonFailure with its message.
template <class T>
base::Expected<T, Error> read_record(std::string_view json, T initial = T{}) {
    auto value = record::read<T>(json, std::move(initial));
    if (!value)
        return std::unexpected(Error(ErrorKind::JsonFailure, std::move(value.error().message)));
    return std::move(*value);
}

// Checks the detached signature of a record's exact bytes; BadSignature otherwise.
base::Expected<void, Error> check_signature(std::string_view json, std::string_view signature,
                                            std::span<const std::uint8_t> public_key);

// live.json: the published game version of each platform and the oldest launcher allowed.
struct Live {
    std::uint64_t sequence = 0;
    std::map<Platform, std::string> platforms;
    std::map<Platform, std::string> min_launcher;

    static std::expected<Live, Error> from_signed(std::string_view json, std::string_view signature,
                                                  std::span<const std::uint8_t> public_key);
    bool operator==(const Live&) const = default;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Live, Error>);

constexpr auto record_fields(record::Tag<Live>) {
    using namespace record;
    return fields("Live", required("sequence", &Live::sequence), required("platforms", &Live::platforms),
                  defaulted("min_launcher", &Live::min_launcher));
}

// One file of the game tree.
struct ManifestFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    bool executable = false;
    // Fills the padding after `executable`, so that an expected's flag lies past the record
    // (base/expected.hpp).
    std::array<char, 7> tail{};
    bool operator==(const ManifestFile&) const = default;
};

constexpr auto record_fields(record::Tag<ManifestFile>) {
    using namespace record;
    return fields("ManifestFile", required("path", &ManifestFile::path), required("sha256", &ManifestFile::sha256),
                  required("size", &ManifestFile::size), required("compressed_size", &ManifestFile::compressed_size),
                  required("executable", &ManifestFile::executable));
}

// What must change to turn an installed tree into a target tree. It points into both
// manifests, which must outlive it.
struct ManifestDiff {
    std::vector<const ManifestFile*> changed;       // target entries to fetch (new path or digest)
    std::vector<const std::string*> removed;        // installed paths absent from the target
    std::vector<const ManifestFile*> mode_changed;  // same digest, other executable flag
};

struct Manifest {
    std::string version;
    Platform platform = Platform::MacosArm64;
    std::uint32_t protocol = 0;
    std::vector<ManifestFile> files;

    // Checks the signature, reads the record, insists on the expected version and platform and
    // validates it.
    static std::expected<Manifest, Error> from_signed(std::string_view json, std::string_view signature,
                                                      std::span<const std::uint8_t> public_key,
                                                      std::string_view expected_version, Platform expected_platform);
    // The version is valid; every path is safe and unique ignoring letter case; every digest is
    // 64 lower-case hexadecimal digits; no file is also the folder of another file.
    base::Expected<void, Error> validate() const;
    static ManifestDiff diff(const Manifest& installed, const Manifest& target);
    bool operator==(const Manifest&) const = default;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Manifest, Error>);

constexpr auto record_fields(record::Tag<Manifest>) {
    using namespace record;
    return fields("Manifest", required("version", &Manifest::version), required("platform", &Manifest::platform),
                  required("protocol", &Manifest::protocol), required("files", &Manifest::files));
}

struct Section {
    std::string title;
    std::vector<std::string> lines;
    bool operator==(const Section&) const = default;
};

constexpr auto record_fields(record::Tag<Section>) {
    using namespace record;
    return fields("Section", required("title", &Section::title), required("lines", &Section::lines));
}

struct Version {
    std::string number;
    std::string date;
    std::vector<Section> sections;
    bool operator==(const Version&) const = default;
};

constexpr auto record_fields(record::Tag<Version>) {
    using namespace record;
    return fields("Version", required("number", &Version::number), required("date", &Version::date),
                  required("sections", &Version::sections));
}

// changelog.json: the news shown in the launcher window.
struct Changelog {
    std::vector<Version> versions;

    static std::expected<Changelog, Error> from_signed(std::string_view json, std::string_view signature,
                                                       std::span<const std::uint8_t> public_key);
    bool operator==(const Changelog&) const = default;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Changelog, Error>);

constexpr auto record_fields(record::Tag<Changelog>) {
    using namespace record;
    return fields("Changelog", required("versions", &Changelog::versions));
}

}  // namespace distrib
