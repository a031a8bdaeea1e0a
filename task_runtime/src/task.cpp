#include "task_runtime/task.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace task_runtime::detail {

namespace {

constexpr auto ACQ_REL = std::memory_order_acq_rel;
constexpr auto ACQUIRE = std::memory_order_acquire;

TaskHeader* header(const void* data) noexcept { return static_cast<TaskHeader*>(const_cast<void*>(data)); }

RawWaker clone_waker(const void* data);
void wake_waker(const void* data) {
    TaskHeader* task = header(data);
    wake_by_ref(task);
    release(task);
}
void wake_waker_by_ref(const void* data) { wake_by_ref(header(data)); }
void drop_waker(const void* data) { release(header(data)); }
void drop_borrowed(const void*) {}

constexpr RawWakerVTable TASK_WAKER{&clone_waker, &wake_waker, &wake_waker_by_ref, &drop_waker};
// The waker given to a poll borrows the runnable's reference; clones take their own.
constexpr RawWakerVTable BORROWED_WAKER{&clone_waker, &wake_waker_by_ref, &wake_waker_by_ref, &drop_borrowed};

RawWaker clone_waker(const void* data) {
    retain(header(data));
    return {data, &TASK_WAKER};
}

void notify_awaiter(TaskHeader* task) {
    Waker waker;
    {
        std::lock_guard lock(task->awaiter_mutex);
        waker = std::move(task->awaiter);
    }
    std::move(waker).wake();
}

void register_awaiter(TaskHeader* task, const Waker& waker) {
    Waker replaced;
    {
        std::lock_guard lock(task->awaiter_mutex);
        if (task->awaiter.will_wake(waker))
            return;
        replaced = std::exchange(task->awaiter, waker);
    }
    // `replaced` is dropped here, outside the lock: dropping a waker may schedule another task.
}

// Drops a future that will never be polled again, after its runnable has gone.
void close_and_drop_future(TaskHeader* task) {
    task->vtable->drop_future(task);
    task->state.fetch_and(~SCHEDULED, ACQ_REL);
    notify_awaiter(task);
    release(task);
}

}  // namespace

void retain(TaskHeader* task) noexcept {
    std::size_t before = task->references.fetch_add(1, std::memory_order_relaxed);
    if (before > std::numeric_limits<std::size_t>::max() / 2) {
        std::fputs("task reference count overflow\n", stderr);
        std::abort();
    }
}

void release(TaskHeader* task) {
    if (task->references.fetch_sub(1, ACQ_REL) != 1)
        return;
    std::uint32_t state = task->state.load(ACQUIRE);
    if (!(state & (COMPLETED | CLOSED))) {
        // Nothing can wake this task any more. Schedule it one last time, closed, so that its
        // future is destroyed where the task runs.
        task->references.store(1, std::memory_order_relaxed);
        task->state.store(state | SCHEDULED | CLOSED, std::memory_order_release);
        task->vtable->schedule(task);
        return;
    }
    task->vtable->destroy(task);
}

void wake_by_ref(TaskHeader* task) {
    std::uint32_t state = task->state.load(ACQUIRE);
    for (;;) {
        if (state & (COMPLETED | CLOSED))
            return;
        if (state & SCHEDULED) {
            // Already queued, or marked to be queued again when the running poll ends. The
            // exchange orders this wake before that poll.
            if (task->state.compare_exchange_weak(state, state, ACQ_REL, ACQUIRE))
                return;
            continue;
        }
        if (task->state.compare_exchange_weak(state, state | SCHEDULED, ACQ_REL, ACQUIRE)) {
            if (!(state & RUNNING)) {
                retain(task);
                task->vtable->schedule(task);
            }
            return;
        }
    }
}

Waker task_waker(TaskHeader* task) {
    if (!task)
        fatal("asked an empty runnable for its waker");
    return Waker(clone_waker(task));
}

