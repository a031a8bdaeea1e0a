// The update: verify the live record and the manifest, refuse a live record that goes back in
// time, build the next tree, switch trees and record what was accepted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/version.hpp"
#include "launcher/engine.hpp"
#include "launcher/seam.hpp"

namespace launcher {

namespace {

constexpr std::size_t HASH_BLOCK = 1024 * 1024;

// Whether the regular file at `path` (links not followed) holds exactly `entry`'s content;
// its executable flag when it does.
std::optional<bool> intact(const std::filesystem::path& path, const distrib::ManifestFile& entry) {
  // Non-blocking, so that a pipe in the tree cannot hold the update; fstat then refuses it.
  Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return std::nullopt;
  struct stat st{};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != entry.size)
    return std::nullopt;
  distrib::Sha256 hash;
  std::string buffer(HASH_BLOCK, '\0');
  std::uint64_t seen = 0;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    seen += static_cast<std::uint64_t>(n);
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  if (seen != entry.size || hash.finish_hex() != entry.sha256) return std::nullopt;
  return (st.st_mode & 0111) != 0;
}

}  // namespace

std::expected<void, Error> check_launcher(const distrib::Live& live, distrib::Platform platform,
                                          std::string_view own_version) {
  auto minimum = live.min_launcher.find(platform);
  if (minimum != live.min_launcher.end() && distrib::is_older_version(own_version, minimum->second))
    return std::unexpected(Error::LauncherTooOld{minimum->second});
  return {};
}

std::expected<void, Error> check_replay(std::uint64_t live_sequence, std::string_view published, const State& state) {
  bool refused = live_sequence != state.sequence || state.version.empty() ? live_sequence < state.sequence
                                                                          : state.version != published;
  if (refused) return std::unexpected(Error::Replayed{live_sequence, state.sequence});
  return {};
}

std::optional<distrib::Manifest> Launcher::cached_manifest(std::string_view version) const {
  auto json = read_file(game_dir_ / "current.json");
  auto sig = read_file(game_dir_ / "current.sig");
  if (!json || !sig) return std::nullopt;
  auto manifest = distrib::Manifest::from_signed(*json, *sig, public_key_, version, platform_);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

std::optional<distrib::ManifestFile> Launcher::installed_file(std::string_view path) const {
  auto manifest = cached_manifest(state().version);
  if (!manifest) return std::nullopt;
  for (const auto& entry : manifest->files)
    if (entry.path == path) return entry;
  return std::nullopt;
}

distrib::Manifest Launcher::installed_manifest(std::string_view installed_version, const distrib::Manifest& target,
                                               const ProgressFn& progress) const {
  distrib::Manifest installed{target.version, platform_, target.protocol, {}};
  const auto current = tree(0);
  if (!is_real_dir(current)) return installed;
  if (auto cached = cached_manifest(installed_version)) return std::move(*cached);

  progress(Progress{"manifeste installé absent ou invalide : empreinte des fichiers installés", 0, 0});
  for (const auto& entry : target.files) {
    auto executable = intact(current / entry.path, entry);
    if (!executable) continue;
    installed.files.push_back(
        distrib::ManifestFile{entry.path, entry.sha256, entry.size, entry.compressed_size, *executable});
  }
  return installed;
}

std::expected<UpdateReport, Error> Launcher::update(const ProgressFn& progress) const {
  // 1-2. The game folder, and whatever a stopped switch left.
  std::error_code ec;
  std::filesystem::create_directories(game_dir_, ec);
  if (ec) return std::unexpected(Error::disk(ec));
  if (auto recovered = recover(); !recovered) return std::unexpected(Error::disk(recovered.error()));

  // 3-5. What was accepted before, and the signed live record.
  const State accepted = state();
  auto live_json = fetch_small(distrib::LIVE_PATH);
  if (!live_json) return std::unexpected(std::move(live_json.error()));
  auto live_sig = fetch_small(distrib::signature_path(distrib::LIVE_PATH));
  if (!live_sig) return std::unexpected(std::move(live_sig.error()));
  auto live = distrib::Live::from_signed(*live_json, *live_sig, public_key_);
  if (!live) return std::unexpected(Error(std::move(live.error())));

  // 6-7. The published version, the launcher it needs, the replay rule.
  auto published = live->platforms.find(platform_);
  if (published == live->platforms.end()) return std::unexpected(Error::NoVersion{platform_});
  const std::string& version = published->second;
  if (auto fit = check_launcher(*live, platform_, LAUNCHER_VERSION); !fit) return std::unexpected(fit.error());
  if (auto fresh = check_replay(live->sequence, version, accepted); !fresh) return std::unexpected(fresh.error());

  // 8-9. Already installed. The manifest beside the tree must vouch for it: a tree that
  // `recover` put back may be an older version than the state names.
  const State next_state{live->sequence, version};
  if (accepted.version == version && is_real_dir(tree(0)) && cached_manifest(version)) {
    if (auto written = write_state(next_state); !written) return std::unexpected(written.error());
    return UpdateReport{version, 0, 0, 0, 0, false};
  }

  // 10-12. The signed manifest of that version.
  const std::string manifest_path = distrib::manifest_path(version, platform_);
  auto manifest_json = fetch_small(manifest_path);
  if (!manifest_json) return std::unexpected(std::move(manifest_json.error()));
  auto manifest_sig = fetch_small(distrib::signature_path(manifest_path));
  if (!manifest_sig) return std::unexpected(std::move(manifest_sig.error()));
  auto target = distrib::Manifest::from_signed(*manifest_json, *manifest_sig, public_key_, version, platform_);
  if (!target) return std::unexpected(Error(std::move(target.error())));
  progress(Progress{fmt::format("{} : {} fichiers au manifeste", version, target->files.size()), 0, 0});

  // 13-14. What is installed, and the next tree built from it.
  const distrib::Manifest installed = installed_manifest(accepted.version, *target, progress);
  auto report = assemble(*target, installed, progress);
  if (!report) return std::unexpected(std::move(report.error()));

  // 15-17. The manifest copies, the switch, the state.
  if (auto r = replace_with_new(manifest_copy("json"), *manifest_json); !r) return std::unexpected(Error::disk(r.error()));
  seam::reached(seam::Point::NextJsonWritten);
  if (auto r = replace_with_new(manifest_copy("sig"), *manifest_sig); !r) return std::unexpected(Error::disk(r.error()));
  seam::reached(seam::Point::NextSigWritten);
  if (auto r = swap(); !r) return std::unexpected(Error::disk(r.error()));
  if (auto written = write_state(next_state); !written) return std::unexpected(written.error());

  // 18-19. The part files have served.
  (void)remove_any(game_dir_ / "downloads");
  seam::reached(seam::Point::DownloadsRemoved);
  report->version = version;
  report->switched = true;
  return report;
}

}  // namespace launcher
