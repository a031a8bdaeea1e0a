// The X11 presenter. One connection at a time (a new one when DISPLAY changes; windows made on
// an older one keep it), a thread per connection waiting for its events: input becomes NSEvents
// sent through NSApplication on the main queue, focus changes key status there, a window
// manager's WM_DELETE_WINDOW becomes performClose:, exposure repaints the kept frame at once,
// and what the display shows of a window (mapped, fully covered, minimised by the window
// manager) goes to the window on the main queue, which reports its occlusion as AppKit does:
// read by a round trip once the events are drained, so the state told is one the display had.
// Frames go by shared memory when the server offers it, else in put-image strips under the
// request size. A frame is copied once, into the window's kept frame (the shared segment itself
// when there is one), and only its changed tiles when the window shows the frame it was drawn
// over; no frame waits for a round trip: the segment is written again only once the server has
// reported the last put from it complete.
#include "x11_presenter.hpp"

#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "appkit_window_server.hpp"
#include "class_building.hpp"
#include "macos_services/testing/events.hpp"
#include "macos_services/testing/windows.hpp"
#include "runtime_internal.hpp"

namespace macos_services::x11 {

namespace {

struct Connection {
    xcb_connection_t* xcb = nullptr;
    std::string display;
    xcb_window_t root = 0;
    // The windows' visual: 4-byte pixels holding the frames' BGRA bytes as they are, the root's
    // when it has them, else a 24- or 32-bit TrueColor visual of the screen with its colormap.
    xcb_visualid_t visual = 0;
    xcb_colormap_t colormap = 0;
    bool shows_frames = false;  // false: the screen has no such visual, and no window goes there
    std::uint8_t depth = 24;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    xcb_atom_t wm_protocols = XCB_ATOM_NONE;
    xcb_atom_t wm_delete_window = XCB_ATOM_NONE;
    xcb_atom_t wm_state = XCB_ATOM_NONE;
    xcb_atom_t wm_change_state = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state = XCB_ATOM_NONE;
    xcb_atom_t net_wm_state_hidden = XCB_ATOM_NONE;
    xcb_atom_t net_wm_user_time = XCB_ATOM_NONE;
    bool shm = false;
    std::uint8_t shm_completion = 0;  // the response type of a put's completion event
    // The cursor font's shapes made so far, by glyph (XCB_NONE: the server refused it), under
    // the state's lock; the server frees them with the connection.
    std::map<std::uint16_t, xcb_cursor_t> cursors;
    std::thread reader;
    ~Connection() {
        // Wakes the reader out of its wait, then lets the connection go.
        shutdown(xcb_get_file_descriptor(xcb), SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        xcb_disconnect(xcb);
    }
};

struct Segment {
    xcb_shm_seg_t id = 0;
    std::uint8_t* address = nullptr;
    std::size_t size = 0;
};

struct Delivery;

struct Entry {
    std::shared_ptr<Connection> connection;
    id window = nil;  // not retained
    testing::X11EventReader reader;
    std::uint32_t width = 0, height = 0;  // the last frame's
    std::uint64_t shown_version = 0;      // the content the window shows (0: none known)
    std::vector<std::uint8_t> frame;      // the kept frame without shared memory
    Segment segment;                      // the kept frame with it
    bool segment_busy = false;            // a put from the segment not yet reported complete
    ServerState shown;                    // what the window was last told the display shows of it
    bool obscured = false;                // the last visibility event: fully covered while mapped
    bool stale = false;                   // its state changed: to be read once the queue is drained
    bool input_held = false;              // mapped without focus: no input hint until the window manager has it
    // The window's last delivery when it is a motion still waiting on the main queue: the next
    // motion replaces its event rather than queue one more (null once another event of the
    // window is queued after it, or once it has run).
    Delivery* waiting_motion = nullptr;
};

struct State {
    std::recursive_mutex mutex;
    std::condition_variable_any segment_done;
    std::shared_ptr<Connection> current;
    std::map<std::uint32_t, std::unique_ptr<Entry>> windows;
};
State& state() {
    static State* s = new State;
    return *s;
}

void release_segment(Connection& c, Segment& s) {
    if (!s.address)
        return;
    xcb_shm_detach(c.xcb, s.id);
    shmdt(s.address);
    s = {};
}

// A segment of at least `size` bytes attached to the server, or false (then strips serve).
bool ensure_segment(Connection& c, Segment& s, std::size_t size) {
    if (s.size >= size)
        return true;
    release_segment(c, s);
    int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmid < 0)
        return false;
    void* address = shmat(shmid, nullptr, 0);
    bool attached = false;
    if (address != reinterpret_cast<void*>(-1)) {
        xcb_shm_seg_t id = xcb_generate_id(c.xcb);
        xcb_generic_error_t* error = xcb_request_check(c.xcb, xcb_shm_attach_checked(c.xcb, id, shmid, 0));
        attached = !error;
        std::free(error);
        if (attached)
            s = {id, static_cast<std::uint8_t*>(address), size};
        else
            shmdt(address);
    }
    // Marked for removal now: it goes when both sides have detached.
    shmctl(shmid, IPC_RMID, nullptr);
    return attached;
}

void sync(Connection& c) { std::free(xcb_get_input_focus_reply(c.xcb, xcb_get_input_focus(c.xcb), nullptr)); }

// A rectangle of the kept frame, in pixels.
struct Rect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Sends rectangles of the kept frame to the window. With shared memory the server reads the
// segment later: the last put asks for a completion event, and the segment stays busy until it
// comes (the reader thread clears it).
template <class Rects>
void put_rects(std::uint32_t xid, Entry& e, const Rects& rects) {
    Connection& c = *e.connection;
    if (xcb_connection_has_error(c.xcb))
        return;
    xcb_gcontext_t gc = xcb_generate_id(c.xcb);
    xcb_create_gc(c.xcb, gc, xid, 0, nullptr);
    const std::size_t stride = std::size_t{e.width} * 4;
    if (e.segment.address) {
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const Rect& r = rects[i];
            const bool last = i + 1 == rects.size();
            xcb_shm_put_image(c.xcb, xid, gc, static_cast<std::uint16_t>(e.width), static_cast<std::uint16_t>(e.height),
                              static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                              static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height),
                              static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), c.depth,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, last ? 1 : 0, e.segment.id, 0);
        }
        e.segment_busy = !rects.empty();
    } else {
        // Whole rows: a put-image takes contiguous rows, and the kept frame's are.
        const std::size_t limit = std::size_t{xcb_get_maximum_request_length(c.xcb)} * 4 - 64;
        const std::uint32_t rows = static_cast<std::uint32_t>(std::max<std::size_t>(1, limit / stride));
        for (const Rect& r : rects)
            for (std::uint32_t y = r.y; y < r.y + r.height; y += rows) {
                std::uint32_t n = std::min(rows, r.y + r.height - y);
                xcb_put_image(c.xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, xid, gc, static_cast<std::uint16_t>(e.width),
                              static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y), 0, c.depth,
                              static_cast<std::uint32_t>(n * stride), e.frame.data() + y * stride);
            }
    }
    xcb_free_gc(c.xcb, gc);
    xcb_flush(c.xcb);
}

