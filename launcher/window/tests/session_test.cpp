// The sign-in session and the game start, end to end: a scripted account server on 127.0.0.1,
// a browser that follows the opened address back to the loopback listener, the test platform's
// credential store, and a stand-in game that records its arguments, folder, environment and
// standard input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth_browser.hpp"
#include "base/os.hpp"
#include "home_fixture.hpp"
#include "home_tasks.hpp"
#include "lumo/runtime/application.hpp"
#include "tessal_test/eventually.hpp"

namespace launcher::window {

namespace {

using namespace std::chrono_literals;

// The account as a text, so that a comparison failure says what it was.
std::string account_text(const Account& account) {
    if (auto* in = std::get_if<SignedIn>(&account))
        return "signed in as " + in->name;
    return std::holds_alternative<Unknown>(account)     ? "unknown"
           : std::holds_alternative<SigningIn>(account) ? "signing in"
                                                        : "signed out";
}

using testing::contains;
using testing::HomeTest;
using Session = std::pair<std::string, std::string>;

// What the stand-in game saw.
struct GameRecord {
    std::vector<std::string> argv;
    std::string cwd;
    std::map<std::string, std::string> env;
    std::vector<std::string> environ_entries;  // as the game was started with them, in their order
    std::optional<std::string> input;          // its standard input, read when a token was announced
    std::optional<std::string> input_link;     // otherwise what its descriptor 0 is
    // What `ls -l /proc/self/fd` run by the game saw: descriptor number and target, each above
    // standard error that is neither the game's own script nor the listing's own folder.
    std::map<int, std::string> inherited;
};

std::string slurp_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value of a query parameter of a URL, as written.
std::string parameter(std::string_view url, std::string_view name) {
    for (const char* before : {"?", "&"}) {
        const std::string key = std::string(before) + std::string(name) + "=";
        if (auto at = url.find(key); at != std::string_view::npos) {
            auto value = url.substr(at + key.size());
            return std::string(value.substr(0, value.find('&')));
        }
    }
    return {};
}

class SessionTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        auth_url = accounts.url();
        env.set("UZO_AUTH_URL", auth_url);
        env.set("UZO_LAUNCHER_ACTION", "uninstall");  // no job at start-up: the view is idle
        env.set("TESSAL_FAKE_GAME_RECORD", record().string());
        accounts.handle("/oauth/token", [this](const test_http::Request& request) { return token_reply(request); });
        accounts.handle("/oauth/revoke", [](const test_http::Request&) { return test_http::Reply::with_status(200); });
    }

    void TearDown() override {
        for (pid_t pid : holders) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        HomeTest::TearDown();
    }

    // ---- The account server: every refresh rotates the refresh token; an old one is refused.

    test_http::Reply token_reply(const test_http::Request& request) {
        std::map<std::string, std::string> form;
        for (const auto& [name, value] : request.form())
            form[name] = value;
        std::lock_guard lock(mutex);
        if (form["grant_type"] == "authorization_code") {
            if (exchange_status != 200)
                return test_http::Reply::with_status(exchange_status);
            verifiers.push_back(form["code_verifier"]);
        } else if (form["refresh_token"] != current_refresh) {
            return test_http::Reply::with_status(400);
        }
        ++serial;
        current_refresh = "ref-secret-" + std::to_string(serial);
        const nlohmann::json answer = {{"access_token", "acc-secret-" + std::to_string(serial)},
                                       {"refresh_token", current_refresh},
                                       {"email", email}};
        auto reply = test_http::Reply::with_status(200, answer.dump());
        reply.headers.push_back({"Content-Type", "application/json"});
        return reply;
    }

