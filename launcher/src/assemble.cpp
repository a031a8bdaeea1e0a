// Assembly of the next tree: every file of the target is hard-linked from the current tree when
// it is unchanged, copied when only its executable flag changed, and downloaded otherwise, by
// up to 15 workers that share a queue of download groups (one group per digest).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "launcher/engine.hpp"
#include "launcher/seam.hpp"

namespace launcher {

namespace seam {
void (*reached_hook)(Point) = nullptr;
bool (*refuse_worker_hook)(unsigned) = nullptr;
}  // namespace seam

namespace {

constexpr unsigned MAX_WORKERS = 15;

// The download workers, joined when the scope that started them ends, however it ends (what
// std::jthread does; not every standard library has it).
struct Workers {
    std::vector<std::thread> threads;

    Workers() = default;
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers() {
        for (auto& thread : threads)
            thread.join();
    }
};

mode_t file_mode(bool executable) { return executable ? 0755 : 0644; }

// The first entry takes the content file itself (its mode set, then renamed into place); the
// others get copies of their own, since entries of one digest may differ in mode.
IoResult place_group(const DownloadGroup& group, const std::filesystem::path& content,
                     const std::filesystem::path& next_tree) {
    for (std::size_t i = 1; i < group.entries.size(); ++i) {
        const auto& entry = *group.entries[i];
        if (auto copied = copy_new(content, next_tree / entry.path, entry.executable); !copied)
            return copied;
    }
    Fd file(::open(content.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::unexpected(last_error());
    if (::fchmod(file.get(), file_mode(group.first().executable)) != 0 || ::fsync(file.get()) != 0)
        return std::unexpected(last_error());
    if (auto closed = file.close(); !closed)
        return closed;
    if (::rename(content.c_str(), (next_tree / group.first().path).c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// The folders of `destination` below `root`, deepest first, until one already in `folders`.
void note_folders(std::set<std::filesystem::path>& folders, const std::filesystem::path& root,
                  const std::filesystem::path& destination) {
    const std::size_t root_length = root.native().size();
    for (auto folder = destination.parent_path(); folder.native().size() > root_length; folder = folder.parent_path())
        if (!folders.insert(folder).second)
            break;
}

// The runs of equal digests of `downloads` (sorted by digest), numbered in order.
std::vector<DownloadGroup> digest_runs(std::span<const distrib::ManifestFile* const> downloads) {
    std::vector<DownloadGroup> runs;
    runs.reserve(downloads.size());
    for (std::size_t start = 0, end = 0; start < downloads.size(); start = end) {
        for (end = start + 1; end < downloads.size() && downloads[end]->sha256 == downloads[start]->sha256; ++end) {}
        runs.push_back(DownloadGroup{runs.size(), downloads.subspan(start, end - start)});
    }
    return runs;
}

}  // namespace

DownloadQueue by_alternating_size(std::vector<DownloadGroup> groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const DownloadGroup& a, const DownloadGroup& b) {
        return a.first().compressed_size > b.first().compressed_size;
    });
    return DownloadQueue(std::move(groups));
}

DownloadQueue::DownloadQueue(std::vector<DownloadGroup> groups) : groups_(std::move(groups)), high_(groups_.size()) {}

std::optional<DownloadGroup> DownloadQueue::pop() {
    std::lock_guard lock(mutex_);
    if (low_ == high_)
        return std::nullopt;
    const DownloadGroup& next = from_front_ ? groups_[low_++] : groups_[--high_];
    from_front_ = !from_front_;
    return next;
}

WorkerChannel::Sender::Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
}

WorkerChannel::Sender::Sender(const Sender& other) : Sender(other.shared_) {}

WorkerChannel::Sender::~Sender() {
    if (!shared_)
        return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0)
        shared_->ready.notify_all();
}

bool WorkerChannel::Sender::send(WorkerMessage message) const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->receiver_gone)
        return false;
    shared_->messages.push_back(std::move(message));
    shared_->ready.notify_all();
    return true;
}

WorkerChannel::WorkerChannel() : shared_(std::make_shared<Shared>()) { sender_.emplace(Sender(shared_)); }

WorkerChannel::~WorkerChannel() {
    sender_.reset();
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
}

std::optional<WorkerMessage> WorkerChannel::receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, [&] { return !shared_->messages.empty() || shared_->senders == 0; });
    if (shared_->messages.empty())
        return std::nullopt;
    WorkerMessage message = std::move(shared_->messages.front());
    shared_->messages.pop_front();
    return message;
}

void Launcher::download_worker(DownloadQueue& queue, const std::filesystem::path& next_tree,
                               const std::atomic<bool>& stop, const WorkerChannel::Sender& results) const {
    for (;;) {
        if (stop.load())
            return;
        auto group = queue.pop();
        if (!group)
            return;
        auto fetched = fetch_patiently(group->first(), stop);
        if (!fetched) {
            results.send(std::unexpected(std::move(fetched.error())));
            return;
        }
        if (auto placed = place_group(*group, fetched->content, next_tree); !placed) {
            results.send(std::unexpected(Error::disk(placed.error())));
            return;
        }
        if (!results.send(GroupDone{std::move(*group), fetched->resumed}))
            return;
    }
}

