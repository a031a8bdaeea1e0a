// The sign-in session: the browser sign-in and its waiting thread, the keep task that stores a
// new session, the start-up read of the stored one, and sign-out with its task.
#include <fmt/format.h>

#include "base/expected.hpp"
#include "distrib/urls.hpp"
#include "home_tasks.hpp"
#include "launcher/logbook.hpp"
#include "launcher_window/home.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

namespace {

using SignInAnswer = base::Expected<auth::Tokens, auth::SignInError>;

// Views the string's own bytes without copying, so the span is valid only while `text` lives
// unchanged. In `keep_task` the token sits in the coroutine's `copy` until the keychain write has
// been awaited.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Everything `keep_task` needs, copied out of the Home so that the task never reads the view's
// fields after it is gone. `session` is also the key that the task compares with `Home::pending`
// to tell whether it is stale.
struct KeepCopy {
    std::filesystem::path data_dir;
    std::string auth_url;
    std::pair<std::string, std::string> session;  // (e-mail, refresh token)
    std::chrono::nanoseconds lock_wait{};
    std::chrono::nanoseconds lock_poll{};
};

// Whether the Home still holds this session in memory; none once the view is gone.
std::optional<bool> still_pending(lumo::WeakEntity<Home>& weak, lumo::AsyncWindowContext& acx,
                                  const std::pair<std::string, std::string>& session) {
    // `update_in` gives nothing when the Home entity no longer exists, and that empty result
    // becomes the nullopt below.
    auto held = weak.update_in(acx, [&](Home& h, lumo::Window&, lumo::Context<Home>&) { return h.pending == session; });
    if (!held)
        return std::nullopt;
    return *held;
}

// The steps run in a fixed order: take the session lock, check that the session is still pending,
// write the keychain, release the lock, then settle `pending`. On success `pending` is cleared. On
// any failure it stays in memory and the Home shows `KeychainRefused`.
task_runtime::Future<void> keep_task(lumo::WeakEntity<Home> weak, lumo::AsyncWindowContext acx, KeepCopy copy) {
    // The session lock.
    auto locking = lock_session_within(acx.app().background_executor(), copy.data_dir, copy.lock_wait, copy.lock_poll);
    base::Expected<Fd, auth::SignInError> lock = co_await locking;
    std::optional<std::string> message;
    // A lock failure does not end the task: the keychain write below is skipped, and this message
    // leads to the refusal note at the end.
    if (!lock)
        message = fmt::format("{} : {}", auth::LOCK_FILE, lock.error().message);

    // Only while the Home still holds this very session: Play may have rotated its token, a
    // sign-out or a new sign-in may have replaced it, and then this one is stale.
    auto own = still_pending(weak, acx, copy.session);
    // This check runs after the lock wait because the Home may have moved on during it. Sign-out,
    // for instance, empties `pending`, so this comparison fails and the task stops.
    if (!own || !*own)
        co_return;

    // The keychain.
    if (lock) {
        auto write = weak.update_in(acx, [&](Home&, lumo::Window&, lumo::Context<Home>& c) {
            // The write is started inside `update_in` only to reach the app through the Home's
            // context; the future it returns is awaited outside.
            return c.app().write_credentials(copy.auth_url, copy.session.first, bytes_of(copy.session.second));
        });
        // The view is gone, so there is no Home left to report to.
        if (!write)
            co_return;
        lumo::Result<void> written = co_await *write;
        // A keychain error is reported the same way as a lock failure: the session stays in
        // memory.
        if (!written)
            message = std::string(written.error().message());
    }

    // Release the lock.
    if (lock)
        *lock = Fd();

    (void)weak.update_in(acx, [&](Home& h, lumo::Window&, lumo::Context<Home>& c) {
        // The keychain write was awaited, so the session may have been replaced since the check
        // above; a stale task leaves the new state alone.
        if (h.pending != copy.session)
            return;
        if (!message) {
            // The keychain now holds the session, so the in-memory copy is dropped.
            h.pending.reset();
            return;
        }
        logbook::write(fmt::format("launcher : trousseau refusé ({}), session gardée en mémoire", *message));
        // The note is set and `notify` asks the view to redraw so that it shows.
        h.note = note::KeychainRefused{};
        c.notify();
    });
}

struct SignOutCopy {
    std::filesystem::path data_dir;
    std::string auth_url;
    // This is the pending session that `sign_out` moved out of the Home; it is empty when the
    // session had already been written to the keychain.
    std::optional<std::pair<std::string, std::string>> session;
    std::chrono::nanoseconds lock_wait{};
    std::chrono::nanoseconds lock_poll{};
    auth::Tuning auth;
};

// Sign-out goes on through each failure it can: no lock, no token, a failed revoke, a failed
// delete. Only a vanished view stops it early, and then no note is set.
task_runtime::Future<void> sign_out_task(lumo::WeakEntity<Home> weak, lumo::AsyncWindowContext acx, SignOutCopy copy) {
    // The session lock; without it sign-out goes on.
    auto locking = lock_session_within(acx.app().background_executor(), copy.data_dir, copy.lock_wait, copy.lock_poll);
    base::Expected<Fd, auth::SignInError> lock = co_await locking;
    if (!lock)
        logbook::write(fmt::format("launcher : {} ({})", auth::LOCK_FILE, lock.error().message));

    // The refresh token: the one held in memory, else the keychain's.
    std::optional<std::string> token;
    // The in-memory session is preferred, because a pending session never reached the keychain.
    if (copy.session) {
        token = copy.session->second;
    } else {
        auto reading = read_stored(weak, acx, copy.auth_url);
        std::optional<StoredCredentials> stored = co_await reading;
        // Nothing was read because the view is gone. A read that finds no stored session leaves
        // `token` empty, and then the server step is skipped.
        if (!stored)
            co_return;
        if (auto session = stored_session(*stored))
            token = std::move(session->second);
    }

    // The server.
    bool offline = false;
    if (token) {
        auto executor = acx.app().background_executor();
        // Revocation is a blocking network call, so it runs on the background executor. The lambda
        // captures copies because it outlives this frame's locals.
        auto revoking = executor.spawn(run_blocking(
            [url = copy.auth_url, token = *token, auth = copy.auth] { return auth::revoke(url, token, auth); }));
        base::Expected<void, auth::SignInError> revoked = co_await revoking;
        // A failed revoke only marks the sign-out as offline; the local keychain item is still
        // deleted.
        offline = !revoked;
    }

    // The keychain. An item that is already gone is what sign-out wants: a failed delete is
    // reported only while an item is still there.
    auto erase = weak.update_in(
        acx, [&](Home&, lumo::Window&, lumo::Context<Home>& c) { return c.app().delete_credentials(copy.auth_url); });
    if (!erase)
        co_return;
    lumo::Result<void> erased = co_await *erase;
    if (!erased) {
        auto reading = read_stored(weak, acx, copy.auth_url);
        std::optional<StoredCredentials> left = co_await reading;
        if (!left)
            co_return;
        // The item counts as missing only if the re-read succeeded and found nothing. A failed
        // re-read keeps the delete error worth logging.
        const bool missing = *left && !(*left)->found;
        if (!missing)
            logbook::write(fmt::format("launcher : trousseau non effacé ({})", erased.error().message()));
    }

    // Release the lock.
    if (lock)
        *lock = Fd();

    (void)weak.update_in(acx, [&](Home& h, lumo::Window&, lumo::Context<Home>& c) {
        // `offline` tells the note that the server may still honour the old token.
        h.note = note::SignOutDone{offline};
        c.notify();
    });
}

}  // namespace

