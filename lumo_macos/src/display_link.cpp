#include "lumo_macos/display_link.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "lumo/support/fatal.hpp"
#include "lumo/support/log.hpp"

namespace lumo_macos {

namespace {

struct DisplayEntry {
    std::vector<std::pair<SubscriberId, dispatch_source_t>> subscribers;  // one retain each
    CVDisplayLinkRef link;                                                // owned
    bool running = false;
};

struct Registry {
    // Orders the links' starts and stops with the running flags they follow. Without it a stop
    // that cleared the flag could reach Core Video after a later start had set it again,
    // leaving a link stopped under subscribers (or failing the start as already running).
    // The link threads never take it; the registry mutex is still released around every call.
    std::mutex control;
    std::mutex mutex;
    std::map<CGDirectDisplayID, DisplayEntry> entries;
    SubscriberId next_id = 0;
};

Registry& registry() {
    // Never destroyed: link threads may still call in while the process exits.
    static Registry* r = new Registry;
    return *r;
}

void* display_info(CGDirectDisplayID display) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(display)); }

// Core Video's display link is deprecated from macOS 15 in favour of the display links of
// NSView, NSWindow and NSScreen, which macOS 13, the oldest system we run on, does not have: until
// that floor rises, the calls in create_link, WindowFrameSource::start and stop stay, and a newer
// SDK must not make them fail a build that treats warnings as errors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A new link for the display, or the error of the step that failed (the link released).
lumo::Result<CVDisplayLinkRef> create_link(CGDirectDisplayID display) {
    CVDisplayLinkRef link = nullptr;
    if (CVReturn code = CVDisplayLinkCreateWithActiveCGDisplays(&link); code != kCVReturnSuccess)
        return lumo::fail(fmt::format("could not create display link, code: {}", code));
    if (CVReturn code = CVDisplayLinkSetOutputCallback(link, display_link_output_callback, display_info(display));
        code != kCVReturnSuccess) {
        CVDisplayLinkRelease(link);
        return lumo::fail(fmt::format("could not set output callback, code: {}", code));
    }
    if (CVReturn code = CVDisplayLinkSetCurrentCGDisplay(link, display); code != kCVReturnSuccess) {
        CVDisplayLinkRelease(link);
        return lumo::fail(fmt::format("could not assign display to display link, code: {}", code));
    }
    return link;
}

#pragma GCC diagnostic pop

// Removes every subscriber with the id, releasing its source; keeps the others' order.
bool remove_subscriber(DisplayEntry& entry, SubscriberId id) {
    bool found = false;
    std::erase_if(entry.subscribers, [&](const auto& subscriber) {
        if (subscriber.first != id)
            return false;
        dispatch_release(subscriber.second);
        found = true;
        return true;
    });
    return found;
}

}  // namespace

WindowFrameSource::WindowFrameSource(dispatch_source_t source) : source_(source) { dispatch_retain(source_); }

WindowFrameSource::~WindowFrameSource() {
    stop();
    // A refresh merged before the stop may still wait on the queue; cancelled, the handler never
    // runs for a window that is gone.
    dispatch_source_cancel(source_);
    dispatch_release(source_);
}

// Core Video's deprecated display link, as in create_link.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

lumo::Result<void> WindowFrameSource::start(CGDirectDisplayID display) {
    stop();
    dispatch_retain(source_);  // the registry's reference

    auto& r = registry();
    bool exists;
    {
        std::lock_guard lock(r.mutex);
        exists = r.entries.contains(display);
    }

    CVDisplayLinkRef created = nullptr;
    if (!exists) {
        auto link = create_link(display);
        if (!link) {
            dispatch_release(source_);
            return std::unexpected(std::move(link.error()));
        }
        created = *link;
    }

    std::lock_guard control(r.control);
    SubscriberId id;
    CVDisplayLinkRef to_start = nullptr;
    {
        std::lock_guard lock(r.mutex);
        id = r.next_id++;
        auto it = r.entries.find(display);
        if (it != r.entries.end()) {
            // Also when another thread added the entry while the lock was released.
            if (created)
                CVDisplayLinkRelease(created);
            it->second.subscribers.emplace_back(id, source_);
        } else {
            if (!created) {
                dispatch_release(source_);
                return lumo::fail(fmt::format("display link registry entry vanished for display {}", display));
            }
            it = r.entries.emplace(display, DisplayEntry{{{id, source_}}, created, false}).first;
        }
        if (!it->second.running) {
            it->second.running = true;
            to_start = CVDisplayLinkRetain(it->second.link);
        }
    }

    if (to_start) {
        CVReturn code = CVDisplayLinkStart(to_start);
        if (code != kCVReturnSuccess) {
            {
                std::lock_guard lock(r.mutex);
                if (auto it = r.entries.find(display); it != r.entries.end()) {
                    it->second.running = false;
                    remove_subscriber(it->second, id);
                }
            }
            CVDisplayLinkRelease(to_start);
            return lumo::fail(fmt::format("could not start display link, code: {}", code));
        }
        CVDisplayLinkRelease(to_start);
    }

    subscription_ = FrameSubscription{display, id};
    return {};
}

void WindowFrameSource::stop() {
    auto subscription = std::exchange(subscription_, std::nullopt);
    if (!subscription)
        return;
    auto& r = registry();
    std::lock_guard control(r.control);
    CVDisplayLinkRef to_stop = nullptr;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(subscription->display);
        if (it == r.entries.end())
            return;
        DisplayEntry& entry = it->second;
        remove_subscriber(entry, subscription->id);
        if (!entry.subscribers.empty() || !entry.running)
            return;
        entry.running = false;
        to_stop = CVDisplayLinkRetain(entry.link);
    }
    if (CVReturn code = CVDisplayLinkStop(to_stop); code != kCVReturnSuccess)
        lumo::log::error(lumo::log::MACOS_PLATFORM, "could not stop display link, code: {}", code);
    CVDisplayLinkRelease(to_stop);
}

#pragma GCC diagnostic pop

CVReturn display_link_output_callback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                                      CVOptionFlags*, void* user_info) noexcept {
    auto display = static_cast<CGDirectDisplayID>(reinterpret_cast<std::uintptr_t>(user_info));
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.entries.find(display); it != r.entries.end())
        for (auto& [id, source] : it->second.subscribers)
            dispatch_source_merge_data(source, 1);
    return kCVReturnSuccess;
}

std::optional<DisplayLinkEntryState> display_link_entry(CGDirectDisplayID display) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(display);
    if (it == r.entries.end())
        return std::nullopt;
    DisplayLinkEntryState state{{}, it->second.running};
    for (auto& [id, source] : it->second.subscribers)
        state.subscribers.push_back(id);
    return state;
}

}  // namespace lumo_macos
