#pragma once
// For tests: the main queue pumped by hand, the dispatch clock moved by hand, and the global
// queues held so that their order can be watched. Product code never includes this.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace macos_services::testing {

// Runs the main queue's work on the calling thread, oldest first, until the queue is empty
// (work queued meanwhile included). When it is empty at the call, waits up to `wait` for the
// first item. The number of items run, at most `limit` (work that keeps queueing more, such as
// a display link's frames, needs one).
std::size_t run_main_queue(std::chrono::nanoseconds wait = {}, std::size_t limit = SIZE_MAX);
std::size_t main_queue_length();
// The functions of the main queue's work, oldest first, as the dynamic loader names them (the
// library and the offset in it where it has no symbol): to tell who left work there.
std::vector<std::string> main_queue_functions();

// Waits up to `guard` until the global queues are quiet: no work waiting and none running on a
// worker (HeldGlobalQueues' run is the caller's own). False when the guard passed first.
bool wait_for_global_queues(std::chrono::nanoseconds guard);
// The functions of the work the workers are running, then of the work waiting, most urgent
// queue first, named as main_queue_functions names them.
std::vector<std::string> global_queue_functions();

// While one lives, the dispatch clock stands still at `start` and moves only by advance, which
// hands every timer that has come due to its queue, earliest first. Timers still pending when it
// goes are dropped.
class VirtualClock {
public:
    explicit VirtualClock(std::chrono::nanoseconds start = std::chrono::seconds(1));
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    void advance(std::chrono::nanoseconds by);
    std::uint64_t now() const;
};

// While one lives, the global queues' work waits instead of going to the worker threads; run
// hands it out on the calling thread, highest priority first, oldest first within a priority
// (the queue's label is reported to the work as its current queue).
class HeldGlobalQueues {
public:
    HeldGlobalQueues();
    ~HeldGlobalQueues();  // what is still held goes to the workers
    HeldGlobalQueues(const HeldGlobalQueues&) = delete;
    HeldGlobalQueues& operator=(const HeldGlobalQueues&) = delete;

    std::size_t run();
    std::size_t pending() const;
};

}  // namespace macos_services::testing
