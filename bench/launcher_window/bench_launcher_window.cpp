// bench_launcher_window: the launcher program with its window on an Xvfb of the bench's own,
// against a small game served on 127.0.0.1 and already installed, so the window's first job
// finds it up to date and the view goes idle:
//   ExecToFirstFrame  from posix_spawn to the first frame on the X server (the launcher's
//                     window mapped and showing other pixels than its black background), beside
//                     a goal of 1 s, and the launcher's processor time until then (`cpu_ms`,
//                     all its threads, in the system's clock ticks), which a loaded machine
//                     does not inflate as it does the wall time;
//   IdleCpu           the process time (user and system) the window takes over 4 s once idle,
//                     divided by the wall time: the cost of redrawing at the tick's 30 Hz, beside
//                     a goal of 10 % of one core.
//   HiddenCpu         the idle window's processor share shown (over 4 s), then taken off the
//                     screen each way a player does (unmapped as on another workspace, covered
//                     by another window, minimised by the window manager), each for 4 s beside a
//                     goal of 3 % of one core, and, shown again, the time from the request that
//                     shows it to the frame it kept back on the screen and to a new complete
//                     frame there (within one frame of the 33 ms tick is the goal), and when the
//                     server's report of it visible reached the bench. Each picture is timed by
//                     the server's own time of the last change of the window it shows (XDamage),
//                     so the bench's reading of pictures never adds to the figure.
//   IdleMinute        the window left alone for a minute after its start (BENCH_IDLE_SECONDS
//                     changes it): resident size at 10 s and at the end and their difference
//                     (goal: under 2 MB), open descriptors at both, the processor share between
//                     them, and the time from exec to the first frame and to the first complete
//                     frame: one whose still parts (16-pixel blocks alike in six idle frames over
//                     3 s) all match the idle frame, but for as many as the drifting particles
//                     alone change in idle frames.
// The stand-in's Metal rasterises on the CPU, so both figures include what a GPU would do.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop.hpp"
#include "distrib/deployment.hpp"
#include "http_server.hpp"
#include "launcher/engine.hpp"
#include "publisher.hpp"
#include "xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int WINDOW_WIDTH = 1120;
constexpr int WINDOW_HEIGHT = 630;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_launcher_window: %s\n", what.c_str());
    std::exit(1);
}

void put(const fs::path& file, const std::string& content, bool executable = false) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    if (executable)
        fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

// A picture of the whole Home: none of its pixels is the window's black background or the
// covering window's grey (the Home's darkest ground is #120e0a).
bool complete_frame(const std::vector<std::uint8_t>& pixels) {
    if (pixels.empty())
        return false;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const std::uint8_t b = pixels[i], g = pixels[i + 1], r = pixels[i + 2];
        if (b == g && g == r && (r == 0 || r == 0x80))
            return false;
    }
    return true;
}

// The X server, the served game installed in a data folder, and a connection to look at the
// screen.
struct Stage {
    tessal::testing::Xvfb xvfb;
    fs::path root;
    test_http::Server server;
    xcb_connection_t* xcb = nullptr;
    xcb_window_t screen_root = 0;
    // A shared segment the server copies the window into: a picture read through the socket
    // takes tens of milliseconds on a busy machine, longer than the frame the bench times.
    xcb_shm_seg_t segment = 0;
    std::uint8_t* segment_address = nullptr;
    // The server's reports of changed window content, time-stamped by the server: when a
    // picture shows a frame is then the server's time of the last change before it, however
    // late the bench reads it.
    std::uint8_t damage_notify = 0;
    // Pictures of the return, their pages touched once here: a page first touched costs a
    // fault, slow in a virtual machine (tens of milliseconds for a picture on a busy one).
    std::vector<std::uint8_t> picture, kept;

