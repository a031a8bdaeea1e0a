// The install engine: one per process, shared by the window's job threads and the download
// workers. This header holds its HTTP access to the distribution server (request pace, small
// records with retries, the retry policy), the resumable download of one object, and the
// update with its assembly, installation trees and state file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "distrib/records.hpp"
#include "launcher/assemble.hpp"
#include "launcher/check.hpp"
#include "launcher/clock.hpp"
#include "launcher/error.hpp"
#include "launcher/files.hpp"
#include "launcher/http.hpp"
#include "launcher/repair.hpp"
#include "launcher/tuning.hpp"
#include "launcher/update.hpp"

namespace launcher {

// Connection health, read by the window.
struct Link {
    std::optional<Clock::time_point> retry_at;  // when the next retry of a failed download is due
    Clock::time_point last_progress;            // last received chunk, or start of a download phase
};

enum class RetryMode : std::uint8_t { Limited, Patient };

// A fetched object: its verified content, decompressed into a file of the downloads folder
// ("{digest}.content", flushed to disk), and whether the fetch continued a part file.
struct Fetched {
    std::filesystem::path content;
    bool resumed = false;
};

// The engine's HTTP agent for a base URL: plain HTTP only when the base URL's host is a
// loopback one; the time limits (silence included) come from the tuning.
http::Agent agent(std::string_view base_url, const Tuning& tuning);

// The Retry-After of a response: whole seconds, or none.
std::optional<std::chrono::seconds> retry_after(const http::Head& head);

// The Transport error "{what} : {error}".
Error network(std::string_view what, std::string_view error);
Error network(std::string_view what, std::error_code error);

class Launcher {
public:
    // Cannot fail. Every trailing "/" of `base_url` is removed. The engine's pace, retry waits,
    // patience and budgets run on `time` (the steady clock when none is given).
    Launcher(std::string_view base_url, std::filesystem::path game_dir, distrib::Platform platform,
             std::vector<std::uint8_t> public_key, Tuning tuning = {},
             std::shared_ptr<const TimeSource> time = nullptr);
    Launcher(Launcher&&) noexcept;
    Launcher& operator=(Launcher&&) noexcept;
    ~Launcher();

    const std::string& base_url() const { return base_url_; }
    const std::filesystem::path& game_dir() const { return game_dir_; }
    const std::vector<std::uint8_t>& public_key() const { return public_key_; }
    distrib::Platform platform() const { return platform_; }
    const Tuning& tuning() const { return tuning_; }
    std::chrono::nanoseconds patience() const { return tuning_.patience; }
    const http::Agent& agent() const { return agent_; }

    // Waits for the caller's turn in the engine-wide request pace.
    void take_turn() const;
    // One GET of `path` under the base URL; the body of a 200 answer, at most 4 MiB.
    base::Expected<std::string, Error> fetch_within(std::string_view path, std::chrono::nanoseconds timeout) const;
    // fetch_within with 30 s, tried up to three times.
    base::Expected<std::string, Error> fetch_small(std::string_view path) const;
    // The delay before the next attempt after `error` on failure number `attempt` (1, 2 …), or
    // none to give up. A 429 also holds back every request of the engine for that delay.
    std::optional<std::chrono::nanoseconds> retry_wait(const Error& error, std::uint32_t attempt, RetryMode mode) const;

    // Object body bytes written to part files since the engine was built.
    std::uint64_t received_bytes() const;
    // Time left until the soonest pending retry (zero once due), or none when none is pending.
    std::optional<std::chrono::nanoseconds> reconnecting() const;
    Link link() const;
    // A download phase starts: no retry pending, patience counts from now, and no object has
    // reached any byte yet.
    void begin_download_phase() const;
    // A download phase ends: no retry pending.
    void end_download_phase() const;

    // "<game>/downloads/{digest}.part".
    std::filesystem::path part(const distrib::ManifestFile& entry) const;
    // Length of the part file when it is a regular file (links not followed), else 0.
    std::uint64_t part_len(const distrib::ManifestFile& entry) const;
    // Appends the object's bytes from `offset` to the part file (or rewrites it from zero when the
    // server sends the whole object), until it holds `total` bytes.
    base::Expected<void, Error> download_into(std::string_view object_path, const std::filesystem::path& part,
                                              std::uint64_t offset, std::uint64_t total,
                                              const std::atomic<bool>& stop) const;
    // One attempt, with at most one restart from zero when a resumed or complete part file turns
    // out to hold other content.
    base::Expected<Fetched, Error> fetch_object(const distrib::ManifestFile& entry,
                                                const std::atomic<bool>& stop) const;
    // fetch_object under the patient retry policy.
    base::Expected<Fetched, Error> fetch_patiently(const distrib::ManifestFile& entry,
                                                   const std::atomic<bool>& stop) const;

    // Installs the game, or brings it up to the version published for the engine's platform
    // (update.cpp). Blocks; `progress` is called on the calling thread only.
    base::Expected<UpdateReport, Error> update(const ProgressFn& progress) const;
    // <game>/state.json, or the empty state when it cannot be read.
    State state() const;
    // Replaces state.json through state.json.tmp, flushed, renamed, folder flushed.
    base::Expected<void, Error> write_state(const State& state) const;
    // What is installed: the cached manifest of `installed_version`, else the target's entries
    // found intact in the current tree (fingerprinted), else nothing.
    distrib::Manifest installed_manifest(std::string_view installed_version, const distrib::Manifest& target,
                                         const ProgressFn& progress) const;
    // The manifest copy beside the current tree, when it verifies for `version` and the platform.
    std::optional<distrib::Manifest> cached_manifest(std::string_view version) const;
    // The installed version's entry for `path`, compared byte for byte.
    std::optional<distrib::ManifestFile> installed_file(std::string_view path) const;
    // <game>/next.{extension}: where the target manifest's bytes wait for the switch.
    std::filesystem::path manifest_copy(std::string_view extension) const;

