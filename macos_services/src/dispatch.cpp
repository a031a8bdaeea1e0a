// Grand Central Dispatch on real threads: the main queue is a FIFO the main thread drains (the
// run loop, or a test's pump), the global queues (one per priority) share a pool of worker
// threads that take the most urgent work first, one timer thread hands delayed work to its
// queue, data-add sources coalesce merges into one handler call at a time, and one thread
// watches the processes of process sources (a pidfd each), so no worker waits for a child.
//
// The pool is sized to the machine as the system's is: a worker starts when work arrives and
// none is idle, up to one per core; while work waits, a monitor looks at what the busy workers
// are doing (their state in /proc) and starts one more for each that is blocked (waiting on a
// lock, a pipe, a sleep), up to MAX_WORKERS in all; a worker idle for IDLE_RETIREMENT ends when
// there are more than the cores.
//
// Sections: queues and the worker pool; the clock and timers; sources; the C calls; testing.
#include <dispatch/dispatch.h>
#include <dlfcn.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fatal.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "runtime_internal.hpp"

struct dispatch_source_type_s {
    int kind;
};
extern "C" const dispatch_source_type_s _dispatch_source_type_data_add{1};
extern "C" const dispatch_source_type_s _dispatch_source_type_proc{2};

namespace macos_services {

namespace {

struct WorkItem {
    void* context;
    dispatch_function_t work;
};

// --- Queues and the worker pool.

struct Queue : dispatch_queue_s {
    const char* label;
    int rank;  // 0 is the most urgent global queue; the main queue has none
    std::atomic<void*> context{nullptr};
    Queue(const char* l, int r) : label(l), rank(r) {}
};

constexpr int GLOBAL_QUEUES = 4;
// The system's own bound on the global queues' threads: past it, work waits for a worker.
constexpr unsigned MAX_WORKERS = 64;
// How often the monitor looks at the busy workers while work waits.
constexpr auto MONITOR_INTERVAL = std::chrono::milliseconds(10);
constexpr auto IDLE_RETIREMENT = std::chrono::seconds(5);

thread_local Queue* current_queue = nullptr;

// A first-in first-out list of work over one ring of slots, doubled when full and never shrunk
// (a deque may take a new block map at any depth, as its blocks drift along the map).
class WorkRing {
public:
    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    const WorkItem& front() const noexcept { return slots_[head_]; }
    void pop_front() noexcept {
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }
    void push_back(const WorkItem& item) {
        if (count_ == slots_.size()) {
            std::vector<WorkItem> longer(std::max<std::size_t>(64, 2 * slots_.size()));
            for (std::size_t i = 0; i < count_; ++i)
                longer[i] = slots_[(head_ + i) % slots_.size()];
            slots_ = std::move(longer);
            head_ = 0;
        }
        slots_[(head_ + count_) % slots_.size()] = item;
        ++count_;
    }

private:
    std::vector<WorkItem> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct Dispatch {
    Queue main_queue{"com.apple.main-thread", -1};
    std::array<Queue, GLOBAL_QUEUES> globals{{{"com.apple.root.user-initiated-qos", 0},
                                              {"com.apple.root.default-qos", 1},
                                              {"com.apple.root.utility-qos", 2},
                                              {"com.apple.root.background-qos", 3}}};

    // Each queue's items sit in a ring that only grows, so that work handed over at every tick
    // allocates nothing once the queue has held its most.
    std::mutex main_mutex;
    std::condition_variable main_ready;
    WorkRing main_work;

    mutable std::mutex global_mutex;
    std::condition_variable global_ready;
    std::array<WorkRing, GLOBAL_QUEUES> global_work;
    int held = 0;  // HeldGlobalQueues alive
    unsigned cores = 0;
    unsigned workers = 0;       // alive
    unsigned idle_workers = 0;  // waiting for work
    unsigned starting = 0;      // started, not yet looking for work
    struct Busy {
        pid_t tid;
        dispatch_function_t work;  // what it runs, to name what a test left running
    };
    std::vector<Busy> busy;         // the workers running an item
    std::condition_variable quiet;  // nothing queued and no worker running an item
    bool monitor_started = false;
    std::condition_variable work_waits;  // wakes the monitor

    std::mutex timer_mutex;
    std::condition_variable timer_changed;
    // (deadline, order of arrival) -> work and queue: earliest first, then first come.
    using Timers = std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<Queue*, WorkItem>>;
    Timers timers;
    // Nodes of timers that fired, kept for the next ones, so that a timer set again at every tick
    // allocates nothing.
    std::vector<Timers::node_type> spare_timer_nodes;
    std::uint64_t timer_sequence = 0;
    bool timer_thread_started = false;
    std::optional<std::uint64_t> virtual_now;  // set while a VirtualClock lives
};

Dispatch& dispatch() {
    static Dispatch* d = new Dispatch;  // never destroyed: workers outlive main's return
    return *d;
}

bool is_queue(dispatch_object_t object) {
    auto& d = dispatch();
    if (object == &d.main_queue)
        return true;
    return std::any_of(d.globals.begin(), d.globals.end(), [&](const Queue& q) { return object == &q; });
}

void run_item(Queue* queue, const WorkItem& item) noexcept {
    Queue* outer = std::exchange(current_queue, queue);
    item.work(item.context);
    current_queue = outer;
}

bool has_work_locked(const Dispatch& d) {
    return std::any_of(d.global_work.begin(), d.global_work.end(), [](auto& q) { return !q.empty(); });
}

std::size_t pending_locked(const Dispatch& d) {
    std::size_t n = 0;
    for (auto& q : d.global_work)
        n += q.size();
    return n;
}

unsigned machine_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void worker_loop() noexcept;

// With the pool's mutex held.
void start_worker_locked(Dispatch& d) {
    try {
        std::thread(worker_loop).detach();
        ++d.workers;
        ++d.starting;
    } catch (...) {
        if (d.workers == 0)
            fatal("dispatch: cannot start a worker thread");
    }
}

void worker_loop() noexcept {
    auto& d = dispatch();
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::unique_lock lock(d.global_mutex);
    --d.starting;
    for (;;) {
        ++d.idle_workers;
        bool ready = d.global_ready.wait_for(lock, IDLE_RETIREMENT, [&] { return d.held == 0 && has_work_locked(d); });
        --d.idle_workers;
        if (!ready) {
            if (d.workers > d.cores) {
                --d.workers;
                return;
            }
            continue;
        }
        Queue* queue = nullptr;
        WorkItem item{};
        for (int rank = 0; rank < GLOBAL_QUEUES; ++rank)
            if (!d.global_work[rank].empty()) {
                queue = &d.globals[rank];
                item = d.global_work[rank].front();
                d.global_work[rank].pop_front();
                break;
            }
        d.busy.push_back({tid, item.work});
        // Work left behind with no idle worker: the monitor looks again, since the enqueues
        // that woke this worker may all have counted on it and none woke the monitor.
        if (d.idle_workers == 0 && has_work_locked(d))
            d.work_waits.notify_one();
        lock.unlock();
        run_item(queue, item);
        lock.lock();
        d.busy.erase(std::find_if(d.busy.begin(), d.busy.end(), [&](const Dispatch::Busy& b) { return b.tid == tid; }));
        if (d.busy.empty() && !has_work_locked(d))
            d.quiet.notify_all();
    }
}

// Whether the thread is running or ready to (not waiting for anything).
bool is_running(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;  // gone: it runs nothing
    // "tid (name) S ...": the state follows the name, which may itself hold ") ".
    std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R';
}

// Starts a worker for each busy one that is blocked while work waits, as the system's pool
// does when its threads block.
void monitor_loop() noexcept {
    auto& d = dispatch();
    std::unique_lock lock(d.global_mutex);
    for (;;) {
        d.work_waits.wait(lock, [&] { return d.held == 0 && d.idle_workers == 0 && has_work_locked(d); });
        std::vector<Dispatch::Busy> busy = d.busy;
        unsigned running = d.starting;  // about to look for work: as good as running
        lock.unlock();
        for (const Dispatch::Busy& b : busy)
            running += is_running(b.tid) ? 1 : 0;
        lock.lock();
        std::size_t wanted = std::min<std::size_t>(pending_locked(d), d.cores > running ? d.cores - running : 0);
        for (std::size_t i = 0; i < wanted && d.idle_workers == 0 && d.workers < MAX_WORKERS; ++i)
            start_worker_locked(d);
        d.work_waits.wait_for(lock, MONITOR_INTERVAL);
    }
}

void enqueue(Queue* queue, WorkItem item) {
    auto& d = dispatch();
    if (queue == &d.main_queue) {
        {
            std::lock_guard lock(d.main_mutex);
            d.main_work.push_back(item);
        }
        d.main_ready.notify_all();
        return;
    }
    {
        std::lock_guard lock(d.global_mutex);
        d.global_work[queue->rank].push_back(item);
        if (!d.monitor_started) {
            d.monitor_started = true;
            d.cores = machine_cores();
            std::thread(monitor_loop).detach();
        }
        if (d.idle_workers == 0 && d.workers < d.cores)
            start_worker_locked(d);
    }
    d.global_ready.notify_one();
    d.work_waits.notify_one();
}

// --- The clock and timers.

std::uint64_t real_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint64_t clock_now_locked(Dispatch& d) { return d.virtual_now ? *d.virtual_now : real_now(); }

std::uint64_t clock_now() {
    auto& d = dispatch();
    std::lock_guard lock(d.timer_mutex);
    return clock_now_locked(d);
}

constexpr std::size_t SPARE_TIMER_NODES = 16;

// Takes out every timer due at `now`, earliest first, into `due` (emptied first).
void take_due(Dispatch& d, std::uint64_t now, std::vector<std::pair<Queue*, WorkItem>>& due) {
    due.clear();
    while (!d.timers.empty() && d.timers.begin()->first.first <= now) {
        Dispatch::Timers::node_type node = d.timers.extract(d.timers.begin());
        due.push_back(node.mapped());
        if (d.spare_timer_nodes.size() < SPARE_TIMER_NODES)
            d.spare_timer_nodes.push_back(std::move(node));
    }
}

void timer_loop() noexcept {
    auto& d = dispatch();
    std::unique_lock lock(d.timer_mutex);
    std::vector<std::pair<Queue*, WorkItem>> due;  // its storage kept from turn to turn
    for (;;) {
        if (d.virtual_now || d.timers.empty()) {
            // A virtual clock's timers fire from advance, on the test's thread.
            d.timer_changed.wait(lock);
            continue;
        }
        std::uint64_t now = real_now();
        take_due(d, now, due);
        if (due.empty()) {
            auto wait = std::chrono::nanoseconds(d.timers.begin()->first.first - now);
            d.timer_changed.wait_for(lock, wait);
            continue;
        }
        lock.unlock();
        for (auto& [queue, item] : due)
            enqueue(queue, item);
        lock.lock();
    }
}

// --- Sources.

struct Source : dispatch_source_s {
    std::atomic<long> references{1};
    Queue* target;
    bool process = false;  // a process source: its events are flags, or-ed, not added
    std::atomic<void*> context{nullptr};
    std::mutex mutex;
    dispatch_function_t handler = nullptr;
    dispatch_function_t cancel_handler = nullptr;
    uintptr_t pending = 0;
    uintptr_t delivered = 0;  // what dispatch_source_get_data answers inside the handler
    int suspended = 1;        // sources start suspended
    bool scheduled = false;   // a delivery is queued or running
    bool cancelled = false;
    bool cancel_ran = false;
    explicit Source(Queue* queue) : target(queue) {}
};

void release_source(Source* source) {
    if (source->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete source;
}

void deliver(void* context) noexcept;

// With the source's mutex held: queues one delivery when there is something to deliver.
void schedule_locked(Source* source) {
    if (source->scheduled || source->suspended > 0)
        return;
    bool cancel_due = source->cancelled && !source->cancel_ran;
    if (!cancel_due && (source->cancelled || source->pending == 0))
        return;
    source->scheduled = true;
    source->references.fetch_add(1, std::memory_order_relaxed);
    enqueue(source->target, {source, deliver});
}

void deliver(void* context) noexcept {
    auto* source = static_cast<Source*>(context);
    std::unique_lock lock(source->mutex);
    if (source->cancelled) {
        dispatch_function_t on_cancel = std::exchange(source->cancel_handler, nullptr);
        source->cancel_ran = true;
        source->handler = nullptr;
        source->scheduled = false;
        lock.unlock();
        if (on_cancel)
            on_cancel(source->context.load());
        release_source(source);
        return;
    }
    source->delivered = std::exchange(source->pending, 0);
    dispatch_function_t handler = source->handler;
    lock.unlock();
    if (handler && source->delivered != 0)
        handler(source->context.load());
    lock.lock();
    source->scheduled = false;
    schedule_locked(source);  // merges that came in meanwhile, or a cancel
    lock.unlock();
    release_source(source);
}

Source* as_source(dispatch_source_t source) { return static_cast<Source*>(source); }

void merge(Source* s, uintptr_t value) {
    std::lock_guard lock(s->mutex);
    if (s->cancelled || value == 0)
        return;
    if (s->process)
        s->pending |= value;
    else
        s->pending += value;
    schedule_locked(s);
}

// --- Process sources: one thread polls a pidfd of each watched process, and an eventfd that
// says the list changed; an exit is merged into its source, a cancelled source let go.

struct ProcessWatch {
    struct Watched {
        int pidfd;
        Source* source;  // retained while watched
    };
    std::mutex mutex;
    std::vector<Watched> watched;
    std::atomic<int> wake{-1};
    bool started = false;
};

ProcessWatch& process_watch() {
    static auto* w = new ProcessWatch;  // its thread outlives main's return
    return *w;
}

void wake_process_watch() {
    auto& w = process_watch();
    const std::uint64_t one = 1;
    if (const int wake = w.wake.load(); wake >= 0)
        (void)!::write(wake, &one, sizeof one);
}

bool is_cancelled(Source* s) {
    std::lock_guard lock(s->mutex);
    return s->cancelled;
}

void watch_processes() noexcept {
    auto& w = process_watch();
    std::vector<pollfd> polled;
    std::vector<Source*> exited;
    for (;;) {
        polled.clear();
        polled.push_back({w.wake.load(), POLLIN, 0});
        {
            std::lock_guard lock(w.mutex);
            std::erase_if(w.watched, [](const ProcessWatch::Watched& watched) {
                if (!is_cancelled(watched.source))
                    return false;
                ::close(watched.pidfd);
                release_source(watched.source);
                return true;
            });
            for (const auto& watched : w.watched)
                polled.push_back({watched.pidfd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0)
            continue;  // interrupted: look again
        if (polled[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(polled[0].fd, &count, sizeof count);
        }
        exited.clear();
        {
            std::lock_guard lock(w.mutex);
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!polled[i].revents)
                    continue;
                auto at = std::find_if(w.watched.begin(), w.watched.end(),
                                       [&](const auto& watched) { return watched.pidfd == polled[i].fd; });
                ::close(at->pidfd);
                exited.push_back(at->source);
                w.watched.erase(at);
            }
        }
        for (Source* source : exited) {
            merge(source, DISPATCH_PROC_EXIT);
            release_source(source);
        }
    }
}

// Watches the process for the source; a process already gone has exited.
void watch_process(Source* source, pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // close-on-exec
    if (pidfd < 0) {
        merge(source, DISPATCH_PROC_EXIT);
        return;
    }
    source->references.fetch_add(1, std::memory_order_relaxed);
    auto& w = process_watch();
    {
        std::lock_guard lock(w.mutex);
        w.watched.push_back({pidfd, source});
        if (!w.started) {
            const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wake < 0)
                fatal("dispatch: cannot make the process watch's eventfd");
            w.wake.store(wake);
            w.started = true;
            std::thread(watch_processes).detach();
        }
    }
    wake_process_watch();
}

Queue* as_queue(dispatch_queue_t queue) {
    if (!queue)
        fatal("dispatch: a null queue");
    return static_cast<Queue*>(queue);
}

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

dispatch_queue_t dispatch_get_main_queue(void) { return &dispatch().main_queue; }

dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags) {
    if (flags != 0)
        return nullptr;
    int rank;
    switch (identifier) {
        case DISPATCH_QUEUE_PRIORITY_HIGH:
        case 0x21:  // QOS_CLASS_USER_INTERACTIVE
        case 0x19:  // QOS_CLASS_USER_INITIATED
            rank = 0;
            break;
        case DISPATCH_QUEUE_PRIORITY_DEFAULT:
        case 0x15:
            rank = 1;
            break;
        case DISPATCH_QUEUE_PRIORITY_LOW:
        case 0x11:
            rank = 2;
            break;
        case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
        case 0x09:
            rank = 3;
            break;
        default:
            return nullptr;
    }
    return &dispatch().globals[rank];
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    if (queue)
        return static_cast<Queue*>(queue)->label;
    return current_queue ? current_queue->label : "";
}

void dispatch_retain(dispatch_object_t object) {
    if (!object)
        fatal("dispatch_retain: a null object");
    if (!is_queue(object))
        static_cast<Source*>(static_cast<dispatch_source_s*>(object))->references.fetch_add(1);
}

void dispatch_release(dispatch_object_t object) {
    if (!object)
        fatal("dispatch_release: a null object");
    if (!is_queue(object))
        release_source(static_cast<Source*>(static_cast<dispatch_source_s*>(object)));
}

void* dispatch_get_context(dispatch_object_t object) {
    if (is_queue(object))
        return static_cast<Queue*>(static_cast<dispatch_queue_s*>(object))->context.load();
    return static_cast<Source*>(static_cast<dispatch_source_s*>(object))->context.load();
}

void dispatch_set_context(dispatch_object_t object, void* context) {
    if (is_queue(object))
        static_cast<Queue*>(static_cast<dispatch_queue_s*>(object))->context.store(context);
    else
        static_cast<Source*>(static_cast<dispatch_source_s*>(object))->context.store(context);
}

void dispatch_resume(dispatch_object_t object) {
    if (is_queue(object))
        return;  // the process's queues are never suspended
    Source* source = static_cast<Source*>(static_cast<dispatch_source_s*>(object));
    std::lock_guard lock(source->mutex);
    if (source->suspended == 0)
        fatal("BUG IN CLIENT OF LIBDISPATCH: Over-resume of an object");
    --source->suspended;
    schedule_locked(source);
}

void dispatch_suspend(dispatch_object_t object) {
    if (is_queue(object))
        return;
    Source* source = static_cast<Source*>(static_cast<dispatch_source_s*>(object));
    std::lock_guard lock(source->mutex);
    ++source->suspended;
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (!work)
        fatal("dispatch_async_f: a null function");
    enqueue(as_queue(queue), {context, work});
}

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (!work)
        fatal("dispatch_after_f: a null function");
    if (when == DISPATCH_TIME_FOREVER)
        return;  // never due
    Queue* target = as_queue(queue);
    auto& d = dispatch();
    {
        std::lock_guard lock(d.timer_mutex);
        if (when == DISPATCH_TIME_NOW)
            when = clock_now_locked(d);
        const std::pair key{when, d.timer_sequence++};
        const std::pair value{target, WorkItem{context, work}};
        if (d.spare_timer_nodes.empty()) {
            d.timers.emplace(key, value);
        } else {
            Dispatch::Timers::node_type node = std::move(d.spare_timer_nodes.back());
            d.spare_timer_nodes.pop_back();
            node.key() = key;
            node.mapped() = value;
            d.timers.insert(std::move(node));
        }
        if (!d.timer_thread_started) {
            d.timer_thread_started = true;
            std::thread(timer_loop).detach();
        }
    }
    d.timer_changed.notify_all();
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
    if (when == DISPATCH_TIME_FOREVER)
        return DISPATCH_TIME_FOREVER;
    std::uint64_t base = when == DISPATCH_TIME_NOW ? clock_now() : when;
    if (delta < 0) {
        auto back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        return back >= base ? 1 : base - back;  // 0 would mean "now"
    }
    auto forward = static_cast<std::uint64_t>(delta);
    return forward >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER : base + forward;
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue) {
    // The only kinds this system's callers make.
    const bool process = type == DISPATCH_SOURCE_TYPE_PROC;
    if (type != DISPATCH_SOURCE_TYPE_DATA_ADD && !(process && mask == DISPATCH_PROC_EXIT))
        return nullptr;
    auto* source = new Source(queue ? as_queue(queue) : &dispatch().globals[1]);
    source->process = process;
    if (process)
        watch_process(source, static_cast<pid_t>(handle));
    return source;
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler) {
    std::lock_guard lock(as_source(source)->mutex);
    as_source(source)->handler = handler;
}

void dispatch_source_set_cancel_handler_f(dispatch_source_t source, dispatch_function_t handler) {
    std::lock_guard lock(as_source(source)->mutex);
    as_source(source)->cancel_handler = handler;
}

void dispatch_source_merge_data(dispatch_source_t source, uintptr_t value) { merge(as_source(source), value); }

uintptr_t dispatch_source_get_data(dispatch_source_t source) {
    std::lock_guard lock(as_source(source)->mutex);
    return as_source(source)->delivered;
}

void dispatch_source_cancel(dispatch_source_t source) {
    Source* s = as_source(source);
    {
        std::lock_guard lock(s->mutex);
        if (s->cancelled)
            return;
        s->cancelled = true;
        s->pending = 0;
        schedule_locked(s);
    }
    if (s->process)
        wake_process_watch();  // it lets the source go
}

intptr_t dispatch_source_testcancel(dispatch_source_t source) {
    std::lock_guard lock(as_source(source)->mutex);
    return as_source(source)->cancelled ? 1 : 0;
}

}  // extern "C"

namespace macos_services::testing {

std::size_t run_main_queue(std::chrono::nanoseconds wait, std::size_t limit) {
    auto& d = dispatch();
    std::size_t ran = 0;
    {
        std::unique_lock lock(d.main_mutex);
        if (d.main_work.empty() && wait.count() > 0)
            d.main_ready.wait_for(lock, wait, [&] { return !d.main_work.empty(); });
    }
    while (ran < limit) {
        WorkItem item;
        {
            std::lock_guard lock(d.main_mutex);
            if (d.main_work.empty())
                return ran;
            item = d.main_work.front();
            d.main_work.pop_front();
        }
        // A pool around each item, as the system's loop drains its pool every turn: what an item
        // autoreleased (a frame's drawable among them) goes when it ends, wherever the queue is
        // run from, so a layer's drawables come back to it between frames.
        void* pool = autorelease_pool_push();
        run_item(&d.main_queue, item);
        autorelease_pool_pop(pool);
        ++ran;
    }
    return ran;
}

std::size_t main_queue_length() {
    auto& d = dispatch();
    std::lock_guard lock(d.main_mutex);
    return d.main_work.size();
}

namespace {

// A function as the dynamic loader names it: the library and the offset in it, and its symbol
// where it has one.
std::string work_function_name(dispatch_function_t f) {
    Dl_info info{};
    void* address = reinterpret_cast<void*>(f);
    if (!dladdr(address, &info) || !info.dli_fname)
        return "?";
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)));
    return std::string(info.dli_fname) + offset +
           (info.dli_sname && info.dli_saddr == address ? std::string(" ") + info.dli_sname : "");
}

