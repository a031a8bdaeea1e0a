#pragma once
// The display-link registry: every window on a display shares that display's one CVDisplayLink,
// whose callback signals each subscribed window's GCD data source. A display's link is created
// with its first subscriber, started while anyone subscribes, and stopped when the last leaves;
// its entry and link are kept for the next subscriber.
//
// The registry's mutex is held only for short reads and writes: link creation, start and stop
// run with it released, on a reference taken under it; a second lock orders those starts and
// stops with the running flags they follow, so a stop can never land after a later start.

#include <CoreVideo/CVDisplayLink.h>
#include <dispatch/dispatch.h>

#include <cstdint>
#include <optional>

#include "lumo/support/error.hpp"

namespace lumo_macos {

using SubscriberId = std::uint64_t;

struct FrameSubscription {
    CGDirectDisplayID display;
    SubscriberId id;
    friend bool operator==(const FrameSubscription&, const FrameSubscription&) = default;
};

// A window's subscription to its display's link. The GCD source (a DATA_ADD source whose
// handler steps the window) is the window code's; this holds one reference to it.
class WindowFrameSource {
public:
    explicit WindowFrameSource(dispatch_source_t source);
    ~WindowFrameSource();  // stops any subscription and cancels the source
    WindowFrameSource(const WindowFrameSource&) = delete;
    WindowFrameSource& operator=(const WindowFrameSource&) = delete;

    // Subscribes to the display's link (leaving any earlier one first) and makes sure it runs.
    lumo::Result<void> start(CGDirectDisplayID display);
    // Ends the current subscription, if any; the last subscriber of a display stops its link.
    void stop();

    std::optional<FrameSubscription> subscription() const { return subscription_; }
    dispatch_source_t source() const { return source_; }

private:
    dispatch_source_t source_;
    std::optional<FrameSubscription> subscription_;
};

// The links' output callback: merges 1 into every subscriber's source of the display carried
// in the user info. Entered from the link's thread; nothing unwinds out of it.
CVReturn display_link_output_callback(CVDisplayLinkRef link, const CVTimeStamp* now, const CVTimeStamp* output,
                                      CVOptionFlags flags_in, CVOptionFlags* flags_out, void* user_info) noexcept;

// For inspection: the subscriber ids of a display in subscription order, and whether its entry
// counts its link as running (none: the display never had a subscriber).
struct DisplayLinkEntryState {
    std::vector<SubscriberId> subscribers;
    bool running;
};
std::optional<DisplayLinkEntryState> display_link_entry(CGDirectDisplayID display);

}  // namespace lumo_macos