namespace {

// 1-3. A fresh next tree and the downloads folder.
base::Expected<void, Error> fresh_next_tree(const std::filesystem::path& next, const std::filesystem::path& downloads) {
    if (auto removed = remove_any(next); !removed)
        return std::unexpected(Error::disk(removed.error()));
    if (::mkdir(next.c_str(), 0777) != 0)
        return std::unexpected(Error::disk_errno());
    if (auto made = real_dir(downloads); !made)
        return std::unexpected(Error::disk(made.error()));
    // Decoded objects of a failed run are scratch (the part files are what resumes).
    if (auto cleared = remove_ending_with(downloads, ".content"); !cleared)
        return std::unexpected(Error::disk(cleared.error()));
    return {};
}

// 4. What differs from the installed tree: a mark for each file of the target (a manifest may
// list tens of thousands, so nothing larger a file).
enum Difference : std::uint8_t { SAME, CHANGED, MODE_CHANGED };

std::vector<Difference> differences(const distrib::Manifest& installed, const distrib::Manifest& target) {
    std::vector<Difference> differs(target.files.size(), SAME);
    const distrib::ManifestDiff diff = distrib::Manifest::diff(installed, target);
    for (const auto* entry : diff.changed)
        differs[std::size_t(entry - target.files.data())] = CHANGED;
    for (const auto* entry : diff.mode_changed)
        differs[std::size_t(entry - target.files.data())] = MODE_CHANGED;
    return differs;
}

// The folders of `destination` below `root` made, unless `folders` already holds its own.
std::error_code make_folders(std::set<std::filesystem::path>& folders, const std::filesystem::path& root,
                             const std::filesystem::path& destination) {
    std::error_code ec;
    if (folders.contains(destination.parent_path()))
        return ec;
    std::filesystem::create_directories(destination.parent_path(), ec);
    if (!ec)
        note_folders(folders, root, destination);
    return ec;
}

// 5-6. The installed file of `entry` put at `destination`: linked, or copied when only its mode
// changed or the link fails. False when it must be downloaded instead: changed, missing, or
// not the regular file of the entry's size.
base::Expected<bool, Error> keep_installed(const distrib::ManifestFile& entry, Difference difference,
                                           const std::filesystem::path& current,
                                           const std::filesystem::path& destination) {
    if (difference == CHANGED)
        return false;
    // The installed file is reached through real folders only: a link on the way (planted, or
    // left by anyone) would bring a file from outside the tree into the next one.
    const std::string name = std::filesystem::path(entry.path).filename();
    const base::Expected<Fd, std::error_code> source_folder = open_parent_beneath(current, entry.path);
    struct stat st {};
    if (!source_folder || ::fstatat(source_folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != entry.size)
        return false;
    const Step step = difference == MODE_CHANGED ? Step::Copy : Step::HardLink;
    // A link that fails, for whatever reason, becomes a copy. linkat without AT_SYMLINK_FOLLOW
    // links the name itself.
    const int from = source_folder->get();
    if (step == Step::HardLink && ::linkat(from, name.c_str(), AT_FDCWD, destination.c_str(), 0) == 0)
        return true;
    Fd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!source)
        return std::unexpected(Error::disk_errno());
    // What is copied is the regular file looked at; anything put there since is downloaded.
    struct stat opened {};
    if (::fstat(source.get(), &opened) != 0)
        return std::unexpected(Error::disk_errno());
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        return false;
    if (auto copied = copy_new_from(source.get(), destination, entry.executable); !copied)
        return std::unexpected(Error::disk(copied.error()));
    return true;
}

// The next tree as far as the installed one makes it, and what is left to download.
struct Layout {
    std::uint64_t kept = 0;
    std::set<std::filesystem::path> folders;  // every folder that receives a file
    std::vector<const distrib::ManifestFile*> downloads;
};

base::Expected<Layout, Error> lay_out_next_tree(const distrib::Manifest& target, std::span<const Difference> differs,
                                                const std::filesystem::path& current,
                                                const std::filesystem::path& next) {
    Layout layout;
    layout.folders.insert(next);
    layout.downloads.reserve(target.files.size());
    for (std::size_t i = 0; i < target.files.size(); ++i) {
        const distrib::ManifestFile& entry = target.files[i];
        const auto destination = next / entry.path;
        if (const std::error_code made = make_folders(layout.folders, next, destination))
            return std::unexpected(Error::disk(made));
        auto kept = keep_installed(entry, differs[i], current, destination);
        if (!kept)
            return std::unexpected(std::move(kept.error()));
        if (*kept)
            ++layout.kept;
        else
            layout.downloads.push_back(&entry);
    }
    return layout;
}

// 7. One group per digest, in digest order: the downloads sorted by digest (in download order
// among equals), each group a run of them.
std::vector<DownloadGroup> download_groups(std::vector<const distrib::ManifestFile*>& downloads) {
    std::stable_sort(
        downloads.begin(), downloads.end(),
        [](const distrib::ManifestFile* a, const distrib::ManifestFile* b) { return a->sha256 < b->sha256; });
    return digest_runs(downloads);
}

// What the download phase counts and tells as groups arrive.
struct DownloadTally {
    DownloadTally(UpdateReport& counters_, const ProgressFn& progress_) : counters(counters_), progress(progress_) {}

