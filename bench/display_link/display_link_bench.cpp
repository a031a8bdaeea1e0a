// Display-link tick jitter and registry lock hold time.
//
// - Link jitter: a 120 Hz link's callback times against the ideal period, for 1 s.
// - Wake jitter: the same, measured where a subscribed window's data source handler runs (the
//   link thread's merge, then a worker of the global queue).
// - Lock hold: the output callback holds the registry's lock for its whole body, so its time
//   with 8 subscribers is the hold per tick; a subscription to a running link (no start)
//   holds it twice briefly, measured as one start and stop.
// Goals: p99 jitter under 1 ms (6 % of a 60 Hz frame); lock hold per tick under 10 us.

#include <CoreVideo/CoreVideo.h>
#include <dispatch/dispatch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lumo_macos/display_link.hpp"
#include "macos_services/testing/displays.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double RATE = 120.0;
constexpr CGDirectDisplayID DISPLAY = 1;

struct Stamps {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    void add() {
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
    }
};

void report_jitter(const char* name, const std::vector<Clock::time_point>& times) {
    const double period_us = 1e6 / RATE;
    std::vector<double> deviations;
    for (std::size_t i = 1; i < times.size(); ++i) {
        double interval = std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count();
        deviations.push_back(std::fabs(interval - period_us));
    }
    if (deviations.empty()) {
        std::printf("%-28s no ticks\n", name);
        return;
    }
    std::sort(deviations.begin(), deviations.end());
    auto at = [&](double q) { return deviations[static_cast<std::size_t>(q * (deviations.size() - 1))]; };
    std::printf("%-28s %4zu ticks  p50 %7.1f us  p99 %7.1f us  max %7.1f us   goal p99 < 1000 us: %s\n", name,
                times.size(), at(0.5), at(0.99), deviations.back(), at(0.99) < 1000 ? "met" : "MISSED");
}

CVReturn stamp(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags, CVOptionFlags*, void* info) {
    static_cast<Stamps*>(info)->add();
    return kCVReturnSuccess;
}

void link_jitter() {
    Stamps stamps;
    CVDisplayLinkRef link = nullptr;
    CVDisplayLinkCreateWithActiveCGDisplays(&link);
    CVDisplayLinkSetOutputCallback(link, stamp, &stamps);
    CVDisplayLinkSetCurrentCGDisplay(link, DISPLAY);
    CVDisplayLinkStart(link);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CVDisplayLinkStop(link);
    CVDisplayLinkRelease(link);
    report_jitter("link callback jitter", stamps.times);
}

void wake_jitter() {
    Stamps stamps;
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0,
                                                      dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_HIGH, 0));
    dispatch_set_context(source, &stamps);
    dispatch_source_set_event_handler_f(source, [](void* context) { static_cast<Stamps*>(context)->add(); });
    dispatch_resume(source);
    {
        lumo_macos::WindowFrameSource frames(source);
        if (!frames.start(DISPLAY)) {
            std::printf("could not start the frame source\n");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    dispatch_source_cancel(source);
    dispatch_release(source);
    std::lock_guard lock(stamps.mutex);
    report_jitter("window wake jitter", stamps.times);
}

void lock_hold() {
    // Subscribers on a display whose link is never ticked by itself (manual mode).
    macos_services::testing::ManualDisplayLinks manual;
    std::vector<dispatch_source_t> sources;
    std::vector<std::unique_ptr<lumo_macos::WindowFrameSource>> windows;
    for (int i = 0; i < 8; ++i) {
        dispatch_source_t s = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0,
                                                     dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0));
        dispatch_source_set_event_handler_f(s, [](void*) {});
        dispatch_resume(s);
        sources.push_back(s);
        windows.push_back(std::make_unique<lumo_macos::WindowFrameSource>(s));
        (void)windows.back()->start(DISPLAY);
    }
    constexpr int CALLS = 200'000;
    void* info = reinterpret_cast<void*>(static_cast<std::uintptr_t>(DISPLAY));
    auto begin = Clock::now();
    for (int i = 0; i < CALLS; ++i)
        lumo_macos::display_link_output_callback(nullptr, nullptr, nullptr, 0, nullptr, info);
    double per_tick = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / CALLS;
    std::printf("%-28s %7.0f ns per tick with 8 subscribers   goal < 10000 ns: %s\n", "registry lock per tick",
                per_tick, per_tick < 10'000 ? "met" : "MISSED");

    constexpr int SUBSCRIPTIONS = 100'000;
    lumo_macos::WindowFrameSource extra(sources.front());
    begin = Clock::now();
    for (int i = 0; i < SUBSCRIPTIONS; ++i) {
        (void)extra.start(DISPLAY);
        extra.stop();
    }
    double per_pair = std::chrono::duration<double, std::nano>(Clock::now() - begin).count() / SUBSCRIPTIONS;
    std::printf("%-28s %7.0f ns per start and stop (link running)   goal < 10000 ns: %s\n", "registry subscription",
                per_pair, per_pair < 10'000 ? "met" : "MISSED");
    windows.clear();
    for (dispatch_source_t s : sources) {
        dispatch_source_cancel(s);
        dispatch_release(s);
    }
}

}  // namespace

int main() {
    macos_services::testing::TestDisplay display;
    display.id = DISPLAY;
    display.refresh_rate = RATE;
    macos_services::testing::set_displays({display});
    link_jitter();
    wake_jitter();
    lock_hold();
    return 0;
}
