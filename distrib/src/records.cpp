#include "distrib/records.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/text.hpp"
#include "distrib/version.hpp"

namespace distrib {

namespace {

bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::expected<void, Error> check_versions(const std::map<Platform, std::string>& versions) {
    for (const auto& [platform, version] : versions)
        if (!version_order(version))
            return std::unexpected(Error(ErrorKind::BadVersion, version));
    return {};
}

}  // namespace

std::expected<void, Error> check_signature(std::string_view json, std::string_view signature,
                                           std::span<const std::uint8_t> public_key) {
    if (!ed25519_verify(public_key, json, signature))
        return std::unexpected(Error(ErrorKind::BadSignature));
    return {};
}

std::expected<Live, Error> Live::from_signed(std::string_view json, std::string_view signature,
                                             std::span<const std::uint8_t> public_key) {
    if (auto ok = check_signature(json, signature, public_key); !ok)
        return std::unexpected(ok.error());
    auto live = read_record<Live>(json);
    if (!live)
        return live;
    if (auto ok = check_versions(live->platforms); !ok)
        return std::unexpected(ok.error());
    if (auto ok = check_versions(live->min_launcher); !ok)
        return std::unexpected(ok.error());
    return live;
}

std::expected<Manifest, Error> Manifest::from_signed(std::string_view json, std::string_view signature,
                                                     std::span<const std::uint8_t> public_key,
                                                     std::string_view expected_version, Platform expected_platform) {
    if (auto ok = check_signature(json, signature, public_key); !ok)
        return std::unexpected(ok.error());
    auto manifest = read_record<Manifest>(json);
    if (!manifest)
        return manifest;
    if (manifest->version != expected_version || manifest->platform != expected_platform)
        return std::unexpected(Error(ErrorKind::UnexpectedManifest,
                                     fmt::format("{}-{}", manifest->version, path_name(manifest->platform))));
    if (auto ok = manifest->validate(); !ok)
        return std::unexpected(ok.error());
    return manifest;
}

std::expected<void, Error> Manifest::validate() const {
    if (!version_order(version))
        return std::unexpected(Error(ErrorKind::BadVersion, version));
    std::unordered_set<std::string> seen;
    seen.reserve(files.size());
    for (const ManifestFile& file : files) {
        if (!is_safe_relative_path(file.path))
            return std::unexpected(Error(ErrorKind::RefusedPath, file.path));
        if (!is_lower_hex_digest(file.sha256))
            return std::unexpected(Error(ErrorKind::BadHash, file.sha256));
        // Letter case folded: the tree must install on case-insensitive file systems.
        if (!seen.insert(to_lower_unicode(file.path)).second)
            return std::unexpected(Error(ErrorKind::DuplicatePath, file.path));
    }
    // A file that is also a folder of another path. Sorted with "/" below every other byte,
    // the paths under "a/" follow "a" at once, so neighbours tell: linear in the bytes, not in
    // their square as a look-up of every ancestor would be.
    std::vector<std::string_view> sorted(seen.begin(), seen.end());
    std::sort(sorted.begin(), sorted.end(), [](std::string_view a, std::string_view b) {
        const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char x, char y) { return rank(x) < rank(y); });
    });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const std::string_view folder = sorted[i - 1], path = sorted[i];
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
            return std::unexpected(Error(ErrorKind::FileAndDir, std::string(folder)));
    }
    return {};
}

ManifestDiff Manifest::diff(const Manifest& installed, const Manifest& target) {
    std::unordered_map<std::string_view, const ManifestFile*> index;
    index.reserve(installed.files.size());
    for (const ManifestFile& file : installed.files)
        index[file.path] = &file;
    std::unordered_set<std::string_view> target_paths;
    target_paths.reserve(target.files.size());
    for (const ManifestFile& file : target.files)
        target_paths.insert(file.path);

    ManifestDiff d;
    for (const ManifestFile& file : target.files) {
        const auto found = index.find(file.path);
        if (found == index.end() || found->second->sha256 != file.sha256)
            d.changed.push_back(&file);
        else if (found->second->executable != file.executable)
            d.mode_changed.push_back(&file);
    }
    for (const ManifestFile& file : installed.files)
        if (!target_paths.contains(file.path))
            d.removed.push_back(&file.path);
    return d;
}

std::expected<Changelog, Error> Changelog::from_signed(std::string_view json, std::string_view signature,
                                                       std::span<const std::uint8_t> public_key) {
    if (auto ok = check_signature(json, signature, public_key); !ok)
        return std::unexpected(ok.error());
    return read_record<Changelog>(json);
}

}  // namespace distrib
