// The Home view's state and controller: the record every part of the launcher window reads,
// the jobs and checks that run on their own threads, and the 33 ms tick that brings their
// results back to the main thread.
//
// Sections: state types (Account, Overlay, Note), the Board and Finished, Home and its entry
// points. Worker threads never touch Home: a job reports through the Board, the check,
// changelog and self-update threads answer on one-message channels that the tick polls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "distrib/platform.hpp"
#include "distrib/records.hpp"
#include "launcher/auth.hpp"
#include "launcher/check.hpp"
#include "launcher/engine.hpp"
#include "launcher/lang.hpp"
#include "launcher/repair.hpp"
#include "launcher/self_update.hpp"
#include "launcher/sparkle.hpp"
#include "launcher/update.hpp"
#include "launcher_window/game_process.hpp"
#include "launcher_window/oneshot.hpp"
#include "launcher_window/presentation.hpp"
#include "launcher_window/splash.hpp"
#include "launcher_window/widgets.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/elements/scroll_handle.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/runtime/app_context.hpp"
#include "lumo/support/small_vector.hpp"

namespace launcher::window {

using lumo::Instant;

// ---- State types ----

struct Unknown {};
struct SignedOut {};
struct SigningIn {};
struct SignedIn {
    std::string name;
    bool operator==(const SignedIn&) const = default;
};
using Account = std::variant<Unknown, SignedOut, SigningIn, SignedIn>;

struct Closed {};
struct GearMenu {};
struct Confirm {
    std::uint8_t job = 0;
    bool operator==(const Confirm&) const = default;
};
inline bool operator==(Closed, Closed) { return true; }
inline bool operator==(GearMenu, GearMenu) { return true; }
using Overlay = std::variant<Closed, GearMenu, Confirm>;

// Operations a failure names.
enum class Operation : std::uint8_t { Update = 0, Install = 1, Repair = 2, Uninstall = 3, Check = 4 };

namespace note {
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct UpToDate {
    bool operator==(const UpToDate&) const = default;
};
struct Latest {
    std::string version;
    bool operator==(const Latest&) const = default;
};
struct Available {
    std::string version;
    bool operator==(const Available&) const = default;
};
struct Repaired {
    std::uint64_t replaced = 0;
    bool operator==(const Repaired&) const = default;
};
struct Uninstalled {
    bool operator==(const Uninstalled&) const = default;
};
// Equal when they hold the same error record.
struct Failed {
    Operation operation = Operation::Update;
    std::shared_ptr<const Error> error;
    bool operator==(const Failed&) const = default;
};
struct LaunchFailed {
    std::optional<std::string> message;
    bool operator==(const LaunchFailed&) const = default;
};
struct LauncherTooOld {
    bool operator==(const LauncherTooOld&) const = default;
};
struct ReadOnlyFolder {
    std::filesystem::path folder;
    bool operator==(const ReadOnlyFolder&) const = default;
};
struct GameStopped {
    std::string code;
    bool operator==(const GameStopped&) const = default;
};
struct Launching {
    // The game runs; its start is confirmed once another launcher lets go of the game folder.
    bool waiting_for_other = false;
    bool operator==(const Launching&) const = default;
};
struct BrowserOpened {
    bool operator==(const BrowserOpened&) const = default;
};
struct SignInSucceeded {
    std::string name;
    bool operator==(const SignInSucceeded&) const = default;
};
struct SignInFailed {
    std::string message;
    bool operator==(const SignInFailed&) const = default;
};
struct KeychainRefused {
    bool operator==(const KeychainRefused&) const = default;
};
struct SignOutDone {
    bool offline = false;
    bool operator==(const SignOutDone&) const = default;
};
struct SessionRefused {
    bool operator==(const SessionRefused&) const = default;
};
}  // namespace note

// What the status area reports; the variant's index is the note's tag (0 to 17).
using Note =
    std::variant<note::Nothing, note::UpToDate, note::Latest, note::Available, note::Repaired, note::Uninstalled,
                 note::Failed, note::LaunchFailed, note::LauncherTooOld, note::ReadOnlyFolder, note::GameStopped,
                 note::Launching, note::BrowserOpened, note::SignInSucceeded, note::SignInFailed, note::KeychainRefused,
                 note::SignOutDone, note::SessionRefused>;

// ---- Jobs ----

inline constexpr std::uint8_t NO_JOB = 255;
inline constexpr std::uint8_t JOB_UPDATE = 0;
inline constexpr std::uint8_t JOB_REPAIR = 1;
inline constexpr std::uint8_t JOB_REINSTALL = 2;
inline constexpr std::uint8_t JOB_UNINSTALL = 3;

struct Updated {
    base::Expected<UpdateReport, Error> outcome;
};
struct Repaired {
    base::Expected<RepairReport, Error> outcome;
};
struct Removed {
    base::Expected<void, Error> outcome;
};
// The outcome of one job thread.
using Finished = std::variant<Updated, Repaired, Removed>;

// What a job thread reports; shared with the main thread behind one mutex.
struct Board {
    std::optional<Finished> result;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
    std::uint8_t phase = 0;  // 0 checking, 1 transferring, 2 verifying, 3 repairing, 4 removing
};
struct SharedBoard {
    std::mutex mutex;
    Board board;
};

// The phase each job kind starts in.
std::uint8_t start_phase(std::uint8_t kind);
// The self-update mode of each platform byte.
SelfUpdate::Mode self_update_mode(distrib::Platform platform);

// The engine's progress callbacks: they touch only the board, the log and the engine's
// received-bytes counter, so any thread may call them.
void update(SharedBoard& board, const Launcher& launcher, const Progress& progress);
void repair_step(SharedBoard& board, const Launcher& launcher, const RepairStep& step);

// Durations and the ways Home reaches the system, so tests can drive them.
struct HomeTuning {
    std::chrono::nanoseconds tick = std::chrono::milliseconds(33);
    std::chrono::nanoseconds play_check = std::chrono::seconds(4);
    std::chrono::nanoseconds button_check = std::chrono::seconds(10);
    std::chrono::nanoseconds game_proof = std::chrono::seconds(5);
    std::chrono::nanoseconds speed_window = std::chrono::seconds(3);
    std::chrono::nanoseconds capture_limit = std::chrono::seconds(30);
    // The browser's return to the loopback listener.
    std::chrono::nanoseconds sign_in_wait = std::chrono::seconds(600);
    // auth.lock: how long a session task waits for another holder, and how often it tries.
    std::chrono::nanoseconds session_lock_wait = std::chrono::seconds(10);
    std::chrono::nanoseconds session_lock_poll = std::chrono::milliseconds(50);
    // The account server's time limits.
    auth::Tuning auth;
    // The running executable (none: unknown), for the self-update steps.
    std::function<std::optional<std::filesystem::path>()> running_executable;
    // The screenshot command for the window's native handle, or the message saying why none.
    std::function<base::Expected<SpawnOptions, std::string>(const lumo::RawWindowHandle&, const std::filesystem::path&)>
        capture_command;
};

// What the window hands to Home::new.
struct WindowArguments {
    std::vector<std::string> forwarded;  // passed on to the game, in order
    std::optional<Lang> lang;            // from --lang
    std::vector<std::string> own;        // the launcher's, all of them: a relaunched launcher gets them again
};
struct Capture {
    std::filesystem::path path;
    std::chrono::nanoseconds delay{};
};

// ---- Home ----

class Home {
public:
    // Builds the view's record and starts what runs in the first seconds (see home.cpp).
    static Home create(Launcher launcher, distrib::Platform platform, std::filesystem::path data_dir,
                       WindowArguments arguments, std::optional<Capture> capture, lumo::Window& window,
                       lumo::Context<Home>& cx, HomeTuning tuning = {});