    // An address where nothing answers: a bound socket that does not listen.
    std::string dead_url() {
        dead_socket = Fd(base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(dead_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(dead_socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }

    // ---- The stand-in game, installed as the bundle's executable.

    std::filesystem::path record() const { return data().parent_path() / "game-record"; }

    void install_fake_game() {
        install_v1();
        std::filesystem::create_directories(record());
        const auto exe = make().tree(0) / "Contents" / "MacOS" / "Tessal";
        auto fresh = exe;
        fresh += ".new";
        std::ofstream(fresh) << "#!/bin/sh\n"
                                "out=\"$TESSAL_FAKE_GAME_RECORD\"\n"
                                ": > \"$out/argv.part\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out/argv.part\"; done\n"
                                "pwd -P > \"$out/cwd\"\n"
                                "env > \"$out/env\"\n"
                                "tr '\\0' '\\n' < /proc/$$/environ > \"$out/environ\"\n"
                                "if [ \"$UZO_AUTH_STDIN\" = 1 ]; then cat > \"$out/input\"; "
                                "else readlink /proc/self/fd/0 > \"$out/input-link\"; fi\n"
                                "ls -l /proc/self/fd > \"$out/fds\"\n"
                                "mv \"$out/argv.part\" \"$out/argv\"\n";
        ::chmod(fresh.c_str(), 0755);
        // A new file renamed over the old one: the installed trees share inodes.
        std::filesystem::rename(fresh, exe);
    }

    GameRecord wait_for_game() {
        wait_until([&] { return std::filesystem::exists(record() / "argv"); });
        GameRecord seen;
        seen.argv = lines_of(slurp_text(record() / "argv"));
        seen.cwd = lines_of(slurp_text(record() / "cwd")).at(0);
        for (const auto& line : lines_of(slurp_text(record() / "env")))
            if (auto at = line.find('='); at != std::string::npos)
                seen.env[line.substr(0, at)] = line.substr(at + 1);
        seen.environ_entries = lines_of(slurp_text(record() / "environ"));
        if (std::filesystem::exists(record() / "input"))
            seen.input = slurp_text(record() / "input");
        if (std::filesystem::exists(record() / "input-link"))
            seen.input_link = lines_of(slurp_text(record() / "input-link")).at(0);
        const std::string script = (make().tree(0) / "Contents" / "MacOS" / "Tessal").string();
        for (const auto& line : lines_of(slurp_text(record() / "fds"))) {
            const auto arrow = line.find(" -> ");
            if (arrow == std::string::npos)
                continue;
            const std::string target = line.substr(arrow + 4);
            const auto before = line.substr(0, arrow);
            const int fd = std::stoi(before.substr(before.rfind(' ') + 1));
            const bool own_listing = target.starts_with("/proc/") && target.ends_with("/fd");
            if (fd > 2 && target != script && !own_listing)
                seen.inherited[fd] = target;
        }
        for (const auto& item : std::filesystem::directory_iterator(record()))
            std::filesystem::remove(item.path());
        return seen;
    }

    // ---- The Home, idle over the stand-in game.

    void open_session(WindowArguments arguments = {}) {
        HomeTuning t = tuning();
        t.tick = 1s;  // a clock step of less than a second runs only the session tasks
        t.auth.exchange_timeout = 5s;
        t.auth.renew_timeout = 2s;
        open(std::move(arguments), t);
        platform->test_dispatcher()->run_until_parked();
        with_home([](Home& h) { h.overlay = Closed{}; });
    }

    void store(const Session& session) {
        const auto& [name, token] = session;
        (void)platform->write_credentials(auth_url, name,
                                          {reinterpret_cast<const std::uint8_t*>(token.data()), token.size()});
    }
    std::optional<Session> stored() const {
        const auto& items = platform->credentials();
        auto it = items.find(auth_url);
        if (it == items.end())
            return std::nullopt;
        return Session{it->second.user_name, std::string(it->second.password.begin(), it->second.password.end())};
    }

    void run() { platform->test_dispatcher()->run_until_parked(); }
    void advance(std::chrono::nanoseconds by) { platform->test_dispatcher()->advance_clock(by); }

    // The browser: follows the authorize address the launcher opened back to its listener,
    // with the state, the issuer and `answer` in the query.
    void browse_back(const std::string& answer) {
        ASSERT_FALSE(platform->opened_urls().empty());
        const std::string url = platform->opened_urls().back();
        const std::string redirect = percent_decoded(parameter(url, "redirect_uri"));
        state = parameter(url, "state");
        const auto port =
            static_cast<std::uint16_t>(std::stoi(redirect.substr(std::string_view("http://127.0.0.1:").size())));
        auth::testing::get(port, "/callback?state=" + state + "&iss=" + auth::percent_encode(auth_url) + "&" + answer);
    }

    // Sign-in through the browser, up to the tick that takes its answer.
    void sign_in_with(const std::string& answer) {
        with_home([](Home& h, lumo::Context<Home>& cx) { h.sign_in(cx); });
        browse_back(answer);
        wait_for_answer(&Home::sign_in_rx);
        tick(1s);
    }

    void play() {
        with_home([](Home& h, lumo::Context<Home>& cx) { h.start_game(cx); });
        run();
    }

    // A second process holding auth.lock until it is killed.
    void hold_lock_elsewhere() {
        std::filesystem::create_directories(data());
        const auto ready = data().parent_path() / "holder-ready";
        auto holder = GameProcess::spawn({"/usr/bin/flock",
                                          {"--no-fork", (data() / "auth.lock").string(), "/bin/sh", "-c",
                                           "touch \"$0\"; exec sleep 60", ready.string()},
                                          {},
                                          std::nullopt});
        ASSERT_TRUE(holder.has_value());
        holders.push_back(holder->pid());
        wait_until([&] { return std::filesystem::exists(ready); });
    }

    test_http::Server accounts;
    std::string auth_url;
    std::mutex mutex;
    std::string current_refresh = "ref-secret-0";
    int serial = 0;
    int exchange_status = 200;
    std::string email = "a@b";
    std::vector<std::string> verifiers;
    std::string state;
    Fd dead_socket;
    std::vector<pid_t> holders;
};

// ---- Sign-in ----

TEST_F(SessionTest, SignInStoresTheSessionAndShowsTheAccount) {
    open_session();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.overlay = GearMenu{};
        h.sign_in(cx);
        EXPECT_TRUE(std::holds_alternative<SigningIn>(h.account));
        EXPECT_TRUE(std::holds_alternative<note::BrowserOpened>(h.note));
        EXPECT_EQ(h.overlay, Overlay(Closed{}));
    });
    ASSERT_EQ(platform->opened_urls().size(), 1u);
    EXPECT_TRUE(platform->opened_urls()[0].starts_with(auth_url + "/oauth/authorize?"));
    browse_back("code=code-secret");
    wait_for_answer(&Home::sign_in_rx);
    tick(1s);

    with_home([](Home& h) {
        EXPECT_EQ(account_text(h.account), "signed in as a@b");
        auto* succeeded = std::get_if<note::SignInSucceeded>(&h.note);
        ASSERT_NE(succeeded, nullptr);
        EXPECT_EQ(lang::fill(texts(Lang::French)[66], succeeded->name), "Connecté : a@b");
        EXPECT_FALSE(h.pending.has_value());  // in the keychain now
        EXPECT_FALSE(h.sign_in_rx.has_value());
    });
    EXPECT_EQ(stored(), Session("a@b", "ref-secret-1"));
    EXPECT_EQ(platform->activations(), 1);
    const auto exchange = accounts.requests_for("/oauth/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].form()[1], (std::pair<std::string, std::string>{"code", "code-secret"}));
    EXPECT_TRUE(contains(log.lines(), "connexion : navigateur ouvert, retour attendu sur http://127.0.0.1:"));
    EXPECT_TRUE(contains(log.lines(), "connexion réussie : a@b"));
}

TEST_F(SessionTest, DenialInTheBrowserOrARefusedCodeShowsText71) {
    struct Case {
        const char* name;
        const char* answer;
        int exchange_status;
    };
    const Case cases[] = {{"denied in the browser", "error=access_denied", 200},
                          {"code refused by the server", "code=code-secret", 401}};
    open_session();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exchange_status = c.exchange_status;
        sign_in_with(c.answer);
        with_home([](Home& h) {
            EXPECT_TRUE(std::holds_alternative<SignedOut>(h.account));
            auto* failed = std::get_if<note::SignInFailed>(&h.note);
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->message, texts(h.lang)[71]);
            EXPECT_FALSE(h.pending.has_value());
        });
        EXPECT_EQ(stored(), std::nullopt);
    }
}

