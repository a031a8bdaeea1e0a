// The sample program under an X server of the test's own: its window shows its divs, text and
// image, a click on the card reaches the card's click listener, and the key q ends the program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tessal_test/eventually.hpp"
#include "xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using tessal::testing::run_program;

constexpr int WIDTH = 200;
constexpr int HEIGHT = 120;

// The sample, started with DISPLAY set and its standard output on a pipe; killed if the test
// ends before it does.
class Sample {
public:
    explicit Sample(const std::string& display) {
        tessal::testing::StartedProgram started = tessal::testing::start_program({SAMPLE_WINDOW}, display);
        pid_ = started.pid;
        out_ = started.output;
    }
    ~Sample() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    bool started() const { return pid_ > 0; }

    // One line of its output, or "" when none comes within the wait.
    std::string line(std::chrono::milliseconds wait) {
        auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return "";
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return "";
            char chunk[256];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Its exit status, or -1 when it has not ended within the wait.
    int exit_status(std::chrono::milliseconds wait) {
        auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

struct Rgb {
    int r, g, b;
};

TEST(SampleWindow, ShowsItsElementsTakesAClickAndQuitsOnAKey) {
    tessal::testing::Xvfb server;
    if (!server.running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    Sample sample(server.display());
    ASSERT_TRUE(sample.started());

    // The window, found by its title once it is mapped.
    std::string id;
    (void)tessal::testing::eventually([&] {
        auto found = run_program({"xdotool", "search", "--name", "Lumo sample"}, server.display());
        if (found.status == 0)
            id = found.output.substr(0, found.output.find('\n'));
        return !id.empty();
    });
    ASSERT_FALSE(id.empty()) << "no window named \"Lumo sample\" appeared";

    // Its pixels, once a frame with the card has been presented.
    std::string pixels;
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (y * WIDTH + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    };
    (void)tessal::testing::eventually([&] {
        pixels = run_program({"import", "-window", id, "-depth", "8", "rgb:-"}, server.display()).output;
        return pixels.size() == std::size_t(WIDTH * HEIGHT * 3) && pixel(5, 5).r == 255 && pixel(5, 5).g == 0;
    });
    ASSERT_EQ(pixels.size(), std::size_t(WIDTH * HEIGHT * 3));
    // An X display has no HiDPI: the screen's scale is 1 and the frame is the window's pixels,
    // so the 32-pixel picture ends at x = 52 (at scale 2 it would reach 104).
    Rgb card = pixel(5, 5), picture = pixel(46, 10), field = pixel(190, 5), beside = pixel(60, 10);
    EXPECT_EQ((std::vector<int>{card.r, card.g, card.b}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{picture.r, picture.g, picture.b}), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ((std::vector<int>{field.r, field.g, field.b}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ((std::vector<int>{beside.r, beside.g, beside.b}), (std::vector<int>{0, 255, 0}));
    // The text: dark glyph pixels on the green field below the card.
    int dark = 0;
    for (int y = 40; y < HEIGHT; ++y)
        for (int x = 8; x < 120; ++x) {
            Rgb p = pixel(x, y);
            dark += p.r < 100 && p.g < 100 && p.b < 100;
        }
    EXPECT_GT(dark, 20) << "no text drawn";

    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", id}, server.display()).status, 0);
    ASSERT_EQ(
        run_program({"xdotool", "mousemove", "--window", id, "--sync", "10", "10", "click", "1"}, server.display())
            .status,
        0);
    EXPECT_TRUE(sample.line(60000ms).starts_with("clicked ")) << "the click did not reach the card";

    ASSERT_EQ(run_program({"xdotool", "key", "--window", id, "q"}, server.display()).status, 0);
    EXPECT_EQ(sample.exit_status(60000ms), 0);
}

}  // namespace