    Stage() {
        if (!distrib::deployment::DEVELOPMENT_KEY)
            die("built with another key than the development key");
        if (!xvfb.running())
            die("Xvfb is not installed or did not start");
        char folder[] = "/tmp/bench_launcher_window.XXXXXX";
        if (!::mkdtemp(folder))
            die("no temporary folder");
        root = folder;
        const fs::path game = root / "source";
        put(game / "Contents/Info.plist",
            "<plist><dict><key>CFBundleExecutable</key><string>Tessal</string></dict></plist>\n");
        put(game / "Contents/MacOS/Tessal", "#!/bin/sh\necho Tessal\n", true);
        put(game / "Contents/Resources/world.dat", std::string(256 * 1024, 'w'));
        publisher::Publication what;
        what.version = "v1.0.0";
        if (auto published = publisher::publish(game, root / "site", publisher::development_key(), what); !published)
            die(published.error());
        server.serve_folder(root / "site");
        const auto key = publisher::development_key().public_key;
        launcher::Launcher engine(server.url(), root / "data/game", distrib::Platform::MacosArm64,
                                  std::vector<std::uint8_t>(key.begin(), key.end()));
        if (auto installed = engine.update([](const launcher::Progress&) {}); !installed)
            die(installed.error().display());
        xcb = xcb_connect(xvfb.display().c_str(), nullptr);
        if (xcb_connection_has_error(xcb))
            die("cannot connect to " + xvfb.display());
        screen_root = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data->root;
        attach_segment();
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(xcb, &xcb_damage_id);
        auto* version = damage && damage->present
                            ? xcb_damage_query_version_reply(xcb, xcb_damage_query_version(xcb, 1, 1), nullptr)
                            : nullptr;
        if (!version)
            die("the X server has no Damage extension");
        std::free(version);
        damage_notify = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
        for (auto* pixels : {&picture, &kept}) {
            pixels->resize(std::size_t{WINDOW_WIDTH} * WINDOW_HEIGHT * 4);
            pixels->clear();  // the storage stays
        }
    }
    ~Stage() {
        if (segment_address)
            ::shmdt(segment_address);
        xcb_disconnect(xcb);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The launcher on the X server, its output dropped.
    pid_t start_launcher() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string_view v = *e;
            if (!v.starts_with("UZO_") && !v.starts_with("DISPLAY=") && !v.starts_with("HOME="))
                env.emplace_back(v);
        }
        env.push_back("DISPLAY=" + xvfb.display());
        env.push_back("HOME=" + (root / "home").string());
        env.push_back("UZO_DL_URL=" + server.url());
        env.push_back("UZO_LAUNCHER_DIR=" + (root / "data").string());
        // No account server: no keychain read, no sign-in.
        env.push_back("UZO_AUTH_URL=http://accounts.invalid");
        env.push_back("UZO_SPLASH=forge");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TESSAL_LAUNCHER_EXE;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0)
            die("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static void stop(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    // Whether a mapped top-level window shows a frame: its middle pixel is not the black it
    // has before its first frame (the Home view's ground is #120e0a).
    bool frame_shown() {
        auto* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, screen_root), nullptr);
        if (!tree)
            return false;
        bool shown = false;
        xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable)
                continue;
            auto* image = xcb_get_image_reply(
                xcb, xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, children[i], 560, 315, 1, 1, UINT32_MAX), nullptr);
            if (image && xcb_get_image_data_length(image) >= 3) {
                const std::uint8_t* p = xcb_get_image_data(image);
                shown = p[0] != 0 || p[1] != 0 || p[2] != 0;
            }
            std::free(image);
        }
        std::free(tree);
        return shown;
    }

    // The launcher's window: the first mapped top-level one (0 when none).
    xcb_window_t shown_window() {
        auto* tree = xcb_query_tree_reply(xcb, xcb_query_tree(xcb, screen_root), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            auto* attributes =
                xcb_get_window_attributes_reply(xcb, xcb_get_window_attributes(xcb, children[i]), nullptr);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                found = children[i];
            std::free(attributes);
        }
        std::free(tree);
        return found;
    }

    void attach_segment() {
        const xcb_query_extension_reply_t* extension = xcb_get_extension_data(xcb, &xcb_shm_id);
        if (!extension || !extension->present)
            return;
        const int id = ::shmget(IPC_PRIVATE, std::size_t{WINDOW_WIDTH} * WINDOW_HEIGHT * 4, IPC_CREAT | 0600);
        if (id < 0)
            return;
        void* address = ::shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(xcb);
        xcb_generic_error_t* error = xcb_request_check(xcb, xcb_shm_attach_checked(xcb, seg, id, 0));
        ::shmctl(id, IPC_RMID, nullptr);  // gone once both sides have let it go
        if (error) {
            std::free(error);
            ::shmdt(address);
            return;
        }
        segment = seg;
        segment_address = static_cast<std::uint8_t*>(address);
    }

    // The window's pixels (BGRX rows), empty when it cannot be read.
    std::vector<std::uint8_t> grab(xcb_window_t window) {
        std::vector<std::uint8_t> pixels;
        grab(window, pixels);
        return pixels;
    }

    // The same into `pixels`, whose storage is reused (a new one costs a page fault a page,
    // slow in a virtual machine); `sequence` gets the request's number, which orders the
    // picture among the server's events.
    void grab(xcb_window_t window, std::vector<std::uint8_t>& pixels, unsigned* sequence = nullptr) {
        pixels.clear();
        if (segment_address) {
            const auto cookie = xcb_shm_get_image(xcb, window, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, UINT32_MAX,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0);
            if (sequence)
                *sequence = cookie.sequence;
            auto* image = xcb_shm_get_image_reply(xcb, cookie, nullptr);
            if (image)
                pixels.assign(segment_address, segment_address + std::size_t{WINDOW_WIDTH} * WINDOW_HEIGHT * 4);
            std::free(image);
            return;
        }
        const auto cookie =
            xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, WINDOW_WIDTH, WINDOW_HEIGHT, UINT32_MAX);
        if (sequence)
            *sequence = cookie.sequence;
        auto* image = xcb_get_image_reply(xcb, cookie, nullptr);
        if (image && xcb_get_image_data_length(image) >= WINDOW_WIDTH * WINDOW_HEIGHT * 4) {
            const std::uint8_t* p = xcb_get_image_data(image);
            pixels.assign(p, p + WINDOW_WIDTH * WINDOW_HEIGHT * 4);
        }
        std::free(image);
    }

    // Tells this connection when the window is mapped, unmapped, covered or uncovered, and each
    // change of its content.
    void follow(xcb_window_t window) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        xcb_change_window_attributes(xcb, window, XCB_CW_EVENT_MASK, &mask);
        xcb_damage_create(xcb, xcb_generate_id(xcb), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(xcb);
    }

    void drop_events() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(xcb))
            std::free(event);
    }

    // Milliseconds from `since` to when the server reported the window visible again (mapped,
    // or no longer fully covered), to a complete frame back on it and to the next complete
    // frame different from that one; -1 for what did not come before `deadline`.
    struct Return {
        double visible_ms = -1, kept_ms = -1, new_ms = -1;
    };
    Return watch_return(xcb_window_t window, Clock::time_point since, Clock::time_point deadline) {
        Return times;
        const double since_ms = std::chrono::duration<double, std::milli>(since.time_since_epoch()).count();
        // A damage event's time is the server's clock, the host's monotonic clock in whole
        // milliseconds (32 bits): the change happened before the end of that millisecond.
        auto after_since = [&](std::uint32_t server_ms) {
            const auto since_whole = static_cast<std::int64_t>(since_ms);
            const std::int64_t at =
                since_whole + static_cast<std::int32_t>(server_ms - static_cast<std::uint32_t>(since_whole));
            return static_cast<double>(at + 1) - since_ms;
        };
        struct Change {
            std::uint16_t sequence;
            std::uint32_t server_ms;
        };
        std::vector<Change> unseen;  // changes no picture has shown yet
        auto take = [&](xcb_generic_event_t* event) {
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == damage_notify) {
                const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
                // A change from before the request (still on its way then) is not the return.
                if (damage->drawable == window && after_since(damage->timestamp) > 0)
                    unseen.push_back({damage->sequence, damage->timestamp});
            } else if (type == XCB_VISIBILITY_NOTIFY && times.visible_ms < 0) {
                const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
                if (visibility->window == window && visibility->state != XCB_VISIBILITY_FULLY_OBSCURED)
                    times.visible_ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
            }
            std::free(event);
        };
        kept.clear();
        while (Clock::now() < deadline && (times.visible_ms < 0 || times.new_ms < 0)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(xcb))
                take(event);
            if (unseen.empty()) {
                pollfd readable{xcb_get_file_descriptor(xcb), POLLIN, 0};
                ::poll(&readable, 1, 100);
                continue;
            }
            unsigned sequence = 0;
            grab(window, picture, &sequence);
            // Every event the server sent before the picture's reply is read with it: the
            // changes numbered before the request are what the picture shows.
            while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb))
                take(event);
            std::optional<std::uint32_t> shown_at;
            std::erase_if(unseen, [&](const Change& c) {
                if (static_cast<std::int16_t>(static_cast<std::uint16_t>(sequence) - c.sequence) <= 0)
                    return false;
                if (!shown_at || static_cast<std::int32_t>(c.server_ms - *shown_at) > 0)
                    shown_at = c.server_ms;
                return true;
            });
            if (!shown_at || !complete_frame(picture))
                continue;
            if (kept.empty()) {
                times.kept_ms = after_since(*shown_at);
                kept.assign(picture.begin(), picture.end());
            } else if (picture != kept && times.new_ms < 0) {
                times.new_ms = after_since(*shown_at);
            }
        }
        return times;
    }

    // Waits for the first frame; false after 30 s.
    bool wait_for_frame() {
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end) {
            if (frame_shown())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Waits until the windows of a stopped launcher are gone from the screen.
    void wait_for_empty_screen() {
        const auto end = Clock::now() + 5s;
        while (Clock::now() < end && frame_shown())
            std::this_thread::sleep_for(5ms);
    }
};

