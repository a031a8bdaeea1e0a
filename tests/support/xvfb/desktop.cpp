/*
 * Helpers for tests under an X server. Each holds its own xcb connection to the display, acting as
 * another client or as a small window manager. When it could not connect, it returns false or does
 * nothing. A round trip, either round_trip or a checked request through done, guarantees the
 * server has processed everything sent before it. The window-manager helper runs a reader thread
 * that unmaps windows on iconify requests and marks them hidden, and marks newly mapped windows
 * normal again.
 */
#include "desktop.hpp"

#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tessal::testing {

std::uint32_t intern_atom(xcb_connection_t* xcb, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // Gives XCB_ATOM_NONE when the server sent no reply.
    xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

namespace {

xcb_window_t root_of(xcb_connection_t* xcb) { return xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root; }

// A request's answer: the server has done it (and sent the events it makes) when this returns.
bool done(xcb_connection_t* xcb, xcb_void_cookie_t cookie) {
    // Waits for the checked request's outcome. Any error counts as failure and is freed.
    xcb_generic_error_t* error = xcb_request_check(xcb, cookie);
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// Another program's connection to the display, or null when it could not connect.
xcb_connection_t* connect_or_null(const std::string& display) {
    // xcb_connect returns an object even on failure, and that object must still be disconnected.
    xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
    if (!xcb_connection_has_error(xcb))
        return xcb;
    xcb_disconnect(xcb);
    return nullptr;
}

// True once the server has handled every request sent on the connection so far: a round trip.
bool round_trip(xcb_connection_t* xcb) {
    // GetInputFocus is used only because it has a reply; the reply's content is ignored.
    auto* focus = xcb_get_input_focus_reply(xcb, xcb_get_input_focus(xcb), nullptr);
    const bool ok = focus != nullptr && !xcb_connection_has_error(xcb);
    std::free(focus);
    return ok;
}

constexpr std::uint32_t NORMAL_STATE = 1, ICONIC_STATE = 3;

// ICCCM's WM_STATE: the state, and no icon window.
void set_wm_state(xcb_connection_t* xcb, xcb_window_t window, xcb_atom_t wm_state, std::uint32_t value) {
    const std::uint32_t state[] = {value, XCB_WINDOW_NONE};
    // Writes two 32-bit values, replacing any earlier WM_STATE.
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, window, wm_state, wm_state, 32, 2, state);
}

}  // namespace

bool minimise_and_restore_in_one_grab(const std::string& display, std::uint32_t window) {
    xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
    bool ok = !xcb_connection_has_error(xcb);
    if (ok) {
        const xcb_atom_t wm_state = intern_atom(xcb, "WM_STATE");
        // While the server is grabbed, no other client is served until the ungrab. Others see the
        // window only after it has gone iconic, unmapped, mapped and normal again, all at once.
        xcb_grab_server(xcb);
        set_wm_state(xcb, window, wm_state, ICONIC_STATE);
        xcb_unmap_window(xcb, window);
        xcb_map_window(xcb, window);
        set_wm_state(xcb, window, wm_state, NORMAL_STATE);
        // The checked ungrab is also the round trip that proves every request above was handled.
        ok = done(xcb, xcb_ungrab_server_checked(xcb));
    }
    xcb_disconnect(xcb);
    return ok;
}

StateWriter::StateWriter(const std::string& display) {
    xcb_ = connect_or_null(display);
    if (!xcb_)
        return;
    net_wm_state_ = intern_atom(xcb_, "_NET_WM_STATE");
    net_wm_state_hidden_ = intern_atom(xcb_, "_NET_WM_STATE_HIDDEN");
}

StateWriter::~StateWriter() {
    if (xcb_)
        xcb_disconnect(xcb_);
}

bool StateWriter::write(std::uint32_t window, bool hidden, int writes) {
    if (!xcb_)
        return false;
    // Counts down, so the last write, at i 0, leaves the requested state and the earlier writes
    // alternate. E.g. writes 3 with hidden true gives hidden, shown, hidden. With writes 0 or
    // less, nothing is written.
    for (int i = writes - 1; i >= 0; --i) {
        const bool hidden_now = (i % 2 == 0) == hidden;
        // Hidden is a list of one atom; shown is an empty list.
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, net_wm_state_, XCB_ATOM_ATOM, 32, hidden_now ? 1 : 0,
                            &net_wm_state_hidden_);
    }
    // True once the server has applied all the writes.
    return round_trip(xcb_);
}

InputSender::InputSender(const std::string& display) {
    xcb_ = connect_or_null(display);
    if (xcb_)
        root_ = root_of(xcb_);
}

InputSender::~InputSender() {
    if (xcb_)
        xcb_disconnect(xcb_);
}