    // Idle: no job, no game, no session task, no check and no self-update in flight.
    bool idle() const;

    void start(std::uint8_t kind);
    void check(bool play);
    void act(std::uint8_t action, lumo::Context<Home>& cx);
    void key(const lumo::Keystroke& keystroke, lumo::Context<Home>& cx);
    void choose(Lang lang);
    // Plays: signed in, through the session task that renews the session first; otherwise, or
    // while a session task runs, the game starts at once without a token.
    void start_game(lumo::Context<Home>& cx);
    // The "play-installed" button: plays only while the view is still idle at the click, so a
    // second click cannot start a second game.
    void play_installed(lumo::Context<Home>& cx);
    // Spawns the game; with a token, hands it over on the game's standard input.
    void launch(const std::optional<std::string>& token, lumo::Context<Home>& cx);
    // Starts the browser sign-in when the account server allows one.
    void sign_in(lumo::Context<Home>& cx);
    // Signs out at once; the server and the keychain are told by a task.
    void sign_out(lumo::Context<Home>& cx);
    void tick(lumo::Window& window, lumo::Context<Home>& cx);

    // ---- What the view shows this frame (presentation.cpp) ----
    std::optional<std::string> version() const;
    std::string transfer(std::uint64_t done, std::uint64_t total) const;
    // Reads the board under its lock while a job runs.
    Shown shown() const;
    // What shown() gives, kept from frame to frame while it is made of static texts (no job, or
    // a job checking or removing, or a check) and what it reads is unchanged: a steady frame
    // formats no status text.
    const Shown& frame_status() const;
    MainButton main_button() const;
    Pill pill() const;
    PillShape pill_shape() const;