// The whole kept frame, for exposure.
void put_frame(std::uint32_t xid, Entry& e) {
    if (e.width == 0 || e.height == 0 || (!e.segment.address && e.frame.empty()))
        return;
    const std::array<Rect, 1> all{Rect{0, 0, e.width, e.height}};
    put_rects(xid, e, all);
}

struct Delivery {
    std::uint32_t xid;
    xcb_generic_event_t* event;  // malloc'd by xcb; a waiting motion's is replaced under the lock
};

// Input events handed to the main queue and not yet run there.
std::atomic<std::size_t> deliveries_waiting{0};

// On the main queue: the event for the window, if the window is still there.
void deliver(void* context) {
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(context));
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(nullptr, &std::free);
    id window = nil;
    id ns_event = nil;
    std::uint8_t type = 0;
    {
        std::lock_guard lock(state().mutex);
        // Taken under the lock: until then the reader may fold a later motion into it.
        event.reset(d->event);
        --deliveries_waiting;
        type = event->response_type & 0x7F;
        auto it = state().windows.find(d->xid);
        if (it == state().windows.end())
            return;
        if (it->second->waiting_motion == d.get())
            it->second->waiting_motion = nullptr;
        window = it->second->window;
        if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT && type != XCB_CLIENT_MESSAGE) {
            CGRect content = send<CGRect>(send<id>(window, sel_named("contentView")), sel_named("frame"));
            ns_event = it->second->reader.read(event.get(), content.size.height);
        }
    }
    if (type == XCB_CLIENT_MESSAGE) {
        // The window manager's close button: as the titlebar's on a Mac, which asks the
        // delegate's windowShouldClose: before it closes.
        send(window, sel_named("performClose:"), id{nil});
    } else if (type == XCB_FOCUS_IN) {
        send(window, sel_named("makeKeyAndOrderFront:"), id{nil});
    } else if (type == XCB_FOCUS_OUT) {
        send(window, sel_named("resignKeyWindow"));
    } else if (ns_event) {
        id app = send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication"));
        send(app, sel_named("sendEvent:"), ns_event);
        send(ns_event, sel_named("release"));
    }
}

std::uint32_t event_window(const Connection& c, const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_CLIENT_MESSAGE: {
            // Only a window manager's request to close: other messages mean nothing to AppKit.
            auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->format != 32 || message->type != c.wm_protocols || c.wm_protocols == XCB_ATOM_NONE ||
                message->data.data32[0] != c.wm_delete_window)
                return 0;
            return message->window;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY:
            return reinterpret_cast<const xcb_key_press_event_t*>(event)->event;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT: {
            auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            // Focus moving inside the window, or for a grab, changes no key status.
            if (focus->detail == XCB_NOTIFY_DETAIL_INFERIOR || focus->mode == XCB_NOTIFY_MODE_GRAB ||
                focus->mode == XCB_NOTIFY_MODE_UNGRAB)
                return 0;
            return focus->event;
        }
        default:
            return 0;
    }
}

struct StateDelivery {
    std::uint32_t xid;
    ServerState state;
};

// On the main queue: the window follows what the display shows of it, if it is still there.
void deliver_state(void* context) {
    std::unique_ptr<StateDelivery> d(static_cast<StateDelivery*>(context));
    id window = nil;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(d->xid);
        if (it == state().windows.end())
            return;
        window = it->second->window;
    }
    window_server_state_changed(window, d->state);
}

// Whether a 32-bit property's value (a reply, or null) holds `value` among its items.
bool property_holds(const xcb_get_property_reply_t* reply, std::uint32_t value) {
    if (!reply || reply->format != 32)
        return false;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int n = xcb_get_property_value_length(reply) / 4;
    return std::find(items, items + n, value) != items + n;
}

