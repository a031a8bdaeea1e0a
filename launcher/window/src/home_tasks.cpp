/*
 * Waits for the session lock, reads the stored credentials through the App, and formats and cleans
 * text for the log. The lock wait spawns each attempt of `auth::try_lock_session` on the
 * background executor, then sleeps `poll` on its timer. The loop ends on the first error, on a
 * taken lock, or once the executor's clock has passed `limit` since the start. The credential read
 * borrows the Home only to start the keychain read and then awaits it.
 */
#include "home_tasks.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/utf8.hpp"
#include "lumo/runtime/app.hpp"

namespace launcher::window {

task_runtime::Future<base::Expected<Fd, auth::SignInError>> lock_session_within(lumo::BackgroundExecutor executor,
                                                                                std::filesystem::path data_dir,
                                                                                std::chrono::nanoseconds limit,
                                                                                std::chrono::nanoseconds poll) {
    const auto started = executor.now();
    for (;;) {
        // The folder is copied into each attempt's closure, so the blocking work holds its own
        // path while it runs on the executor.
        auto trying = executor.spawn(run_blocking([data_dir] { return auth::try_lock_session(data_dir); }));
        base::Expected<std::optional<Fd>, auth::SignInError> tried = co_await trying;
        // An error from the attempt ends the wait at once: only a lock that is held by someone
        // else is retried.
        if (!tried)
            co_return std::unexpected(std::move(tried.error()));
        if (*tried)
            co_return std::move(**tried);
        // The clock is checked after each failed attempt, so a zero limit still gives one try.
        // With limit 1 s and poll 250 ms, and attempts taking no time, tries run at 0, 0.25, 0.5,
        // 0.75 and 1 s before timing out.
        if (executor.now() - started >= limit) {
            // The limit is given as fractional seconds, so 1500 ms appears as 1.5.
            const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(limit).count();
            auth::SignInError held = auth::SignInError::local(std::make_error_code(std::errc::timed_out));
            held.message = fmt::format("toujours tenu par un autre processus après {} s", seconds);
            co_return std::unexpected(std::move(held));
        }
        auto waiting = executor.timer(poll);
        co_await waiting;
    }
}

task_runtime::Future<std::optional<StoredCredentials>> read_stored(lumo::WeakEntity<Home> weak,
                                                                   lumo::AsyncWindowContext acx, std::string auth_url) {
    // `update_in` gives nothing once the Home is gone, and the task then ends with no result.
    // Otherwise the closure only starts the keychain read, which is awaited after the update
    // returns.
    auto read = weak.update_in(
        acx, [&](Home&, lumo::Window&, lumo::Context<Home>& c) { return c.app().read_credentials(auth_url); });
    if (!read)
        co_return std::nullopt;
    StoredCredentials stored = co_await *read;
    co_return std::optional<StoredCredentials>(std::move(stored));
}

std::optional<std::pair<std::string, std::string>> stored_session(const StoredCredentials& stored) {
    // `!stored` is a failed read; an empty `found` means the keychain has no item for the URL.
    if (!stored || !stored->found)
        return std::nullopt;
    const auto& secret = stored->found->password;
    // The secret's bytes are copied as they are and kept only if they form valid UTF-8.
    std::string token(secret.begin(), secret.end());
    if (!base::utf8::is_valid(token))
        return std::nullopt;
    return std::pair{stored->found->user_name, std::move(token)};
}

std::string debug_text(const auth::SignInError& error) {
    // Only network errors carry their message, as `Name("detail")`; any other kind is its bare
    // name.
    if (error.kind == auth::SignInError::Kind::Network)
        return fmt::format("{}(\"{}\")", auth::debug_name(error.kind), error.message);
    return std::string(auth::debug_name(error.kind));
}

std::string without_controls(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    // Works on bytes: for example "a\x01b\xC2\x85c" becomes "abc". A 0xC2 followed by a byte
    // outside 0x80 to 0x9F, or left last in the text, is kept.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            continue;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        kept.push_back(text[i]);
    }
    return kept;
}

}  // namespace launcher::window