    // ---- Elements (home_view.cpp) ----
    // The whole screen, rebuilt on every draw.
    lumo::Div render(lumo::Window& window, lumo::Context<Home>& cx);
    lumo::AnyElement status_panel() const;
    lumo::AnyElement main_button(lumo::Context<Home>& cx) const;
    // The pill of the row above the main button.
    lumo::AnyElement update_button(lumo::Context<Home>& cx) const;
    lumo::AnyElement news_button(lumo::Context<Home>& cx) const;
    lumo::AnyElement news(lumo::Context<Home>& cx) const;
    // The gear menu's five rows: account, verify and repair, reinstall, game folder, uninstall.
    lumo::SmallVec<MenuItem, 5> menu_items() const;
    lumo::AnyElement menu(lumo::Context<Home>& cx) const;
    lumo::AnyElement language_row(lumo::Context<Home>& cx) const;
    // The dialog confirming job `kind` (reinstall or uninstall) over its scrim.
    lumo::AnyElement confirm(std::uint8_t kind, lumo::Context<Home>& cx) const;
    // Opens the game folder's parent in the system's file browser, creating it first.
    void open_game_folder(lumo::Context<Home>& cx);
    // Opens the uninstall dialog with the installed size read now (the dialog shows it on
    // every frame while open): from the menu row and from the start-up action alike.
    void ask_to_uninstall();

    // ---- Elements (widgets.cpp) ----
    // The round button toggling the gear menu, darker while the menu is open.
    static lumo::Stateful<lumo::Div> gear_button(std::shared_ptr<lumo::Image> gear, const Overlay& overlay,
                                                 lumo::Context<Home>& cx);
    // Painting `index` covering a width by height box at `opacity`, its particles at `now`.
    lumo::AnyElement painting(std::size_t index, float opacity, float width, float height, Instant now) const;