    UpdateReport& counters;
    const ProgressFn& progress;
    std::uint64_t files = 0;
    std::uint64_t present = 0;      // bytes the part files already held
    std::uint64_t total = 0;        // compressed bytes of every group
    std::uint64_t start_count = 0;  // received_bytes() as the phase began
    std::vector<bool> reported;     // by group index
};

// 8-9. Totals, told before the first byte.
void count_totals(const Launcher& engine, const DownloadQueue& queue, DownloadTally& tally) {
    for (const auto& group : queue.groups()) {
        tally.present += engine.part_len(group.first());
        tally.total += group.first().compressed_size;
    }
    tally.start_count = engine.received_bytes();
    tally.progress(Progress{fmt::format("{} fichiers à télécharger, {} octets", tally.files, tally.total),
                            tally.present, tally.total});
}

// Up to `count` workers on the queue; the reason the first could not start, if one could not (it
// would leave its groups unfetched).
std::error_code start_workers(const Launcher& engine, Workers& workers, unsigned count, DownloadQueue& queue,
                              const std::filesystem::path& next, const std::atomic<bool>& stop,
                              const WorkerChannel::Sender& sender) {
    for (unsigned i = 0; i < count; ++i) {
        if (seam::refuse_worker_hook && seam::refuse_worker_hook(i))
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        try {
            workers.threads.emplace_back(
                [&engine, &queue, &next, &stop, sender] { engine.download_worker(queue, next, stop, sender); });
        } catch (const std::system_error& e) {
            return e.code();
        }
    }
    return {};
}

// A group a worker placed: counted and told.
void note_group_done(const Launcher& engine, const GroupDone& done, DownloadTally& tally) {
    tally.reported[done.group.index] = true;
    tally.counters.downloaded += done.group.entries.size();
    if (done.resumed)
        ++tally.counters.resumed;
    const std::uint64_t received = tally.present + (engine.received_bytes() - tally.start_count);
    tally.progress(Progress{fmt::format("[{}/{}] {}{}", tally.counters.downloaded, tally.files, done.group.first().path,
                                        done.resumed ? " (repris)" : ""),
                            std::min(tally.total, received), tally.total});
}

// 10-12. The workers fetch every group into the next tree; the first failure, when one comes,
// stops them. Every worker has ended on return.
std::optional<Error> download_all(const Launcher& engine, DownloadQueue& queue, const std::filesystem::path& next,
                                  DownloadTally& tally) {
    const unsigned worker_count = static_cast<unsigned>(std::min<std::size_t>(tally.reported.size(), MAX_WORKERS));
    std::atomic<bool> stop{false};
    std::optional<Error> failure;
    WorkerChannel channel;
    Workers workers;
    if (const std::error_code refused =
            start_workers(engine, workers, worker_count, queue, next, stop, *channel.sender())) {
        failure = Error::disk(refused);
        stop = true;
    }
    channel.sender().reset();
    while (auto message = channel.receive()) {
        if (*message) {
            note_group_done(engine, **message, tally);
        } else if (!failure) {
            failure = std::move(message->error());
            stop = true;
        }
    }
    return failure;
}

}  // namespace

base::Expected<UpdateReport, Error> Launcher::assemble(const distrib::Manifest& target,
                                                       const distrib::Manifest& installed,
                                                       const ProgressFn& progress) const {
    const auto next = tree(1), current = tree(0);
    if (auto fresh = fresh_next_tree(next, game_dir_ / "downloads"); !fresh)
        return std::unexpected(std::move(fresh.error()));
    const std::vector<Difference> differs = differences(installed, target);
    auto layout = lay_out_next_tree(target, differs, current, next);
    if (!layout)
        return std::unexpected(std::move(layout.error()));
    UpdateReport counters;
    counters.kept = layout->kept;
    DownloadQueue queue = by_alternating_size(download_groups(layout->downloads));

    DownloadTally tally(counters, progress);
    tally.files = layout->downloads.size();
    tally.reported.assign(queue.groups().size(), false);
    count_totals(*this, queue, tally);
    begin_download_phase();
    std::optional<Error> failure = download_all(*this, queue, next, tally);

    // 13-14. The bytes received are counted and the download phase ends; then the first failure,
    // if any, is the answer.
    counters.bytes = received_bytes() - tally.start_count;
    end_download_phase();
    if (failure)
        return std::unexpected(std::move(*failure));
    // Success needs every group heard of; a group nobody reported is not in the tree.
    for (std::size_t i = 0; i < tally.reported.size(); ++i)
        if (!tally.reported[i])
            return std::unexpected(Error::Interrupted{digest_runs(layout->downloads)[i].first().path});

    // 15. Flush every folder that received a file, in ascending order.
    for (const auto& folder : layout->folders)
        if (auto synced = sync_dir(folder); !synced)
            return std::unexpected(Error::disk(synced.error()));
    return counters;
}

}  // namespace launcher