TEST_F(SessionTest, BrowserThatNeverComesBackShowsText70) {
    HomeTuning t = tuning();
    t.tick = 1s;
    t.sign_in_wait = 200ms;
    open({}, t);
    with_home([](Home& h, lumo::Context<Home>& cx) { h.sign_in(cx); });
    wait_for_answer(&Home::sign_in_rx);
    tick(1s);
    with_home([](Home& h) {
        EXPECT_EQ(account_text(h.account), "signed out");
        auto* failed = std::get_if<note::SignInFailed>(&h.note);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, texts(h.lang)[70]);
    });
}

TEST_F(SessionTest, SignInWithTheStoredReadStillPendingDropsTheLateRead) {
    store({"old@b", "ref-secret-0"});
    open_session();  // the read is answered in the first run, before the sign-in...
    EXPECT_EQ(with_home([](Home& h) { return account_text(h.account); }), "signed in as old@b");
    close();

    // ... unless the sign-in comes first.
    application.emplace(lumo::Application::with_platform(platform));
    HomeTuning t = tuning();
    t.tick = 1s;
    open({}, t);
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.overlay = Closed{};
        h.sign_in(cx);
    });
    run();
    EXPECT_TRUE(with_home([](Home& h) { return std::holds_alternative<SigningIn>(h.account); }));
    browse_back("error=access_denied");
    wait_for_answer(&Home::sign_in_rx);
    tick(1s);
}