    // ---- State (read by the view) ----
    std::shared_ptr<const Launcher> launcher;
    std::shared_ptr<SharedBoard> board;
    std::uint8_t job = NO_JOB;
    bool fresh = false;
    std::optional<OneshotReceiver<base::Expected<Freshness, Error>>> check_rx;
    bool check_play = false;
    std::optional<OneshotReceiver<base::Expected<auth::Tokens, auth::SignInError>>> sign_in_rx;
    std::optional<OneshotReceiver<distrib::Changelog>> changelog_rx;
    Note note;
    Account account;
    std::optional<std::pair<std::string, std::string>> pending;
    bool busy = false;
    std::optional<std::pair<GameProcess, Instant>> game;
    // The confirmation of the game's start, on a thread of its own (it may wait for another
    // launcher's lock), and whether it has begun to wait.
    std::optional<OneshotReceiver<IoResult>> confirm_rx;
    std::shared_ptr<std::atomic<bool>> confirm_waiting;
    std::optional<std::string> installed;
    std::optional<distrib::Changelog> changelog;
    std::set<std::size_t> expanded;
    // The news list's scroll state, shared with the list element that tracks it.
    lumo::ScrollHandle news_scroll;
    // The news list's block heights at its last layout, written by its prepaint (main thread).
    std::shared_ptr<NewsHeights> news_heights = std::make_shared<NewsHeights>();
    // The texts the view made in its last frames, so that a steady frame makes none (main thread).
    std::shared_ptr<NewsTexts> news_texts = std::make_shared<NewsTexts>();
    std::shared_ptr<FrameTexts> frame_texts = std::make_shared<FrameTexts>();
    // The status frame_status() gave last and what it was made from (main thread).
    struct KeptStatus {
        std::uint8_t source = 0;  // the note 0, a job checking 1 or removing 2, a check 3
        Lang lang = Lang::French;
        Note note;
        std::optional<std::string> installed;
        std::string auth_url;
        Shown shown;
        bool made = false;
    };
    std::shared_ptr<KeptStatus> kept_status = std::make_shared<KeptStatus>();
    // The paintings' layout lists, filled again for each painting drawn, and the rotation's
    // interval at the last frame, which the next one steps on from (main thread).
    struct PaintingScratch {
        splash::PaintingLayout layout;
        std::vector<splash::Sprite> particles;
        splash::RotationInterval rotation;
    };
    std::shared_ptr<PaintingScratch> painting_scratch = std::make_shared<PaintingScratch>();
    bool news_open = false;
    Overlay overlay;
    // The installed size the uninstall dialog shows, read when it opens.
    std::optional<std::uint64_t> uninstall_size;
    SpeedSamples speed;
    std::filesystem::path data_dir;
    std::filesystem::path settings_path;
    std::vector<std::string> args;
    std::vector<std::string> own_args;
    Lang lang = Lang::French;
    distrib::Platform platform{};
    std::string auth_url;
    std::optional<Capture> capture;
    // Set once the window's first frame is on the screen: a capture taken before shows nothing.
    std::shared_ptr<bool> first_frame_shown = std::make_shared<bool>(false);
    Instant started{};
    bool autoplay = false;
    std::uint64_t splash = 0;
    bool splash_pinned = false;
    std::vector<std::shared_ptr<lumo::Image>> paintings;
    std::shared_ptr<lumo::Image> logo, gear, chevron_down, chevron_right;
    std::optional<lumo::FocusHandle> focus;
    std::optional<Sparkle> sparkle;
    // The self-update after a game update, which hashes files, runs off the main thread.
    std::optional<OneshotReceiver<base::Expected<SelfUpdateOutcome, std::error_code>>> self_update_rx;
    HomeTuning tuning;
    // The window the view is the root of, which its tasks are bound to.
    lumo::AnyWindowHandle window_handle;

private:
    void take_job_result(lumo::Context<Home>& cx);
    void take_self_update(lumo::Context<Home>& cx);
    void after_self_update(const Note& new_note, lumo::Context<Home>& cx);
    void take_sign_in(lumo::Context<Home>& cx);
    void keep(std::string email, std::string refresh_token, lumo::Context<Home>& cx);
    void take_check(lumo::Context<Home>& cx);
    void take_changelog();
    void sample_speed(Instant now);
    void watch_game(Instant now, lumo::Context<Home>& cx);
    void take_confirmation(lumo::Context<Home>& cx);
    void take_capture(lumo::Window& window, Instant now, lumo::Context<Home>& cx);
};

// The splash painting named by UZO_SPLASH (none for any other value) and the seed's fallback.
std::optional<std::uint64_t> splash_named(std::string_view value);
// The start-up read of the stored session: applied only while the account is still Unknown.
void read_account(Home& home, lumo::Context<Home>& cx);
// The status of a running job from the board's last report and the engine's byte counter now.
Shown job_status(Lang lang, const Board& board, std::uint64_t received_now, bool fresh,
                 const std::optional<std::string>& installed, std::optional<std::chrono::nanoseconds> reconnecting,
                 const SpeedSamples& speed);
// The same, written over `shown` in its strings' storage.
void remake_job_status(Shown& shown, Lang lang, const Board& board, std::uint64_t received_now, bool fresh,
                       const std::optional<std::string>& installed,
                       std::optional<std::chrono::nanoseconds> reconnecting, const SpeedSamples& speed);
// The status when neither a job nor a check runs.
Shown note_status(Lang lang, const Note& note, const std::optional<std::string>& installed, std::string_view auth_url);
// UZO_LAUNCHER_ACTION applied to a record being built.
void apply_launcher_action(Home& home, const std::optional<std::string>& action, lumo::Context<Home>& cx);

}  // namespace launcher::window
