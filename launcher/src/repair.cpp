// Repair of an installation file by file, uninstallation, and the executable of a tree.
#include "launcher/repair.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/utf8.hpp"
#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/text.hpp"
#include "launcher/engine.hpp"

namespace launcher {

namespace {

constexpr std::size_t HASH_BLOCK = 1024 * 1024;

std::uint64_t compressed_total(const std::vector<const distrib::ManifestFile*>& entries) {
    std::uint64_t total = 0;
    for (const auto* entry : entries)
        total += entry->compressed_size;
    return total;
}

}  // namespace

namespace repair {

FileVerdict found(const std::filesystem::path& file, const distrib::ManifestFile& entry) {
    // 1. What is there, links not followed.
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != entry.size)
        return FileVerdict::Damaged;
    // 2. Its digest. O_NOFOLLOW and the second look close the gap after lstat: what is read is
    // the regular file that was looked at, never a pipe or link put there meanwhile.
    Fd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in)
        return FileVerdict::Damaged;
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev)
        return FileVerdict::Damaged;
    distrib::Sha256 hash;
    std::string buffer(HASH_BLOCK, '\0');
    std::uint64_t seen = 0;
    for (;;) {
        auto n = read_some(in.get(), buffer);
        if (!n)
            return FileVerdict::Damaged;
        if (*n == 0)
            break;
        seen += *n;
        hash.update(std::string_view(buffer.data(), *n));
    }
    if (seen != entry.size || hash.finish_hex() != entry.sha256)
        return FileVerdict::Damaged;
    // 3. Its mode.
    bool executable = (opened.st_mode & 0111) != 0;
    return executable == entry.executable ? FileVerdict::Intact : FileVerdict::WrongMode;
}

IoResult put_back(const std::filesystem::path& tree, const distrib::ManifestFile& entry,
                  const std::filesystem::path& content) {
    // 1. Folder part and name.
    const std::string_view path = entry.path;
    const std::size_t slash = path.rfind('/');
    const std::string_view folder_part = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

    // 2. Every folder on the way, whatever stands there now.
    std::filesystem::path folder = tree;
    std::size_t start = 0;
    while (start <= folder_part.size()) {
        std::size_t end = folder_part.find('/', start);
        if (end == std::string_view::npos)
            end = folder_part.size();
        std::string_view component = folder_part.substr(start, end - start);
        if (!component.empty()) {
            folder /= std::string(component);
            if (auto made = real_dir(folder); !made)
                return made;
        }
        start = end + 1;
    }

    // 3. The new file beside its place.
    const std::filesystem::path temporary = folder / fmt::format(".{}.repair", name);
    const std::filesystem::path destination = folder / std::string(name);
    if (auto removed = remove_any(temporary); !removed)
        return removed;
    if (auto written = copy_new(content, temporary, entry.executable); !written) {
        (void)remove_any(temporary);  // a partial file is of no use
        return written;
    }
    // 4. A rename cannot replace a folder with a file.
    if (is_real_dir(destination)) {
        if (auto removed = remove_any(destination); !removed)
            return removed;
    }
    // 5. The new file takes the place, and the folder is flushed.
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        std::error_code error = last_error();
        (void)remove_any(temporary);
        return std::unexpected(error);
    }
    return sync_dir(folder);
}

}  // namespace repair

namespace {

// 5. Every file of the tree checked against its entry, modes fixed in place: the damaged ones.
base::Expected<std::vector<const distrib::ManifestFile*>, Error> verify_tree(
    const std::filesystem::path& current, const std::vector<distrib::ManifestFile>& entries, const RepairFn& progress) {
    std::uint64_t verify_total = 0;
    for (const auto& entry : entries)
        verify_total += entry.size;
    std::uint64_t done = 0;
    std::vector<const distrib::ManifestFile*> damaged;
    for (const auto& entry : entries) {
        const auto file = current / entry.path;
        // Under a link where a folder should be, the file is not in the tree: put_back makes
        // the folder real.
        const bool reachable = open_parent_beneath(current, entry.path).has_value();
        switch (reachable ? repair::found(file, entry) : FileVerdict::Damaged) {
            case FileVerdict::Intact:
                break;
            case FileVerdict::Damaged:
                damaged.push_back(&entry);
                break;
            case FileVerdict::WrongMode:
                if (::chmod(file.c_str(), entry.executable ? 0755 : 0644) != 0)
                    return std::unexpected(Error::disk_errno());
                break;
        }
        done += entry.size;
        progress(RepairStep{false, done, verify_total});
    }
    return damaged;
}

// 8. Replacement, one file at a time. Patience counts from here, as for an update's download
// phase, and no retry stays announced once the phase is over.
base::Expected<void, Error> replace_damaged(const Launcher& engine, const std::filesystem::path& current,
                                            const std::vector<const distrib::ManifestFile*>& damaged,
                                            const RepairFn& progress) {
    const std::uint64_t replace_total = compressed_total(damaged);
    progress(RepairStep{true, 0, replace_total});
    const std::atomic<bool> never_stop{false};
    engine.begin_download_phase();
    std::uint64_t done = 0;
    for (const auto* entry : damaged) {
        auto fetched = engine.fetch_patiently(*entry, never_stop);
        if (!fetched) {
            engine.end_download_phase();
            return std::unexpected(std::move(fetched.error()));
        }
        if (auto placed = repair::put_back(current, *entry, fetched->content); !placed) {
            engine.end_download_phase();
            return std::unexpected(Error::disk(placed.error()));
        }
        done += entry->compressed_size;
        progress(RepairStep{true, done, replace_total});
    }
    engine.end_download_phase();
    return {};
}

}  // namespace