TEST_F(SessionTest, RefusingKeychainShowsText73AndPlayStillHandsTheTokenFromMemory) {
    install_fake_game();
    open_session();
    platform->refuse_credential_writes("creating password failed: -61");
    sign_in_with("code=code-secret");
    with_home([](Home& h) {
        EXPECT_TRUE(std::holds_alternative<note::KeychainRefused>(h.note));
        EXPECT_EQ(h.pending, Session("a@b", "ref-secret-1"));
        EXPECT_EQ(account_text(h.account), "signed in as a@b");
    });
    EXPECT_TRUE(contains(log.lines(),
                         "launcher : trousseau refusé (creating password failed: -61), session gardée en mémoire"));

    play();
    const GameRecord game = wait_for_game();
    EXPECT_EQ(game.input, "acc-secret-2\n");
    with_home([](Home& h) {
        // The rotated token stays in memory for the rest of the run.
        EXPECT_EQ(h.pending, Session("a@b", "ref-secret-2"));
        EXPECT_TRUE(std::holds_alternative<note::Launching>(h.note));
        EXPECT_FALSE(h.busy);
    });
    EXPECT_EQ(stored(), std::nullopt);
}

// ---- Play ----

TEST_F(SessionTest, GoodRefreshHandsTheAccessTokenOnStandardInputAndStoresTheRotatedToken) {
    install_fake_game();
    store({"a@b", "ref-secret-0"});
    open_session({{"-x", "--lang", "fr"}, Lang::English, {}});
    ASSERT_EQ(with_home([](Home& h) { return account_text(h.account); }), "signed in as a@b");
    play();
    const GameRecord game = wait_for_game();

    EXPECT_EQ(game.argv, (std::vector<std::string>{"-x", "--lang", "fr", "--lang", "en"}));
    EXPECT_EQ(game.cwd, std::filesystem::canonical(data()).string());
    EXPECT_EQ(game.env.at("UZO_AUTH_URL"), auth_url);
    EXPECT_EQ(game.env.at("UZO_AUTH_STDIN"), "1");
    EXPECT_EQ(game.input, "acc-secret-1\n");
    EXPECT_EQ(stored(), Session("a@b", "ref-secret-1"));
    with_home([](Home& h) {
        EXPECT_FALSE(h.busy);
        EXPECT_FALSE(h.pending.has_value());
        EXPECT_TRUE(h.game.has_value());
        EXPECT_TRUE(std::holds_alternative<note::Launching>(h.note));
    });
    EXPECT_TRUE(contains(log.lines(), "lancement : "));
}

