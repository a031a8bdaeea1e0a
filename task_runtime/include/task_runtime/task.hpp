#pragma once
// Tasks. `spawn` puts a future into one heap cell and returns two things: a `Runnable`, which
// polls the future once when run, and a `Task` handle, which is awaited for the output.
// Where a task runs is decided only by its schedule function: each time the task is woken
// while idle, the schedule function receives a new `Runnable` and hands it to some queue.
//
// - A task is scheduled at most once at a time. A wake during a poll marks it, and the
//   runnable reschedules it exactly once when the poll ends.
// - Dropping a `Task` cancels it: the future is never polled again, and it is destroyed by a
//   runnable given to the schedule function, so on the thread where the task runs (a task
//   tied to the main thread is destroyed there even when its handle is dropped elsewhere).
//   `detach` lets the task run to its end instead.
// - Dropping a `Runnable` without running it cancels the task on the spot (its future is
//   destroyed on the dropping thread) and wakes whoever awaits the handle.
// - A task that nothing can wake any more (detached, pending, its last waker gone) is
//   scheduled one last time so that its future is destroyed where it runs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <source_location>
#include <thread>
#include <type_traits>
#include <utility>

#include "task_runtime/fatal.hpp"
#include "task_runtime/poll.hpp"
#include "task_runtime/recycled.hpp"
#include "task_runtime/waker.hpp"

namespace task_runtime {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Attached to every task when it is created; readable by whoever runs it.
struct TaskMetadata {
    std::source_location location;
    Instant spawned_at;
};

class Runnable;
template <class T>
class Task;

namespace detail {

inline constexpr std::uint32_t SCHEDULED = 1u << 0;  // a runnable exists for the task
inline constexpr std::uint32_t RUNNING = 1u << 1;    // the future is being polled
inline constexpr std::uint32_t COMPLETED = 1u << 2;  // the output is stored (or was dropped)
inline constexpr std::uint32_t CLOSED = 1u << 3;     // cancelled, or the output was taken or dropped
inline constexpr std::uint32_t HANDLE = 1u << 4;     // the Task handle exists

struct TaskHeader;

struct TaskVTable {
    void (*schedule)(TaskHeader*);        // hands a new runnable (owning one reference) to the schedule function
    bool (*poll)(TaskHeader*, Context&);  // true when ready: output stored, future destroyed
    void (*drop_future)(TaskHeader*);
    void (*drop_output)(TaskHeader*);
    void (*destroy)(TaskHeader*);
};

struct TaskHeader {
    TaskHeader(const TaskVTable* table, TaskMetadata data) noexcept : vtable(table), metadata(data) {}

    std::atomic<std::uint32_t> state{SCHEDULED | HANDLE};
    // Held by the handle, each runnable and each waker.
    std::atomic<std::size_t> references{2};
    const TaskVTable* vtable;
    TaskMetadata metadata;
    std::mutex awaiter_mutex;
    Waker awaiter;
};

void retain(TaskHeader* task) noexcept;
void release(TaskHeader* task);
void wake_by_ref(TaskHeader* task);
Waker task_waker(TaskHeader* task);
bool run(TaskHeader* task);
void drop_runnable(TaskHeader* task);
void cancel(TaskHeader* task);
void drop_handle(TaskHeader* task);

enum class HandlePoll { Pending, Ready, Cancelled };
// Ready means the caller now owns the output and must take it, then call drop_handle.
HandlePoll poll_handle(TaskHeader* task, Context& cx);
bool is_finished(const TaskHeader* task) noexcept;
bool is_cancelled(const TaskHeader* task) noexcept;

template <class T>
struct TaskOutput : TaskHeader {
    using TaskHeader::TaskHeader;
    T* output() noexcept { return std::launder(reinterpret_cast<T*>(output_storage)); }
    alignas(T) unsigned char output_storage[sizeof(T)];
};

template <>
struct TaskOutput<void> : TaskHeader {
    using TaskHeader::TaskHeader;
};

struct RunnableAccess;
struct TaskAccess;

template <class F, class S>
struct TaskCell final : TaskOutput<output_of<F>> {
    using Output = output_of<F>;

    TaskCell(F&& future, S&& schedule, TaskMetadata task_metadata)
        : TaskOutput<Output>(&VTABLE, task_metadata), schedule_fn(std::move(schedule)) {
        ::new (static_cast<void*>(future_storage)) F(std::move(future));
    }

