#pragma once
// An Xvfb of the test's own on a free display number, for tests of windows on an X display.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessal::testing {

class Xvfb {
public:
    // Starts `Xvfb -displayfd` (1280x800, depth 24, no TCP, then `extra_arguments`, such as
    // "-extension" "MIT-SHM" to go without one) and waits until it takes connections;
    // `running()` is false when Xvfb is not installed or did not start.
    explicit Xvfb(const std::vector<std::string>& extra_arguments = {});
    ~Xvfb();  // stops it
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Whether a program is on PATH.
bool installed(const std::string& program);

struct ProgramResult {
    int status = -1;  // the exit status, -1 when it did not exit normally
    std::string output;
};
// Runs a program found on PATH with DISPLAY set to `display` and waits for it, killing it after
// `limit` (its standard output is kept).
ProgramResult run_program(const std::vector<std::string>& argv, const std::string& display,
                          std::chrono::milliseconds limit = std::chrono::seconds(10));

// A program started the same way and left running: its process and the read end of its
// standard output (the caller waits for one and closes the other); -1 for both when it could
// not start.
struct StartedProgram {
    pid_t pid = -1;
    int output = -1;
};
StartedProgram start_program(const std::vector<std::string>& argv, const std::string& display);

// A program started that way, its output dropped (into /dev/null), killed when this goes if
// still running.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& argv, const std::string& display);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    bool started() const { return pid_ > 0; }
    // Its exit status once it has ended by itself, waiting up to `limit`; none when it did not
    // end normally or is still running then.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
};

// The id of the first mapped window whose name contains `name`, waiting up to 10 s; "" when
// none comes.
std::string find_window(const std::string& name, const std::string& display);

// Asks the window (an id as xdotool prints it) to close as a window manager's close button
// does: a WM_PROTOCOLS client message with WM_DELETE_WINDOW. False when the display or the
// window is not there.
bool ask_window_to_close(const std::string& window, const std::string& display);

}  // namespace tessal::testing