// The game's own variables replace this process's of the same name: each reaches it once, with
// the game's value, whatever a shell would make of two.
TEST_F(SessionTest, TheGamesVariablesReplaceTheLaunchersOfTheSameName) {
    install_fake_game();
    env.set("UZO_AUTH_STDIN", "0");
    store({"a@b", "ref-secret-0"});
    open_session();
    play();
    const GameRecord game = wait_for_game();
    EXPECT_EQ(game.input, "acc-secret-1\n");
    for (const std::string& entry : {std::string("UZO_AUTH_STDIN=1"), "UZO_AUTH_URL=" + auth_url}) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::vector<std::string> named;
        std::copy_if(game.environ_entries.begin(), game.environ_entries.end(), std::back_inserter(named),
                     [&](const std::string& e) { return e.starts_with(name); });
        EXPECT_EQ(named, std::vector<std::string>{entry});
    }
}

// Descriptors some library left without close-on-exec, opened before the fixture opens its own
// (a base constructed first): one at 3, the number a start that closes from the wrong one passes
// on, and one at 10 or up.
struct LeftOpenByALibrary {
    LeftOpenByALibrary() {
        const auto marker =
            std::filesystem::temp_directory_path() / ("left-open-by-a-library-" + std::to_string(::getpid()));
        std::ofstream(marker) << "x";
        const int opened = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
        higher = Fd(::fcntl(opened, F_DUPFD, 10));
        ::close(opened);
        std::filesystem::remove(marker);
        // At 3 one this process inherited (CTest's log is there), or ours once what an earlier
        // test's threads held there is closed: each try takes the lowest free number at once and
        // keeps it only when it is 3.
        stray_at_three = tessal::testing::eventually([&] {
            if (const int flags = ::fcntl(3, F_GETFD); flags >= 0)
                return (flags & FD_CLOEXEC) == 0;
            lowest = Fd(::fcntl(higher.get(), F_DUPFD, 3));
            return lowest.get() == 3;
        });
    }
    Fd lowest, higher;
    bool stray_at_three = false;
};

class SessionLeftOpenTest : protected LeftOpenByALibrary, public SessionTest {};

// The game inherits its standard descriptors and nothing else: not a descriptor some library
// left without close-on-exec (at 3 and at 10 or up here), not the account server's connection that
// the renewal kept alive, not the token pipe's other end.
TEST_F(SessionLeftOpenTest, TheGameInheritsNothingAboveStandardError) {
    ASSERT_TRUE(stray_at_three) << "3 stayed open with close-on-exec";
    ASSERT_TRUE(higher);
    install_fake_game();
    store({"a@b", "ref-secret-0"});
    open_session();
    play();
    const GameRecord game = wait_for_game();
    EXPECT_EQ(game.input, "acc-secret-1\n");
    std::string listed;
    for (const auto& [fd, target] : game.inherited)
        listed += fmt::format("{} -> {}\n", fd, target);
    EXPECT_EQ(listed, "");
}

TEST_F(SessionTest, ServerDownLogsAndStartsTheGameWithoutAToken) {
    install_fake_game();
    auth_url = dead_url();
    env.set("UZO_AUTH_URL", auth_url);
    store({"a@b", "ref-secret-0"});
    open_session();
    play();
    const GameRecord game = wait_for_game();

    EXPECT_TRUE(contains(log.lines(), "launcher : session non rafraîchie (Network(\""));
    EXPECT_TRUE(contains(log.lines(), "\")), le jeu part sans compte"));
    EXPECT_FALSE(game.env.contains("UZO_AUTH_STDIN"));
    EXPECT_EQ(game.env.at("UZO_AUTH_URL"), auth_url);
    EXPECT_FALSE(game.input.has_value());
    // Standard input is the launcher's own.
    EXPECT_EQ(game.input_link, std::filesystem::read_symlink("/proc/self/fd/0").string());
    with_home([](Home& h) {
        EXPECT_EQ(account_text(h.account), "signed in as a@b");
        EXPECT_EQ(h.pending, Session("a@b", "ref-secret-0"));
    });
    EXPECT_EQ(stored(), Session("a@b", "ref-secret-0"));
}