    F* future() noexcept { return std::launder(reinterpret_cast<F*>(future_storage)); }

    static void schedule(TaskHeader* header);
    static bool poll(TaskHeader* header, Context& cx) {
        auto* cell = static_cast<TaskCell*>(header);
        auto result = cell->future()->poll(cx);
        if (result.is_pending())
            return false;
        if constexpr (!std::is_void_v<Output>)
            ::new (static_cast<void*>(cell->output_storage)) Output(result.take());
        cell->future()->~F();
        return true;
    }
    static void drop_future(TaskHeader* header) { static_cast<TaskCell*>(header)->future()->~F(); }
    static void drop_output(TaskHeader* header) {
        if constexpr (!std::is_void_v<Output>)
            static_cast<TaskCell*>(header)->output()->~Output();
    }
    static void destroy(TaskHeader* header) { delete static_cast<TaskCell*>(header); }

    static constexpr TaskVTable VTABLE{&schedule, &poll, &drop_future, &drop_output, &destroy};

    // A cell's memory is kept for the next task of its size once it is destroyed.
    static void* operator new(std::size_t size) { return recycled::allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept { recycled::deallocate(block, size); }
    static void* operator new(std::size_t size, std::align_val_t alignment) { return ::operator new(size, alignment); }
    static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept {
        ::operator delete(block, size, alignment);
    }

    S schedule_fn;
    alignas(F) unsigned char future_storage[sizeof(F)];
};

[[noreturn]] void local_task_on_wrong_thread(const char* what, const std::source_location& spawned_at);

// A future that may only be polled and destroyed on the thread that created it.
template <Pollable F>
class LocalFuture {
public:
    LocalFuture(F future, std::source_location spawned_at)
        : thread_(std::this_thread::get_id()), spawned_at_(spawned_at), future_(std::move(future)) {}
    LocalFuture(LocalFuture&&) = default;
    ~LocalFuture() {
        if (std::this_thread::get_id() != thread_)
            local_task_on_wrong_thread("dropped", spawned_at_);
    }

    Poll<output_of<F>> poll(Context& cx) {
        if (std::this_thread::get_id() != thread_)
            local_task_on_wrong_thread("polled", spawned_at_);
        return future_.poll(cx);
    }

private:
    std::thread::id thread_;
    std::source_location spawned_at_;
    F future_;
};

}  // namespace detail

// One scheduled run of a task. Running it polls the future once; dropping it unrun cancels
// the task.
class Runnable {
public:
    Runnable() noexcept = default;
    Runnable(Runnable&& other) noexcept : task_(std::exchange(other.task_, nullptr)) {}
    Runnable& operator=(Runnable&& other) noexcept {
        if (this != &other) {
            reset();
            task_ = std::exchange(other.task_, nullptr);
        }
        return *this;
    }
    ~Runnable() { reset(); }

    // Polls the task once (the runnable is empty afterwards). Answers true when the task was
    // woken during the poll, in which case it has already been scheduled again.
    bool run() {
        if (!task_)
            fatal("ran an empty runnable");
        return detail::run(std::exchange(task_, nullptr));
    }
    // Hands the runnable to its task's schedule function.
    void schedule() {
        if (!task_)
            fatal("scheduled an empty runnable");
        detail::TaskHeader* task = std::exchange(task_, nullptr);
        task->vtable->schedule(task);
    }
    Waker waker() const { return detail::task_waker(task_); }
    const TaskMetadata& metadata() const noexcept { return task_->metadata; }
    explicit operator bool() const noexcept { return task_ != nullptr; }

    // The runnable as one pointer, for a queue whose items carry a C context, so that handing
    // it over boxes nothing: the pointer owns the run until `from_raw` takes it back, once.
    [[nodiscard]] void* into_raw() noexcept { return std::exchange(task_, nullptr); }
    static Runnable from_raw(void* raw) noexcept { return Runnable(static_cast<detail::TaskHeader*>(raw)); }

private:
    friend struct detail::RunnableAccess;
    explicit Runnable(detail::TaskHeader* task) noexcept : task_(task) {}
    void reset() {
        if (task_)
            detail::drop_runnable(std::exchange(task_, nullptr));
    }

