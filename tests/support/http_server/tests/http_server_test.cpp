/*
 * Tests the scripted HTTP server from outside, over raw loopback sockets. Each test builds a
 * Server, sends hand-written request bytes through exchange, and checks the bytes that came back
 * and what the server logged. exchange reads until the server closes, so most requests carry
 * Connection: close. get builds such a request, and body_of strips the head from an answer. The
 * tests cover scripted replies and the request log, form decoding, folder serving with ranges and
 * path rules, the shared rate limit, cut and stalled bodies, and keep-alive.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/os.hpp"
#include "http_server.hpp"
#include "tessal_test/eventually.hpp"

namespace {

using test_http::Reply;
using test_http::Request;
using test_http::Server;

// Sends raw bytes and reads until the server closes the connection. With `enough`, the client
// ends its own side once what it read satisfies it, and reads on until the server closes: for an
// answer that the server holds open. The wait is bounded only against a hang.
std::string exchange(std::uint16_t port, const std::string& raw,
                     const std::function<bool(const std::string&)>& enough = {}) {
    // A socket that fails to open becomes -1, so connect and send fail as test expectations rather
    // than crashing.
    int fd = base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(base::os::send_some(fd, raw), static_cast<ssize_t>(raw.size()));
    // poll takes an int count of milliseconds. The guard bounds each single wait for data, not the
    // whole exchange.
    const auto guard = std::chrono::duration_cast<std::chrono::milliseconds>(tessal::testing::HANG_GUARD);
    std::string out;
    bool ended_ours = false;
    char buf[4096];
    for (;;) {
        // The check runs before each wait, so an answer already complete in `out` ends our side
        // before blocking again. ended_ours keeps the shutdown to one call.
        if (enough && !ended_ours && enough(out)) {
            ::shutdown(fd, SHUT_WR);
            ended_ours = true;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and a poll error (negative) both end the read with a failure that shows
        // what arrived so far.
        if (::poll(&p, 1, static_cast<int>(guard.count())) <= 0) {
            ADD_FAILURE() << "the server neither answered nor closed: " << out;
            break;
        }
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero means the server closed its side, the normal end of every exchange; an error also
        // ends it.
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Connection: close makes the server close after its answer, which is what lets exchange return.
// `extra` must be whole header lines ending in CRLF, and the final CRLF ends the head.
std::string get(const std::string& path, const std::string& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra + "\r\n";
}

// A response without a blank line, such as a cut head, reads as an empty body.
std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string{} : response.substr(at + 4);
}

// The first scripted reply answers once and the last then repeats, so the three requests get 503,
// "fine", "fine". The log keeps the query in `target` while routing ignores it, header lookup
// ignores case, and the unrouted /other gets a 404 yet is still logged.
TEST(HttpServer, ScriptedRepliesRepeatTheLastAndAreRecorded) {
    Server server;
    server.script("/a", {Reply::with_status(503, "busy"), Reply::with_status(200, "fine")});
    EXPECT_TRUE(exchange(server.port(), get("/a")).starts_with("HTTP/1.1 503 "));
    EXPECT_EQ(body_of(exchange(server.port(), get("/a?x=1", "X-Test: yes\r\n"))), "fine");
    EXPECT_EQ(body_of(exchange(server.port(), get("/a"))), "fine");
    EXPECT_TRUE(exchange(server.port(), get("/other")).starts_with("HTTP/1.1 404 "));
    auto log = server.requests_for("/a");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].target, "/a?x=1");
    EXPECT_EQ(log[1].header("x-test"), "yes");
    EXPECT_LE(log[0].arrival, log[1].arrival);
    EXPECT_EQ(server.count("/other"), 1u);
}

TEST(HttpServer, RecordsFormFields) {
    Server server;
    // Answers with the second form field's value, so decoding shows in the body: %2B becomes '+'
    // and '+' becomes a space, giving "a+b c".
    server.handle("/oauth/token", [](const Request& r) { return Reply::with_status(200, r.form().at(1).second); });
    std::string body = "grant_type=authorization_code&code=a%2Bb+c&empty=";
    std::string raw =
        "POST /oauth/token HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(body_of(exchange(server.port(), raw)), "a+b c");
    auto form = server.requests().at(0).form();
    // Three fields: "empty=" still counts as a field, with an empty value.
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"empty", ""}));
}

TEST(HttpServer, ServesAFolderWithRanges) {
    // The process id keeps test runs that happen at once from sharing a folder.
    auto root = std::filesystem::temp_directory_path() / ("http_server_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "objects");
    std::ofstream(root / "objects" / "f") << "0123456789";
    Server server;
    server.serve_folder(root);
    struct Case {
        std::string range;
        std::string status;
        std::string body;
        std::string content_range;
    } cases[] = {
        {"", "200", "0123456789", ""},
        {"Range: bytes=4-\r\n", "206", "456789", "Content-Range: bytes 4-9/10"},
        {"Range: bytes=2-3\r\n", "206", "23", "Content-Range: bytes 2-3/10"},
        {"Range: bytes=-3\r\n", "206", "789", "Content-Range: bytes 7-9/10"},
        {"Range: bytes=10-\r\n", "416", "", "Content-Range: bytes */10"},
    };
    for (const auto& c : cases) {
        auto response = exchange(server.port(), get("/objects/f", c.range));
        EXPECT_TRUE(response.starts_with("HTTP/1.1 " + c.status + " ")) << c.range << response;
        EXPECT_EQ(body_of(response), c.body) << c.range;
        EXPECT_NE(response.find(c.content_range), std::string::npos) << c.range;
    }
    // A path through ".." is refused even though it leads back to the same file, and a folder is
    // not a regular file; both get 404.
    EXPECT_TRUE(exchange(server.port(), get("/objects/../objects/f")).starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(exchange(server.port(), get("/objects")).starts_with("HTTP/1.1 404 "));
    std::filesystem::remove_all(root);
}

