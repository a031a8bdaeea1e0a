#pragma once
// Other programs on a test's X display, as a desktop has them: a window covering part of the
// screen, and the part of a window manager that minimises windows.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct xcb_connection_t;

namespace tessal::testing {

// The atom of a name on the connection (XCB_ATOM_NONE when the server gives none).
std::uint32_t intern_atom(xcb_connection_t* xcb, const char* name);

// A window of another program over the rectangle (in the display's pixels), mapped on top of
// every window there; override-redirect, so that no window manager moves it. Gone with this.
class CoveringWindow {
public:
    CoveringWindow(const std::string& display, int x, int y, int width, int height);
    ~CoveringWindow();
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;
    bool shown() const { return window_ != 0; }

private:
    xcb_connection_t* xcb_ = nullptr;
    std::uint32_t window_ = 0;
};

// Another program's connection that writes windows' EWMH state, as a pager or a window manager
// does: each write replaces _NET_WM_STATE.
class StateWriter {
public:
    explicit StateWriter(const std::string& display);
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;
    bool connected() const { return xcb_ != nullptr; }
    // Writes the window's _NET_WM_STATE `writes` times, hidden and not in turn, the last one
    // `hidden`; true once the server has done them all.
    bool write(std::uint32_t window, bool hidden, int writes = 1);

private:
    xcb_connection_t* xcb_ = nullptr;
    std::uint32_t net_wm_state_ = 0, net_wm_state_hidden_ = 0;
};

// Another program's connection that sends input events to windows (SendEvent), as a program
// that injects input does: each reaches the window's maker as sent, marked synthetic. Events
// go out as the connection's buffer fills; `done` sends the rest.
class InputSender {
public:
    explicit InputSender(const std::string& display);
    ~InputSender();
    InputSender(const InputSender&) = delete;
    InputSender& operator=(const InputSender&) = delete;
    bool connected() const { return xcb_ != nullptr; }
    // In the window's pixels, y downward; no button or modifier held.
    void motion(std::uint32_t window, int x, int y);
    void button(std::uint32_t window, bool press, std::uint8_t button, int x, int y);
    void key(std::uint32_t window, bool press, std::uint8_t keycode);
    // True once the server has sent every event so far.
    bool done();

private:
    void send(std::uint8_t type, std::uint8_t detail, std::uint32_t window, int x, int y);

    xcb_connection_t* xcb_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t time_ = 0;  // each event a millisecond after the one before
};

// Does what a window manager does that holds the server grabbed while it minimises the window
// (marks it iconic in WM_STATE, unmaps it) and brings it back (maps it, marks it normal): no
// other program's request is served in between. True once the server has done it.
bool minimise_and_restore_in_one_grab(const std::string& display, std::uint32_t window);

// The part of a window manager that minimises windows, on a thread of its own, as ICCCM and
// EWMH have it: a client's WM_CHANGE_STATE to iconic unmaps its window and marks it iconic
// (WM_STATE, or _NET_WM_STATE_HIDDEN with `net_hidden`); a window mapped again is marked normal.
// It redirects nothing: windows map and move as without a window manager. Like a real one, it
// does all of that in one event loop, its minimise button included, so what it does to a window
// follows the order of the events it was told.
class MinimisingWindowManager {
public:
    MinimisingWindowManager(const std::string& display, bool net_hidden);
    ~MinimisingWindowManager();
    MinimisingWindowManager(const MinimisingWindowManager&) = delete;
    MinimisingWindowManager& operator=(const MinimisingWindowManager&) = delete;
    bool running() const { return reader_.joinable(); }
    // Minimises the window as its minimise button would: the press reaches the window manager's
    // loop as an event, after those the server sent it before; returns once it is done.
    void iconify(std::uint32_t window);

private:
    void minimise(std::uint32_t window);
    void mark(std::uint32_t window, bool iconic);
    void read_events();

    xcb_connection_t* xcb_ = nullptr;
    bool net_hidden_ = false;
    std::uint32_t wm_state_ = 0, wm_change_state_ = 0, net_wm_state_ = 0, net_wm_state_hidden_ = 0;
    std::uint32_t button_ = 0;  // the type of the client message that is a press of the button
    std::mutex mutex_;
    std::condition_variable pressed_;
    std::uint64_t presses_ = 0, presses_done_ = 0;  // under `mutex_`
    bool stopped_ = false;                          // the loop has ended (under `mutex_`)
    std::thread reader_;
};

}  // namespace tessal::testing
