// The loopback side of the browser sign-in: the request, the callback listener and its answers,
// the encodings it needs, and the session lock file.
#include "launcher/auth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "base/expected.hpp"
#include "base/hex.hpp"
#include "base/os.hpp"
#include "base/utf8.hpp"
#include "distrib/crypto.hpp"
#include "launcher/error.hpp"

namespace launcher::auth {

namespace {

using Clock = std::chrono::steady_clock;

// An error whose whole text is "system random": the random source failed.
class RandomCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "system random"; }
    std::string message(int) const override { return "system random"; }
};

const std::error_category& random_category() {
    static const RandomCategory category;
    return category;
}

bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

base::Expected<Fd, std::error_code> open_listener(std::uint16_t& port) {
    auto opened = base::os::open_socket(AF_INET, SOCK_STREAM, 0);
    if (!opened)
        return std::unexpected(opened.error());
    Fd fd(*opened);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(last_error());
    if (::listen(fd.get(), 128) != 0)
        return std::unexpected(last_error());
    if (!set_nonblocking(fd.get(), true))
        return std::unexpected(last_error());
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(last_error());
    port = ntohs(address.sin_port);
    return fd;
}

// From the system's cryptographic random source, never a weaker generator.
std::array<std::uint8_t, RANDOM_BYTES> random_bytes(bool& ok) {
    std::array<std::uint8_t, RANDOM_BYTES> bytes{};
    ok = distrib::random_bytes(bytes);
    return bytes;
}

// ----- callback answers -----

// "+" is a space and "%XX" a byte; a broken escape or a result that is not UTF-8 gives none.
std::optional<std::string> decode_component(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int high = base::hex_digit_value(raw[i + 1]);
            const int low = base::hex_digit_value(raw[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!base::utf8::is_valid(out))
        return std::nullopt;
    return out;
}

// The first piece named `name` decides; pieces without "=" are skipped.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos && piece.substr(0, equals) == name)
            return decode_component(piece.substr(equals + 1));
        if (end >= query.size())
            return std::nullopt;
        start = end + 1;
    }
}

constexpr std::string_view TERMINATOR = "\r\n\r\n";

// Reads the request head. None when the peer fails, goes quiet, ends, or sends too much.
std::optional<std::string> read_head(int fd, Clock::time_point deadline, std::chrono::nanoseconds read_wait) {
    std::string received;
    std::array<char, READ_CHUNK> chunk;
    while (received.find(TERMINATOR) == std::string::npos) {
        const auto now = Clock::now();
        if (now >= deadline)
            return std::nullopt;
        auto wait = std::min<std::chrono::nanoseconds>(deadline - now, read_wait);
        // A zero timeout would mean "wait forever".
        const auto micros = std::max<std::int64_t>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(wait + std::chrono::nanoseconds(999)).count());
        timeval timeout{};
        timeout.tv_sec = static_cast<time_t>(micros / 1'000'000);
        timeout.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            return std::nullopt;
        ssize_t n;
        do {
            n = ::recv(fd, chunk.data(), chunk.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0)
            return std::nullopt;
        received.append(chunk.data(), static_cast<std::size_t>(n));
        if (received.size() > HEAD_LIMIT)
            return std::nullopt;
    }
    return received;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A browser that has gone gives EPIPE, never SIGPIPE.
        const ssize_t n = base::os::send_some(fd, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the browser went away; nothing to do about it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void reply(int fd, std::string_view status, std::string_view body) {
    std::string message = fmt::format(
        "HTTP/1.1 {}\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
        "Connection: close\r\n"
        "\r\n",
        status, body.size());
    message.append(body);
    send_all(fd, message);
}

// The answers of one wait, shared with its answer threads (which may outlive it).
struct Mailbox {
    std::mutex mutex;
    std::deque<base::Expected<std::string, SignInError>> answers;
    std::atomic<int> live{0};
};

}  // namespace

// ----- encodings -----

std::string base64url(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(ALPHABET[(group >> 18) & 63]);
        out.push_back(ALPHABET[(group >> 12) & 63]);
        out.push_back(ALPHABET[(group >> 6) & 63]);
        out.push_back(ALPHABET[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = bytes[i] << 16;
        out.push_back(ALPHABET[(group >> 18) & 63]);
        out.push_back(ALPHABET[(group >> 12) & 63]);
    } else if (rest == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out.push_back(ALPHABET[(group >> 18) & 63]);
        out.push_back(ALPHABET[(group >> 12) & 63]);
        out.push_back(ALPHABET[(group >> 6) & 63]);
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (keep)
            out.push_back(c);
        else
            out += fmt::format("%{:02X}", byte);
    }
    return out;
}

std::string code_challenge(std::string_view verifier) {
    distrib::Sha256 hasher;
    hasher.update(verifier);
    return base64url(hasher.finish());
}

std::string user_agent() {
    // The product token carries the bare version number, without the tag's "v".
    std::string_view version = LAUNCHER_VERSION;
    if (version.starts_with('v'))
        version.remove_prefix(1);
    std::string agent = fmt::format("Tessal/{} ({})", version, "macos");
    if (agent.size() > USER_AGENT_LIMIT)
        agent.resize(USER_AGENT_LIMIT);
    return agent;
}

std::string_view debug_name(SignInError::Kind kind) {
    switch (kind) {
        case SignInError::Kind::Timeout:
            return "Timeout";
        case SignInError::Kind::Denied:
            return "Denied";
        case SignInError::Kind::Rejected:
            return "Rejected";
        case SignInError::Kind::Network:
            return "Network";
    }
    return "Network";
}

std::string_view success_page() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessal</title></head>"
           "<body style=\"font-family:serif;background:#120e0a;color:#f1e8d7;text-align:center;"
           "padding-top:20vh\"><h1>Tessal</h1><p>Signed in. You can go back to Tessal.</p>"
           "<p>Connexion réussie, tu peux revenir dans Tessal.</p></body></html>";
}

std::string_view cancel_page() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessal</title></head>"
           "<body style=\"font-family:serif;background:#120e0a;color:#f1e8d7;text-align:center;"
           "padding-top:20vh\"><h1>Tessal</h1><p>Sign-in cancelled.</p>"
           "<p>Connexion annulée.</p></body></html>";
}