// A sign-in starts only from `Unknown` or `SignedOut` and with a usable auth URL. Setting
// `SigningIn` at the end blocks a second one while the browser round-trip is under way.
void Home::sign_in(lumo::Context<Home>& cx) {
    overlay = Closed{};
    if (!(std::holds_alternative<Unknown>(account) || std::holds_alternative<SignedOut>(account)) ||
        !distrib::usable_auth_url(auth_url))
        return;
    auto request = auth::Request::start(auth_url, tuning.auth);
    if (!request) {
        // The text's placeholder is filled with the request's error message.
        note = note::SignInFailed{lang::fill(texts(lang)[72], request.error().message)};
        return;
    }
    cx.app().open_url(request->url);
    logbook::write(fmt::format("connexion : navigateur ouvert, retour attendu sur {}", request->redirect_uri));

    // This one-shot channel carries the thread's single answer back to the Home through
    // `sign_in_rx`.
    auto [sender, receiver] = oneshot<SignInAnswer>();
    start_thread([sender = std::move(sender), request = std::move(*request), auth_url = auth_url,
                  budget = tuning.sign_in_wait]() mutable {
        // The default answer, so that the thread still sends something when `wait` or `exchange`
        // throws.
        SignInAnswer outcome = std::unexpected(auth::SignInError::network("arrêt inattendu"));
        try {
            auto code = request.wait(auth_url, budget);
            // The exchange runs only once a code has arrived within `budget`; otherwise the wait's
            // own error is the answer.
            outcome = code ? request.exchange(auth_url, *code) : SignInAnswer(std::unexpected(code.error()));
        } catch (...) {}
        sender.send(std::move(outcome));
        // The request goes with the thread, closing its listener.
    });
    sign_in_rx.emplace(std::move(receiver));
    // `account` and `note` change only after the thread has started; an early return above leaves
    // them as they were.
    account = SigningIn{};
    note = note::BrowserOpened{};
}

