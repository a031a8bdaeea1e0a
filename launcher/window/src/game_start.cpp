// Starting the game: start_game, the session task that renews the session under auth.lock
// before play, and launch, which spawns the game and hands it the access token.
#include <fmt/format.h>

#include "base/expected.hpp"
#include "home_tasks.hpp"
#include "launcher/logbook.hpp"
#include "launcher_window/home.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

namespace {

// What the session task needs, copied out of the Home.
struct SessionCopy {
    std::filesystem::path data_dir;
    std::string auth_url;
    std::optional<std::pair<std::string, std::string>> pending;  // (account name, refresh token)
    std::chrono::nanoseconds lock_wait{};
    std::chrono::nanoseconds lock_poll{};
    auth::Tuning auth;
};

// How the renewal ended.
struct SessionOutcome {
    std::optional<std::string> access_token;
    std::optional<std::pair<std::string, std::string>> pending;
    bool refused = false;
};

// A session the server or the keychain no longer has: its item is deleted, its error ignored.
task_runtime::Future<void> refuse(lumo::WeakEntity<Home> weak, lumo::AsyncWindowContext acx, std::string auth_url) {
    auto erase = weak.update_in(
        acx, [&](Home&, lumo::Window&, lumo::Context<Home>& c) { return c.app().delete_credentials(auth_url); });
    if (!erase)
        co_return;
    lumo::Result<void> erased = co_await *erase;
    (void)erased;
}

// The session task's steps between the lock and its release.
task_runtime::Future<SessionOutcome> renew(lumo::WeakEntity<Home> weak, lumo::AsyncWindowContext acx,
                                           SessionCopy copy) {
    // The credentials: the session held in memory, else the keychain's item.
    std::optional<std::pair<std::string, std::string>> credentials = copy.pending;
    if (!credentials) {
        auto reading = read_stored(weak, acx, copy.auth_url);
        std::optional<StoredCredentials> stored = co_await reading;
        if (!stored)
            co_return SessionOutcome{};
        credentials = stored_session(*stored);
    }

    // Nothing usable: the stored item goes too, and the player is signed out.
    if (!credentials) {
        auto refusing = refuse(weak, acx, copy.auth_url);
        co_await refusing;
        co_return SessionOutcome{std::nullopt, std::nullopt, true};
    }

    // The renewal.
    auto executor = acx.app().background_executor();
    auto refreshing = executor.spawn(run_blocking([url = copy.auth_url, token = credentials->second, auth = copy.auth] {
        return auth::refresh(url, token, auth);
    }));
    base::Expected<auth::Tokens, auth::SignInError> renewed = co_await refreshing;
    if (renewed) {
        SessionOutcome outcome{std::move(renewed->access_token), std::nullopt, false};
        const std::string& name = credentials->first;
        const std::string& token = renewed->refresh_token;
        auto write = weak.update_in(acx, [&](Home&, lumo::Window&, lumo::Context<Home>& c) {
            return c.app().write_credentials(
                copy.auth_url, name, std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
        });
        if (!write)
            co_return SessionOutcome{};
        lumo::Result<void> written = co_await *write;
        if (!written) {
            logbook::write(
                fmt::format("launcher : trousseau refusé ({}), session gardée en mémoire", written.error().message()));
            outcome.pending.emplace(name, token);
        }
        co_return outcome;
    }
    if (renewed.error().kind == auth::SignInError::Kind::Rejected) {
        auto refusing = refuse(weak, acx, copy.auth_url);
        co_await refusing;
        co_return SessionOutcome{std::nullopt, std::nullopt, true};
    }
    logbook::write(
        fmt::format("launcher : session non rafraîchie ({}), le jeu part sans compte", debug_text(renewed.error())));
    co_return SessionOutcome{std::nullopt, std::move(credentials), false};
}

task_runtime::Future<void> session_task(lumo::WeakEntity<Home> weak, lumo::AsyncWindowContext acx, SessionCopy copy) {
    // The session lock, waited for within its bound.
    auto locking = lock_session_within(acx.app().background_executor(), copy.data_dir, copy.lock_wait, copy.lock_poll);
    base::Expected<Fd, auth::SignInError> lock = co_await locking;
    if (!lock) {
        logbook::write(
            fmt::format("launcher : {} ({}), le jeu part sans compte", auth::LOCK_FILE, lock.error().message));
        (void)weak.update_in(acx, [](Home& h, lumo::Window&, lumo::Context<Home>& c) {
            h.busy = false;
            h.launch(std::nullopt, c);
            c.notify();
        });
        co_return;
    }

    // The credentials read, renewed and written back (or refused) under the lock.
    auto renewing = renew(weak, acx, copy);
    SessionOutcome outcome = co_await renewing;

    // Release the lock.
    *lock = Fd();

    (void)weak.update_in(acx, [&](Home& h, lumo::Window&, lumo::Context<Home>& c) {
        h.busy = false;
        h.pending = std::move(outcome.pending);
        if (outcome.refused)
            h.account = SignedOut{};
        h.launch(outcome.access_token, c);
        if (outcome.refused)
            h.note = note::SessionRefused{};
        c.notify();
    });
}

// `path` from the root: the game starts inside the data folder, where a relative path to it
// would name another file. An empty path is this process's folder.
std::filesystem::path from_the_root(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path made =
        path.empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(path, error);
    return error ? path : made;
}

}  // namespace

void Home::start_game(lumo::Context<Home>& cx) {
    if (!std::holds_alternative<SignedIn>(account) || busy) {
        launch(std::nullopt, cx);
        return;
    }
    busy = true;
    note = note::Launching{};
    SessionCopy copy{data_dir, auth_url, pending, tuning.session_lock_wait, tuning.session_lock_poll, tuning.auth};
    cx.spawn_in(window_handle, [copy = std::move(copy)](lumo::WeakEntity<Home>& weak, lumo::AsyncWindowContext& acx) {
          return session_task(weak, acx, copy);
      }).detach();
}

void Home::play_installed(lumo::Context<Home>& cx) {
    // The button was drawn while idle; a second click arrives once the game (or the session
    // task) is under way and must not start another.
    if (!idle())
        return;
    start_game(cx);
}

void Home::launch(const std::optional<std::string>& token, lumo::Context<Home>& cx) {
    const auto tree = launcher->tree(0);
    auto program = game_executable(tree, platform);
    if (!program) {
        logbook::write(fmt::format("launcher : {} : {}", tree.string(),
                                   std::make_error_code(std::errc::no_such_file_or_directory).message()));
        note = note::LaunchFailed{};
        return;
    }
    SpawnOptions options;
    options.program = from_the_root(*program);
    options.arguments = args;
    options.arguments.push_back("--lang");
    options.arguments.emplace_back(lang::code(lang));
    options.extra_env.emplace_back("UZO_AUTH_URL", auth_url);
    if (token) {
        options.extra_env.emplace_back("UZO_AUTH_STDIN", "1");
        options.piped_input = true;
    }
    options.working_directory = from_the_root(data_dir);
    auto child = GameProcess::spawn(options);
    if (!child) {
        logbook::write(fmt::format("launcher : {} : {}", program->string(), child.error().message()));
        if (child.error() == std::errc::no_such_file_or_directory)
            note = note::LaunchFailed{};
        else
            note = note::LaunchFailed{child.error().message()};
        return;
    }
    if (token) {
        if (auto written = child->write_input(*token + "\n"); !written)
            logbook::write(fmt::format("launcher : jeton non transmis au jeu ({})", written.error().message()));
        child->close_input();
    }
    logbook::write(fmt::format("lancement : {}", program->string()));
    game.reset();
    game.emplace(std::move(*child), cx.app().background_executor().now());
    note = note::Launching{};
}

}  // namespace launcher::window