bool run(TaskHeader* task) {
    std::uint32_t state = task->state.load(ACQUIRE);
    for (;;) {
        if (state & CLOSED) {
            close_and_drop_future(task);
            return false;
        }
        if (task->state.compare_exchange_weak(state, (state & ~SCHEDULED) | RUNNING, ACQ_REL, ACQUIRE))
            break;
    }

    bool ready;
    {
        Waker waker(RawWaker{task, &BORROWED_WAKER});
        Context cx(waker);
        ready = task->vtable->poll(task, cx);
    }

    state = task->state.load(ACQUIRE);
    if (ready) {
        // The output is dropped here when nobody can take it: the handle is gone, or it was
        // cancelled while this poll ran.
        bool drop_output;
        std::uint32_t next;
        do {
            drop_output = !(state & HANDLE) || (state & CLOSED);
            next = (state & ~(RUNNING | SCHEDULED)) | COMPLETED;
            if (drop_output)
                next |= CLOSED;
        } while (!task->state.compare_exchange_weak(state, next, ACQ_REL, ACQUIRE));
        if (drop_output)
            task->vtable->drop_output(task);
        notify_awaiter(task);
        release(task);
        return false;
    }

    std::uint32_t next;
    do {
        next = state & ~RUNNING;
        if (state & CLOSED)
            next &= ~SCHEDULED;
    } while (!task->state.compare_exchange_weak(state, next, ACQ_REL, ACQUIRE));

    if (state & CLOSED) {
        // Cancelled while it was being polled.
        task->vtable->drop_future(task);
        notify_awaiter(task);
        release(task);
        return false;
    }
    if (state & SCHEDULED) {
        // Woken during the poll: queue it again, once, passing on this runnable's reference.
        task->vtable->schedule(task);
        return true;
    }
    release(task);
    return false;
}

void drop_runnable(TaskHeader* task) {
    // A scheduled task is never complete, so its future is still there.
    std::uint32_t state = task->state.load(ACQUIRE);
    while (!(state & CLOSED)) {
        if (task->state.compare_exchange_weak(state, state | CLOSED, ACQ_REL, ACQUIRE))
            break;
    }
    close_and_drop_future(task);
}

void cancel(TaskHeader* task) {
    std::uint32_t state = task->state.load(ACQUIRE);
    for (;;) {
        if (state & (COMPLETED | CLOSED))
            return;
        bool idle = !(state & (SCHEDULED | RUNNING));
        std::uint32_t next = state | CLOSED | (idle ? SCHEDULED : 0u);
        if (task->state.compare_exchange_weak(state, next, ACQ_REL, ACQUIRE)) {
            // An idle task is scheduled so that its own runner destroys the future; a queued
            // or running one does it when it next looks at the state.
            if (idle) {
                retain(task);
                task->vtable->schedule(task);
            }
            return;
        }
    }
}

void drop_handle(TaskHeader* task) {
    std::uint32_t state = task->state.load(ACQUIRE);
    bool drop_output;
    std::uint32_t next;
    do {
        drop_output = (state & COMPLETED) && !(state & CLOSED);
        next = state & ~HANDLE;
        if (drop_output)
            next |= CLOSED;
    } while (!task->state.compare_exchange_weak(state, next, ACQ_REL, ACQUIRE));
    if (drop_output)
        task->vtable->drop_output(task);
    release(task);
}

HandlePoll poll_handle(TaskHeader* task, Context& cx) {
    std::uint32_t state = task->state.load(ACQUIRE);
    for (;;) {
        if (state & CLOSED) {
            // Report the cancellation only once the future has been destroyed.
            if (state & (SCHEDULED | RUNNING)) {
                register_awaiter(task, cx.waker());
                state = task->state.load(ACQUIRE);
                if ((state & CLOSED) && (state & (SCHEDULED | RUNNING)))
                    return HandlePoll::Pending;
                continue;
            }
            return HandlePoll::Cancelled;
        }
        if (!(state & COMPLETED)) {
            register_awaiter(task, cx.waker());
            state = task->state.load(ACQUIRE);
            if (state & (COMPLETED | CLOSED))
                continue;
            return HandlePoll::Pending;
        }
        if (task->state.compare_exchange_weak(state, state | CLOSED, ACQ_REL, ACQUIRE))
            return HandlePoll::Ready;
    }
}

bool is_finished(const TaskHeader* task) noexcept {
    std::uint32_t state = task->state.load(ACQUIRE);
    return (state & COMPLETED) || ((state & CLOSED) && !(state & (SCHEDULED | RUNNING)));
}

bool is_cancelled(const TaskHeader* task) noexcept {
    std::uint32_t state = task->state.load(ACQUIRE);
    return (state & CLOSED) && !(state & COMPLETED);
}

void local_task_on_wrong_thread(const char* what, const std::source_location& spawned_at) {
    char message[512];
    std::snprintf(message, sizeof message, "local task %s by a thread that didn't spawn it (spawned at %s:%u:%u)", what,
                  spawned_at.file_name(), static_cast<unsigned>(spawned_at.line()),
                  static_cast<unsigned>(spawned_at.column()));
    fatal(message);
}

}  // namespace task_runtime::detail
