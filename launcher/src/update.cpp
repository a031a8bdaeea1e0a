// The update: verify the live record and the manifest, refuse a live record that goes back in
// time, build the next tree, switch trees and record what was accepted.
#include <fmt/format.h>

#include "base/expected.hpp"
#include "distrib/paths.hpp"
#include "distrib/version.hpp"
#include "launcher/engine.hpp"
#include "launcher/seam.hpp"

namespace launcher {

base::Expected<void, Error> check_launcher(const distrib::Live& live, distrib::Platform platform,
                                           std::string_view own_version) {
    auto minimum = live.min_launcher.find(platform);
    if (minimum != live.min_launcher.end() && distrib::is_older_version(own_version, minimum->second))
        return std::unexpected(Error::LauncherTooOld{minimum->second});
    return {};
}

base::Expected<void, Error> check_replay(std::uint64_t live_sequence, std::string_view published, const State& state) {
    bool refused = live_sequence != state.sequence || state.version.empty() ? live_sequence < state.sequence
                                                                            : state.version != published;
    if (refused)
        return std::unexpected(Error::Replayed{live_sequence, state.sequence});
    return {};
}

base::Expected<Launcher::FetchedManifest, Error> Launcher::fetch_manifest(std::string_view version) const {
    auto bytes = fetch_signed(distrib::manifest_path(version, platform_));
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    auto manifest = distrib::Manifest::from_signed(bytes->json, bytes->signature, public_key_, version, platform_);
    if (!manifest)
        return std::unexpected(Error(std::move(manifest.error())));
    return FetchedManifest{std::move(*manifest), std::move(*bytes)};
}

std::optional<distrib::Manifest> Launcher::cached_manifest(std::string_view version) const {
    auto json = read_record(game_dir_ / "current.json");
    auto sig = read_record(game_dir_ / "current.sig");
    if (!json || !sig)
        return std::nullopt;
    auto manifest = distrib::Manifest::from_signed(*json, *sig, public_key_, version, platform_);
    if (!manifest)
        return std::nullopt;
    return std::move(*manifest);
}

std::optional<distrib::ManifestFile> Launcher::installed_file(std::string_view path) const {
    auto manifest = cached_manifest(state().version);
    if (!manifest)
        return std::nullopt;
    for (const auto& entry : manifest->files)
        if (entry.path == path)
            return entry;
    return std::nullopt;
}

distrib::Manifest Launcher::installed_manifest(std::string_view installed_version, const distrib::Manifest& target,
                                               const ProgressFn& progress) const {
    distrib::Manifest installed{target.version, platform_, target.protocol, {}};
    const auto current = tree(0);
    if (!is_real_dir(current))
        return installed;
    if (auto cached = cached_manifest(installed_version))
        return std::move(*cached);

    progress(Progress{"manifeste installé absent ou invalide : empreinte des fichiers installés", 0, 0});
    for (const auto& entry : target.files) {
        // The content must match; the executable flag is the file's own.
        bool executable = entry.executable;
        const bool reachable = open_parent_beneath(current, entry.path).has_value();
        switch (reachable ? repair::found(current / entry.path, entry) : FileVerdict::Damaged) {
            case FileVerdict::Intact:
                break;
            case FileVerdict::WrongMode:
                executable = !executable;
                break;
            case FileVerdict::Damaged:
                continue;
        }
        installed.files.push_back(
            distrib::ManifestFile{entry.path, entry.sha256, entry.size, entry.compressed_size, executable});
    }
    return installed;
}

base::Expected<UpdateReport, Error> Launcher::update(const ProgressFn& progress) const {
    // 1-2. The game folder, and whatever a stopped switch left.
    const auto lock = take_game_folder(true);
    if (!lock)
        return std::unexpected(lock.error());

    // 3-5. What was accepted before, and the signed live record. A folder planted at the state
    // file reads as no state and fails the final write: say so now, before any download.
    if (const auto state_file = game_dir_ / "state.json"; is_real_dir(state_file))
        return std::unexpected(Error::disk(std::make_error_code(std::errc::is_a_directory), state_file));
    const State accepted = state();
    auto live_bytes = fetch_signed(distrib::LIVE_PATH);
    if (!live_bytes)
        return std::unexpected(std::move(live_bytes.error()));
    auto live = distrib::Live::from_signed(live_bytes->json, live_bytes->signature, public_key_);
    if (!live)
        return std::unexpected(Error(std::move(live.error())));

    // 6-7. The published version, the launcher it needs, the replay rule.
    auto published = live->platforms.find(platform_);
    if (published == live->platforms.end())
        return std::unexpected(Error::NoVersion{platform_});
    const std::string& version = published->second;
    if (auto fit = check_launcher(*live, platform_, LAUNCHER_VERSION); !fit)
        return std::unexpected(fit.error());
    if (auto fresh = check_replay(live->sequence, version, accepted); !fresh)
        return std::unexpected(fresh.error());

    // 8-9. Already installed. The manifest beside the tree must vouch for it: a tree that
    // `recover` put back may be an older version than the state names.
    const State next_state{live->sequence, version};
    if (accepted.version == version && is_real_dir(tree(0)) && cached_manifest(version)) {
        if (auto written = write_state(next_state); !written)
            return std::unexpected(written.error());
        return UpdateReport{version, 0, 0, 0, 0, false};
    }

    // 10-12. The signed manifest of that version.
    auto fetched = fetch_manifest(version);
    if (!fetched)
        return std::unexpected(std::move(fetched.error()));
    const distrib::Manifest& target = fetched->manifest;
    progress(Progress{fmt::format("{} : {} fichiers au manifeste", version, target.files.size()), 0, 0});

    // 13-14. What is installed, and the next tree built from it.
    const distrib::Manifest installed = installed_manifest(accepted.version, target, progress);
    auto report = assemble(target, installed, progress);
    if (!report)
        return std::unexpected(std::move(report.error()));

    // 15-17. The manifest copies, the switch, the state.
    if (auto r = replace_with_new(manifest_copy("json"), fetched->bytes.json); !r)
        return std::unexpected(Error::disk(r.error()));
    seam::reached(seam::Point::NextJsonWritten);
    if (auto r = replace_with_new(manifest_copy("sig"), fetched->bytes.signature); !r)
        return std::unexpected(Error::disk(r.error()));
    seam::reached(seam::Point::NextSigWritten);
    if (auto r = swap(); !r)
        return std::unexpected(Error::disk(r.error()));
    if (auto written = write_state(next_state); !written)
        return std::unexpected(written.error());

    // 18-19. The part files have served.
    (void)remove_any(game_dir_ / "downloads");
    seam::reached(seam::Point::DownloadsRemoved);
    report->version = version;
    report->switched = true;
    return report;
}

}  // namespace launcher