std::vector<std::string> work_function_names(const std::vector<dispatch_function_t>& functions) {
    std::vector<std::string> names;
    for (dispatch_function_t f : functions)
        names.push_back(work_function_name(f));
    return names;
}

}  // namespace

std::vector<std::string> main_queue_functions() {
    std::vector<dispatch_function_t> functions;
    {
        auto& d = dispatch();
        std::lock_guard lock(d.main_mutex);
        WorkRing work = d.main_work;
        for (; !work.empty(); work.pop_front())
            functions.push_back(work.front().work);
    }
    return work_function_names(functions);
}

bool wait_for_global_queues(std::chrono::nanoseconds guard) {
    auto& d = dispatch();
    std::unique_lock lock(d.global_mutex);
    return d.quiet.wait_for(lock, guard, [&] { return d.busy.empty() && !has_work_locked(d); });
}

std::vector<std::string> global_queue_functions() {
    std::vector<dispatch_function_t> functions;
    {
        auto& d = dispatch();
        std::lock_guard lock(d.global_mutex);
        for (const Dispatch::Busy& b : d.busy)
            functions.push_back(b.work);
        for (WorkRing work : d.global_work)
            for (; !work.empty(); work.pop_front())
                functions.push_back(work.front().work);
    }
    return work_function_names(functions);
}