void set_input_hint(xcb_connection_t* xcb, xcb_window_t xid, bool input);

// The window whose mapping, covering or window-manager state (WM_STATE, _NET_WM_STATE) an event
// tells of, or 0 for other events.
std::uint32_t state_event_window(const Connection& c, const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7F) {
        case XCB_MAP_NOTIFY:
            return reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
        case XCB_UNMAP_NOTIFY:
            return reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
        case XCB_VISIBILITY_NOTIFY:
            return reinterpret_cast<const xcb_visibility_notify_event_t*>(event)->window;
        case XCB_PROPERTY_NOTIFY: {
            auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            const bool followed = (property->atom == c.wm_state && c.wm_state != XCB_ATOM_NONE) ||
                                  (property->atom == c.net_wm_state && c.net_wm_state != XCB_ATOM_NONE);
            return followed ? property->window : 0;
        }
        default:
            return 0;
    }
}

// The windows a batch of events marked to be read anew: one mark each, however many events
// came, with the covering its last visibility event told. A flood of events for a window costs
// no more than one of them.
class Marks {
public:
    void add(std::uint32_t xid, std::optional<bool> obscured) {
        auto it = std::find_if(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.xid == xid; });
        if (it == marks_.end()) {
            marks_.push_back({xid, obscured});
            note_backlog(marks_.size());
        } else if (obscured) {
            it->obscured = obscured;
        }
    }
    bool holds(std::uint32_t xid) const {
        return std::any_of(marks_.begin(), marks_.end(), [&](const Mark& m) { return m.xid == xid; });
    }
    bool empty() const { return marks_.empty(); }
    // Marks the connection's windows to be read, with the state's lock held; forgets the marks.
    void apply(const Connection& c) {
        for (const Mark& m : marks_) {
            auto it = state().windows.find(m.xid);
            if (it == state().windows.end() || it->second->connection.get() != &c)
                continue;
            if (m.obscured)
                it->second->obscured = *m.obscured;
            it->second->stale = true;
        }
        marks_.clear();
    }

private:
    struct Mark {
        std::uint32_t xid = 0;
        std::optional<bool> obscured;
    };
    static void note_backlog(std::size_t size);
    std::vector<Mark> marks_;  // few: one per window
};

// The most windows marked, events read and not yet handled, and input events waiting on the main
// queue, at once: for tests.
std::atomic<std::size_t> most_marks{0}, most_events{0}, most_deliveries{0};
void note_most(std::atomic<std::size_t>& most, std::size_t size) {
    std::size_t seen = most.load();
    while (size > seen && !most.compare_exchange_weak(seen, size)) {}
}
void Marks::note_backlog(std::size_t size) { note_most(most_marks, size); }

struct StateReadHook {
    std::mutex mutex;
    std::function<void()> hook;
};
StateReadHook& state_read_hook() {
    static StateReadHook* h = new StateReadHook;
    return *h;
}

// Structure and property events of a window. One that changes what the display shows of it
// marks the window to be read anew once the queue is drained; a covering is kept as its event
// tells it (no request reads it). False for other events.
bool follow_server_state(const Connection& c, const xcb_generic_event_t* event, Marks& marks) {
    const std::uint8_t type = event->response_type & 0x7F;
    switch (type) {
        case XCB_MAP_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_VISIBILITY_NOTIFY:
        case XCB_PROPERTY_NOTIFY:
            break;
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_DESTROY_NOTIFY:
            return true;  // structure changes the window does not follow
        default:
            return false;
    }
    const std::uint32_t xid = state_event_window(c, event);
    if (!xid)
        return true;  // another property: nothing the window follows
    std::optional<bool> obscured;
    if (type == XCB_VISIBILITY_NOTIFY)
        obscured =
            reinterpret_cast<const xcb_visibility_notify_event_t*>(event)->state == XCB_VISIBILITY_FULLY_OBSCURED;
    marks.add(xid, obscured);
    return true;
}

// What the display shows of a window by one moment's answers, with the state's lock held: the
// state to tell it when that changed.
std::optional<ServerState> next_state(Connection& c, Entry& e, std::uint32_t xid,
                                      const xcb_get_window_attributes_reply_t& attributes,
                                      const xcb_get_property_reply_t* wm_state,
                                      const xcb_get_property_reply_t* net_wm_state) {
    constexpr std::uint32_t NORMAL_STATE = 1, ICONIC_STATE = 3;
    // WM_STATE's first item is the state; the second, the icon window.
    const std::uint32_t wm = wm_state && wm_state->format == 32 && xcb_get_property_value_length(wm_state) >= 4
                                 ? *static_cast<const std::uint32_t*>(xcb_get_property_value(wm_state))
                                 : 0;
    const bool mapped = attributes.map_state != XCB_MAP_STATE_UNMAPPED;
    if (e.input_held && wm == NORMAL_STATE) {
        // The window manager has placed it without focus: clicks may focus it from now on.
        set_input_hint(c.xcb, xid, true);
        xcb_flush(c.xcb);
        e.input_held = false;
    }
    // An unmapped window is not covered: mapped again, it is told its visibility anew.
    if (!mapped)
        e.obscured = false;
    ServerState next;
    next.viewable = mapped;
    next.fully_obscured = mapped && e.obscured;
    // ICCCM's iconic state is the window unmapped: mapped again, it is back on the screen
    // whatever WM_STATE says until the window manager marks it normal.
    next.iconic = (wm == ICONIC_STATE && !mapped) || property_holds(net_wm_state, c.net_wm_state_hidden);
    if (next == e.shown)
        return std::nullopt;
    e.shown = next;
    return next;
}