// One X server and one installed game for every benchmark, stopped and removed at exit.
Stage& stage() {
    static Stage s;
    return s;
}

// User and system time of a process so far, in seconds.
double process_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; rest >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void ExecToFirstFrame(benchmark::State& state) {
    Stage& s = stage();
    double processor_seconds = 0;
    for (auto _ : state) {
        s.wait_for_empty_screen();
        const auto start = Clock::now();
        const pid_t pid = s.start_launcher();
        const bool shown = s.wait_for_frame();
        const auto elapsed = Clock::now() - start;
        processor_seconds += process_seconds(pid);
        Stage::stop(pid);
        if (!shown) {
            state.SkipWithError("no frame within 30 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    }
    state.counters["cpu_ms"] = processor_seconds * 1000 / static_cast<double>(state.iterations());
    state.counters["goal_ms"] = 1000;
}
BENCHMARK(ExecToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The launcher started and left until idle: the first job finds the game up to date and the
// pictures are decoded. None, the benchmark marked skipped, when no frame came.
std::optional<pid_t> start_idle_launcher(Stage& s, benchmark::State& state) {
    s.wait_for_empty_screen();
    const pid_t pid = s.start_launcher();
    if (!s.wait_for_frame()) {
        Stage::stop(pid);
        state.SkipWithError("no frame within 30 s");
        return std::nullopt;
    }
    std::this_thread::sleep_for(3s);
    return pid;
}

// The share of a core the process takes over `seconds` from now, in percent.
double cpu_percent_over(pid_t pid, std::chrono::seconds seconds) {
    const double cpu_before = process_seconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(seconds);
    const double cpu = process_seconds(pid) - cpu_before;
    return 100 * cpu / std::chrono::duration<double>(Clock::now() - start).count();
}

void IdleCpu(benchmark::State& state) {
    Stage& s = stage();
    double percent = 0;
    for (auto _ : state) {
        const auto pid = start_idle_launcher(s, state);
        if (!pid)
            break;
        percent = cpu_percent_over(*pid, 4s);
        Stage::stop(*pid);
        state.SetIterationTime(4);
    }
    state.counters["cpu_percent"] = percent;
    state.counters["goal_cpu_percent"] = 10;
}
BENCHMARK(IdleCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void HiddenCpu(benchmark::State& state) {
    Stage& s = stage();
    tessal::testing::MinimisingWindowManager manager(s.xvfb.display(), false);
    if (!manager.running())
        die("the minimising window manager did not start");
    struct Way {
        const char* name;
        std::function<void(xcb_window_t)> hide, show;
    };
    std::optional<tessal::testing::CoveringWindow> cover;
    auto map = [&](xcb_window_t w) {
        xcb_map_window(s.xcb, w);
        xcb_flush(s.xcb);
    };
    const Way ways[] = {
        {"unmapped",
         [&](xcb_window_t w) {
             xcb_unmap_window(s.xcb, w);
             xcb_flush(s.xcb);
         },
         map},
        {"covered", [&](xcb_window_t) { cover.emplace(s.xvfb.display(), 0, 0, 1280, 800); },
         [&](xcb_window_t) { cover.reset(); }},
        // The window manager minimises it and brings it back (maps it, marked normal again).
        {"minimised", [&](xcb_window_t w) { manager.iconify(w); }, map},
    };
    for (auto _ : state) {
        const auto started = start_idle_launcher(s, state);
        if (!started)
            break;
        const pid_t pid = *started;
        const xcb_window_t window = s.shown_window();
        s.follow(window);
        state.counters["visible_cpu_percent"] = cpu_percent_over(pid, 4s);
        for (const Way& way : ways) {
            const std::vector<std::uint8_t> last = s.grab(window);
            if (!complete_frame(last))
                die(std::string("the frame before ") + way.name + " is not a complete Home");
            way.hide(window);
            std::this_thread::sleep_for(1s);  // whatever was drawing when it went
            state.counters[std::string(way.name) + "_cpu_percent"] = cpu_percent_over(pid, 4s);
            // Timed from the request that shows the window again, which the server carries out
            // as it reads it: the bench's own reading of the server's report of it lags on a
            // busy machine, and timing from there would leave that lag out of the figure.
            s.drop_events();
            const auto requested = Clock::now();
            way.show(window);
            // The server paints the window black and the stand-in puts back at once the frame
            // it kept, the last one drawn: the new frame is the next complete picture. Each
            // picture is timed by the server's report of the last change it shows, so the time
            // the bench takes to read it does not count.
            const Stage::Return back = s.watch_return(window, requested, requested + 10s);
            if (back.visible_ms < 0)
                die(std::string("the window was not visible again after ") + way.name);
            const std::string name = way.name;
            state.counters[name + "_visible_after_request_ms"] = back.visible_ms;
            state.counters[name + "_back_to_kept_frame_ms"] = back.kept_ms;
            state.counters[name + "_back_to_new_frame_ms"] = back.new_ms;
        }
        Stage::stop(pid);
        state.SetIterationTime(1);
    }
    state.counters["goal_hidden_cpu_percent"] = 3;
}
BENCHMARK(HiddenCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// A process's resident size in bytes.
double resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    double size = 0, resident = 0;
    in >> size >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::size_t open_descriptors(pid_t pid) {
    std::error_code error;
    std::size_t n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

constexpr int BLOCK = 16;
constexpr int BLOCKS_ACROSS = WINDOW_WIDTH / BLOCK, BLOCKS_DOWN = WINDOW_HEIGHT / BLOCK;

bool block_equal(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int bx, int by) {
    for (int y = by * BLOCK; y < (by + 1) * BLOCK; ++y) {
        const std::size_t at = (static_cast<std::size_t>(y) * WINDOW_WIDTH + static_cast<std::size_t>(bx * BLOCK)) * 4;
        for (std::size_t i = 0; i < BLOCK * 4; i += 4)  // B, G, R; the fourth byte is padding
            if (a[at + i] != b[at + i] || a[at + i + 1] != b[at + i + 1] || a[at + i + 2] != b[at + i + 2])
                return false;
    }
    return true;
}

// Still blocks of `frame` that differ from `reference`.
int still_blocks_differing(const std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& reference,
                           const std::vector<bool>& still) {
    int n = 0;
    for (int by = 0; by < BLOCKS_DOWN; ++by)
        for (int bx = 0; bx < BLOCKS_ACROSS; ++bx)
            n += still[static_cast<std::size_t>(by * BLOCKS_ACROSS + bx)] && !block_equal(frame, reference, bx, by);
    return n;
}

void IdleMinute(benchmark::State& state) {
    Stage& s = stage();
    const char* seconds_text = std::getenv("BENCH_IDLE_SECONDS");
    const int idle_seconds = seconds_text && std::atoi(seconds_text) > 0 ? std::atoi(seconds_text) : 60;
    for (auto _ : state) {
        s.wait_for_empty_screen();
        const auto start = Clock::now();
        const pid_t pid = s.start_launcher();
        auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        // The first seconds, frame by frame as fast as the server gives them.
        std::vector<std::pair<double, std::vector<std::uint8_t>>> early;
        double first_frame = -1;
        while (since_start() < 30 && (first_frame < 0 || since_start() < first_frame + 4)) {
            if (first_frame < 0 && s.frame_shown())
                first_frame = since_start();
            if (first_frame >= 0)
                if (xcb_window_t window = s.shown_window()) {
                    const double at = since_start();
                    auto pixels = s.grab(window);
                    if (!pixels.empty() && early.size() < 400)
                        early.emplace_back(at, std::move(pixels));
                }
            std::this_thread::sleep_for(2ms);
        }
        if (first_frame < 0) {
            Stage::stop(pid);
            state.SkipWithError("no frame within 30 s");
            return;
        }
        std::this_thread::sleep_until(start + 10s);
        const double resident_10 = resident_bytes(pid);
        const std::size_t descriptors_10 = open_descriptors(pid);
        const double cpu_10 = process_seconds(pid);
        const double wall_10 = since_start();

        // The idle frame, its still blocks and how many of them particles alone change.
        const xcb_window_t window = s.shown_window();
        std::vector<std::vector<std::uint8_t>> idle;
        for (int i = 0; i < 12; ++i) {
            idle.push_back(s.grab(window));
            std::this_thread::sleep_for(500ms);
        }
        std::vector<bool> still(static_cast<std::size_t>(BLOCKS_ACROSS * BLOCKS_DOWN), true);
        for (int by = 0; by < BLOCKS_DOWN; ++by)
            for (int bx = 0; bx < BLOCKS_ACROSS; ++bx)
                for (int i = 1; i < 6; ++i)
                    if (!idle[0].empty() && !idle[static_cast<std::size_t>(i)].empty() &&
                        !block_equal(idle[0], idle[static_cast<std::size_t>(i)], bx, by))
                        still[static_cast<std::size_t>(by * BLOCKS_ACROSS + bx)] = false;
        int noise = 0;
        for (std::size_t i = 6; i < idle.size(); ++i)
            if (!idle[i].empty())
                noise = std::max(noise, still_blocks_differing(idle[i], idle[0], still));
        double first_complete = -1;
        for (const auto& [at, pixels] : early)
            if (still_blocks_differing(pixels, idle[0], still) <= noise) {
                first_complete = at;
                break;
            }

        std::this_thread::sleep_until(start + std::chrono::seconds(10 + idle_seconds));
        const double resident_end = resident_bytes(pid);
        const std::size_t descriptors_end = open_descriptors(pid);
        const double cpu = process_seconds(pid) - cpu_10;
        const double wall = since_start() - wall_10;
        Stage::stop(pid);
        state.SetIterationTime(wall);
        constexpr double MB = 1024.0 * 1024.0;
        state.counters["first_frame_ms"] = first_frame * 1000;
        state.counters["first_complete_frame_ms"] = first_complete * 1000;  // -1: none in the first seconds
        state.counters["rss_10s_MB"] = resident_10 / MB;
        state.counters["rss_end_MB"] = resident_end / MB;
        state.counters["rss_growth_MB"] = (resident_end - resident_10) / MB;
        state.counters["fds_10s"] = static_cast<double>(descriptors_10);
        state.counters["fds_end"] = static_cast<double>(descriptors_end);
        state.counters["cpu_percent"] = 100 * cpu / wall;
        state.counters["idle_s"] = idle_seconds;
        state.counters["goal_rss_growth_MB"] = 2;
        state.counters["goal_cpu_percent"] = 10;
    }
}
BENCHMARK(IdleMinute)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