// The rate holds for every connection together: two fetches of a file at once take at least
// as long as their bytes need at that rate (all but the first piece, sent at once), and arrive
// whole. A longer time on a busy machine is no failure; only a faster one is.
TEST(HttpServer, ARateLimitsTheFilesOfEveryConnectionTogether) {
    auto root = std::filesystem::temp_directory_path() / ("http_server_rate_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    // 64 KiB of repeating letters, so any byte lost or reordered in transit breaks the comparison.
    std::string content(64 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    std::ofstream(root / "f", std::ios::binary) << content;
    Server server;
    server.serve_folder(root);
    constexpr std::uint64_t RATE = 256 * 1024;
    server.limit_rate(RATE);

    const auto start = std::chrono::steady_clock::now();
    std::string first, second;
    // One fetch runs on a second thread and one here, so both connections draw on the rate at
    // once.
    std::thread other([&] { first = exchange(server.port(), get("/f")); });
    second = exchange(server.port(), get("/f"));
    other.join();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(body_of(first), content);
    EXPECT_EQ(body_of(second), content);
    // Example: 2 × 65536 = 131072 bytes, less RATE/16 = 16384 allowed in the first piece, leaves
    // 114688 bytes. At 262144 bytes a second that is 0.4375 s, the least the two fetches together
    // may take.
    const std::uint64_t paced = 2 * content.size() - RATE / 16;
    EXPECT_GE(took, std::chrono::nanoseconds(paced * 1'000'000'000 / RATE));
    std::filesystem::remove_all(root);
}

TEST(HttpServer, CutsAndStallsAfterSomeBodyBytes) {
    Server server;
    Reply cut = Reply::with_status(200, "abcdefgh");
    // The head still claims Content-Length 8, but the connection closes after "abc".
    cut.close_after = 3;
    Reply stall = Reply::with_status(200, "abcdefgh");
    stall.stall_after = 5;
    server.script("/cut", {cut});
    server.script("/stall", {stall});
    auto response = exchange(server.port(), get("/cut"));
    EXPECT_NE(response.find("Content-Length: 8"), std::string::npos);
    EXPECT_EQ(body_of(response), "abc");
    // A stalled answer sends five body bytes and nothing more: once they are in, the client ends
    // its side (a stall ends only with the client), and all that came until the server closed is
    // those five.
    const auto five_in = [](const std::string& in) { return body_of(in).size() >= 5; };
    EXPECT_EQ(body_of(exchange(server.port(), get("/stall"), five_in)), "abcde");
}

TEST(HttpServer, KeepsConnectionsAlive) {
    Server server;
    server.script("/k", {Reply::with_status(200, "x")});
    // Two pipelined requests in one send, and only the second asks to close. Both must be answered
    // on one connection, and the server's close ends the exchange.
    std::string two = "GET /k HTTP/1.1\r\nHost: x\r\n\r\nGET /k HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    auto response = exchange(server.port(), two);
    EXPECT_EQ(server.count("/k"), 2u);
    auto log = server.requests();
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
