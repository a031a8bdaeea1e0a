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

std::expected<UpdateReport, Error> Launcher::assemble(const distrib::Manifest& target,
                                                      const distrib::Manifest& installed,
                                                      const ProgressFn& progress) const {
    // 1-3. A fresh next tree and the downloads folder.
    const auto next = tree(1), current = tree(0);
    if (auto removed = remove_any(next); !removed)
        return std::unexpected(Error::disk(removed.error()));
    if (::mkdir(next.c_str(), 0777) != 0)
        return std::unexpected(Error::disk_errno());
    if (auto made = real_dir(game_dir_ / "downloads"); !made)
        return std::unexpected(Error::disk(made.error()));
    // Decoded objects of a failed run are scratch (the part files are what resumes).
    if (auto cleared = remove_ending_with(game_dir_ / "downloads", ".content"); !cleared)
        return std::unexpected(Error::disk(cleared.error()));

    // 4. What differs from the installed tree: a mark for each file of the target (a manifest may
    // list tens of thousands, so nothing larger a file).
    enum Difference : std::uint8_t { SAME, CHANGED, MODE_CHANGED };
    std::vector<Difference> differs(target.files.size(), SAME);
    {
        const distrib::ManifestDiff diff = distrib::Manifest::diff(installed, target);
        for (const auto* entry : diff.changed)
            differs[std::size_t(entry - target.files.data())] = CHANGED;
        for (const auto* entry : diff.mode_changed)
            differs[std::size_t(entry - target.files.data())] = MODE_CHANGED;
    }

    // 5-6. A step for each file; links and copies are made at once, downloads wait.
    UpdateReport counters;
    std::set<std::filesystem::path> folders{next};
    std::vector<const distrib::ManifestFile*> downloads;
    downloads.reserve(target.files.size());
    for (std::size_t i = 0; i < target.files.size(); ++i) {
        const distrib::ManifestFile& entry = target.files[i];
        // The installed file is reached through real folders only: a link on the way (planted,
        // or left by anyone) would bring a file from outside the tree into the next one.
        const std::string name = std::filesystem::path(entry.path).filename();
        std::expected<Fd, std::error_code> source_folder = std::unexpected(std::error_code());
        Step step = Step::HardLink;
        struct stat st {};
        if (differs[i] != CHANGED)
            source_folder = open_parent_beneath(current, entry.path);
        if (!source_folder || ::fstatat(source_folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != entry.size) {
            step = Step::Download;
        } else if (differs[i] == MODE_CHANGED) {
            step = Step::Copy;
        }

        const auto destination = next / entry.path;
        if (!folders.contains(destination.parent_path())) {
            std::error_code ec;
            std::filesystem::create_directories(destination.parent_path(), ec);
            if (ec)
                return std::unexpected(Error::disk(ec));
            note_folders(folders, next, destination);
        }
        if (step == Step::Download) {
            downloads.push_back(&entry);
            continue;
        }
        // A link that fails, for whatever reason, becomes a copy. linkat without
        // AT_SYMLINK_FOLLOW links the name itself.
        const int from = source_folder->get();
        if (step == Step::HardLink && ::linkat(from, name.c_str(), AT_FDCWD, destination.c_str(), 0) == 0) {
            ++counters.kept;
            continue;
        }
        Fd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!source)
            return std::unexpected(Error::disk_errno());
        // What is copied is the regular file looked at; anything put there since is downloaded.
        struct stat opened {};
        if (::fstat(source.get(), &opened) != 0)
            return std::unexpected(Error::disk_errno());
        if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            downloads.push_back(&entry);
            continue;
        }
        if (auto copied = copy_new_from(source.get(), destination, entry.executable); !copied)
            return std::unexpected(Error::disk(copied.error()));
        ++counters.kept;
    }

    // 7. One group per digest, in digest order: the downloads sorted by digest (in download order
    // among equals), each group a run of them.
    std::stable_sort(
        downloads.begin(), downloads.end(),
        [](const distrib::ManifestFile* a, const distrib::ManifestFile* b) { return a->sha256 < b->sha256; });
    std::vector<DownloadGroup> grouped = digest_runs(downloads);
    const std::size_t group_count = grouped.size();
    DownloadQueue queue = by_alternating_size(std::move(grouped));

    // 8-9. Totals.
    std::uint64_t present = 0, total = 0;
    for (const auto& group : queue.groups()) {
        present += part_len(group.first());
        total += group.first().compressed_size;
    }
    const std::uint64_t files = downloads.size();
    const std::uint64_t start_count = received_bytes();
    progress(Progress{fmt::format("{} fichiers à télécharger, {} octets", files, total), present, total});

    // 10-12. The download phase.
    const unsigned worker_count = static_cast<unsigned>(std::min<std::size_t>(group_count, MAX_WORKERS));
    begin_download_phase();
    std::atomic<bool> stop{false};
    std::optional<Error> failure;
    std::vector<bool> reported(group_count, false);
    {
        WorkerChannel channel;
        Workers workers;
        for (unsigned i = 0; i < worker_count; ++i) {
            // A worker that cannot start would leave its groups unfetched: the assembly fails.
            std::error_code refused;
            if (seam::refuse_worker_hook && seam::refuse_worker_hook(i)) {
                refused = std::make_error_code(std::errc::resource_unavailable_try_again);
            } else {
                try {
                    workers.threads.emplace_back([this, &queue, &next, &stop, sender = *channel.sender()] {
                        download_worker(queue, next, stop, sender);
                    });
                } catch (const std::system_error& e) {
                    refused = e.code();
                }
            }
            if (refused) {
                failure = Error::disk(refused);
                stop = true;
                break;
            }
        }
        channel.sender().reset();
        while (auto message = channel.receive()) {
            if (!*message) {
                if (!failure) {
                    failure = std::move(message->error());
                    stop = true;
                }
                continue;
            }
            const DownloadGroup& group = (*message)->group;
            reported[group.index] = true;
            counters.downloaded += group.entries.size();
            if ((*message)->resumed)
                ++counters.resumed;
            const std::uint64_t done = std::min(total, present + (received_bytes() - start_count));
            progress(Progress{fmt::format("[{}/{}] {}{}", counters.downloaded, files, group.first().path,
                                          (*message)->resumed ? " (repris)" : ""),
                              done, total});
        }
    }  // every worker has ended here

    // 13-14. The bytes received are counted and the download phase ends; then the first failure,
    // if any, is the answer.
    counters.bytes = received_bytes() - start_count;
    end_download_phase();
    if (failure)
        return std::unexpected(std::move(*failure));
    // Success needs every group heard of; a group nobody reported is not in the tree.
    for (std::size_t i = 0; i < group_count; ++i)
        if (!reported[i])
            return std::unexpected(Error::Interrupted{digest_runs(downloads)[i].first().path});

    // 15. Flush every folder that received a file, in ascending order.
    for (const auto& folder : folders)
        if (auto synced = sync_dir(folder); !synced)
            return std::unexpected(Error::disk(synced.error()));
    return counters;
}

}  // namespace launcher