void handle_event(Connection& c, xcb_generic_event_t* event, Marks& marks);

// Handles `first` (if any) and the events xcb has read and queued.
void handle_queued_events(Connection& c, Marks& marks, xcb_generic_event_t* first = nullptr) {
    std::size_t handled = 0;
    for (xcb_generic_event_t* event = first ? first : xcb_poll_for_queued_event(c.xcb); event;
         event = xcb_poll_for_queued_event(c.xcb)) {
        handle_event(c, event, marks);
        ++handled;
    }
    note_most(most_events, handled);
}

// The reply to a request (null for an error or a broken connection). The events before it are
// read and handled a buffer at a time as they come: waiting for the reply alone would take a
// flood's whole backlog from the server into memory at once.
void* reply_after_events(Connection& c, unsigned int sequence, Marks& marks) {
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const bool answered = xcb_poll_for_reply(c.xcb, sequence, &reply, &error) != 0;
        handle_queued_events(c, marks);
        std::free(error);
        if (answered)
            return reply;
        // Another thread's round trip may read the reply first and leave nothing to wake this
        // wait: it looks again after a while.
        pollfd readable{xcb_get_file_descriptor(c.xcb), POLLIN, 0};
        ::poll(&readable, 1, 20);
    }
}

// A marked window's mapping and window-manager state as the server answers for one moment.
struct StateRead {
    std::uint32_t xid = 0;
    xcb_get_window_attributes_cookie_t attributes{};
    xcb_get_property_cookie_t wm_state{}, net_wm_state{};
};

// Reads the marked windows' mapping and both state properties in one round trip, so the window
// is told a state the display had at one moment, never one value of an event's time beside one
// read later. The answers hold for one moment only if no event of the window came between the
// requests; the events the server sent before its answers are handled with them, and a window
// one of them marked is told nothing now: it is read again. True when such marks are left.
bool read_marked_windows(Connection& c, Marks& marks) {
    std::vector<std::uint32_t> xids;
    {
        std::lock_guard lock(state().mutex);
        marks.apply(c);
        for (auto& [xid, e] : state().windows)
            if (e->connection.get() == &c && std::exchange(e->stale, false))
                xids.push_back(xid);
    }
    if (xids.empty())
        return false;
    {
        std::lock_guard lock(state_read_hook().mutex);
        if (state_read_hook().hook)
            state_read_hook().hook();
    }
    using Attributes = std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)>;
    using Property = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
    struct Answer {
        Attributes attributes{nullptr, &std::free};
        Property wm_state{nullptr, &std::free}, net_wm_state{nullptr, &std::free};
    };
    std::vector<StateRead> reads(xids.size());
    for (std::size_t i = 0; i < xids.size(); ++i) {
        reads[i].xid = xids[i];
        reads[i].attributes = xcb_get_window_attributes(c.xcb, xids[i]);
        reads[i].wm_state = xcb_get_property(c.xcb, 0, xids[i], c.wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
        reads[i].net_wm_state = xcb_get_property(c.xcb, 0, xids[i], c.net_wm_state, XCB_GET_PROPERTY_TYPE_ANY, 0, 32);
    }
    xcb_flush(c.xcb);
    std::vector<Answer> answers(reads.size());
    for (std::size_t i = 0; i < reads.size(); ++i) {
        answers[i].attributes.reset(static_cast<xcb_get_window_attributes_reply_t*>(
            reply_after_events(c, reads[i].attributes.sequence, marks)));
        answers[i].wm_state.reset(
            static_cast<xcb_get_property_reply_t*>(reply_after_events(c, reads[i].wm_state.sequence, marks)));
        answers[i].net_wm_state.reset(
            static_cast<xcb_get_property_reply_t*>(reply_after_events(c, reads[i].net_wm_state.sequence, marks)));
    }
    // Told under the lock, as events are handed over: nothing reaches the main queue for a
    // window once `forget` has returned.
    std::lock_guard lock(state().mutex);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // No attributes: the window is gone.
        if (marks.holds(reads[i].xid) || !answers[i].attributes)
            continue;
        auto it = state().windows.find(reads[i].xid);
        if (it == state().windows.end() || it->second->connection.get() != &c)
            continue;
        if (auto next = next_state(c, *it->second, reads[i].xid, *answers[i].attributes, answers[i].wm_state.get(),
                                   answers[i].net_wm_state.get()))
            dispatch_async_f(dispatch_get_main_queue(), new StateDelivery{reads[i].xid, *next}, deliver_state);
    }
    return !marks.empty();
}

