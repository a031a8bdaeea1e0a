/*
 * Gives each thread one timings record, made on its first call to thread_timings. The record holds
 * the thread's name and id and is registered through a shared pointer in a global list guarded by
 * a spin lock. Because the list holds a pointer to each record, records stay listed after their
 * thread ends. The two task hooks take and release the calling thread's record lock.
 */
#include "lumo/support/profiler.hpp"

#include <chrono>
#include <mutex>

#include <pthread.h>

namespace lumo {

namespace {

struct GlobalTimings {
    SpinLock lock;
    std::vector<std::pair<std::thread::id, std::shared_ptr<LockedThreadTimings>>> threads;
};

GlobalTimings& global() {
    static GlobalTimings* timings = new GlobalTimings;  // outlives every thread's last hook
    return *timings;
}

std::optional<std::string> current_thread_name() {
    char name[64] = {};
    // A failed lookup and an empty name both count as a thread without a name.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0')
        return std::nullopt;
    return std::string(name);
}

std::shared_ptr<LockedThreadTimings> make_thread_timings() {
    auto record = std::make_shared<LockedThreadTimings>();
    record->timings.thread_name = current_thread_name();
    record->timings.thread_id = std::this_thread::get_id();
    GlobalTimings& all = global();
    std::lock_guard lock(all.lock);
    all.threads.emplace_back(record->timings.thread_id, record);
    return record;
}

}  // namespace

LockedThreadTimings& thread_timings() {
    // Initialised once per thread, on that thread's first call, which is when the record is
    // registered.
    thread_local std::shared_ptr<LockedThreadTimings> record = make_thread_timings();
    return *record;
}

std::vector<std::pair<std::thread::id, std::shared_ptr<LockedThreadTimings>>> global_thread_timings() {
    GlobalTimings& all = global();
    std::lock_guard lock(all.lock);
    // A copy is returned, so callers walk the records without holding the spin lock.
    return all.threads;
}

void update_running_task(task_runtime::Instant, std::source_location) {
    LockedThreadTimings& record = thread_timings();
    record.lock.lock();
    record.lock.unlock();
}

void save_task_timing() {
    (void)std::chrono::steady_clock::now();
    LockedThreadTimings& record = thread_timings();
    record.lock.lock();
    record.lock.unlock();
}

}  // namespace lumo
