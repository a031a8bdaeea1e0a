// The engine's HTTP/1.1 agent over libcurl: TLS 1.2/1.3 verified against the system's roots,
// proxies from the environment (HTTP_PROXY too, see http.cpp), a pool of reusable connections shared by every thread,
// and every time limit (connect, response head, transport silence, whole request, body) enforced by the agent's own
// transfer loop, which also ends a transfer as soon as a stop flag is set. Status codes are always handed back as
// responses, never turned into errors. A form post (the sign-in's token requests) has one limit of its own, the whole
// request's, kept by libcurl.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "launcher/tuning.hpp"

namespace launcher::http {

// A final response head (never a 1xx one).
struct Head {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, values trimmed

    // First header of that (lower-case) name, raw bytes as received.
    std::optional<std::string_view> header(std::string_view name) const;
};

// What one line of a response head is, as the client library hands it over (line end
// included): a status line, which starts the head again (an interim head is followed by the
// final one), the blank line that ends it, or a field, added to `head`. A line without a
// colon is skipped.
enum class HeadLine { Status, End, Field, Skipped };
HeadLine read_head_line(std::string_view line, Head& head);

enum class Flow { Continue, Stop };

// How a request's head and body reach the caller: `on_head` once per final response (after
// redirects), then `on_body` for every chunk, until one of them answers Stop.
struct Receiver {
    std::function<Flow(const Head&)> on_head;
    std::function<Flow(std::span<const char>)> on_body;
};

struct Request {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    // Whole request from its start, head and body (small records).
    std::optional<std::chrono::nanoseconds> total_timeout;
    // From the complete head to the end of the body (objects).
    std::optional<std::chrono::nanoseconds> body_timeout;
    const std::atomic<bool>* stop = nullptr;  // ends the transfer as soon as it is set
};

// A POST of an application/x-www-form-urlencoded body.
struct FormPost {
    std::string url;
    std::string body;  // encoded
    std::string user_agent;
    // The whole request; libcurl ends it, and the failure is its text.
    std::chrono::milliseconds timeout{0};
};

enum class Ending {
    Complete,   // the body ended as the server sent it
    Stopped,    // the receiver answered Stop
    Cancelled,  // the stop flag was set
};

struct Failure {
    std::string text;  // the client's error text, without the URL
};

class Agent {
public:
    // `https_only`: plain-HTTP URLs are refused before any connection is made.
    Agent(bool https_only, const Tuning& tuning);
    ~Agent();
    // Copies share the connection pool.
    Agent(const Agent&) = default;
    Agent& operator=(const Agent&) = default;
    Agent(Agent&&) noexcept = default;
    Agent& operator=(Agent&&) noexcept = default;

    bool https_only() const;

    // One GET, following at most 5 redirects, each only to a URL the agent may use and never
    // from https down to http. A redirect that may not be followed, or one beyond the fifth, is
    // handed back as the response it is.
    base::Expected<Ending, Failure> get(const Request& request, Receiver& receiver) const;
    // One POST of a form, its body sent with its head (no "Expect: 100-continue"). No redirect
    // is followed: every final response is handed over. The URL passes the same gate as each
    // of `get`'s (url_allowed), or is refused before any connection is made.
    base::Expected<Ending, Failure> post_form(const FormPost& post, Receiver& receiver) const;

private:
    struct Pool;
    std::shared_ptr<Pool> pool_;
    bool https_only_;
    Tuning tuning_;
};

// Whether a header value is only visible ASCII and tabs, the only values the engine reads.
bool visible_ascii(std::string_view value);

// Initialises the HTTP client library, once per process; every user of it calls this first.
void global_init();

// Whether `url` may be requested by an agent with the given rule: https always; http only when
// plain HTTP is allowed and the host is a loopback one.
bool url_allowed(std::string_view url, bool https_only);

}  // namespace launcher::http
