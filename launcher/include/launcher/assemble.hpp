// The pieces of the assembly of the next tree that the engine's declaration needs: the plan
// for one file, the download groups and their queue, and the channel that carries the
// workers' results to the assembling thread. The assembly is `Launcher::assemble`.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "distrib/records.hpp"
#include "launcher/error.hpp"

namespace launcher {

enum class Step : std::uint8_t {
    Download,  // fetch the object
    HardLink,  // hard-link the current tree's file (copy it when linking fails)
    Copy,      // copy the current tree's file (only its executable flag changed)
};

// The entries that share one digest, in manifest order: a run of the assembly's list of
// downloads, which points into the target manifest. `index` is the group's place in digest order,
// so that the assembly knows which it heard of.
struct DownloadGroup {
    std::size_t index = 0;
    std::span<const distrib::ManifestFile* const> entries;

    const distrib::ManifestFile& first() const { return *entries.front(); }
};

class DownloadQueue;

// The queue of the download groups in download order: largest first, then alternately the
// smallest and the next largest left, so that the large objects start early and the small ones
// keep every worker busy. Equal sizes keep their order.
DownloadQueue by_alternating_size(std::vector<DownloadGroup> groups);

// The groups to fetch, handed out to the workers in download order (`by_alternating_size`). The
// order is walked, not copied: a queue of an install of tens of thousands of files holds its
// groups once.
class DownloadQueue {
public:
    // The next group, or none once every group was handed out.
    std::optional<DownloadGroup> pop();

    // Every group, largest first, whether handed out or not.
    std::span<const DownloadGroup> groups() const { return groups_; }

private:
    friend DownloadQueue by_alternating_size(std::vector<DownloadGroup> groups);
    // `groups` largest first.
    explicit DownloadQueue(std::vector<DownloadGroup> groups);

    std::mutex mutex_;
    std::vector<DownloadGroup> groups_;
    std::size_t low_ = 0, high_ = 0;  // the groups not yet handed out
    bool from_front_ = true;
};

// A worker's report: a group written in full, or the error that ended the worker.
struct GroupDone {
    DownloadGroup group;
    bool resumed = false;
};
using WorkerMessage = base::Expected<GroupDone, Error>;

// Many senders, one receiver. `receive` gives none once every sender is gone and nothing is
// left; `send` answers false once the receiver is gone.
class WorkerChannel {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<WorkerMessage> messages;
        std::size_t senders = 0;
        bool receiver_gone = false;
    };

public:
    class Sender {
    public:
        Sender(const Sender& other);
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender();
        bool send(WorkerMessage message) const;

    private:
        friend class WorkerChannel;
        explicit Sender(std::shared_ptr<Shared> shared);
        std::shared_ptr<Shared> shared_;
    };

    WorkerChannel();
    ~WorkerChannel();
    WorkerChannel(const WorkerChannel&) = delete;
    WorkerChannel& operator=(const WorkerChannel&) = delete;

    // The channel's own sending end; the caller copies it for each worker and then drops it.
    std::optional<Sender>& sender() { return sender_; }
    std::optional<WorkerMessage> receive();

private:
    std::shared_ptr<Shared> shared_;
    std::optional<Sender> sender_;
};

}  // namespace launcher