// ----- the request -----

std::expected<Request, SignInError> Request::start(std::string_view base_url, Tuning tuning) {
    // 1. The listener first, so the port exists before anything names it.
    std::uint16_t port = 0;
    auto listener = open_listener(port);
    if (!listener)
        return std::unexpected(SignInError::local(listener.error()));

    // 2. Secrets from the system's random source only.
    bool ok = false;
    const auto verifier_bytes = random_bytes(ok);
    if (!ok)
        return std::unexpected(SignInError::local(std::error_code(1, random_category())));
    const auto state_bytes = random_bytes(ok);
    if (!ok)
        return std::unexpected(SignInError::local(std::error_code(1, random_category())));

    Request request;
    request.verifier = base64url(verifier_bytes);
    request.state = base64url(state_bytes);
    // 3. S256 challenge.
    const std::string challenge = code_challenge(request.verifier);
    // 4. Redirect URI.
    request.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", port);
    // 5. Authorize URL, parameters in this fixed order.
    request.url = fmt::format(
        "{}/oauth/authorize?response_type=code&client_id={}&redirect_uri={}&scope={}&state={}"
        "&code_challenge={}&code_challenge_method=S256",
        base_url, CLIENT_ID, percent_encode(request.redirect_uri), SCOPE, request.state, challenge);
    request.listener = std::move(*listener);
    request.tuning = tuning;
    return request;
}

base::Expected<std::string, SignInError> Request::wait(std::string_view issuer, std::chrono::nanoseconds budget) const {
    const auto deadline = Clock::now() + budget;
    const auto mailbox = std::make_shared<Mailbox>();
    for (;;) {
        if (Clock::now() >= deadline)
            return std::unexpected(SignInError::timeout());
        {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->answers.empty())
                return std::move(mailbox->answers.front());
        }
        auto accepted = base::os::accept_connection(listener.get());
        if (!accepted) {
            if (accepted.error() == std::errc::resource_unavailable_try_again ||
                accepted.error() == std::errc::operation_would_block) {
                std::this_thread::sleep_for(tuning.accept_poll);
                continue;
            }
            return std::unexpected(SignInError::network(accepted.error().message()));
        }
        Fd connection(*accepted);
        if (mailbox->live.load() >= MAX_ANSWER_THREADS)
            continue;  // dropping it closes it
        mailbox->live.fetch_add(1);
        try {
            std::thread([mailbox, connection = std::move(connection), state = state, issuer = std::string(issuer),
                         tuning = tuning]() mutable noexcept {
                Answer result = answer(std::move(connection), state, issuer, tuning);
                if (result) {
                    std::lock_guard lock(mailbox->mutex);
                    mailbox->answers.push_back(std::move(*result));
                }
                mailbox->live.fetch_sub(1);
            }).detach();
        } catch (...) {
            // No thread: the callable, and with it the connection, is already gone, closed
            // unanswered; it is not counted.
            mailbox->live.fetch_sub(1);
        }
    }
}