TEST_F(SessionTest, RefusedSessionSignsOutDeletesTheItemAndPlaysWithoutAToken) {
    struct Case {
        const char* name;
        std::optional<Session> item;
    };
    const Case cases[] = {{"item deleted by hand", std::nullopt}, {"token refused", Session("a@b", "ref-stale")}};
    install_fake_game();
    open_session();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.item)
            store(*c.item);
        with_home([](Home& h) { h.account = SignedIn{"a@b"}; });
        play();
        const GameRecord game = wait_for_game();
        EXPECT_FALSE(game.input.has_value());
        EXPECT_FALSE(game.env.contains("UZO_AUTH_STDIN"));
        with_home([](Home& h) {
            EXPECT_TRUE(std::holds_alternative<SignedOut>(h.account));
            EXPECT_TRUE(std::holds_alternative<note::SessionRefused>(h.note));
            EXPECT_FALSE(h.pending.has_value());
            h.game.reset();
        });
        EXPECT_EQ(stored(), std::nullopt);
    }
    EXPECT_FALSE(contains(log.lines(), "trousseau"));
}

TEST_F(SessionTest, AnotherProcessHoldingTheLockDelaysPlayByTheBoundNotForever) {
    install_fake_game();
    store({"a@b", "ref-secret-0"});
    open_session();
    hold_lock_elsewhere();
    play();
    advance(9s + 900ms);
    with_home([](Home& h) {
        EXPECT_TRUE(h.busy);
        EXPECT_FALSE(h.game.has_value());
    });
    advance(100ms);
    with_home([](Home& h) {
        EXPECT_FALSE(h.busy);
        EXPECT_TRUE(h.game.has_value());
        EXPECT_EQ(account_text(h.account), "signed in as a@b");
    });
    const GameRecord game = wait_for_game();
    EXPECT_FALSE(game.input.has_value());
    EXPECT_TRUE(contains(log.lines(),
                         "launcher : auth.lock (toujours tenu par un autre processus après 10 s), le "
                         "jeu part sans compte"));
    EXPECT_EQ(accounts.count("/oauth/token"), 0u);
}

TEST_F(SessionTest, KeepWaitingBehindPlayOnARotatingServerLeavesTheNewestToken) {
    install_fake_game();
    open_session();
    auto held = auth::lock_session(data());
    ASSERT_TRUE(held.has_value());

    // The keep task starts in this tick and finds the lock taken: it tries again every 50 ms.
    sign_in_with("code=code-secret");
    EXPECT_EQ(with_home([](Home& h) { return h.pending; }), Session("a@b", "ref-secret-1"));
    // Play 20 ms later: the session task copies the session held in memory, and waits too.
    advance(20ms);
    play();
    advance(40ms);  // the keep task tried again at 50 ms
    *held = Fd();
    advance(10ms);  // the session task takes the lock at 70 ms, renews and stores the new token
    EXPECT_EQ(stored(), Session("a@b", "ref-secret-2"));
    advance(30ms);  // the keep task takes the lock at 100 ms: its session is stale by now

    EXPECT_EQ(stored(), Session("a@b", "ref-secret-2"));
    EXPECT_EQ(wait_for_game().input, "acc-secret-2\n");
    with_home([](Home& h) {
        EXPECT_FALSE(h.pending.has_value());
        EXPECT_TRUE(std::holds_alternative<note::Launching>(h.note));
    });
    EXPECT_FALSE(contains(log.lines(), "trousseau"));
}