// One event of the connection (malloc'd by xcb): handled here, or handed to the main queue.
void handle_event(Connection& c, xcb_generic_event_t* event, Marks& marks) {
    if (c.shm && (event->response_type & 0x7F) == c.shm_completion) {
        auto* done = reinterpret_cast<xcb_shm_completion_event_t*>(event);
        {
            std::lock_guard lock(state().mutex);
            auto it = state().windows.find(done->drawable);
            if (it != state().windows.end() && it->second->connection.get() == &c)
                it->second->segment_busy = false;
        }
        state().segment_done.notify_all();
        std::free(event);
        return;
    }
    if ((event->response_type & 0x7F) == XCB_EXPOSE) {
        auto* expose = reinterpret_cast<xcb_expose_event_t*>(event);
        // The last of a series repaints the whole frame.
        if (expose->count == 0) {
            std::lock_guard lock(state().mutex);
            auto it = state().windows.find(expose->window);
            if (it != state().windows.end() && it->second->connection.get() == &c)
                put_frame(expose->window, *it->second);
        }
        std::free(event);
        return;
    }
    if (follow_server_state(c, event, marks)) {
        std::free(event);
        return;
    }
    // Queued under the lock, and only for a window still there: once `forget` has returned, no
    // event of its window reaches the main queue.
    const std::uint32_t xid = event_window(c, event);
    std::lock_guard lock(state().mutex);
    auto it = xid ? state().windows.find(xid) : state().windows.end();
    if (it == state().windows.end() || it->second->connection.get() != &c) {
        std::free(event);
        return;
    }
    Entry& e = *it->second;
    const bool motion = (event->response_type & 0x7F) == XCB_MOTION_NOTIFY;
    if (motion && e.waiting_motion) {
        // The window's motions in a row wait as their last, as toolkits fold them: a flood of
        // them (another program's synthetic ones, say) holds one event, and the position the
        // pointer reached still arrives, in its place among the window's other events.
        std::free(std::exchange(e.waiting_motion->event, event));
        return;
    }
    auto* delivery = new Delivery{xid, event};
    e.waiting_motion = motion ? delivery : nullptr;
    note_most(most_deliveries, ++deliveries_waiting);
    dispatch_async_f(dispatch_get_main_queue(), delivery, deliver);
}

// The connection's events in order, each handled as it comes; the windows they marked are read
// whenever the queue has none left.
void read_events(Connection* c) {
    Marks marks;
    for (;;) {
        handle_queued_events(*c, marks);
        if (read_marked_windows(*c, marks))
            continue;
        xcb_generic_event_t* event = xcb_wait_for_event(c->xcb);
        if (!event)
            break;
        handle_queued_events(*c, marks, event);
    }
}

xcb_atom_t atom(xcb_connection_t* xcb, const char* name);

// Frames are BGRA bytes, sent as they are: a visual takes them when its pixels are 4 bytes,
// least significant first, red, green and blue in the low three. The root's visual first (no
// colormap to make), else one of 24 then 32 bits; on a 16-bit screen 4-byte pixels would show
// as noise. False when the screen has none.
bool choose_visual(Connection& c, const xcb_screen_t& screen) {
    const xcb_setup_t* setup = xcb_get_setup(c.xcb);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    auto four_bytes = [&](std::uint8_t depth) {
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == depth)
                return f.data->bits_per_pixel == 32;
        return false;
    };
    auto bgra_visual = [&](std::uint8_t depth, xcb_visualid_t only) -> const xcb_visualtype_t* {
        if (!four_bytes(depth))
            return nullptr;
        for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
            if (d.data->depth == depth)
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                    if ((only == 0 || v.data->visual_id == only) && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                        v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 && v.data->blue_mask == 0xFF)
                        return v.data;
        return nullptr;
    };
    const xcb_visualtype_t* found = bgra_visual(screen.root_depth, screen.root_visual);
    c.depth = screen.root_depth;
    for (std::uint8_t depth : {std::uint8_t{24}, std::uint8_t{32}})
        if (!found && (found = bgra_visual(depth, 0)))
            c.depth = depth;
    if (!found)
        return false;
    c.visual = found->visual_id;
    if (c.visual != screen.root_visual) {
        c.colormap = xcb_generate_id(c.xcb);
        xcb_create_colormap(c.xcb, XCB_COLORMAP_ALLOC_NONE, c.colormap, screen.root, c.visual);
    }
    return true;
}

// A connection to the display, or null when no server is there. One whose screen cannot show
// the frames says so on standard error and is kept, unused, until the server goes.
std::shared_ptr<Connection> connect_display(const std::string& name) {
    int screen_number = 0;
    xcb_connection_t* xcb = xcb_connect(name.c_str(), &screen_number);
    if (xcb_connection_has_error(xcb)) {
        xcb_disconnect(xcb);
        return nullptr;
    }
    auto c = std::make_shared<Connection>();
    c->xcb = xcb;
    c->display = name;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
    for (int i = 0; i < screen_number && screens.rem; ++i)
        xcb_screen_next(&screens);
    c->root = screens.data->root;
    c->shows_frames = choose_visual(*c, *screens.data);
    if (!c->shows_frames) {
        std::fprintf(stderr,
                     "macos_services: the X display %s shows %u-bit colour and has no 24- or 32-bit TrueColor "
                     "visual for 4-byte pixels: no window is shown on it\n",
                     name.c_str(), unsigned{screens.data->root_depth});
        // Its reader sees the server go, and a new one is asked again.
        c->reader = std::thread(read_events, c.get());
        return c;
    }
    c->screen_width = screens.data->width_in_pixels;
    c->screen_height = screens.data->height_in_pixels;
    c->wm_protocols = atom(xcb, "WM_PROTOCOLS");
    c->wm_delete_window = atom(xcb, "WM_DELETE_WINDOW");
    c->wm_state = atom(xcb, "WM_STATE");
    c->wm_change_state = atom(xcb, "WM_CHANGE_STATE");
    c->net_wm_state = atom(xcb, "_NET_WM_STATE");
    c->net_wm_state_hidden = atom(xcb, "_NET_WM_STATE_HIDDEN");
    c->net_wm_user_time = atom(xcb, "_NET_WM_USER_TIME");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb, &xcb_shm_id);
    if (extension && extension->present) {
        auto* version = xcb_shm_query_version_reply(xcb, xcb_shm_query_version(xcb), nullptr);
        c->shm = version != nullptr;
        c->shm_completion = static_cast<std::uint8_t>(extension->first_event + XCB_SHM_COMPLETION);
        std::free(version);
    }
    c->reader = std::thread(read_events, c.get());
    return c;
}