Answer answer(Fd connection, std::string_view state, std::string_view issuer, const Tuning& tuning) {
    const int fd = connection.get();
    // 1. Blocking reads, each bounded by a receive timeout.
    // (On a Mac an accepted socket keeps the listener's O_NONBLOCK.)
    if (!set_nonblocking(fd, false))
        return std::nullopt;
    const auto deadline = Clock::now() + tuning.answer_deadline;
    // 2. The head.
    const auto received = read_head(fd, deadline, tuning.read_wait);
    if (!received)
        return std::nullopt;
    const Callback callback = read_callback(*received, state, issuer);
    switch (callback.kind) {
        case Callback::Kind::Silent:
            return std::nullopt;
        case Callback::Kind::Code:
            reply(fd, "200 OK", success_page());
            return base::Expected<std::string, SignInError>(callback.code);
        case Callback::Kind::Denied:
            reply(fd, "200 OK", cancel_page());
            return base::Expected<std::string, SignInError>(std::unexpect, SignInError::denied());
        case Callback::Kind::Refused:
            break;
    }
    reply(fd, "400 Bad Request", "");
    return std::nullopt;
}

Callback read_callback(std::string_view head, std::string_view state, std::string_view issuer) {
    // 3. A head that is not UTF-8 gets no answer.
    if (!base::utf8::is_valid(head))
        return {Callback::Kind::Silent, {}};
    // 4. The request line.
    bool is_get = head.starts_with("GET ");
    std::string_view path, query;
    if (is_get) {
        const std::string_view rest = head.substr(4);
        // The target ends at a space, or at the line's end for a request line without a version.
        const std::string_view target = rest.substr(0, rest.find_first_of(" \r\n"));
        const std::size_t mark = target.find('?');
        path = target.substr(0, mark);
        if (mark != std::string_view::npos)
            query = target.substr(mark + 1);
    }
    // 5. Path, state and issuer (RFC 9207) must all match.
    const auto got_state = query_parameter(query, "state");
    const auto got_issuer = query_parameter(query, "iss");
    const bool valid =
        is_get && path == "/callback" && got_state && *got_state == state && got_issuer && *got_issuer == issuer;
    // 6. The code or the error the server sent back.
    const auto code = query_parameter(query, "code");
    const auto error = query_parameter(query, "error");
    // 7. and 8. A code, or a refusal by the player, gets its page; anything else a 400.
    if (valid && code && !code->empty() && !error)
        return {Callback::Kind::Code, *code};
    if (valid && !code && error && *error == "access_denied")
        return {Callback::Kind::Denied, {}};
    return {Callback::Kind::Refused, {}};
}

// ----- the session lock -----

namespace {

// "<data>/auth.lock", opened for writing and created when missing, with its folder.
base::Expected<Fd, SignInError> open_lock_file(const std::filesystem::path& data_folder) {
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);  // mode 0777 less the umask
    if (error)
        return std::unexpected(SignInError::local(error));
    const auto path = data_folder / LOCK_FILE;
    // Never through a link (it could create a file outside the data folder), and never blocked
    // in the open (a FIFO there would hold Play for good): anything but a regular file is
    // refused, naming the path.
    const auto refused = [&] {
        auto refusal = SignInError::local(std::make_error_code(std::errc::invalid_argument));
        refusal.message = fmt::format("{} n'est pas un fichier ordinaire", path.string());
        return std::unexpected(std::move(refusal));
    };
    auto fd = open_regular(path, O_WRONLY | O_CREAT);
    if (fd)
        return std::move(*fd);
    const std::error_code failed = fd.error();
    if (failed == std::errc::too_many_symbolic_link_levels || failed == std::errc::no_such_device_or_address ||
        failed == std::errc::is_a_directory || failed == std::errc::invalid_argument)
        return refused();
    return std::unexpected(SignInError::local(failed));
}

}  // namespace

base::Expected<Fd, SignInError> lock_session(const std::filesystem::path& data_folder) {
    auto fd = open_lock_file(data_folder);
    if (!fd)
        return std::unexpected(fd.error());
    // flock locks belong to the open file, so a second open in this process waits too.
    int result;
    do {
        result = ::flock(fd->get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::unexpected(SignInError::local(last_error()));  // fd closes here
    return std::move(*fd);
}

base::Expected<std::optional<Fd>, SignInError> try_lock_session(const std::filesystem::path& data_folder) {
    auto fd = open_lock_file(data_folder);
    if (!fd)
        return std::unexpected(fd.error());
    int result;
    do {
        result = ::flock(fd->get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return std::optional<Fd>(std::move(*fd));
    if (errno == EWOULDBLOCK)
        return std::optional<Fd>();
    return std::unexpected(SignInError::local(last_error()));
}

}  // namespace launcher::auth