TEST_F(SessionTest, PlayInstalledTwiceStartsOneGame) {
    install_fake_game();
    open_session();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.note = note::Available{"v2.0.0"};
        h.play_installed(cx);
        h.play_installed(cx);
    });
    wait_for_game();
    const auto lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("lancement : "); }),
        1);
}

// ---- Sign-out ----

TEST_F(SessionTest, SignOutWithTheServerDownIsImmediateAndErasesTheItem) {
    auth_url = dead_url();
    env.set("UZO_AUTH_URL", auth_url);
    store({"a@b", "ref-secret-0"});
    open_session();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.sign_out(cx);
        EXPECT_TRUE(std::holds_alternative<SignedOut>(h.account));
    });
    run();
    EXPECT_EQ(stored(), std::nullopt);
    with_home([&](Home& h) {
        auto* done = std::get_if<note::SignOutDone>(&h.note);
        ASSERT_NE(done, nullptr);
        EXPECT_TRUE(done->offline);
        EXPECT_NE(lang::fill(texts(h.lang)[75], auth_url).find(auth_url + "/account/sessions"), std::string::npos);
    });

    // A session only ever held in memory: there is no item to delete, and that is no error.
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.account = SignedIn{"a@b"};
        h.pending = Session("a@b", "ref-secret-9");
        h.sign_out(cx);
        EXPECT_FALSE(h.pending.has_value());
    });
    run();
    EXPECT_TRUE(with_home([](Home& h) { return std::get<note::SignOutDone>(h.note).offline; }));
    EXPECT_FALSE(contains(log.lines(), "trousseau non effacé"));
}

TEST_F(SessionTest, SignOutTellsTheServerAndDoesNothingWhileASessionTaskRuns) {
    store({"a@b", "ref-secret-0"});
    open_session();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.busy = true;
        h.sign_out(cx);
        EXPECT_EQ(account_text(h.account), "signed in as a@b");
        h.busy = false;
        h.sign_out(cx);
    });
    run();
    EXPECT_FALSE(with_home([](Home& h) { return std::get<note::SignOutDone>(h.note).offline; }));
    const auto revoked = accounts.requests_for("/oauth/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].form()[0], (std::pair<std::string, std::string>{"token", "ref-secret-0"}));
    EXPECT_EQ(stored(), std::nullopt);
}

// ---- Secrets ----

TEST_F(SessionTest, NoSecretReachesTheLogStandardErrorOrTheGamesArguments) {
    install_fake_game();
    email = "a\x1b[2J\n@b\x7f";
    ::testing::internal::CaptureStderr();
    open_session();
    sign_in_with("code=code-secret");
    play();
    const GameRecord game = wait_for_game();
    with_home([](Home& h, lumo::Context<Home>& cx) {
        h.game.reset();
        h.sign_out(cx);
    });
    run();
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(verifiers.size(), 1u);
    const std::string secrets[] = {"code-secret",  verifiers[0],   state,         "acc-secret-1",
                                   "ref-secret-1", "acc-secret-2", "ref-secret-2"};
    const auto lines = log.lines();
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(contains(lines, secret));
        EXPECT_EQ(errors.find(secret), std::string::npos);
        EXPECT_FALSE(contains(game.argv, secret));
        for (const auto& [name, value] : game.env)
            EXPECT_EQ(value.find(secret), std::string::npos) << name;
    }
    EXPECT_EQ(game.input, "acc-secret-2\n");
    // The e-mail reaches the log without its control characters.
    EXPECT_TRUE(contains(lines, "connexion réussie : a[2J@b"));
}

TEST(SessionText, ControlCharactersAreRemoved) {
    EXPECT_EQ(without_controls("a\x01\tb\x7f\xc2\x85\xc3\xa9@c\n"), "ab\xc3\xa9@c");
    EXPECT_EQ(debug_text(auth::SignInError::network("refused")), "Network(\"refused\")");
    EXPECT_EQ(debug_text(auth::SignInError::timeout()), "Timeout");
}

}  // namespace
}  // namespace launcher::window