// The connection for new windows, or null without a display that can show them. One it
// replaces goes to `old`, to be let go after the lock (its reader may be waiting for the lock).
std::shared_ptr<Connection> connection(std::shared_ptr<Connection>& old) {
    const char* display = std::getenv("DISPLAY");
    auto& s = state();
    if (!display || !*display)
        return nullptr;
    if (!s.current || s.current->display != display || xcb_connection_has_error(s.current->xcb)) {
        old = std::move(s.current);
        s.current = connect_display(display);
    }
    return s.current && s.current->shows_frames ? s.current : nullptr;
}

Entry* find(std::uint32_t xid) {
    auto it = state().windows.find(xid);
    return it == state().windows.end() ? nullptr : it->second.get();
}

xcb_atom_t atom(xcb_connection_t* xcb, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

// The program's name, for WM_CLASS: the instance, and the class with a capital initial.
std::string program_name() {
    std::string name = program_invocation_short_name ? program_invocation_short_name : "";
    return name.empty() ? std::string("macos") : name;
}

void set_class(xcb_connection_t* xcb, xcb_window_t xid) {
    std::string instance = program_name();
    std::string value = instance;
    value.push_back('\0');
    value += static_cast<char>(std::toupper(static_cast<unsigned char>(instance[0])));
    value += instance.substr(1);
    value.push_back('\0');
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(value.size()), value.data());
}

// The content's top-left corner in the X screen's pixels, moved onto the screen when the
// window fits there (displays a test sets may be larger than the X screen); a window larger
// than the screen keeps its top-left corner, where its title bar's buttons are, on it.
std::pair<std::int16_t, std::int16_t> x11_origin(const Connection& c, const Placement& p) {
    auto on_screen = [](double position, std::uint32_t size, std::uint16_t screen) {
        double v = std::round(position);
        if (size <= screen)
            v = std::clamp(v, 0.0, static_cast<double>(screen - size));
        else if (screen > 0)
            v = std::clamp(v, 0.0, static_cast<double>(screen - 1));
        return static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    };
    return {on_screen(p.left, p.width, c.screen_width), on_screen(p.top, p.height, c.screen_height)};
}

// ICCCM's WM_HINTS with its input field alone: whether the window manager gives it the keyboard.
void set_input_hint(xcb_connection_t* xcb, xcb_window_t xid, bool input) {
    constexpr std::uint32_t INPUT_HINT = 1;
    const std::uint32_t hints[9] = {INPUT_HINT, input ? 1u : 0u};
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
}

// WM_NORMAL_HINTS (ICCCM's WM_SIZE_HINTS): the program's position and size, and limits that
// hold a window that is not resizable at its size.
void set_size_hints(xcb_connection_t* xcb, xcb_window_t xid, std::pair<std::int16_t, std::int16_t> origin,
                    const Placement& p) {
    constexpr std::uint32_t P_POSITION = 4, P_SIZE = 8, P_MIN_SIZE = 16, P_MAX_SIZE = 32, P_WIN_GRAVITY = 512;
    constexpr std::uint32_t NORTH_WEST_GRAVITY = 1;
    const std::uint32_t width = std::max(1u, p.width), height = std::max(1u, p.height);
    std::uint32_t hints[18] = {};
    hints[0] = P_POSITION | P_SIZE | P_MIN_SIZE | P_WIN_GRAVITY;
    hints[1] = static_cast<std::uint32_t>(std::int32_t{origin.first});
    hints[2] = static_cast<std::uint32_t>(std::int32_t{origin.second});
    hints[3] = width;
    hints[4] = height;
    hints[5] = p.resizable ? std::max(1u, p.min_width) : width;
    hints[6] = p.resizable ? std::max(1u, p.min_height) : height;
    if (!p.resizable) {
        hints[0] |= P_MAX_SIZE;
        hints[7] = width;
        hints[8] = height;
    }
    hints[17] = NORTH_WEST_GRAVITY;
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints);
}

}  // namespace

