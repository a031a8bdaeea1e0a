/*
 * Runs a loopback HTTP/1.1 server for tests, with one thread accepting connections and one thread
 * serving each connection. The constructor binds and starts the acceptor. Each connection thread
 * reads a request head, then a body by Content-Length, and logs the request under `mutex`. It then
 * answers through a route: handler, then script, then folder, then 404. A reply can delay its
 * head, cut its body short and close or hang, and pace file bytes by one rate shared across all
 * connections. A stop pipe is polled with every wait, so the destructor's single byte wakes every
 * thread before it joins them.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "base/os.hpp"

namespace test_http {

namespace {

// Prints the errno text and aborts. Only the constructor's socket setup uses it.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test_http: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// An ASCII case-insensitive comparison, as header names need. The cast to unsigned char keeps
// tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces and tabs at the front, and spaces, tabs and a stray CR at the back.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes '+' as a space and %XX as a byte; a '%' without two hex digits is kept literally. For
// example, "a%2Fb+c" becomes "a/b c".
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits on '&' and keeps order and duplicates. Empty fields are skipped, and a field without '='
// gets an empty value: "a=1&&b" gives {a,"1"},{b,""}.
std::vector<std::pair<std::string, std::string>> decode_fields(std::string_view rest) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view field = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (field.empty())
            continue;
        auto eq = field.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(form_decode(field), std::string{});
        else
            out.emplace_back(form_decode(field.substr(0, eq)), form_decode(field.substr(eq + 1)));
    }
    return out;
}

// Unknown status codes still get a reason phrase, "Status", so the status line is always complete.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// The range of a "bytes=" header against a length: {first, count}, none when the header asks
// for no single satisfiable range; `unsatisfiable` says whether to answer 416.
struct RangeAnswer {
    // False means the whole body is served as if no Range header had been sent.
    bool ranged = false;
    bool unsatisfiable = false;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// At most 19 digits, so the value stays below 10^19, under the 2^64 limit, and cannot overflow.
// Signs and spaces are rejected.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (s.empty() || s.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// A missing, multi-range or malformed header leaves `ranged` false and serves the whole body. For
// length 1000: "bytes=-300" gives first 700 and count 300. "bytes=100-" gives first 100 and count
// 900. "bytes=0-5000" clamps last to 999 and gives count 1000. "bytes=1000-" is unsatisfiable.
RangeAnswer answer_range(const Request& request, std::uint64_t length) {
    RangeAnswer a;
    auto header = request.header("range");
    if (!header)
        return a;
    std::string_view range = trim(*header);
    if (!range.starts_with("bytes=") || range.find(',') != std::string_view::npos)
        return a;
    range.remove_prefix(6);
    auto dash = range.find('-');
    if (dash == std::string_view::npos)
        return a;
    auto first_text = trim(range.substr(0, dash));
    auto last_text = trim(range.substr(dash + 1));
    if (first_text.empty()) {  // suffix range
        auto suffix = parse_u64(last_text);
        if (!suffix)
            return a;
        a.ranged = true;
        // A zero suffix asks for no bytes, and an empty body has none to give; both are answered
        // with 416.
        if (*suffix == 0 || length == 0) {
            a.unsatisfiable = true;
            return a;
        }
        a.count = std::min(*suffix, length);
        a.first = length - a.count;
        return a;
    }
    auto first = parse_u64(first_text);
    if (!first)
        return a;
    // For an empty body this 0 is never used, because any first position is then >= length and the
    // request is unsatisfiable.
    std::uint64_t last = length == 0 ? 0 : length - 1;
    if (!last_text.empty()) {
        auto l = parse_u64(last_text);
        if (!l || *l < *first)
            return a;
        last = std::min(*l, last);
    }
    a.ranged = true;
    if (*first >= length) {
        a.unsatisfiable = true;
        return a;
    }
    a.first = *first;
    a.count = last - *first + 1;
    return a;
}

// Exactly one of `content` and `file` is non-null. A file is not read here; its slice is recorded
// and read at send time.
Reply ranged_reply(const Request& request, std::uint64_t length, std::string* content,
                   const std::filesystem::path* file) {
    Reply r;
    RangeAnswer range = answer_range(request, length);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    if (range.unsatisfiable) {
        r.status = 416;
        // A 416 has no body, and its Content-Range names only the full length.
        r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(length));
        return r;
    }
    std::uint64_t first = 0;
    std::uint64_t count = length;
    if (range.ranged) {
        r.status = 206;
        first = range.first;
        count = range.count;
        // The end position is inclusive: first 700 with count 300 of 1000 gives "bytes
        // 700-999/1000".
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(first + count - 1) + "/" + std::to_string(length));
    }
    if (content) {
        r.body = content->substr(first, count);
    } else {
        r.file = FileSlice{*file, first, count};
    }
    return r;
}

}  // namespace

// Names match case-insensitively, and the first of any duplicate headers wins.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Request::form() const { return decode_fields(body); }

// Only the part of the target after the first '?' is decoded; a target without '?' has no fields.
std::vector<std::pair<std::string, std::string>> Request::query() const {
    const auto mark = target.find('?');
    return mark == std::string::npos ? decltype(query()){} : decode_fields(std::string_view(target).substr(mark + 1));
}

Reply Reply::with_status(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::content(const Request& request, std::string content) {
    return ranged_reply(request, content.size(), &content, nullptr);
}

// A file whose size cannot be read, such as one that does not exist, gets a 404.
Reply Reply::file_content(const Request& request, const std::filesystem::path& file) {
    std::error_code ec;
    auto length = std::filesystem::file_size(file, ec);
    if (ec)
        return with_status(404);
    return ranged_reply(request, length, nullptr, &file);
}

std::uint64_t Reply::body_length() const { return file ? file->length : body.size(); }

struct Server::State {
    int listen_fd = -1;
    // The destructor writes one byte and nothing ever reads it. The read end therefore stays
    // readable, and every later poll sees the stop.
    int stop_pipe[2] = {-1, -1};
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    // Connection serials come from this counter and start at 1.
    std::atomic<std::uint64_t> accepted{0};

    mutable std::mutex mutex;  // routes, scripts, folder, log
    std::map<std::string, Handler, std::less<>> routes;
    struct Script {
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    std::map<std::string, Script, std::less<>> scripts;
    std::optional<std::filesystem::path> folder;
    std::vector<Request> log;
    mutable std::condition_variable logged;  // notified under `mutex` for each request logged

    std::mutex pace_mutex;  // the rate and the next file bytes' turn
    std::uint64_t rate = 0;
    // The time the next paced piece of file bytes may start. It is shared by all connections, so
    // together they keep to the one rate.
    Clock::time_point next_turn{};

    struct Connection {
        std::thread thread;
        int fd = -1;
        // The connection thread sets this as its last step, so reap can join the thread without
        // blocking.
        std::atomic<bool> done{false};
    };
    std::mutex connections_mutex;
    std::list<Connection> connections;
    std::thread acceptor;

    // Waits until `fd` has `events` or the server stops; false on stop or timeout.
    bool wait(int fd, short events, int timeout_ms = -1) const {
        for (;;) {
            // The stop pipe is polled next to the socket, so a stopping server wakes every waiter.
            // A stop wins even when the socket is also ready.
            pollfd fds[2] = {{fd, events, 0}, {stop_pipe[0], POLLIN, 0}};
            int n = ::poll(fds, 2, timeout_ms);
            if (n < 0 && errno == EINTR)
                continue;
            // n == 0 means the timeout ran out.
            if (n <= 0)
                return false;
            if (fds[1].revents)
                return false;
            return true;
        }
    }

    // Sleeps, cut short when the server stops. False when it stopped.
    bool sleep_for(std::chrono::milliseconds d) const {
        auto end = Clock::now() + d;
        for (;;) {
            // Rounded up: a wait cut to whole milliseconds downwards would end before `end`
            // and let a rate-limited reply run ahead of its rate.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            // Once the time is up, the answer depends only on whether a stop was requested in the
            // meantime.
            if (left.count() <= 0)
                return !stopping;
            pollfd p{stop_pipe[0], POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(left.count()));
            // A positive count means the stop pipe is readable. An interrupted poll loops and
            // recomputes the time left.
            if (n > 0)
                return false;
        }
    }

    // Connection sockets are non-blocking, so a full send buffer means waiting for POLLOUT. A stop
    // or a socket error returns false.
    bool send_all(int fd, const char* data, std::size_t len) const {
        while (len > 0) {
            ssize_t n = base::os::send_some(fd, {data, len});
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (!wait(fd, POLLOUT))
                        return false;
                    continue;
                }
                return false;
            }
            data += n;
            len -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // The order of precedence is handler, then script, then folder, then 404. The handler is
    // copied and the lock released before it runs, so a slow handler does not block other
    // connections or handle() calls.
    Reply route(const Request& request) {
        std::unique_lock lock(mutex);
        if (auto it = routes.find(request.path); it != routes.end()) {
            Handler h = it->second;
            lock.unlock();
            return h(request);
        }
        if (auto it = scripts.find(request.path); it != scripts.end() && !it->second.replies.empty()) {
            auto& s = it->second;
            // After the last scripted reply, that reply repeats: replies {A, B} give A, B, B, B
            // and so on.
            Reply r = s.replies[std::min(s.next, s.replies.size() - 1)];
            if (s.next < s.replies.size())
                ++s.next;
            return r;
        }
        if (folder) {
            // The root is copied before unlocking, so a concurrent serve_folder cannot change it
            // mid-request.
            auto root = *folder;
            lock.unlock();
            return serve_file(root, request);
        }
        return Reply::with_status(404);
    }

    // Each decoded path segment must be non-empty, not "." or "..", free of NUL, and not a
    // symlink; the final target must be a regular file. Anything else is a 404, so a request for
    // "/" names the folder itself and gets a 404.
    static Reply serve_file(const std::filesystem::path& root, const Request& request) {
        std::string_view p = request.path;
        if (!p.starts_with("/"))
            return Reply::with_status(400);
        p.remove_prefix(1);
        std::string decoded = form_decode(p);
        std::filesystem::path file = root;
        std::string_view rest = decoded;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
            if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
                return Reply::with_status(404);
            file /= std::string(part);
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                return Reply::with_status(404);
        }
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return Reply::with_status(404);
        return Reply::file_content(request, file);
    }

    // The size of the pieces a file is sent in: at most 64 KiB, a sixteenth of a second's worth
    // under a rate, so that connections sharing it take turns often.
    std::size_t file_piece() {
        std::lock_guard lock(pace_mutex);
        // For example, a rate of 160000 bytes/s gives 10000-byte pieces, while a rate of 8000
        // gives 500, which is raised to the 1024 minimum.
        return rate == 0 ? std::size_t(1) << 16
                         : static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 16, 1024, 1 << 16));
    }

    // Waits for the turn of `bytes` more file bytes under the rate; false when the server stops.
    bool pace(std::uint64_t bytes) {
        Clock::time_point turn;
        {
            std::lock_guard lock(pace_mutex);
            if (rate == 0)
                return true;
            // Each call reserves its slot at the later of now and `next_turn`, then pushes
            // `next_turn` on by bytes/rate seconds. At 1024 bytes/s, a 1024-byte piece moves it
            // one second later.
            turn = std::max(Clock::now(), next_turn);
            next_turn = turn + std::chrono::nanoseconds(bytes * 1'000'000'000 / rate);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(turn - Clock::now());
        // The sleep happens outside `pace_mutex`, so other connections can reserve their turns
        // meanwhile. A stop during the wait returns false.
        return wait.count() <= 0 || sleep_for(wait);
    }

    // Sends body bytes [0, limit) of the reply; false when the connection broke.
    bool send_body(int fd, const Reply& reply, std::uint64_t limit) {
        // A string body is sent at once; only file bodies are paced.
        if (!reply.file) {
            return send_all(fd, reply.body.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(limit, reply.body.size())));
        }
        int file = ::open(reply.file->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        std::vector<char> buffer(file_piece());
        std::uint64_t sent = 0;
        bool ok = true;
        // The limit is clamped to the slice's length.
        limit = std::min(limit, reply.file->length);
        while (sent < limit) {
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - sent));
            if (!pace(want)) {
                ok = false;
                break;
            }
            // pread at the slice offset plus the bytes sent so far needs no shared file position.
            // A read of 0 bytes, as when the file has shrunk, ends the send as a failure.
            ssize_t n = ::pread(file, buffer.data(), want, static_cast<off_t>(reply.file->offset + sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            if (!send_all(fd, buffer.data(), static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
            sent += static_cast<std::uint64_t>(n);
        }
        ::close(file);
        return ok;
    }

    // Holds a connection open without sending until the client leaves or the server stops.
    void hold(int fd) const {
        char sink[4096];
        while (wait(fd, POLLIN)) {
            ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return;
        }
    }

    // Answers one request; false when the connection must close.
    bool answer(int fd, const Request& request) {
        Reply reply = route(request);
        // A head delay sleeps before any byte is sent. A stop during the delay closes the
        // connection without an answer.
        if (reply.head_delay.count() > 0 && !sleep_for(reply.head_delay))
            return false;
        std::uint64_t length = reply.body_length();
        // Without a Content-Length, only closing the connection marks where the body ends, so
        // omitting the length forces a close.
        bool close = reply.close || reply.omit_length;
        if (auto c = request.header("connection"); c && iequals(trim(*c), "close"))
            close = true;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        bool has_length = false;
        for (const auto& [k, v] : reply.headers) {
            // A Content-Length the reply sets itself suppresses the automatic one. Raw head lines
            // are appended exactly as given.
            if (iequals(k, "content-length"))
                has_length = true;
            head += k + ": " + v + "\r\n";
        }
        for (const auto& line : reply.raw_head_lines)
            head += line + "\r\n";
        if (!has_length && !reply.omit_length)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!send_all(fd, head.data(), head.size()))
            return false;
        // A HEAD answer sends only the head, with the length the body would have.
        if (request.method == "HEAD")
            return !close;
        // For a 1000-byte body with close_after 300, 300 bytes are sent and the connection closes.
        // With stall_after 300, 300 bytes are sent and the connection is held open silently.
        std::uint64_t limit = length;
        if (reply.stall_after)
            limit = std::min(limit, *reply.stall_after);
        if (reply.close_after)
            limit = std::min(limit, *reply.close_after);
        if (!send_body(fd, reply, limit))
            return false;
        // When both limits cut the body, close_after is checked first, so the connection closes
        // rather than being held.
        if (reply.close_after && *reply.close_after < length)
            return false;
        if (reply.stall_after && *reply.stall_after < length) {
            hold(fd);
            return false;
        }
        return !close;
    }

    // Serves requests one after another on one connection until it closes, `buffer` carrying bytes
    // already received past the current request.
    void serve(int fd, std::uint64_t serial) {
        std::string buffer;
        char chunk[16384];
        for (;;) {
            // Read one head.
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                // A head larger than 1 MiB without its blank line closes the connection.
                if (buffer.size() > (1 << 20) || !wait(fd, POLLIN))
                    return;
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            Request request;
            request.arrival = Clock::now();
            request.connection = serial;
            std::string_view head(buffer.data(), end);
            auto line_end = head.find("\r\n");
            std::string_view line = head.substr(0, line_end);
            auto sp1 = line.find(' ');
            // The request line is split at its first and last spaces, and needs two distinct
            // spaces. "GET /a?b=1 HTTP/1.1" gives method GET, target "/a?b=1", path "/a" and
            // version "HTTP/1.1".
            auto sp2 = line.rfind(' ');
            if (sp1 == std::string_view::npos || sp2 == sp1)
                return;
            request.method = std::string(line.substr(0, sp1));
            request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
            std::string_view version = line.substr(sp2 + 1);
            request.path = request.target.substr(0, request.target.find('?'));
            std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
            while (!rest.empty()) {
                auto e = rest.find("\r\n");
                std::string_view h = rest.substr(0, e);
                rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
                auto colon = h.find(':');
                // Lines without a colon are skipped, and repeated headers are all kept.
                if (colon == std::string_view::npos)
                    continue;
                request.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
            }
            // The buffer may already hold the body and even the next request, so only the head and
            // its blank line are removed.
            buffer.erase(0, end + 4);
            std::uint64_t body_length = 0;
            if (auto cl = request.header("content-length"))
                body_length = parse_u64(trim(*cl)).value_or(0);
            while (buffer.size() < body_length) {
                if (!wait(fd, POLLIN))
                    return;
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0)
                    return;
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            request.body = buffer.substr(0, body_length);
            buffer.erase(0, body_length);
            {
                std::lock_guard lock(mutex);
                // The request is logged before it is answered, so wait_for_requests sees it even
                // while its reply is delayed or paced.
                log.push_back(request);
                logged.notify_all();
            }
            bool keep = answer(fd, request);
            // Only HTTP/1.1 connections are kept open for further requests.
            if (version != "HTTP/1.1" || !keep)
                return;
        }
    }

    // Joins and removes threads that have finished, so the list does not keep threads of closed
    // connections.
    void reap() {
        std::lock_guard lock(connections_mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void accept_loop() {
        for (;;) {
            if (!wait(listen_fd, POLLIN))
                return;
            auto accepted_fd = base::os::accept_connection(listen_fd);
            if (!accepted_fd)
                continue;
            const int fd = *accepted_fd;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::uint64_t serial = ++accepted;
            // reap runs before the lock below is taken, because reap locks `connections_mutex`
            // itself and the mutex is not recursive.
            reap();
            std::lock_guard lock(connections_mutex);
            // A std::list keeps `c` at a fixed address while other connections are added or
            // reaped, so the thread's reference to it stays valid.
            auto& c = connections.emplace_back();
            c.fd = fd;
            c.thread = std::thread([this, &c, fd, serial] {
                serve(fd, serial);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                // The fd is closed before `done` is set, so a reaped connection never leaves its
                // socket open.
                c.done = true;
            });
        }
    }
};

// Port 0 lets the system choose a free port, which getsockname reads back. Any setup failure
// aborts the process.
Server::Server(std::uint16_t port) : state_(std::make_shared<State>()) {
    auto& s = *state_;
    const auto stop = base::os::open_pipe();
    if (!stop)
        fail("pipe");
    s.stop_pipe[0] = stop->read;
    s.stop_pipe[1] = stop->write;
    s.listen_fd = base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1);
    if (s.listen_fd < 0)
        fail("socket");
    int one = 1;
    ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        fail("bind");
    if (::listen(s.listen_fd, 256) != 0)
        fail("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail("getsockname");
    s.port = ntohs(addr.sin_port);
    // The acceptor refers to the State through `s`, which stays valid because `state_` owns the
    // State until the destructor has joined every thread.
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

// Setting `stopping` and writing one byte to the stop pipe wakes every poll in every thread. The
// acceptor is joined first, so no connection is added while the list is joined and cleared.
Server::~Server() {
    auto& s = *state_;
    s.stopping = true;
    char b = 1;
    while (::write(s.stop_pipe[1], &b, 1) < 0 && errno == EINTR) {}
    s.acceptor.join();
    {
        std::lock_guard lock(s.connections_mutex);
        for (auto& c : s.connections)
            c.thread.join();
        s.connections.clear();
    }
    ::close(s.listen_fd);
    ::close(s.stop_pipe[0]);
    ::close(s.stop_pipe[1]);
}

std::uint16_t Server::port() const { return state_->port; }

std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Registering a handler drops any script for the same path.
void Server::handle(std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->scripts.erase(path);
    state_->routes[std::move(path)] = std::move(handler);
}

// Registering a script drops any handler for the path and restarts its replies from the first.
void Server::script(std::string path, std::vector<Reply> replies) {
    std::lock_guard lock(state_->mutex);
    state_->routes.erase(path);
    state_->scripts[std::move(path)] = State::Script{std::move(replies), 0};
}

void Server::serve_folder(std::filesystem::path root) {
    std::lock_guard lock(state_->mutex);
    state_->folder = std::move(root);
}

// A rate of 0 turns pacing off. Each piece reads the rate afresh, but a reply's piece size is
// fixed when its file send begins.
void Server::limit_rate(std::uint64_t bytes_per_second) {
    std::lock_guard lock(state_->pace_mutex);
    state_->rate = bytes_per_second;
}

// Returns a copy, so the caller can read it while connections keep logging.
std::vector<Request> Server::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

std::vector<Request> Server::requests_for(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<Request> out;
    for (const auto& r : state_->log)
        if (r.path == path)
            out.push_back(r);
    return out;
}

std::size_t Server::count(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->log.begin(), state_->log.end(), [&](const Request& r) { return r.path == path; }));
}

// Counts every request for the path logged since the last forget_requests, including those logged
// before this call. Returns false if fewer than `n` arrive within `guard`.
bool Server::wait_for_requests(std::string_view path, std::size_t n, std::chrono::milliseconds guard) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, guard, [&] {
        return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                      [&](const Request& r) { return r.path == path; })) >= n;
    });
}

// Only the log is cleared; the connection count keeps counting.
void Server::forget_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

// The number of connections accepted since the server started, including those already closed.
std::uint64_t Server::connections() const { return state_->accepted; }

}  // namespace test_http
