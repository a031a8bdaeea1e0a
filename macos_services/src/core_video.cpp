// Core Video display links: each started link has a thread of its own that calls the output
// callback at the refreshes of the display it follows, or, while the tests tick by hand, once
// per tick_display. A display refreshes on a fixed grid of the host clock, whoever listens: a
// link started between two refreshes calls back at the next one, stamped with it. Stop returns
// once the thread is gone (or at once from the callback).
#include <CoreVideo/CoreVideo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "displays_internal.hpp"
#include "fatal.hpp"

// Implements the Core Video display-link calls over one process-wide registry of live links.
// Create adds a link to the registry. Start spawns link_thread, which waits on the link's
// condition variable for the next refresh or a manual tick and then runs the callback with the
// link mutex released. Stop, or the last release, clears running and joins that thread. The
// testing functions read and drive the same registry: tick_display raises ticks_asked on matching
// running links and waits for ticks_done to catch up, and fail_next_display_link_call arms a
// one-shot error. Where both locks are held, the registry mutex is taken before the link mutex.
struct __CVDisplayLink {
    // Starts at 1 for the creator; the release that brings it to 0 deletes the link.
    std::atomic<long> references{1};
    std::mutex mutex;
    std::condition_variable changed;
    CVDisplayLinkOutputCallback callback = nullptr;
    void* user_info = nullptr;
    CGDirectDisplayID display = kCGNullDirectDisplay;
    bool running = false;
    std::thread thread;
    // Lets Stop tell whether it is called from this link's own callback, where joining would mean
    // joining itself.
    std::thread::id thread_id;
    // Run counts reported by display_links, together with stops.
    unsigned starts = 0;
    unsigned stops = 0;
    std::uint64_t ticks_asked = 0;  // manual ticks asked of this link
    // Advanced by link_thread after each manual callback until it equals ticks_asked; tick_display
    // waits on it.
    std::uint64_t ticks_done = 0;
    std::uint64_t frame = 0;
};

namespace macos_services {

namespace {

using testing::DisplayLinkStep;

struct Links {
    std::mutex mutex;
    std::list<CVDisplayLinkRef> alive;
    std::size_t created = 0;
    // A count rather than a flag, so nested ManualDisplayLinks scopes stack and manual mode lasts
    // while any is alive.
    std::atomic<int> manual{0};  // read by link threads under their own lock
    // At most one armed failure; arming again replaces it.
    std::optional<std::pair<DisplayLinkStep, CVReturn>> failure;
};

Links& links() {
    // Allocated and never deleted, so the registry outlives static destruction while link threads
    // may still use it.
    static Links* l = new Links;
    return *l;
}

bool manual_mode() { return links().manual.load() > 0; }

// The injected failure of this step, taken once.
CVReturn injected(DisplayLinkStep step) {
    auto& l = links();
    std::lock_guard lock(l.mutex);
    // The failure is consumed only by a call of the matching step; calls of other steps leave it
    // armed.
    if (l.failure && l.failure->first == step) {
        CVReturn code = l.failure->second;
        l.failure.reset();
        return code;
    }
    return kCVReturnSuccess;
}

// Nanoseconds of the same steady clock the refresh grid is built on, so manual and automatic
// stamps share one time base.
std::uint64_t host_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// `refresh_ns`: the refresh being called for, on the host clock.
void call_output(CVDisplayLinkRef link, std::int64_t period_ns, std::uint64_t refresh_ns) noexcept {
    CVTimeStamp now{};
    now.version = 0;
    // With a timescale of one billion, videoTime in nanoseconds equals hostTime.
    now.videoTimeScale = 1'000'000'000;
    now.hostTime = refresh_ns;
    now.videoTime = static_cast<std::int64_t>(now.hostTime);
    now.videoRefreshPeriod = period_ns;
    now.rateScalar = 1.0;
    // The output stamp is one period later: a refresh at 1'000'000'000 with a 16'666'666 ns period
    // gives an output hostTime of 1'016'666'666.
    CVTimeStamp output = now;
    output.hostTime += static_cast<std::uint64_t>(period_ns);
    output.videoTime += period_ns;
    CVOptionFlags flags_out = 0;
    CVDisplayLinkOutputCallback callback;
    void* user_info;
    {
        std::lock_guard lock(link->mutex);
        callback = link->callback;
        user_info = link->user_info;
        ++link->frame;
    }
    if (callback)
        callback(link, &now, &output, 0, &flags_out, user_info);
}

// The display's first refresh strictly after `t`.
std::chrono::steady_clock::time_point refresh_after(std::chrono::steady_clock::time_point t,
                                                    std::chrono::nanoseconds period) {
    // Integer division floors to the grid: with a 10 ns period, t = 25 gives 30, and t = 30 gives
    // 40, not 30.
    return std::chrono::steady_clock::time_point((t.time_since_epoch() / period + 1) * period);
}

void link_thread(CVDisplayLinkRef link) noexcept {
    auto display = find_display(link->display);
    // An unknown display or a non-positive rate falls back to 60 Hz, a period of 16'666'666 ns
    // after truncation. The period is fixed for the whole run, even if the display changes
    // meanwhile.
    double rate = display && display->refresh_rate > 0 ? display->refresh_rate : 60.0;
    auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / rate));
    auto next = refresh_after(std::chrono::steady_clock::now(), period);
    std::unique_lock lock(link->mutex);
    while (link->running) {
        // Read on every pass, so entering or leaving manual mode takes effect at the next wake-up.
        bool manual = manual_mode();
        if (manual) {
            if (link->ticks_done == link->ticks_asked) {
                // The wait is bounded, so the mode is rechecked even without a notify.
                link->changed.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
        } else if (std::chrono::steady_clock::now() < next) {
            link->changed.wait_until(lock, next);
            continue;
        }
        // The refresh just passed: the one waited for, or a later one when this thread was late.
        const auto refresh = refresh_after(std::chrono::steady_clock::now() - period, period);
        lock.unlock();
        call_output(link, period.count(),
                    manual ? host_now() : static_cast<std::uint64_t>(refresh.time_since_epoch().count()));
        lock.lock();
        if (manual) {
            ++link->ticks_done;
            link->changed.notify_all();
        } else {
            // A late callback skips the refreshes it missed rather than catching up.
            next = refresh_after(std::chrono::steady_clock::now(), period);
        }
    }
    // Ticks asked of a link that stopped meanwhile will never run.
    link->ticks_done = link->ticks_asked;
    link->changed.notify_all();
}

}  // namespace