bool display_connected() {
    std::shared_ptr<Connection> old;
    std::lock_guard lock(state().mutex);
    return connection(old) != nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size() {
    std::shared_ptr<Connection> old;
    std::lock_guard lock(state().mutex);
    auto c = connection(old);
    if (!c)
        return std::nullopt;
    return std::pair<std::uint32_t, std::uint32_t>{c->screen_width, c->screen_height};
}

std::uint32_t create_window(id window, const Placement& placement) {
    std::shared_ptr<Connection> old;
    std::lock_guard lock(state().mutex);
    auto c = connection(old);
    if (!c)
        return 0;
    const std::uint32_t width = placement.width, height = placement.height;
    const auto origin = x11_origin(*c, placement);
    xcb_window_t xid = xcb_generate_id(c->xcb);
    // A visual other than the root's needs its own colormap and a border pixel of its depth.
    const std::uint32_t values[] = {
        c->depth == 32 ? 0xFF000000u : 0u,  // opaque black until the first frame
        0,                                  // no border
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
            XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
            XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_FOCUS_CHANGE |
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE,
        c->colormap,
    };
    const std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK |
                               (c->colormap ? std::uint32_t{XCB_CW_COLORMAP} : 0u);
    xcb_create_window(c->xcb, c->depth, xid, c->root, origin.first, origin.second,
                      static_cast<std::uint16_t>(std::max(1u, width)), static_cast<std::uint16_t>(std::max(1u, height)),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, c->visual, mask, values);
    set_class(c->xcb, xid);
    set_size_hints(c->xcb, xid, origin, placement);
    set_input_hint(c->xcb, xid, true);
    if (c->wm_protocols != XCB_ATOM_NONE && c->wm_delete_window != XCB_ATOM_NONE)
        xcb_change_property(c->xcb, XCB_PROP_MODE_REPLACE, xid, c->wm_protocols, XCB_ATOM_ATOM, 32, 1,
                            &c->wm_delete_window);
    xcb_flush(c->xcb);
    auto entry = std::make_unique<Entry>();
    entry->connection = c;
    entry->window = window;
    state().windows[xid] = std::move(entry);
    return xid;
}

void set_mapped(std::uint32_t xid, bool mapped, bool take_focus) {
    std::lock_guard lock(state().mutex);
    if (Entry* e = find(xid)) {
        const Connection& c = *e->connection;
        xcb_connection_t* xcb = c.xcb;
        if (mapped && c.net_wm_user_time != XCB_ATOM_NONE) {
            // EWMH: a user time of 0 asks not to be focused when mapped (openbox heeds it). Some
            // window managers (fluxbox) heed only ICCCM's input hint, so that stays false until
            // the window manager has placed the window (WM_STATE), then true again, so a click
            // still gives it the keyboard.
            if (take_focus) {
                xcb_delete_property(xcb, xid, c.net_wm_user_time);
            } else {
                const std::uint32_t never = 0;
                xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, c.net_wm_user_time, XCB_ATOM_CARDINAL, 32, 1,
                                    &never);
            }
            set_input_hint(xcb, xid, take_focus);
            e->input_held = !take_focus;
        }
        if (mapped)
            xcb_map_window(xcb, xid);
        else
            xcb_unmap_window(xcb, xid);
        // Mapped means mapped when this returns: another program may look at it at once.
        sync(*e->connection);
    }
}

void set_title(std::uint32_t xid, const std::string& title) {
    std::lock_guard lock(state().mutex);
    if (Entry* e = find(xid)) {
        xcb_connection_t* xcb = e->connection->xcb;
        const auto size = static_cast<std::uint32_t>(title.size());
        xcb_atom_t net_name = atom(xcb, "_NET_WM_NAME"), utf8 = atom(xcb, "UTF8_STRING");
        // The title is UTF-8: typed STRING (Latin-1) it would read as other characters.
        xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, XCB_ATOM_WM_NAME,
                            utf8 ? utf8 : xcb_atom_t{XCB_ATOM_STRING}, 8, size, title.data());
        if (net_name && utf8)
            xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, xid, net_name, utf8, 8, size, title.data());
        xcb_flush(xcb);
    }
}