VirtualClock::VirtualClock(std::chrono::nanoseconds start) {
    auto& d = dispatch();
    {
        std::lock_guard lock(d.timer_mutex);
        if (d.virtual_now)
            fatal("VirtualClock: one is already in use");
        d.virtual_now = static_cast<std::uint64_t>(start.count());
    }
    d.timer_changed.notify_all();
}

VirtualClock::~VirtualClock() {
    auto& d = dispatch();
    {
        std::lock_guard lock(d.timer_mutex);
        d.virtual_now.reset();
        d.timers.clear();  // deadlines of a clock that is gone
    }
    d.timer_changed.notify_all();
}

void VirtualClock::advance(std::chrono::nanoseconds by) {
    auto& d = dispatch();
    std::vector<std::pair<Queue*, WorkItem>> due;
    {
        std::lock_guard lock(d.timer_mutex);
        *d.virtual_now += static_cast<std::uint64_t>(by.count());
        take_due(d, *d.virtual_now, due);
    }
    for (auto& [queue, item] : due)
        enqueue(queue, item);
}

std::uint64_t VirtualClock::now() const { return clock_now(); }

HeldGlobalQueues::HeldGlobalQueues() {
    auto& d = dispatch();
    std::lock_guard lock(d.global_mutex);
    ++d.held;
}

HeldGlobalQueues::~HeldGlobalQueues() {
    auto& d = dispatch();
    {
        std::lock_guard lock(d.global_mutex);
        --d.held;
    }
    d.global_ready.notify_all();
    d.work_waits.notify_one();
}

std::size_t HeldGlobalQueues::run() {
    auto& d = dispatch();
    std::size_t ran = 0;
    for (;;) {
        Queue* queue = nullptr;
        WorkItem item{};
        {
            std::lock_guard lock(d.global_mutex);
            for (int rank = 0; rank < GLOBAL_QUEUES && !queue; ++rank)
                if (!d.global_work[rank].empty()) {
                    queue = &d.globals[rank];
                    item = d.global_work[rank].front();
                    d.global_work[rank].pop_front();
                }
        }
        if (!queue)
            return ran;
        run_item(queue, item);
        ++ran;
    }
}

std::size_t HeldGlobalQueues::pending() const {
    auto& d = dispatch();
    std::lock_guard lock(d.global_mutex);
    std::size_t n = 0;
    for (auto& q : d.global_work)
        n += q.size();
    return n;
}

}  // namespace macos_services::testing
