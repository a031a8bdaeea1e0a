// Browser sign-in to the account server: OAuth 2 authorization code with PKCE (S256) through a
// loopback listener, the token requests (exchange, refresh, revoke) and the session lock file.
// Nothing here touches the keychain or the window; the window calls these from its own threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "launcher/files.hpp"

namespace launcher::auth {

inline constexpr std::string_view CLIENT_ID = "tessal-launcher";
inline constexpr std::string_view SCOPE = "game";
inline constexpr std::size_t RANDOM_BYTES = 32;
inline constexpr int MAX_ANSWER_THREADS = 32;
inline constexpr std::size_t READ_CHUNK = 1024;
inline constexpr std::size_t HEAD_LIMIT = 8192;
inline constexpr std::size_t TOKEN_ANSWER_LIMIT = 16384;
inline constexpr std::size_t USER_AGENT_LIMIT = 64;
inline constexpr std::string_view LOCK_FILE = "auth.lock";

// The durations of the protocol; the defaults are the product's, tests shorten them.
struct Tuning {
    std::chrono::nanoseconds accept_poll{50'000'000};
    std::chrono::nanoseconds answer_deadline = std::chrono::seconds(5);  // per connection
    std::chrono::nanoseconds read_wait = std::chrono::seconds(2);        // per read
    std::chrono::milliseconds exchange_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds renew_timeout = std::chrono::seconds(3);  // refresh and revoke
};

struct Tokens {
    std::string access_token;
    std::string refresh_token;
    std::string email;  // "" when the server gives none

    bool operator==(const Tokens&) const = default;
};

// The one error of every operation here. A failure of a local step (listener, random source,
// lock file) is a Network error that keeps the system's error code beside its text.
struct SignInError {
    enum class Kind { Timeout, Denied, Rejected, Network };

    Kind kind = Kind::Network;
    std::string message;  // only for Network
    std::error_code io;   // only for a local step's failure

    static SignInError timeout() { return {Kind::Timeout, {}, {}}; }
    static SignInError denied() { return {Kind::Denied, {}, {}}; }
    static SignInError rejected() { return {Kind::Rejected, {}, {}}; }
    static SignInError network(std::string message) { return {Kind::Network, std::move(message), {}}; }
    static SignInError local(std::error_code error) { return {Kind::Network, error.message(), error}; }

    bool operator==(const SignInError&) const = default;
};

// "Timeout", "Denied", "Rejected" or "Network".
std::string_view debug_name(SignInError::Kind kind);

// What one loopback connection gave: nothing (not a usable callback), the code, or an error.
using Answer = std::optional<base::Expected<std::string, SignInError>>;

// One sign-in in progress.
struct Request {
    std::string url;           // the authorize URL to open in the browser
    std::string redirect_uri;  // http://127.0.0.1:{port}/callback
    std::string state;
    std::string verifier;  // PKCE code verifier; a secret, never logged
    Fd listener;           // 127.0.0.1, non-blocking
    Tuning tuning;

    static std::expected<Request, SignInError> start(std::string_view base_url, Tuning tuning = {});

    // Serves the loopback callbacks until a valid one arrives or the budget runs out.
    base::Expected<std::string, SignInError> wait(std::string_view issuer, std::chrono::nanoseconds budget) const;

    base::Expected<Tokens, SignInError> exchange(std::string_view base_url, std::string_view code) const;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Request, SignInError>);

base::Expected<Tokens, SignInError> refresh(std::string_view base_url, std::string_view refresh_token,
                                            const Tuning& tuning = {});

base::Expected<void, SignInError> revoke(std::string_view base_url, std::string_view token, const Tuning& tuning = {});

// Blocks until this open of "<data>/auth.lock" holds the exclusive lock, which lasts until the
// returned descriptor is closed. Another open, in this process or another, waits meanwhile.
base::Expected<Fd, SignInError> lock_session(const std::filesystem::path& data_folder);
// The same lock without waiting: none while another open holds it.
base::Expected<std::optional<Fd>, SignInError> try_lock_session(const std::filesystem::path& data_folder);

// Serves one accepted loopback connection (taking ownership) and closes it.
Answer answer(Fd connection, std::string_view state, std::string_view issuer, const Tuning& tuning = {});

// What a loopback request's head (through its blank line) asks for, against the sign-in's
// state and issuer: no answer at all (not UTF-8), the code, the player's refusal, or a 400.
struct Callback {
    enum class Kind { Silent, Code, Denied, Refused };
    Kind kind = Kind::Refused;
    std::string code;  // only for Code
};
Callback read_callback(std::string_view head, std::string_view state, std::string_view issuer);

using FormFields = std::vector<std::pair<std::string, std::string>>;

base::Expected<Tokens, SignInError> post_tokens(std::string_view base_url, std::chrono::milliseconds timeout,
                                                const FormFields& fields);

// The token endpoint's JSON answer; none when it is not a readable `Tokens` record.
std::optional<Tokens> read_tokens(std::string_view json);

std::string base64url(std::span<const std::uint8_t> bytes);
std::string percent_encode(std::string_view text);

// base64url of the SHA-256 of the verifier text (the S256 method).
std::string code_challenge(std::string_view verifier);

// "Tessal/0.1.33 (macos)": LAUNCHER_VERSION without its "v", never longer than
// USER_AGENT_LIMIT bytes.
std::string user_agent();

// The reply pages, byte for byte.
std::string_view success_page();
std::string_view cancel_page();

}  // namespace launcher::auth
