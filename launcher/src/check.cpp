// The freshness check before play, the installed version and size, and the changelog.
#include <fmt/format.h>

#include "base/expected.hpp"
#include "distrib/paths.hpp"
#include "launcher/engine.hpp"

namespace launcher {

base::Expected<Freshness, Error> freshness(const distrib::Live& live, distrib::Platform platform,
                                           std::string_view own_version, const std::optional<std::string>& installed) {
    auto published = live.platforms.find(platform);
    if (published == live.platforms.end())
        return std::unexpected(Error::NoVersion{platform});
    if (auto fit = check_launcher(live, platform, own_version); !fit)
        return std::unexpected(fit.error());
    return Freshness{!installed || *installed != published->second, published->second};
}

PlayChoice on_play(const base::Expected<Freshness, Error>& checked) {
    if (!checked)
        return {checked.error().kind() == Error::Kind::LauncherTooOld ? PlayChoice::Kind::UpdateLauncher
                                                                      : PlayChoice::Kind::Play,
                {}};
    if (checked->stale)
        return {PlayChoice::Kind::Offer, checked->version};
    return {PlayChoice::Kind::Play, {}};
}

base::Expected<Freshness, Error> Launcher::check(std::chrono::nanoseconds budget) const {
    // 1. Everything below shares one deadline.
    const auto deadline = time_->now() + budget;
    // 2. One try each. A spent budget fails without a request: the agent looks at its limits only
    // once a transfer is under way, so a zero limit would still let the request start.
    auto fetch = [&](std::string_view path) -> base::Expected<std::string, Error> {
        const auto left = deadline - time_->now();
        if (left <= std::chrono::nanoseconds::zero())
            return std::unexpected(network(fmt::format("{}/{}", base_url_, path), "délai dépassé : requête"));
        return fetch_within(path, left);
    };
    auto live_json = fetch(distrib::LIVE_PATH);
    if (!live_json)
        return std::unexpected(std::move(live_json.error()));
    auto live_sig = fetch(distrib::signature_path(distrib::LIVE_PATH));
    if (!live_sig)
        return std::unexpected(std::move(live_sig.error()));

    // 3-4. The live record verified, then compared with what is installed.
    auto live = distrib::Live::from_signed(*live_json, *live_sig, public_key_);
    if (!live)
        return std::unexpected(Error(std::move(live.error())));
    auto fresh = freshness(*live, platform_, LAUNCHER_VERSION, installed_version());
    if (!fresh)
        return fresh;

    // 5. A live record the update would refuse as replayed is no news either.
    if (auto replay = check_replay(live->sequence, fresh->version, state()); !replay)
        return std::unexpected(replay.error());
    return fresh;
}

std::optional<std::string> Launcher::installed_version() const {
    // A switch in progress in another launcher is not a stopped one: recover only under the lock.
    if (is_real_dir(game_dir_)) {
        if (const auto lock = lock_game(std::chrono::nanoseconds(0)); lock && !recover())
            return std::nullopt;
    }
    State installed = state();
    if (installed.version.empty() || !is_real_dir(tree(0)))
        return std::nullopt;
    // As for the update: only the verified manifest copy vouches for the tree, which a recovery
    // may have replaced by an older one.
    if (!cached_manifest(installed.version))
        return std::nullopt;
    return std::move(installed.version);
}

std::optional<std::uint64_t> Launcher::installed_size() const {
    auto manifest = cached_manifest(state().version);
    if (!manifest)
        return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& entry : manifest->files)
        total += entry.size;
    return total;
}

base::Expected<distrib::Changelog, Error> Launcher::fetch_changelog() const {
    auto bytes = fetch_signed(distrib::CHANGELOG_PATH);
    if (!bytes)
        return std::unexpected(std::move(bytes.error()));
    auto changelog = distrib::Changelog::from_signed(bytes->json, bytes->signature, public_key_);
    if (!changelog)
        return std::unexpected(Error(std::move(changelog.error())));
    std::error_code ec;
    std::filesystem::create_directories(game_dir_, ec);
    if (ec)
        return std::unexpected(Error::disk(ec));
    if (auto kept = replace_with_new(game_dir_ / distrib::CHANGELOG_PATH, bytes->json); !kept)
        return std::unexpected(Error::disk(kept.error()));
    return std::move(*changelog);
}

std::optional<distrib::Changelog> Launcher::cached_changelog() const {
    auto json = read_record(game_dir_ / distrib::CHANGELOG_PATH);
    if (!json)
        return std::nullopt;
    auto changelog = distrib::read_record<distrib::Changelog>(*json);
    if (!changelog)
        return std::nullopt;
    return std::move(*changelog);
}

}  // namespace launcher
