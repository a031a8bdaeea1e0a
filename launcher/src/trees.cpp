// The installation trees under the game folder and the switch between them. A switch is a
// handful of renames, each of which a crash may interrupt; `recover` at the start of the next
// operation puts the old installation back when the crash left no current tree.
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "launcher/engine.hpp"
#include "launcher/seam.hpp"

namespace launcher {

namespace {

IoResult rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// Whether anything is at `path`, links not followed.
bool exists_here(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::filesystem::path copy_path(const std::filesystem::path& game, std::string_view role, std::string_view extension) {
    return game / fmt::format("{}.{}", role, extension);
}

}  // namespace

std::filesystem::path Launcher::tree(unsigned index) const {
    static constexpr std::string_view ROLES[] = {"current", "next", "previous"};
    if (index > 2) {
        base::fatal(fmt::format("launcher : arbre d'installation {} inconnu", index));
    }
    // On macOS the current tree is the application bundle the player sees.
    if (platform_ == distrib::Platform::MacosArm64)
        return game_dir_ / (index == 0 ? std::string("Tessal.app") : fmt::format("{}.app", ROLES[index]));
    return game_dir_ / ROLES[index];
}

std::filesystem::path Launcher::manifest_copy(std::string_view extension) const {
    return copy_path(game_dir_, "next", extension);
}

IoResult Launcher::swap() const {
    using seam::Point;
    const auto current = tree(0), next = tree(1), previous = tree(2);
    // 1. The rollback copy of two versions ago goes.
    if (auto r = remove_any(previous); !r)
        return r;
    seam::reached(Point::SwapPreviousTreeRemoved);
    if (auto r = remove_any(copy_path(game_dir_, "previous", "json")); !r)
        return r;
    seam::reached(Point::SwapPreviousJsonRemoved);
    if (auto r = remove_any(copy_path(game_dir_, "previous", "sig")); !r)
        return r;
    seam::reached(Point::SwapPreviousSigRemoved);
    // 2. The current tree, when there is one, becomes the previous one with its copies.
    if (exists_here(current)) {
        if (auto r = rename_path(current, previous); !r)
            return r;
        seam::reached(Point::SwapCurrentTreeMoved);
        for (std::string_view extension : {"json", "sig"}) {
            const auto from = copy_path(game_dir_, "current", extension);
            if (exists_here(from)) {
                if (auto r = rename_path(from, copy_path(game_dir_, "previous", extension)); !r)
                    return r;
            }
            seam::reached(extension == "json" ? Point::SwapCurrentJsonMoved : Point::SwapCurrentSigMoved);
        }
    }
    // 3-4. The next tree and its copies become current.
    if (auto r = rename_path(next, current); !r)
        return r;
    seam::reached(Point::SwapNextTreeMoved);
    if (auto r = rename_path(manifest_copy("json"), copy_path(game_dir_, "current", "json")); !r)
        return r;
    seam::reached(Point::SwapNextJsonMoved);
    if (auto r = rename_path(manifest_copy("sig"), copy_path(game_dir_, "current", "sig")); !r)
        return r;
    seam::reached(Point::SwapNextSigMoved);
    // 5. The renames are flushed.
    if (auto r = sync_dir(game_dir_); !r)
        return r;
    seam::reached(Point::SwapFlushed);
    return {};
}

IoResult Launcher::recover() const {
    const auto current = tree(0), previous = tree(2);
    if (!exists_here(current) && is_real_dir(previous)) {
        if (auto r = rename_path(previous, current); !r)
            return r;
        // The copies may be missing (a switch stopped before moving them); the tree matters.
        (void)rename_path(copy_path(game_dir_, "previous", "json"), copy_path(game_dir_, "current", "json"));
        (void)rename_path(copy_path(game_dir_, "previous", "sig"), copy_path(game_dir_, "current", "sig"));
        if (auto r = sync_dir(game_dir_); !r)
            return r;
    }
    // Part files no update will resume: a kill during their final removal would otherwise leave
    // them for good, since every later run finds the game up to date. No update is in progress
    // when no next tree is being built and the state names the version the current copy vouches
    // for.
    const auto downloads = game_dir_ / "downloads";
    if (exists_here(downloads) && !exists_here(tree(1))) {
        const State accepted = state();
        if (!accepted.version.empty() && is_real_dir(current) && cached_manifest(accepted.version))
            return remove_any(downloads);
    }
    return {};
}

IoResult Launcher::confirm_start(const std::function<void()>& waiting) const {
    if (!is_real_dir(game_dir_))
        return {};
    const auto lock = lock_game(tuning_.lock_wait, waiting);
    if (!lock)  // another launcher is changing the trees; the rollback copy waits for next time
        return {};
    if (auto r = remove_any(tree(2)); !r)
        return r;
    if (auto r = remove_any(copy_path(game_dir_, "previous", "json")); !r)
        return r;
    return remove_any(copy_path(game_dir_, "previous", "sig"));
}

}  // namespace launcher