    // Builds the target's tree as the next tree from links, copies and downloads (assemble.cpp).
    // The counters come back in an UpdateReport without version and not switched.
    base::Expected<UpdateReport, Error> assemble(const distrib::Manifest& target, const distrib::Manifest& installed,
                                                 const ProgressFn& progress) const;
    // Takes groups from the queue and writes each to the next tree until the queue is empty, the
    // stop flag is set, the receiver is gone or it has sent an error.
    void download_worker(DownloadQueue& queue, const std::filesystem::path& next_tree, const std::atomic<bool>& stop,
                         const WorkerChannel::Sender& results) const;

    // The installation trees (trees.cpp): 0 current, 1 next, 2 previous.
    std::filesystem::path tree(unsigned index) const;
    // Makes the next tree current, the current one previous, by renames; their manifest copies
    // follow. The caller holds the game folder's lock.
    IoResult swap() const;
    // Puts the previous tree back when a switch stopped with no current tree. The caller holds
    // the game folder's lock.
    IoResult recover() const;
    // Removes the previous tree and its manifest copies once the game has been seen to start.
    // `waiting`, when given, is called once if another launcher's lock must be waited for.
    IoResult confirm_start(const std::function<void()>& waiting = {}) const;

    // Whether the installed game is the published one (check.cpp): one try of each small record
    // within `budget`, counted from the call; the wait for the request pace is not counted.
    base::Expected<Freshness, Error> check(std::chrono::nanoseconds budget) const;
    // The installed version, after `recover` (skipped while another launcher holds the game
    // folder's lock: its switch is under way, not stopped); none when nothing is installed or
    // when the version's manifest copy does not verify.
    std::optional<std::string> installed_version() const;
    // The sum of the sizes in the installed version's manifest copy, when it verifies.
    std::optional<std::uint64_t> installed_size() const;
    // Verifies every file of the installation against its manifest, fixes modes in place and
    // downloads what is damaged (repair.cpp). Never touches the state file.
    base::Expected<RepairReport, Error> repair(const RepairFn& progress) const;
    // Removes every tree, manifest copy and part file; state.json keeps its sequence with no
    // version, and changelog.json stays.
    base::Expected<void, Error> remove_game() const;
    // The signed changelog, kept as <game>/changelog.json once verified.
    base::Expected<distrib::Changelog, Error> fetch_changelog() const;
    // The changelog kept by the last fetch (read without its signature), or none.
    std::optional<distrib::Changelog> cached_changelog() const;

private:
    struct Shared;

    // A record's bytes and those of its detached signature, as the server sent them.
    struct Signed {
        std::string json;
        std::string signature;
    };
    struct FetchedManifest {
        distrib::Manifest manifest;
        Signed bytes;
    };
    // fetch_small of a record, then of its signature (signature_path).
    base::Expected<Signed, Error> fetch_signed(std::string_view path) const;
    // The manifest of `version` for the engine's platform, verified, with the bytes it came in.
    base::Expected<FetchedManifest, Error> fetch_manifest(std::string_view version) const;
    // The manifest repair checks the tree against: the copy beside the tree, else the signed one
    // from the server, kept there.
    base::Expected<distrib::Manifest, Error> manifest_to_repair(std::string_view version) const;

    // The exclusive lock on launcher.lock in the game folder's parent (the data folder), held by whatever changes the
    // game folder (update, repair, removal, the tree switch and its recovery) until the Fd is dropped. Another holder
    // is waited for up to `wait`, then the answer is Busy. The game folder must exist.
    // `waiting`, when given, is called once as the wait begins.
    base::Expected<Fd, Error> lock_game(std::chrono::nanoseconds wait, const std::function<void()>& waiting = {}) const;
    // The game lock (tuning's wait), then whatever a stopped switch left put back: how update, repair and removal
    // take the game folder. The folder is made first when `make_folder`; otherwise it must exist.
    base::Expected<Fd, Error> take_game_folder(bool make_folder) const;

    // Sleeps `delay` in slices; false as soon as `stop` is set (when given).
    bool pause(std::chrono::nanoseconds delay, const std::atomic<bool>* stop) const;
    base::Expected<bool, Error> verify_part(const distrib::ManifestFile& entry, const std::filesystem::path& part,
                                            const std::filesystem::path& content) const;
    void log_retry(const Error& error, std::chrono::nanoseconds delay) const;
    // A chunk of `bytes` of `object` reached a part file, which now ends at `end`: count it; the
    // link is healthy again, and patience starts again when `end` is beyond what the object had
    // ever reached.
    void note_received(std::string_view object, std::uint64_t end, std::uint64_t bytes) const;
    // The part file of `object` held other content and starts again: its bytes count anew.
    void forget_reached(std::string_view object) const;
    // Shows the soonest pending retry of all workers.
    void note_retry_at(Clock::time_point at) const;

    std::string base_url_;
    std::filesystem::path game_dir_;
    std::vector<std::uint8_t> public_key_;
    Tuning tuning_;
    std::shared_ptr<const TimeSource> time_;
    http::Agent agent_;
    std::unique_ptr<Shared> shared_;  // received, next_turn, link
    distrib::Platform platform_;
};

}  // namespace launcher