    detail::TaskHeader* task_ = nullptr;
};

namespace detail {
struct RunnableAccess {
    static Runnable make(TaskHeader* task) noexcept { return Runnable(task); }
};
struct TaskAccess {
    template <class T>
    static Task<T> make(TaskHeader* task) noexcept {
        return Task<T>(task);
    }
};

template <class F, class S>
void TaskCell<F, S>::schedule(TaskHeader* header) {
    static_cast<TaskCell*>(header)->schedule_fn(RunnableAccess::make(header));
}
}  // namespace detail

// The awaitable handle of a task: either a value that is already there or a running task.
// Awaiting it yields the output; awaiting a task that was cancelled is an error.
template <class T>
class [[nodiscard]] Task {
public:
    using value_type = T;

    template <class U = T>
    requires(!std::is_void_v<U>) static Task ready(U value) {
        Task task;
        task.ready_ = Poll<T>(std::move(value));
        return task;
    }
    static Task ready() requires std::is_void_v<T> {
        Task task;
        task.ready_ = Poll<T>(Ready{});
        return task;
    }

    Task(Task&& other) noexcept : ready_(std::move(other.ready_)), task_(std::exchange(other.task_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            ready_ = std::move(other.ready_);
            task_ = std::exchange(other.task_, nullptr);
        }
        return *this;
    }
    // Cancels the task.
    ~Task() { reset(); }

    Poll<T> poll(Context& cx) {
        if (ready_.is_ready())
            return std::move(ready_);
        if (!task_)
            fatal("task polled after it completed");
        switch (detail::poll_handle(task_, cx)) {
            case detail::HandlePoll::Pending:
                return pending;
            case detail::HandlePoll::Cancelled:
                fatal(cancelled_message());
            case detail::HandlePoll::Ready:
                break;
        }
        detail::TaskHeader* task = std::exchange(task_, nullptr);
        if constexpr (std::is_void_v<T>) {
            detail::drop_handle(task);
            return Ready{};
        } else {
            T* slot = static_cast<detail::TaskOutput<T>*>(task)->output();
            Poll<T> out(std::move(*slot));
            slot->~T();
            detail::drop_handle(task);
            return out;
        }
    }

    // Lets the task run to its end; its output is dropped.
    void detach() {
        if (task_)
            detail::drop_handle(std::exchange(task_, nullptr));
        ready_.clear();
    }

    // Whether the output is there (or the task was cancelled).
    bool is_finished() const noexcept { return ready_.is_ready() || (task_ && detail::is_finished(task_)); }
    bool is_cancelled() const noexcept { return task_ && detail::is_cancelled(task_); }
    const TaskMetadata* metadata() const noexcept { return task_ ? &task_->metadata : nullptr; }

private:
    friend struct detail::TaskAccess;

    Task() noexcept = default;
    explicit Task(detail::TaskHeader* task) noexcept : task_(task) {}

    void reset() {
        if (task_) {
            detail::TaskHeader* task = std::exchange(task_, nullptr);
            detail::cancel(task);
            detail::drop_handle(task);
        }
        ready_.clear();
    }
    std::string_view cancelled_message() const noexcept { return "awaited a task that was cancelled"; }

    Poll<T> ready_{pending};
    detail::TaskHeader* task_ = nullptr;
};

// Creates a task. The runnable is not scheduled yet: call `runnable.schedule()` (or run it).
// The schedule function is called from whatever thread wakes the task.
template <Pollable F, class S>
std::pair<Runnable, Task<output_of<F>>> spawn(F future, S schedule, TaskMetadata metadata) {
    static_assert(std::is_invocable_v<S&, Runnable>, "a schedule function takes a Runnable");
    auto* cell = new detail::TaskCell<F, S>(std::move(future), std::move(schedule), metadata);
    return {detail::RunnableAccess::make(cell), detail::TaskAccess::make<output_of<F>>(cell)};
}

// Creates a task whose future may only be polled and destroyed on the calling thread; doing
// either elsewhere is fatal and names where the task was spawned.
template <Pollable F, class S>
std::pair<Runnable, Task<output_of<F>>> spawn_local(F future, S schedule, TaskMetadata metadata) {
    return spawn(detail::LocalFuture<F>(std::move(future), metadata.location), std::move(schedule), metadata);
}

}  // namespace task_runtime
