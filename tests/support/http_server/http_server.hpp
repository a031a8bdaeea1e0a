// A scripted HTTP/1.1 server on 127.0.0.1 for tests, written on raw sockets so that it can
// misbehave on purpose: late heads, stalls, cut connections, answers that ignore a Range.
// It also serves a folder of static files with Range support.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_http {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct Request {
    Clock::time_point arrival;     // when its head was complete
    std::uint64_t connection = 0;  // serial number of the connection it came on (1, 2, ...)
    std::string method;
    std::string target;  // as sent, query included
    std::string path;    // target without the query
    Headers headers;     // in arrival order, names as sent
    std::string body;    // as sent (Content-Length bodies only)

    // First header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    // The body decoded as application/x-www-form-urlencoded, fields in order.
    std::vector<std::pair<std::string, std::string>> form() const;
    // The target's query decoded the same way.
    std::vector<std::pair<std::string, std::string>> query() const;
};

// A byte range of a file, sent as the body without loading the file.
struct FileSlice {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// What to answer, and how to misbehave while doing it.
struct Reply {
    int status = 200;
    Headers headers;  // sent as given; Content-Length is added unless present or omit_length
    std::string body;
    std::optional<FileSlice> file;  // body from a file instead of `body`

    std::chrono::milliseconds head_delay{0};   // wait before sending the head
    std::optional<std::uint64_t> stall_after;  // after that many body bytes, send nothing more
                                               // and keep the connection open until the client leaves
    std::optional<std::uint64_t> close_after;  // after that many body bytes, close the connection
    bool omit_length = false;                  // no Content-Length: the body ends when the connection closes
    bool close = false;                        // close the connection after this answer
    std::vector<std::string> raw_head_lines;   // sent verbatim after the headers (e.g. a folded " :x")

    static Reply with_status(int status, std::string body = {});
    // `content` as the whole object, honouring the request's Range ("bytes=N-", "bytes=N-M",
    // "bytes=-S"): 206 with Content-Range, 416 when unsatisfiable, else 200.
    static Reply content(const Request& request, std::string content);
    // The same for a file, streamed from disk.
    static Reply file_content(const Request& request, const std::filesystem::path& file);

    std::uint64_t body_length() const;
};

using Handler = std::function<Reply(const Request&)>;

class Server {
public:
    // Listens on 127.0.0.1 at `port` (0: an ephemeral port) and answers on its own threads.
    explicit Server(std::uint16_t port = 0);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    // Routes by exact path (query ignored). A later call for the same path replaces the route.
    void handle(std::string path, Handler handler);
    // Each request to `path` takes the next reply; the last one then repeats.
    void script(std::string path, std::vector<Reply> replies);
    // Paths without a route are served from this folder (regular files only, no ".." and no
    // symbolic links), with Range support; without a folder they are answered 404.
    void serve_folder(std::filesystem::path root);
    // Sends the bodies of files (the folder's, and replies made with `file_content`) at most
    // `bytes_per_second` in all, every connection together; 0, the default, at full speed.
    void limit_rate(std::uint64_t bytes_per_second);

    std::vector<Request> requests() const;
    std::vector<Request> requests_for(std::string_view path) const;
    std::size_t count(std::string_view path) const;
    // Waits until `n` requests to `path` have arrived (their heads read): a client may give up
    // on a request before the server has read it. False when `guard` (a hang guard) passes first.
    bool wait_for_requests(std::string_view path, std::size_t n,
                           std::chrono::milliseconds guard = std::chrono::seconds(60)) const;
    void forget_requests();
    // Number of connections accepted so far.
    std::uint64_t connections() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace test_http
