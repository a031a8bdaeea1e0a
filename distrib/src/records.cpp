#include "distrib/records.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/expected.hpp"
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

base::Expected<void, Error> check_versions(const std::map<Platform, std::string>& versions) {
    for (const auto& [platform, version] : versions)
        if (!version_order(version))
            return std::unexpected(Error(ErrorKind::BadVersion, version));
    return {};
}

}  // namespace

base::Expected<void, Error> check_signature(std::string_view json, std::string_view signature,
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
    // The entries are read into room made for them, counted first (one "sha256" member each,
    // an entry taking at least 64 bytes of the text): a vector grown by doubling held up to
    // three times them while it copied, and up to twice them after.
    Manifest shaped;
    shaped.files.reserve(std::min(record::count_keys(json, "sha256", 3), json.size() / 64));
    auto manifest = read_record<Manifest>(json, std::move(shaped));
    if (!manifest)
        return manifest;
    if (manifest->version != expected_version || manifest->platform != expected_platform)
        return std::unexpected(Error(ErrorKind::UnexpectedManifest,
                                     fmt::format("{}-{}", manifest->version, path_name(manifest->platform))));
    if (auto ok = manifest->validate(); !ok)
        return std::unexpected(ok.error());
    return manifest;
}

namespace {

// One path with its letter case folded: where it lies in the buffer of all of them, and which
// file it is. A manifest may list tens of thousands of files; the look-ups below need no
// allocation a file beyond this.
struct FoldedPath {
    std::uint32_t at, length, file;
};

// Sorted with "/" below every other byte, the paths under "a/" follow "a" at once.
bool folder_order(std::string_view a, std::string_view b) {
    const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return rank(x) < rank(y); });
}

// Entries of a manifest in path order, to look paths up by.
std::vector<const ManifestFile*> by_path(const std::vector<ManifestFile>& files) {
    std::vector<const ManifestFile*> sorted;
    sorted.reserve(files.size());
    for (const ManifestFile& file : files)
        sorted.push_back(&file);
    std::sort(sorted.begin(), sorted.end(),
              [](const ManifestFile* a, const ManifestFile* b) { return a->path < b->path; });
    return sorted;
}

const ManifestFile* find_path(const std::vector<const ManifestFile*>& sorted, std::string_view path) {
    const auto found = std::lower_bound(sorted.begin(), sorted.end(), path,
                                        [](const ManifestFile* file, std::string_view p) { return file->path < p; });
    return found != sorted.end() && (*found)->path == path ? *found : nullptr;
}

}  // namespace

base::Expected<void, Error> Manifest::validate() const {
    if (!version_order(version))
        return std::unexpected(Error(ErrorKind::BadVersion, version));
    // Letter case folded: the tree must install on case-insensitive file systems.
    std::size_t bytes = 0;
    for (const ManifestFile& file : files)
        bytes += file.path.size();
    std::string folded;
    folded.reserve(bytes);
    std::vector<FoldedPath> sorted;
    sorted.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string lower = to_lower_unicode(files[i].path);
        sorted.push_back({std::uint32_t(folded.size()), std::uint32_t(lower.size()), std::uint32_t(i)});
        folded += lower;
    }
    auto key = [&](const FoldedPath& p) { return std::string_view(folded).substr(p.at, p.length); };
    std::sort(sorted.begin(), sorted.end(), [&](const FoldedPath& a, const FoldedPath& b) {
        const std::string_view ka = key(a), kb = key(b);
        return ka != kb ? folder_order(ka, kb) : a.file < b.file;
    });
    // The first file, in manifest order, whose folded path an earlier one has.
    std::size_t duplicate = files.size();
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (key(sorted[i]) == key(sorted[i - 1]))
            duplicate = std::min<std::size_t>(duplicate, sorted[i].file);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& file = files[i];
        if (!is_safe_relative_path(file.path))
            return std::unexpected(Error(ErrorKind::RefusedPath, file.path));
        if (!is_lower_hex_digest(file.sha256))
            return std::unexpected(Error(ErrorKind::BadHash, file.sha256));
        if (i == duplicate)
            return std::unexpected(Error(ErrorKind::DuplicatePath, file.path));
    }
    // A file that is also a folder of another path: in folder order, neighbours tell, linear
    // in the bytes, not in their square as a look-up of every ancestor would be.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        const std::string_view folder = key(sorted[i - 1]), path = key(sorted[i]);
        if (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/')
            return std::unexpected(Error(ErrorKind::FileAndDir, std::string(folder)));
    }
    return {};
}

// Each side's entries in path order, looked up by the other's: a pointer a file, where hash
// tables would take several words and an allocation.
ManifestDiff Manifest::diff(const Manifest& installed, const Manifest& target) {
    ManifestDiff d;
    {
        const std::vector<const ManifestFile*> installed_paths = by_path(installed.files);
        for (const ManifestFile& file : target.files) {
            const ManifestFile* found = find_path(installed_paths, file.path);
            if (found == nullptr || found->sha256 != file.sha256)
                d.changed.push_back(&file);
            else if (found->executable != file.executable)
                d.mode_changed.push_back(&file);
        }
    }
    const std::vector<const ManifestFile*> target_paths = by_path(target.files);
    for (const ManifestFile& file : installed.files)
        if (find_path(target_paths, file.path) == nullptr)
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