namespace testing {

ManualDisplayLinks::ManualDisplayLinks() {
    std::lock_guard lock(links().mutex);
    ++links().manual;
}

ManualDisplayLinks::~ManualDisplayLinks() {
    auto& l = links();
    std::lock_guard lock(l.mutex);
    --l.manual;
    // Wakes links sleeping in manual waits so they return to the refresh schedule at once instead
    // of after up to 50 ms.
    for (CVDisplayLinkRef link : l.alive)
        link->changed.notify_all();
}

std::size_t tick_display(CGDirectDisplayID display) {
    auto& l = links();
    std::vector<std::pair<CVDisplayLinkRef, std::uint64_t>> asked;
    {
        std::lock_guard lock(l.mutex);
        for (CVDisplayLinkRef link : l.alive) {
            std::lock_guard link_lock(link->mutex);
            if (link->running && link->display == display) {
                // The target is the ask count including this tick; each link is waited on until it
                // has done at least that many.
                asked.emplace_back(link, ++link->ticks_asked);
                // The extra reference keeps the link alive while it is waited on outside the
                // registry lock.
                link->references.fetch_add(1);
                link->changed.notify_all();
            }
        }
    }
    // Waiting happens after the registry lock is dropped, so other threads can still create,
    // release and list links. Returns the number of links ticked, 0 when none is running on that
    // display.
    for (auto& [link, target] : asked) {
        {
            std::unique_lock link_lock(link->mutex);
            // Also returns when the link stops, because link_thread then sets ticks_done to
            // ticks_asked.
            link->changed.wait(link_lock, [&] { return link->ticks_done >= target; });
        }
        CVDisplayLinkRelease(link);
    }
    return asked.size();
}

std::vector<DisplayLinkRecord> display_links() {
    auto& l = links();
    std::lock_guard lock(l.mutex);
    std::vector<DisplayLinkRecord> out;
    for (CVDisplayLinkRef link : l.alive) {
        std::lock_guard link_lock(link->mutex);
        out.push_back({link->display, link->running, link->starts, link->stops});
    }
    return out;
}

std::size_t display_links_created() {
    std::lock_guard lock(links().mutex);
    return links().created;
}

void fail_next_display_link_call(DisplayLinkStep step, std::int32_t code) {
    std::lock_guard lock(links().mutex);
    links().failure = std::pair{step, code};
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef* displayLinkOut) {
    if (!displayLinkOut)
        return kCVReturnInvalidArgument;
    // An injected failure returns before anything is allocated or registered.
    if (CVReturn code = injected(DisplayLinkStep::Create))
        return code;
    auto* link = new __CVDisplayLink;
    // A new link follows the main display, holds one reference and is not running.
    link->display = CGMainDisplayID();
    auto& l = links();
    {
        std::lock_guard lock(l.mutex);
        l.alive.push_back(link);
        ++l.created;
    }
    *displayLinkOut = link;
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef displayLink, CVDisplayLinkOutputCallback callback,
                                        void* userInfo) {
    if (!displayLink)
        return kCVReturnInvalidArgument;
    if (CVReturn code = injected(DisplayLinkStep::SetOutputCallback))
        return code;
    std::lock_guard lock(displayLink->mutex);
    displayLink->callback = callback;
    displayLink->user_info = userInfo;
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkSetCurrentCGDisplay(CVDisplayLinkRef displayLink, CGDirectDisplayID displayID) {
    if (!displayLink)
        return kCVReturnInvalidArgument;
    if (CVReturn code = injected(DisplayLinkStep::SetCurrentDisplay))
        return code;
    // An unknown display is rejected and the link keeps its current display.
    if (!find_display(displayID))
        return kCVReturnInvalidDisplay;
    std::lock_guard lock(displayLink->mutex);
    displayLink->display = displayID;
    return kCVReturnSuccess;
}

CGDirectDisplayID CVDisplayLinkGetCurrentCGDisplay(CVDisplayLinkRef displayLink) {
    if (!displayLink)
        return kCGNullDirectDisplay;
    std::lock_guard lock(displayLink->mutex);
    return displayLink->display;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef displayLink) {
    if (!displayLink)
        return kCVReturnInvalidArgument;
    if (CVReturn code = injected(DisplayLinkStep::Start))
        return code;
    std::unique_lock lock(displayLink->mutex);
    // A missing callback is reported before an already-running link.
    if (!displayLink->callback)
        return kCVReturnDisplayLinkCallbacksNotSet;
    if (displayLink->running)
        return kCVReturnDisplayLinkAlreadyRunning;
    // A thread left from an earlier run that stopped itself from its own callback.
    if (displayLink->thread.joinable()) {
        std::thread old = std::move(displayLink->thread);
        lock.unlock();
        old.join();
        lock.lock();
    }
    displayLink->running = true;
    ++displayLink->starts;
    displayLink->thread = std::thread(link_thread, displayLink);
    // Recorded for Stop's check of whether it runs on this link's thread.
    displayLink->thread_id = displayLink->thread.get_id();
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef displayLink) {
    if (!displayLink)
        return kCVReturnInvalidArgument;
    if (CVReturn code = injected(DisplayLinkStep::Stop))
        return code;
    std::thread finished;
    {
        std::lock_guard lock(displayLink->mutex);
        if (!displayLink->running)
            return kCVReturnDisplayLinkNotRunning;
        displayLink->running = false;
        ++displayLink->stops;
        displayLink->changed.notify_all();
        // From the callback, the thread is left in place; the next Start or the last Release joins
        // it.
        if (displayLink->thread_id != std::this_thread::get_id())
            finished = std::move(displayLink->thread);
    }
    // Joined after the lock is released, since the thread relocks the mutex before it can see that
    // running is false.
    if (finished.joinable())
        finished.join();
    return kCVReturnSuccess;
}

bool CVDisplayLinkIsRunning(CVDisplayLinkRef displayLink) {
    if (!displayLink)
        return false;
    std::lock_guard lock(displayLink->mutex);
    return displayLink->running;
}

CVDisplayLinkRef CVDisplayLinkRetain(CVDisplayLinkRef displayLink) {
    if (displayLink)
        displayLink->references.fetch_add(1, std::memory_order_relaxed);
    return displayLink;
}

void CVDisplayLinkRelease(CVDisplayLinkRef displayLink) {
    // Only the call that takes the count from 1 to 0 goes on to tear the link down.
    if (!displayLink || displayLink->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    {
        auto& l = links();
        std::lock_guard lock(l.mutex);
        // Removed from the registry first, so tick_display and display_links no longer reach it.
        l.alive.remove(displayLink);
    }
    std::thread finished;
    {
        std::lock_guard lock(displayLink->mutex);
        displayLink->running = false;
        displayLink->changed.notify_all();
        finished = std::move(displayLink->thread);
    }
    // This also covers a thread left over from a stop made inside the callback.
    if (finished.joinable()) {
        // A thread cannot join itself, so releasing the last reference from the link's own
        // callback is fatal.
        if (finished.get_id() == std::this_thread::get_id())
            fatal("CVDisplayLinkRelease: the last reference released from the link's own callback");
        finished.join();
    }
    delete displayLink;
}

}  // extern "C"