void Home::keep(std::string email, std::string refresh_token, lumo::Context<Home>& cx) {
    KeepCopy copy{data_dir,
                  auth_url,
                  {std::move(email), std::move(refresh_token)},
                  tuning.session_lock_wait,
                  tuning.session_lock_poll};
    // The detached task is tied to the window, and it reaches the Home only through the weak
    // handle, which can be empty by then.
    cx.spawn_in(window_handle, [copy = std::move(copy)](lumo::WeakEntity<Home>& weak, lumo::AsyncWindowContext& acx) {
          return keep_task(weak, acx, copy);
      }).detach();
}

// The credential read is started right away, and its result is applied only while the account is
// still `Unknown`. An unreadable keychain is logged and treated as signed out.
void read_account(Home& home, lumo::Context<Home>& cx) {
    auto read = cx.app().read_credentials(home.auth_url);
    cx.spawn_in(home.window_handle,
                [read = std::move(read)](lumo::WeakEntity<Home>& weak,
                                         lumo::AsyncWindowContext& acx) mutable -> task_runtime::Future<void> {
                    StoredCredentials found = co_await read;
                    (void)weak.update_in(acx, [&](Home& h, lumo::Window&, lumo::Context<Home>& c) {
                        // A sign-in that began meanwhile decides; this answer is too late.
                        if (!std::holds_alternative<Unknown>(h.account))
                            return;
                        if (!found) {
                            logbook::write(fmt::format("launcher : trousseau illisible ({})", found.error().message()));
                            h.account = SignedOut{};
                        } else if (found->found) {
                            h.account = SignedIn{found->found->user_name};
                        } else {
                            h.account = SignedOut{};
                        }
                        c.notify();
                    });
                })
        .detach();
}

// The account goes to `SignedOut` at once, before any step of the task. `std::exchange` leaves
// `pending` empty, so a `keep_task` still running finds its session stale and does not write it.
void Home::sign_out(lumo::Context<Home>& cx) {
    overlay = Closed{};
    if (!std::holds_alternative<SignedIn>(account) || busy)
        return;
    account = SignedOut{};
    SignOutCopy copy{
        data_dir,   auth_url, std::exchange(pending, std::nullopt), tuning.session_lock_wait, tuning.session_lock_poll,
        tuning.auth};
    cx.spawn_in(window_handle, [copy = std::move(copy)](lumo::WeakEntity<Home>& weak, lumo::AsyncWindowContext& acx) {
          return sign_out_task(weak, acx, copy);
      }).detach();
}

}  // namespace launcher::window
