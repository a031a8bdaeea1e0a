// What the Home view shows: status texts of every note and job phase in both languages, the
// transfer line on injected samples, the main button and the pill on a real Home record, and
// the widget colours.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "launcher_window/home.hpp"
#include "launcher_window/presentation.hpp"

namespace launcher::window {
namespace {

using namespace std::chrono_literals;
using std::nullopt;
using std::optional;
using std::string;

}  // namespace

// Google Test finds this printer by argument-dependent lookup, so it must sit in the namespace of
// Shown, outside the anonymous one. It prints failed comparisons as title, detail, technical and
// progress, with "-" for each empty optional and a trailing "alarm" only when alarming is set.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{" << s.title << " | " << s.detail.value_or("-") << " | " << s.technical.value_or("-") << " | "
        << (s.progress ? std::to_string(*s.progress) : "-") << (s.alarming ? " | alarm}" : "}");
}

namespace {

constexpr Lang FR = Lang::French;
constexpr Lang EN = Lang::English;
// An installed version written with its leading "v". The expected texts show it as "Version
// 1.2.3", so the views strip the v.
const optional<string> V123 = "v1.2.3";
// Stands for "nothing installed". Details that would quote the installed version are then left
// empty or replaced.
const optional<string> NONE = nullopt;

// version_line strips at most one leading "v": "vv1" keeps the second one. The empty string still
// yields the bare "Version " prefix, and only nullopt yields no line at all.
TEST(VersionLine, OneLeadingVDropped) {
    EXPECT_EQ(version_line(FR, "1.2.3"), "Version 1.2.3");
    EXPECT_EQ(version_line(EN, "v1.2.3"), "Version 1.2.3");
    EXPECT_EQ(version_line(FR, "vv1"), "Version v1");
    EXPECT_EQ(version_line(FR, ""), "Version ");
    EXPECT_EQ(version_line(EN, nullopt), nullopt);
}

// ---- Transfer line ----

class TransferLine : public ::testing::Test {
protected:
    // A default Instant is enough as the origin, because only the gaps between samples reach the
    // rate.
    lumo::Instant t0{};
    // Three samples at the start, middle and end of the span, with the middle counter at the
    // average. For example, samples(1s, 1'000'000, 4'400'000) gives 1'000'000 at 0, 2'700'000 at
    // 500 ms and 4'400'000 at 1 s.
    SpeedSamples samples(std::chrono::nanoseconds span, std::uint64_t first, std::uint64_t last) {
        return {{t0, first}, {t0 + span / 2, (first + last) / 2}, {t0 + span, last}};
    }
};

// 3'400'000 bytes over one second becomes 3.4 MB/s. Units are decimal (512'000 bytes is 512 KB)
// and are joined to the number by a no-break space. French swaps the decimal point for a comma and
// KB/MB/GB for Ko/Mo/Go.
TEST_F(TransferLine, RateInBothLanguages) {
    const auto speed = samples(1s, 1'000'000, 4'400'000);
    EXPECT_EQ(transfer_line(FR, 512'000, 1'200'000'000, nullopt, speed),
              "512\u00A0Ko sur 1,2\u00A0Go \u00B7 3,4\u00A0Mo/s");
    EXPECT_EQ(transfer_line(EN, 512'000, 1'200'000'000, nullopt, speed),
              "512\u00A0KB of 1.2\u00A0GB \u00B7 3.4\u00A0MB/s");
}

// The cases pin the order of the suffixes. A reconnect countdown wins over any samples. Its
// seconds are truncated (3.9 s shows 3), and under one second it shows no number. Without a
// reconnect, the stall threshold is inclusive: a flat counter over 2.4 s shows nothing, over
// exactly 2.5 s it shows "waiting". A span under 500 ms, a falling counter or a single sample
// gives no rate.
TEST_F(TransferLine, Cases) {
    const string bare = "512\u00A0KB of 1.2\u00A0GB";
    struct Case {
        const char* name;
        optional<std::chrono::nanoseconds> reconnecting;
        SpeedSamples speed;
        string expected;
    };
    const Case cases[] = {
        {"reconnect under a second: no number", 400ms, samples(1s, 0, 3'400'000),
         bare + " \u00B7 connection lost, retrying\u2026"},
        {"reconnect with 3.9 s left: whole seconds", 3900ms, {}, bare + " \u00B7 connection lost, retrying in 3 s"},
        {"reconnect at exactly one second", 1s, {}, bare + " \u00B7 connection lost, retrying in 1 s"},
        {"no samples", nullopt, {}, bare},
        {"2.4 s without bytes: rate 0, shown without a rate", nullopt, samples(2400ms, 500, 500), bare},
        {"exactly 2.5 s without bytes: waiting", nullopt, samples(2500ms, 500, 500),
         bare + " \u00B7 waiting for the network"},
        {"2.5 s with bytes: a rate", nullopt, samples(2500ms, 0, 2'500'000), bare + " \u00B7 1\u00A0MB/s"},
        {"under half a second: no rate", nullopt, samples(499ms, 0, 9'000'000), bare},
        {"falling counter: rate 0", nullopt, samples(1s, 9'000'000, 1'000), bare},
        {"one sample", nullopt, {{t0, 7}}, bare},
    };
    // The case name is streamed after the assertion so a failure says which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(transfer_line(EN, 512'000, 1'200'000'000, c.reconnecting, c.speed), c.expected) << c.name;
    // The French reconnect text, with 3.9 s truncated to 3 like the English one.
    EXPECT_EQ(transfer_line(FR, 0, 10'000, 3900ms, {}),
              "0\u00A0Ko sur 10\u00A0Ko \u00B7 connexion perdue, nouvel essai dans 3 s");
    // Three flat seconds pass the 2.5 s stall threshold, so the French waiting text appears.
    EXPECT_EQ(transfer_line(FR, 0, 10'000, nullopt, samples(3s, 5, 5)),
              "0\u00A0Ko sur 10\u00A0Ko \u00B7 en attente du réseau");
}

// ---- Job status ----

Board board(std::uint64_t done, std::uint64_t total, std::uint64_t received, std::uint8_t phase) {
    // Builds a Board with just the four fields the status reads. As the cases show, phase 0 is
    // checking, 1 is transfer, 2 is verifying, 3 is repairing, and 4 or above is removal.
    Board b;
    b.done = done;
    b.total = total;
    b.received = received;
    b.phase = phase;
    return b;
}

// In transfer and repair, the shown count is done plus the bytes received since the report. For
// example, 1'000'000 + (1'000'500 − 500) gives 2 MB of 4 MB and progress 0.5. A current counter
// below the reported one adds nothing. A count over the total clamps progress to 1 and shows the
// total. Verifying ignores the live counter. An empty total gives progress 0, not a division
// result. "fresh" turns Updating into Installing.
TEST(JobStatus, EveryPhase) {
    struct Case {
        const char* name;
        Lang lang;
        Board state;
        std::uint64_t received_now;
        bool fresh;
        optional<string> installed;
        Shown expected;
    };
    // Builds the expected value as a plain, non-alarming Shown, then adds the progress that
    // Shown::plain leaves empty.
    auto shown = [](string title, optional<string> detail, optional<float> progress) {
        Shown s = Shown::plain(title, std::move(detail));
        s.progress = progress;
        return s;
    };
    const Case cases[] = {
        {"checking", FR, board(0, 0, 0, 0), 0, false, V123,
         shown("Recherche de mises à jour…", "Version 1.2.3", nullopt)},
        {"checking, nothing installed", EN, board(0, 0, 0, 0), 0, true, NONE,
         shown("Checking for updates…", nullopt, nullopt)},
        {"transfer, total unknown", FR, board(0, 0, 0, 1), 0, false, V123,
         shown("Mise à jour…", "Version 1.2.3", nullopt)},
        {"fresh transfer, total unknown", FR, board(0, 0, 0, 1), 0, true, NONE,
         shown("Installation…", nullopt, nullopt)},
        {"transfer with bytes since the report", EN, board(1'000'000, 4'000'000, 500, 1), 1'000'500, false, V123,
         shown("Updating \u00B7 4\u00A0MB", "2\u00A0MB of 4\u00A0MB", 0.5f)},
        {"counter behind the report adds nothing", EN, board(1'000'000, 4'000'000, 900, 1), 100, true, V123,
         shown("Installing \u00B7 4\u00A0MB", "1\u00A0MB of 4\u00A0MB", 0.25f)},
        {"received beyond the total: progress 1", FR, board(3'000, 2'000, 0, 1), 50, false, V123,
         shown("Mise à jour \u00B7 2\u00A0Ko", "2\u00A0Ko sur 2\u00A0Ko", 1.0f)},
        {"verifying uses the reported count only", EN, board(1'000, 4'000, 0, 2), 3'000, false, V123,
         shown("Verifying files", "1\u00A0KB of 4\u00A0KB", 0.25f)},
        {"verifying, empty total", FR, board(0, 0, 0, 2), 0, false, V123,
         shown("Vérification des fichiers", "0\u00A0Ko sur 0\u00A0Ko", 0.0f)},
        {"repairing", FR, board(1'000, 4'000, 0, 3), 1'000, false, V123,
         shown("Réparation \u00B7 4\u00A0Ko", "2\u00A0Ko sur 4\u00A0Ko", 0.5f)},
        {"repairing, empty total", EN, board(0, 0, 0, 3), 0, false, V123,
         shown("Repairing \u00B7 0\u00A0KB", "0\u00A0KB of 0\u00A0KB", 0.0f)},
        {"removing", EN, board(0, 0, 0, 4), 0, false, V123, shown("Removing the game files…", nullopt, nullopt)},
        {"past removing", FR, board(0, 0, 0, 9), 0, false, V123,
         shown("Suppression des fichiers du jeu…", nullopt, nullopt)},
    };
    // No reconnect and no samples are passed, so no detail here carries a rate or network suffix.
    for (const Case& c : cases)
        EXPECT_EQ(job_status(c.lang, c.state, c.received_now, c.fresh, c.installed, nullopt, {}), c.expected) << c.name;
}

// The last two arguments of job_status reach the transfer line unchanged. Ten bytes at both t0 and
// t0+3s is a three-second stall, and 200 ms of reconnect is under a second, so it shows no
// countdown.
TEST(JobStatus, TransferLineCarriesTheRateAndTheReconnectNotice) {
    const Board transferring = board(0, 1'000'000, 0, 1);
    const lumo::Instant t0{};
    const Shown waiting = job_status(EN, transferring, 0, false, V123, nullopt, {{t0, 10}, {t0 + 3s, 10}});
    EXPECT_EQ(waiting.detail, "0\u00A0KB of 1\u00A0MB \u00B7 waiting for the network");
    const Shown lost = job_status(EN, transferring, 0, false, V123, 200ms, {});
    EXPECT_EQ(lost.detail, "0\u00A0KB of 1\u00A0MB \u00B7 connection lost, retrying\u2026");
}

// ---- Note status ----

std::shared_ptr<const Error> transport() { return std::make_shared<const Error>(Error::Transport{"timeout"}); }

// Covers each note kind. Latest and Available drop the leading v of the new version. Repaired
// picks a text for 0, the singular for 1, and groups 1234 with a narrow no-break space in French.
// LaunchFailed words its detail differently with and without a reason. SignOutDone with offline
// set embeds the accounts address followed by "/account/sessions".
TEST(NoteStatus, EveryNoteInBothLanguages) {
    struct Case {
        Lang lang;
        Note note;
        optional<string> installed;
        const char* title;
        optional<string> detail;
        bool alarm;
    };
    // The accounts address that note_status needs for the offline sign-out text.
    const string url = "https://accounts.example";
    const Case cases[] = {
        {FR, note::Nothing{}, V123, "À jour", "Version 1.2.3", false},
        {EN, note::Nothing{}, NONE, "Up to date", nullopt, false},
        {EN, note::UpToDate{}, V123, "Up to date", "Version 1.2.3", false},
        {FR, note::Latest{"v2.0"}, V123, "À jour", "Version 2.0 · la dernière publiée", false},
        {EN, note::Latest{"2.0"}, NONE, "Up to date", "Version 2.0 · the latest release", false},
        {FR, note::Available{"v2.0"}, V123, "Version 2.0 disponible",
         "Tu as la version 1.2.3. Mets à jour pour jouer à la nouvelle, ou joue à celle-ci.", false},
        {EN, note::Available{"v2.0"}, NONE, "Version 2.0 is available", "Tessal is not installed.", false},
        {FR, note::Repaired{0}, V123, "Tous les fichiers sont intacts", "Version 1.2.3", false},
        {EN, note::Repaired{1}, V123, "1 file repaired", "Version 1.2.3", false},
        {EN, note::Repaired{2}, NONE, "2 files repaired", nullopt, false},
        {FR, note::Repaired{1234}, V123, "1\u202F234 fichiers réparés", "Version 1.2.3", false},
        {FR, note::Uninstalled{}, NONE, "Tessal n'est pas installé",
         "Pour retirer aussi l'app, glisse Tessal dans la Corbeille.", false},
        {EN, note::Uninstalled{}, NONE, "Tessal is not installed", "To remove the app too, drag Tessal to the Trash.",
         false},
        {FR, note::LaunchFailed{}, V123, "Lancement impossible",
         "Le jeu est introuvable dans son dossier. Essaie Vérifier et réparer, dans le menu en haut à droite.", true},
        {EN, note::LaunchFailed{"exec format error"}, V123, "Launch failed", "The game won't start: exec format error.",
         true},
        {FR, note::LauncherTooOld{}, V123, "Nouvelle version d'Tessal",
         "Cette version d'Tessal est trop ancienne pour la dernière version du jeu. Mets-la à jour pour continuer.",
         true},
        {EN, note::LauncherTooOld{}, NONE, "New version of Tessal",
         "This version of Tessal is too old for the latest version of the game. Update it to keep playing.", true},
        {EN, note::ReadOnlyFolder{"/Volumes/Tessal"}, V123, "Tessal can't update itself here",
         "The folder /Volumes/Tessal is read-only: the game is up to date, but this launcher is not, and a future "
         "version may no longer start. Move Tessal.exe to a folder you can write to, such as your Documents or "
         "%LOCALAPPDATA%\\Tessal, then reopen it.",
         true},
        {FR, note::GameStopped{"exit status: 3"}, V123, "Le jeu s'est arrêté au démarrage",
         "Code exit status: 3. Essaie Vérifier et réparer, dans le menu en haut à droite.", true},
        {EN, note::Launching{}, V123, "Launching…", "Version 1.2.3", false},
        {EN, note::Launching{true}, V123, "Launching…",
         "Tessal is changing the game in another window: waiting for it to finish.", false},
        {FR, note::BrowserOpened{}, V123, "Connexion dans le navigateur…",
         "Confirme la connexion dans la page qui vient de s'ouvrir.", false},
        {EN, note::SignInSucceeded{"ada@example.com"}, V123, "Signed in as ada@example.com", "Version 1.2.3", false},
        {FR, note::SignInFailed{"refusé"}, V123, "Connexion impossible", "refusé", true},
        {EN, note::KeychainRefused{}, V123, "Sign-in failed",
         "The keychain refused the session: it stays open until the launcher closes.", true},
        {FR, note::SignOutDone{false}, V123, "Déconnecté", "Version 1.2.3", false},
        {EN, note::SignOutDone{true}, V123, "Signed out",
         "Offline: the session is erased from this computer, https://accounts.example/account/sessions closes it "
         "everywhere.",
         false},
        {FR, note::SessionRefused{}, V123, "Déconnecté",
         "Ta session est fermée : reconnecte-toi depuis le menu des réglages.", true},
    };
    // Beyond title, detail and alarm, every note must leave technical and progress empty; only
    // failures fill technical.
    for (const Case& c : cases) {
        const Shown got = note_status(c.lang, c.note, c.installed, url);
        SCOPED_TRACE(c.title);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.detail, c.detail);
        EXPECT_EQ(got.alarming, c.alarm);
        EXPECT_EQ(got.technical, nullopt);
        EXPECT_EQ(got.progress, nullopt);
    }
}

// Only Update and Check append the installed version the player can still play; Repair, Install
// and Uninstall never do, even when a version is installed. An operation value outside the enum
// falls back to the Check title.
TEST(NoteStatus, FailuresByOperationAndInstallation) {
    const auto error = transport();
    const string fr_explain = "Pas de connexion au serveur de mise à jour. Vérifie ta connexion à Internet.";
    const string en_explain = "No connection to the update server. Check your Internet connection.";
    struct Case {
        Lang lang;
        Operation operation;
        optional<string> installed;
        const char* title;
        string detail;
    };
    const Case cases[] = {
        {FR, Operation::Update, "1.2.3", "Mise à jour impossible", fr_explain + " Tu peux jouer à la version 1.2.3."},
        {EN, Operation::Check, V123, "Could not check for updates", en_explain + " You can still play version 1.2.3."},
        {FR, Operation::Repair, V123, "Réparation impossible", fr_explain},
        {EN, Operation::Install, V123, "Install failed", en_explain},
        {FR, Operation::Uninstall, V123, "Désinstallation impossible", fr_explain},
        {FR, Operation::Update, NONE, "Mise à jour impossible", fr_explain},
        {EN, Operation::Check, NONE, "Could not check for updates", en_explain},
        {EN, static_cast<Operation>(9), NONE, "Could not check for updates", en_explain},
    };
    for (const Case& c : cases) {
        // The failure texts never use the accounts address, so an empty one is passed.
        const Shown got = note_status(c.lang, note::Failed{c.operation, error}, c.installed, "");
        SCOPED_TRACE(c.title);
        EXPECT_EQ(got.title, c.title);
        EXPECT_EQ(got.detail, c.detail);
        // The technical line names the transport error with the same French label in both
        // languages.
        EXPECT_EQ(got.technical, "réseau : timeout");
        EXPECT_TRUE(got.alarming);
    }
}

// The aggregate fields of Shown run in order: title, detail, technical, progress, alarming.
TEST(Shown, PlainAndAlarmCopyTheTitle) {
    string title = "À jour";
    const Shown plain = Shown::plain(title, "détail");
    // Changing the source string after the call must leave the built value intact, which proves
    // that plain copied the title.
    title[0] = 'X';
    EXPECT_EQ(plain, (Shown{"À jour", "détail", nullopt, nullopt, false}));
    EXPECT_EQ(Shown::alarm("Oups", nullopt), (Shown{"Oups", nullopt, nullopt, nullopt, true}));
}

// ---- On a Home record: status source, main button, pill ----

class HomeShows : public ::testing::Test {
protected:
    // A folder per process so parallel runs do not collide. The Home gets a launcher, a fresh
    // shared board and English before any test reads shown, main_button or pill.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("presentation_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        home.launcher = std::make_shared<const Launcher>("http://127.0.0.1:9", folder, distrib::Platform::MacosArm64,
                                                         std::vector<std::uint8_t>(32, 0));
        home.board = std::make_shared<SharedBoard>();
        home.lang = Lang::English;
    }
    // The sleeping game is killed and then reaped, so it neither outlives the test nor stays a
    // zombie.
    void TearDown() override {
        if (game_pid > 0) {
            ::kill(game_pid, SIGKILL);
            ::waitpid(game_pid, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }
    // The sender is stored in the fixture so it lives as long as the test, while the Home holds
    // the receiver as its check in flight. check_play tells a check started by Play from one
    // started by the pill.
    void start_check(bool play) {
        auto [sender, receiver] = oneshot<std::expected<Freshness, Error>>();
        senders.push_back(std::move(sender));
        home.check_rx.emplace(std::move(receiver));
        home.check_play = play;
    }
    // A real child process that lives 30 seconds, so the Home sees a running game. Its pid is kept
    // for TearDown.
    void run_game() {
        auto game = GameProcess::spawn({"/bin/sleep", {"30"}, {}, std::nullopt});
        ASSERT_TRUE(game.has_value());
        game_pid = game->pid();
        home.game.emplace(std::move(*game), lumo::Instant{});
    }

    std::filesystem::path folder;
    Home home;
    std::vector<OneshotSender<std::expected<Freshness, Error>>> senders;
    pid_t game_pid = -1;
};

// Precedence, from lowest to highest: the note, then a check in flight, which replaces the title
// but keeps the version detail, then a running job, whose title and progress come from the shared
// board. The board is written under its mutex because the Home reads it across threads.
TEST_F(HomeShows, StatusSourceByPrecedence) {
    home.installed = "v1.2.3";
    home.note = note::Available{"v2.0"};
    EXPECT_EQ(home.shown().title, "Version 2.0 is available");
    start_check(true);
    EXPECT_EQ(home.shown(), Shown::plain("Checking for updates…", "Version 1.2.3"));
    home.job = JOB_REPAIR;
    {
        std::lock_guard lock(home.board->mutex);
        home.board->board = board(1'000, 4'000, 0, 2);
    }
    EXPECT_EQ(home.shown().title, "Verifying files");
    EXPECT_EQ(home.shown().progress, 0.25f);
    EXPECT_EQ(home.version(), "Version 1.2.3");
    EXPECT_EQ(home.transfer(1'000, 4'000), "1\u00A0KB of 4\u00A0KB");
}

// A failure with a version installed still offers Play; only with nothing installed does it become
// Retry. While busy, a job runs, or a check is in flight, the button reads Play but is disabled
// and has no action, whatever note is shown.
TEST_F(HomeShows, MainButton) {
    struct Case {
        const char* name;
        Note note;
        optional<string> installed;
        MainButton expected;
    };
    const Case cases[] = {
        {"update available", note::Available{"2"}, V123, {"Update", ACT_UPDATE, true}},
        {"launcher too old", note::LauncherTooOld{}, V123, {"Update Tessal", ACT_UPDATE_LAUNCHER, true}},
        {"installed", note::Nothing{}, V123, {"Play", ACT_PLAY, true}},
        {"installed after a failure", note::Failed{Operation::Update, transport()}, V123, {"Play", ACT_PLAY, true}},
        {"failed, nothing installed", note::Failed{Operation::Install, transport()}, NONE, {"Retry", ACT_UPDATE, true}},
        {"nothing installed", note::Nothing{}, NONE, {"Install", ACT_UPDATE, true}},
    };
    for (const Case& c : cases) {
        home.note = c.note;
        home.installed = c.installed;
        EXPECT_EQ(home.main_button(), c.expected) << c.name;
    }
    home.lang = Lang::French;
    home.note = note::Available{"2"};
    EXPECT_EQ(home.main_button(), (MainButton{"Mettre à jour", ACT_UPDATE, true}));
    home.busy = true;
    EXPECT_EQ(home.main_button(), (MainButton{"Jouer", nullopt, false}));
    home.busy = false;
    home.job = JOB_UPDATE;
    EXPECT_EQ(home.main_button(), (MainButton{"Jouer", nullopt, false}));
    home.job = NO_JOB;
    start_check(false);
    EXPECT_EQ(home.main_button(), (MainButton{"Jouer", nullopt, false}));
}

// With an update waiting, the pill plays the installed version; with nothing installed it falls
// back to checking for updates.
TEST_F(HomeShows, PillPlaysTheInstalledVersionWhenAnUpdateWaits) {
    home.installed = "v1.2.3";
    home.note = note::Available{"v2.0"};
    EXPECT_EQ(home.pill(), (Pill{PILL_PLAY_INSTALLED, "Play version 1.2.3", true}));
    home.installed.reset();
    EXPECT_EQ(home.pill(), (Pill{PILL_CHECK_UPDATES, "Check for updates", true}));
}

// Both kinds of check disable the pill. Only a check started from the pill changes its own label
// to "Checking for updates…".
TEST_F(HomeShows, PlayCheckAgainstPillCheck) {
    home.installed = "1.0";
    start_check(true);
    EXPECT_EQ(home.shown().title, "Checking for updates…");
    EXPECT_EQ(home.pill(), (Pill{PILL_CHECK_UPDATES, "Check for updates", false}));
    home.check_play = false;
    EXPECT_EQ(home.shown().title, "Checking for updates…");
    EXPECT_EQ(home.pill(), (Pill{PILL_CHECK_UPDATES, "Checking for updates…", false}));
}

// Each condition alone disables the pill: a launcher that is too old, busy, or a running job.
TEST_F(HomeShows, PillDisabledWhileOccupiedOrTooOld) {
    home.installed = "1.0";
    home.note = note::LauncherTooOld{};
    EXPECT_FALSE(home.pill().enabled);
    home.note = note::Nothing{};
    EXPECT_TRUE(home.pill().enabled);
    home.busy = true;
    EXPECT_FALSE(home.pill().enabled);
    home.busy = false;
    home.job = JOB_UNINSTALL;
    EXPECT_FALSE(home.pill().enabled);
}

// A running game disables both the main button and the pill, even with an update waiting.
TEST_F(HomeShows, UpdateAvailableWhileTheGameRuns) {
    home.installed = "v1.2.3";
    home.note = note::Available{"v2.0"};
    run_game();
    EXPECT_EQ(home.main_button(), (MainButton{"Play", nullopt, false}));
    EXPECT_EQ(home.pill(), (Pill{PILL_CHECK_UPDATES, "Check for updates", false}));
}

// ---- Widgets ----

TEST(Widgets, HoverStylesReplaceOnlyTheBackground) {
    // A base style with both an opacity and a background, so each hover can be seen replacing only
    // the background and leaving the opacity at 0.5.
    lumo::StyleRefinement base;
    base.opacity = 0.5f;
    base.background = lumo::Fill(lumo::rgb(0x000000).to_hsla());
    struct Case {
        const char* name;
        lumo::StyleRefinement (*hover)(lumo::StyleRefinement);
        std::uint32_t rgb;
        float alpha;
    };
    const Case cases[] = {
        {"menu row", menu_row_hover, 0xCBB488, 0.14f},
        {"gear", gear_hover, 0x120E0A, 0.75f},
        {"version header", version_header_hover, 0xCBB488, 0.08f},
        {"main button", main_button_hover, 0xD9BF85, 1.0f},
        {"confirm", confirm_button_hover, 0xB23B2F, 1.0f},
    };
    for (const Case& c : cases) {
        const lumo::StyleRefinement hovered = c.hover(base);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(hovered.background.has_value());
        EXPECT_EQ(hovered.background->color, lumo::Background::solid_color(lumo::rgb(c.rgb).to_hsla().alpha(c.alpha)));
        EXPECT_EQ(hovered.opacity, 0.5f);
    }
}

// glass is a vertical linear gradient (angle 180) in sRGB with two stops at 0 and 1, both carrying
// the given alpha. At 0 it is fully transparent.
TEST(Widgets, GlassAndGear) {
    const lumo::Background clear = glass(0.0f);
    EXPECT_EQ(clear.tag, lumo::BackgroundTag::LinearGradient);
    EXPECT_EQ(clear.gradient_angle_or_pattern_height, 180.0f);
    EXPECT_EQ(clear.color_space, lumo::ColorSpace::Srgb);
    EXPECT_EQ(clear.colors[0].color.a, 0.0f);
    EXPECT_EQ(clear.colors[1].color.a, 0.0f);
    const lumo::Background half = glass(0.5f);
    EXPECT_EQ(half.colors[0], (lumo::LinearColorStop{lumo::rgb(0x1D1710).to_hsla().alpha(0.5f), 0.0f}));
    EXPECT_EQ(half.colors[1], (lumo::LinearColorStop{lumo::rgb(0x0B0907).to_hsla().alpha(0.5f), 1.0f}));
    // Open, or merely hovered: the same darker ink.
    EXPECT_EQ(gear_background(true), gear_hover({}).background->color.solid);
    // The closed, unhovered gear uses alpha 0.45.
    EXPECT_EQ(gear_background(false).a, 0.45f);
}

// Full Unicode upper-casing: ß becomes SS, the fi ligature expands to two letters, accents are
// kept, the i takes no dot, and an empty title stays empty.
TEST(Widgets, SectionTitlesUpperCasedByFullRules) {
    EXPECT_EQ(section_title("straße"), "STRASSE");
    EXPECT_EQ(section_title("\uFB01n des ajouts"), "FIN DES AJOUTS");  // the fi ligature
    EXPECT_EQ(section_title("Corrigé"), "CORRIGÉ");
    EXPECT_EQ(section_title("istanbul"), "ISTANBUL");  // no Turkish dotted I
    EXPECT_EQ(section_title(""), "");
}

// Unlike version_line, version_title keeps the leading v as written.
TEST(Widgets, VersionTitlesKeepTheirV) {
    EXPECT_EQ(version_title(FR, "v1.2"), "Version v1.2");
    EXPECT_EQ(version_title(EN, "1.1"), "Version 1.1");
}

}  // namespace
}  // namespace launcher::window
