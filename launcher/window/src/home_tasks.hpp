// What the Home's threads and foreground tasks share: starting a thread, running blocking work
// on the background executor, and the session lock waited for within a bound.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "launcher/auth.hpp"
#include "launcher/files.hpp"
#include "launcher_window/home.hpp"
#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform.hpp"
#include "task_runtime/future.hpp"

namespace launcher::window {

// Starts a detached thread; a thread that cannot be created stops the process.
template <class F>
void start_thread(F body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (...) {
        base::fatal("failed to spawn thread");
    }
}

// The work as a future, for BackgroundExecutor::spawn: it runs where the task is polled.
template <class F>
task_runtime::Future<std::invoke_result_t<F&>> run_blocking(F work) {
    co_return work();
}

// auth.lock in the data folder, tried on the background executor every `poll` until it is
// taken or `limit` has passed on the executor's clock. A holder that never lets go (a hung
// launcher) must not keep the session tasks waiting forever; the error then says so.
task_runtime::Future<base::Expected<Fd, auth::SignInError>> lock_session_within(lumo::BackgroundExecutor executor,
                                                                                std::filesystem::path data_dir,
                                                                                std::chrono::nanoseconds limit,
                                                                                std::chrono::nanoseconds poll);

using StoredCredentials = lumo::Result<lumo::SavedCredentials>;

// The keychain's item for the URL, read through the App; none once the view is gone.
task_runtime::Future<std::optional<StoredCredentials>> read_stored(lumo::WeakEntity<Home> weak,
                                                                   lumo::AsyncWindowContext acx, std::string auth_url);

// (account name, refresh token) of a stored item; none for an error, nothing stored, or a
// secret that is not UTF-8 text.
std::optional<std::pair<std::string, std::string>> stored_session(const StoredCredentials& stored);

// The error as the log shows it: the kind's name, with the detail of a network error in
// parentheses and quotes.
std::string debug_text(const auth::SignInError& error);

// The text without control characters (C0, DEL and C1), for names that reach the log.
std::string without_controls(std::string_view text);

}  // namespace launcher::window