void place(std::uint32_t xid, const Placement& placement) {
    std::lock_guard lock(state().mutex);
    if (Entry* e = find(xid)) {
        xcb_connection_t* xcb = e->connection->xcb;
        const auto origin = x11_origin(*e->connection, placement);
        set_size_hints(xcb, xid, origin, placement);
        const std::uint32_t values[] = {static_cast<std::uint32_t>(std::int32_t{origin.first}),
                                        static_cast<std::uint32_t>(std::int32_t{origin.second})};
        xcb_configure_window(xcb, xid, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(xcb);
    }
}

void resize(std::uint32_t xid, std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(state().mutex);
    if (Entry* e = find(xid)) {
        const std::uint32_t values[] = {std::max(1u, width), std::max(1u, height)};
        xcb_configure_window(e->connection->xcb, xid, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        xcb_flush(e->connection->xcb);
    }
}

void present(std::uint32_t xid, const FramePixels& frame) {
    std::unique_lock lock(state().mutex);
    Entry* e = find(xid);
    if (!e || !frame.bgra || frame.width == 0 || frame.height == 0)
        return;
    Connection& c = *e->connection;
    const std::size_t size = std::size_t{frame.width} * frame.height * 4;
    const bool same_size = e->width == frame.width && e->height == frame.height;
    bool whole = !same_size || frame.base_version == 0 || frame.base_version != e->shown_version ||
                 !frame.changed_tiles || frame.tile == 0;
    if (c.shm && e->segment.size < size) {
        release_segment(c, e->segment);  // the server finishes reading it first: requests keep their order
        e->segment_busy = false;
        whole = true;
    }
    if (c.shm && !e->segment.address && !ensure_segment(c, e->segment, size))
        c.shm = false;  // the server refused: strips from now on
    if (e->segment.address) {
        // The server may still be reading the segment: wait for its completion event (a
        // connection that broke or a server that never answers lets the frame go after a while).
        state().segment_done.wait_for(lock, std::chrono::seconds(1), [&] {
            Entry* again = find(xid);
            return !again || !again->segment_busy || xcb_connection_has_error(again->connection->xcb);
        });
        e = find(xid);
        if (!e || !e->segment.address)
            return;
    }
    e->width = frame.width;
    e->height = frame.height;
    e->shown_version = frame.version;
    std::uint8_t* kept = e->segment.address;
    if (!kept) {
        e->frame.resize(size);
        kept = e->frame.data();
    }
    if (whole) {
        std::memcpy(kept, frame.bgra, size);
        put_frame(xid, *e);
        return;
    }
    // Runs of changed tiles along each row of tiles, each one rectangle.
    const std::size_t stride = std::size_t{frame.width} * 4;
    const std::uint32_t across = (frame.width + frame.tile - 1) / frame.tile;
    const std::uint32_t down = (frame.height + frame.tile - 1) / frame.tile;
    thread_local std::vector<Rect> rects;  // kept, so that a frame allocates nothing
    rects.clear();
    for (std::uint32_t ty = 0; ty < down; ++ty)
        for (std::uint32_t tx = 0; tx < across;) {
            if (!frame.changed_tiles[std::size_t{ty} * across + tx]) {
                ++tx;
                continue;
            }
            std::uint32_t end = tx;
            while (end < across && frame.changed_tiles[std::size_t{ty} * across + end])
                ++end;
            Rect r{tx * frame.tile, ty * frame.tile, 0, 0};
            r.width = std::min(end * frame.tile, frame.width) - r.x;
            r.height = std::min(r.y + frame.tile, frame.height) - r.y;
            for (std::uint32_t y = r.y; y < r.y + r.height; ++y)
                std::memcpy(kept + y * stride + std::size_t{r.x} * 4, frame.bgra + y * stride + std::size_t{r.x} * 4,
                            std::size_t{r.width} * 4);
            rects.push_back(r);
            tx = end;
        }
    if (!e->segment.address) {
        // Strips are whole rows: one per row of tiles that changed.
        for (std::size_t i = 0; i < rects.size(); ++i)
            rects[i] = {0, rects[i].y, frame.width, rects[i].height};
        rects.erase(std::unique(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.y == b.y; }),
                    rects.end());
    }
    put_rects(xid, *e, rects);
}

bool set_cursor(std::uint32_t xid, std::uint16_t glyph) {
    std::lock_guard lock(state().mutex);
    Entry* e = find(xid);
    if (!e)
        return false;
    // Each shape is made once a connection, and the server asked then whether it took it; a
    // change waits for no answer. A pointer moving over the window changes its cursor every few
    // motions, and the answer to a round trip comes after every event the server holds for the
    // connection, which xcb would read into memory at once: under a flood of input, all of it.
    Connection& c = *e->connection;
    auto made = c.cursors.find(glyph);
    if (made == c.cursors.end()) {
        // The cursor font's mask of a shape is the glyph after it.
        static constexpr char CURSOR_FONT[] = "cursor";
        xcb_font_t font = xcb_generate_id(c.xcb);
        xcb_open_font(c.xcb, font, sizeof CURSOR_FONT - 1, CURSOR_FONT);
        xcb_cursor_t cursor = xcb_generate_id(c.xcb);
        xcb_generic_error_t* error =
            xcb_request_check(c.xcb, xcb_create_glyph_cursor_checked(c.xcb, cursor, font, font, glyph,
                                                                     static_cast<std::uint16_t>(glyph + 1), 0, 0, 0,
                                                                     0xFFFF, 0xFFFF, 0xFFFF));
        xcb_close_font(c.xcb, font);
        made = c.cursors.emplace(glyph, error ? xcb_cursor_t{XCB_NONE} : cursor).first;
        std::free(error);
    }
    if (made->second == XCB_NONE)
        return false;
    xcb_change_window_attributes(c.xcb, xid, XCB_CW_CURSOR, &made->second);
    xcb_flush(c.xcb);
    return true;
}

void iconify(std::uint32_t xid) {
    std::lock_guard lock(state().mutex);
    Entry* e = find(xid);
    if (!e || e->connection->wm_change_state == XCB_ATOM_NONE)
        return;
    constexpr std::uint32_t ICONIC_STATE = 3;
    const Connection& c = *e->connection;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xid;
    message.type = c.wm_change_state;
    message.data.data32[0] = ICONIC_STATE;
    xcb_send_event(c.xcb, 0, c.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c.xcb);
}

void forget(std::uint32_t xid) {
    std::shared_ptr<Connection> last;  // let go after the lock: its reader may be waiting for it
    {
        std::lock_guard lock(state().mutex);
        auto it = state().windows.find(xid);
        if (it == state().windows.end())
            return;
        Entry& e = *it->second;
        release_segment(*e.connection, e.segment);
        xcb_destroy_window(e.connection->xcb, xid);
        xcb_flush(e.connection->xcb);
        last = std::move(e.connection);
        state().windows.erase(it);
    }
}

}  // namespace macos_services::x11

namespace macos_services::testing {

void set_x11_state_read_hook(std::function<void()> hook) {
    std::lock_guard lock(x11::state_read_hook().mutex);
    x11::state_read_hook().hook = std::move(hook);
}

X11Backlog take_x11_largest_backlog() {
    return {x11::most_marks.exchange(0), x11::most_events.exchange(0), x11::most_deliveries.exchange(0)};
}

}  // namespace macos_services::testing