void InputSender::send(std::uint8_t type, std::uint8_t detail, std::uint32_t window, int x, int y) {
    // Key, button and motion events share one layout.
    xcb_button_press_event_t event{};
    event.response_type = type;
    event.detail = detail;
    // A rising fake timestamp per event, starting from 1.
    event.time = ++time_;
    event.root = root_;
    event.event = window;
    event.event_x = static_cast<std::int16_t>(x);
    // Coordinates are truncated to the protocol's 16 bits.
    event.event_y = static_cast<std::int16_t>(y);
    event.same_screen = 1;
    // No mask: to the client that made the window, whatever it selected.
    xcb_send_event(xcb_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

void InputSender::motion(std::uint32_t window, int x, int y) { send(XCB_MOTION_NOTIFY, 0, window, x, y); }

void InputSender::button(std::uint32_t window, bool press, std::uint8_t button, int x, int y) {
    send(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, window, x, y);
}

void InputSender::key(std::uint32_t window, bool press, std::uint8_t keycode) {
    send(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, window, 0, 0);
}

// send only buffers events; the round trip flushes them and waits until the server has handled
// them.
bool InputSender::done() { return xcb_ && round_trip(xcb_); }

CoveringWindow::CoveringWindow(const std::string& display, int x, int y, int width, int height) {
    xcb_ = xcb_connect(display.c_str(), nullptr);
    // Returns without a window on a failed connection; the destructor still disconnects.
    if (xcb_connection_has_error(xcb_))
        return;
    const xcb_window_t window = xcb_generate_id(xcb_);
    const std::uint32_t values[] = {0x808080, 1};  // a grey background, override-redirect
    xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, window, root_of(xcb_), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // window_ is kept only once the map is confirmed, so the destructor destroys only a window
    // that was mapped.
    if (done(xcb_, xcb_map_window_checked(xcb_, window)))
        window_ = window;
}

CoveringWindow::~CoveringWindow() {
    if (window_)
        (void)done(xcb_, xcb_destroy_window_checked(xcb_, window_));
    xcb_disconnect(xcb_);
}

MinimisingWindowManager::MinimisingWindowManager(const std::string& display, bool net_hidden)
    : net_hidden_(net_hidden) {
    xcb_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(xcb_))
        return;
    wm_state_ = intern_atom(xcb_, "WM_STATE");
    wm_change_state_ = intern_atom(xcb_, "WM_CHANGE_STATE");
    net_wm_state_ = intern_atom(xcb_, "_NET_WM_STATE");
    net_wm_state_hidden_ = intern_atom(xcb_, "_NET_WM_STATE_HIDDEN");
    button_ = intern_atom(xcb_, "_TESSAL_TEST_MINIMISE_BUTTON");
    // The clients' requests to the window manager and the maps of top-level windows.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Without this selection there is no reader thread, and iconify then returns at once.
    if (!done(xcb_, xcb_change_window_attributes_checked(xcb_, root_of(xcb_), XCB_CW_EVENT_MASK, &mask)))
        return;
    reader_ = std::thread([this] { read_events(); });
}

MinimisingWindowManager::~MinimisingWindowManager() {
    if (reader_.joinable()) {
        // Wakes the reader out of its wait.
        shutdown(xcb_get_file_descriptor(xcb_), SHUT_RDWR);
        reader_.join();
    }
    xcb_disconnect(xcb_);
}

void MinimisingWindowManager::mark(std::uint32_t window, bool iconic) {
    // Supports two conventions. With net_hidden, the window is marked by a _NET_WM_STATE holding
    // only the hidden atom, and that property is deleted when shown. Otherwise WM_STATE is set.
    if (net_hidden_) {
        if (iconic)
            xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, net_wm_state_, XCB_ATOM_ATOM, 32, 1,
                                &net_wm_state_hidden_);
        else
            xcb_delete_property(xcb_, window, net_wm_state_);
        return;
    }
    set_wm_state(xcb_, window, wm_state_, iconic ? ICONIC_STATE : NORMAL_STATE);
}

void MinimisingWindowManager::iconify(std::uint32_t window) {
    std::unique_lock lock(mutex_);
    if (stopped_ || !reader_.joinable())
        return;
    // Each call takes a ticket and waits until the reader has handled that many button messages.
    const std::uint64_t press = ++presses_;
    // Through the server to the root, where the loop hears the clients' requests: it comes
    // after every event the server has already sent the loop.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = button_;
    message.data.data32[0] = window;
    xcb_send_event(xcb_, 0, root_of(xcb_), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, reinterpret_cast<const char*>(&message));
    xcb_flush(xcb_);
    // Also returns if the reader stops, so a reader that ends does not leave this waiting.
    pressed_.wait(lock, [&] { return presses_done_ >= press || stopped_; });
}

void MinimisingWindowManager::minimise(std::uint32_t window) {
    // Marks the window first, then waits for the checked unmap, so the iconic mark is in place
    // before the unmap is confirmed.
    mark(window, true);
    (void)done(xcb_, xcb_unmap_window_checked(xcb_, window));
}

void MinimisingWindowManager::read_events() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(xcb_)) {
        // The top bit marks events sent by another client, as iconify's messages and
        // WM_CHANGE_STATE are. Masking it treats them like real events.
        switch (event->response_type & 0x7F) {
            case XCB_CLIENT_MESSAGE: {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // This is a client's ICCCM request to iconify its own window.
                if (message->type == wm_change_state_ && message->format == 32 &&
                    message->data.data32[0] == ICONIC_STATE)
                    minimise(message->window);
                // This is the test's own button message; it is ignored when the atom could not be
                // interned. Counting after the minimise lets iconify return only once the window
                // is unmapped.
                if (message->type == button_ && button_ != XCB_ATOM_NONE) {
                    minimise(message->window);
                    std::lock_guard lock(mutex_);
                    ++presses_done_;
                    pressed_.notify_all();
                }
                break;
            }
            case XCB_MAP_NOTIFY:
                // A mapped window is marked normal, which undoes any earlier hidden mark.
                mark(reinterpret_cast<xcb_map_notify_event_t*>(event)->window, false);
                xcb_flush(xcb_);
                break;
            default:
                break;
        }
        std::free(event);
    }
    std::lock_guard lock(mutex_);
    // Set once the connection ends, so iconify calls that are waiting, and any later ones, return.
    stopped_ = true;
    pressed_.notify_all();
}

}  // namespace tessal::testing