base::Expected<distrib::Manifest, Error> Launcher::manifest_to_repair(std::string_view version) const {
    if (std::optional<distrib::Manifest> cached = cached_manifest(version))
        return std::move(*cached);
    auto fetched = fetch_manifest(version);
    if (!fetched)
        return std::unexpected(std::move(fetched.error()));
    const Signed& bytes = fetched->bytes;
    for (auto [extension, kept_bytes] : {std::pair{"json", &bytes.json}, std::pair{"sig", &bytes.signature}}) {
        if (auto kept = replace_with_new(game_dir_ / fmt::format("current.{}", extension), *kept_bytes); !kept)
            return std::unexpected(Error::disk(kept.error()));
    }
    return std::move(fetched->manifest);
}

base::Expected<RepairReport, Error> Launcher::repair(const RepairFn& progress) const {
    // 1-2. An installation to repair.
    if (!is_real_dir(game_dir_))
        return std::unexpected(Error::NotInstalled{});
    const auto lock = take_game_folder(false);
    if (!lock)
        return std::unexpected(lock.error());
    const State installed = state();
    const auto current = tree(0);
    if (installed.version.empty() || !is_real_dir(current))
        return std::unexpected(Error::NotInstalled{});

    // 3. Its manifest.
    const auto manifest = manifest_to_repair(installed.version);
    if (!manifest)
        return std::unexpected(manifest.error());

    // 4. A manifest without files leaves nothing to verify.
    const auto& entries = manifest->files;
    if (entries.empty())
        return RepairReport{};

    // 5-6. Verification; nothing damaged, done without a download.
    const auto damaged = verify_tree(current, entries, progress);
    if (!damaged)
        return std::unexpected(damaged.error());
    if (damaged->empty())
        return RepairReport{entries.size(), 0, 0};

    // 7. The downloads folder, a real folder.
    const auto downloads = game_dir_ / "downloads";
    if (auto made = real_dir(downloads); !made)
        return std::unexpected(Error::disk(made.error()));
    if (auto cleared = remove_ending_with(downloads, ".content"); !cleared)
        return std::unexpected(Error::disk(cleared.error()));

    // 8. Replacement.
    const std::uint64_t start = received_bytes();
    if (auto replaced = replace_damaged(*this, current, *damaged, progress); !replaced)
        return std::unexpected(std::move(replaced.error()));

    // 9-10. The downloads folder goes; the report counts what was replaced and received.
    (void)remove_any(downloads);
    return RepairReport{entries.size(), damaged->size(), received_bytes() - start};
}

base::Expected<void, Error> Launcher::remove_game() const {
    // 1. The game folder, and a switch cut short put back first.
    const auto lock = take_game_folder(true);
    if (!lock)
        return std::unexpected(lock.error());
    // 2. The replay rule still knows the last sequence accepted.
    if (auto written = write_state(State{state().sequence, {}}); !written)
        return std::unexpected(written.error());
    // 3. Every tree with its manifest copies goes, the current one after the others, then the
    // downloads folder.
    const std::filesystem::path doomed[] = {
        tree(2),
        game_dir_ / "previous.json",
        game_dir_ / "previous.sig",
        tree(1),
        game_dir_ / "next.json",
        game_dir_ / "next.sig",
        tree(0),
        game_dir_ / "current.json",
        game_dir_ / "current.sig",
        game_dir_ / "downloads",
    };
    for (const auto& path : doomed)
        if (auto removed = remove_any(path); !removed)
            return std::unexpected(Error::disk(removed.error()));
    // 4. The removals are flushed.
    if (auto synced = sync_dir(game_dir_); !synced)
        return std::unexpected(Error::disk(synced.error()));
    return {};
}

std::optional<std::string> bundle_executable(std::string_view plist) {
    constexpr std::string_view KEY = "<key>CFBundleExecutable</key>";
    constexpr std::string_view OPEN = "<string>";
    constexpr std::string_view CLOSE = "</string>";
    std::size_t key = plist.find(KEY);
    if (key == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = plist.substr(key + KEY.size());
    while (!rest.empty() && distrib::is_ascii_space(rest.front()))
        rest.remove_prefix(1);
    if (!rest.starts_with(OPEN))
        return std::nullopt;
    rest.remove_prefix(OPEN.size());
    std::size_t close = rest.find(CLOSE);
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view name = distrib::trim_unicode(rest.substr(0, close));
    if (!distrib::is_safe_relative_path(name) || name.find('/') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

std::optional<std::filesystem::path> game_executable(const std::filesystem::path& tree, distrib::Platform platform) {
    switch (platform) {
        case distrib::Platform::LinuxX86_64:
        case distrib::Platform::LinuxAarch64:
            return tree / "uzo";
        case distrib::Platform::WindowsX86_64:
            return tree / "UZO.exe";
        case distrib::Platform::MacosArm64:
            break;
    }
    auto plist = read_record(tree / "Contents" / "Info.plist");
    if (!plist || !base::utf8::is_valid(*plist))
        return std::nullopt;
    auto name = bundle_executable(*plist);
    if (!name)
        return std::nullopt;
    return tree / "Contents" / "MacOS" / *name;
}

}  // namespace launcher
