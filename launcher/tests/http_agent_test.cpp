// The agent's form post against the scripted server on 127.0.0.1, the gate every address
// passes, and plain HTTP through a proxy of the environment.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "launcher/http.hpp"
#include "scoped_env.hpp"

namespace launcher::http {
namespace {

using namespace std::chrono_literals;
using test_http::Reply;

// What a receiver saw of one post: the final head's status, the body, and how it ended.
struct Seen {
    std::vector<std::uint16_t> statuses;
    std::string body;
    std::expected<Ending, Failure> ending = Ending::Complete;
};

// Posts `form`, reading at most `cap` bytes of the answer before it stops.
Seen post(const Agent& agent, const std::string& url, std::chrono::milliseconds timeout, std::size_t cap = 1024) {
    Seen seen;
    Receiver receiver;
    receiver.on_head = [&](const Head& head) {
        seen.statuses.push_back(head.status);
        return Flow::Continue;
    };
    receiver.on_body = [&](std::span<const char> chunk) {
        if (seen.body.size() + chunk.size() > cap)
            return Flow::Stop;
        seen.body.append(chunk.data(), chunk.size());
        return Flow::Continue;
    };
    seen.ending = agent.post_form(FormPost{url, "a=1&b=two+words", "Tessal/test", timeout}, receiver);
    return seen;
}

class AgentPost : public ::testing::Test {
protected:
    test_http::Server server;
    Agent agent{false, Tuning{}};
};

TEST_F(AgentPost, HandsOverEveryFinalAnswerAndFollowsNoRedirect) {
    Reply moved = Reply::with_status(307, "moved");
    moved.headers.push_back({"Location", server.url() + "/elsewhere"});
    struct Case {
        Reply reply;
        std::uint16_t status;
        std::string body;
    };
    const Case cases[] = {
        {Reply::with_status(200, "answer"), 200, "answer"},
        {Reply::with_status(201), 201, ""},
        {Reply::with_status(400, "{\"error\":\"x\"}"), 400, "{\"error\":\"x\"}"},
        {Reply::with_status(503, "later"), 503, "later"},
        {moved, 307, "moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.forget_requests();
        server.script("/form", {c.reply});
        const Seen seen = post(agent, server.url() + "/form", 2000ms);
        ASSERT_TRUE(seen.ending) << seen.ending.error().text;
        EXPECT_EQ(*seen.ending, Ending::Complete);
        EXPECT_EQ(seen.statuses, std::vector<std::uint16_t>{c.status});
        EXPECT_EQ(seen.body, c.body);

        const auto sent = server.requests_for("/form");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].body, "a=1&b=two+words");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(sent[0].header("User-Agent"), "Tessal/test");
        EXPECT_EQ(sent[0].header("Expect"), std::nullopt);  // the body went with the head
    }
    EXPECT_EQ(server.count("/elsewhere"), 0u);
}

TEST_F(AgentPost, AReceiverThatStopsEndsABodyThatNeverEnds) {
    Reply endless = Reply::with_status(200, std::string(4096, 'x'));
    endless.stall_after = 100;
    server.script("/form", {endless});
    const auto start = std::chrono::steady_clock::now();
    const Seen seen = post(agent, server.url() + "/form", 120s, 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // a guard: the post's own limit is 120 s
    ASSERT_TRUE(seen.ending) << seen.ending.error().text;
    EXPECT_EQ(*seen.ending, Ending::Stopped);
    EXPECT_EQ(seen.statuses, std::vector<std::uint16_t>{200});
    EXPECT_EQ(seen.body, "");  // the first chunk was already past the cap
}

TEST_F(AgentPost, TheWholeRequestIsLimitedByThePostsTimeout) {
    Reply late = Reply::with_status(200, "late");
    late.head_delay = 120s;  // the server's stop cuts the wait
    server.script("/form", {late});
    const auto start = std::chrono::steady_clock::now();
    const Seen seen = post(agent, server.url() + "/form", 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // a guard: only the post's limit ends it sooner
    ASSERT_FALSE(seen.ending);
    EXPECT_FALSE(seen.ending.error().text.empty());
    EXPECT_TRUE(seen.statuses.empty());
}

TEST_F(AgentPost, PlainHttpGoesOnlyToALoopbackNameOfAnAgentThatAllowsIt) {
    server.script("/form", {Reply::with_status(200, "answer")});
    // 127.1 reaches this server, but is not a loopback name.
    const Seen disguised = post(agent, "http://127.1:" + std::to_string(server.port()) + "/form", 2000ms);
    EXPECT_FALSE(disguised.ending);
    const Agent https_only(true, Tuning{});
    const Seen refused = post(https_only, server.url() + "/form", 2000ms);
    EXPECT_FALSE(refused.ending);
    EXPECT_EQ(server.requests().size(), 0u);
}

// Every proxy variable names the server, so a connection anywhere would show there: an address
// that is not https, or http to a loopback host, never gets as far as libcurl (which would guess
// a scheme for it, and took `h/..?ttp://[::1]/x` for plain HTTP to the host `h`).
TEST_F(AgentPost, AnAddressWithoutAPlainSchemeIsRefusedBeforeAnyConnection) {
    testing::ScopedEnv env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, server.url());
    env.set("no_proxy", nullptr);
    env.set("NO_PROXY", nullptr);
    server.script("/form", {Reply::with_status(200, "answer")});
    const std::string port = std::to_string(server.port());
    for (const std::string& url : {std::string("h/..?ttp://[::1]/x"), "127.0.0.1:" + port + "/form",
                                   "//127.0.0.1:" + port + "/form", "ftp://127.0.0.1:" + port + "/form"}) {
        SCOPED_TRACE(url);
        const Seen seen = post(agent, url, 2000ms);
        ASSERT_FALSE(seen.ending);
        EXPECT_EQ(seen.ending.error().text, "adresse refusée : https exigé hors de la boucle locale");
    }
    EXPECT_EQ(server.connections(), 0u);
}

// Plain HTTP through the proxy the environment names, HTTP_PROXY in capitals too (libcurl
// alone reads only `http_proxy`). The proxy answers for the server it is asked for, as a
// forward proxy's cache would: the request it got names that server in full.
class AgentProxy : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            env.set(name, nullptr);
        origin.script("/x", {Reply::with_status(200, "from the origin")});
        proxy.script(origin.url() + "/x", {Reply::with_status(200, "from the proxy")});
        other_proxy.script(origin.url() + "/x", {Reply::with_status(200, "from the other proxy")});
    }

    testing::ScopedEnv env;
    test_http::Server origin, proxy, other_proxy;
    Agent agent{false, Tuning{}};
};

TEST_F(AgentProxy, PlainHttpGoesThroughTheProxyOfEitherName) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> variables;
        const char* body;
    };
    const Case cases[] = {
        {"capitals", {{"HTTP_PROXY", proxy.url()}}, "from the proxy"},
        {"lower case", {{"http_proxy", proxy.url()}}, "from the proxy"},
        {"lower case first", {{"http_proxy", proxy.url()}, {"HTTP_PROXY", other_proxy.url()}}, "from the proxy"},
        {"empty lower case counts as unset", {{"http_proxy", ""}, {"HTTP_PROXY", proxy.url()}}, "from the proxy"},
        {"before ALL_PROXY", {{"HTTP_PROXY", proxy.url()}, {"ALL_PROXY", other_proxy.url()}}, "from the proxy"},
        {"empty capitals", {{"HTTP_PROXY", ""}}, "from the origin"},
        {"empty capitals leave ALL_PROXY", {{"HTTP_PROXY", ""}, {"ALL_PROXY", proxy.url()}}, "from the proxy"},
        {"empty lower case and capitals leave ALL_PROXY",
         {{"http_proxy", ""}, {"HTTP_PROXY", ""}, {"ALL_PROXY", proxy.url()}},
         "from the proxy"},
        {"NO_PROXY still holds", {{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}, "from the origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedEnv scoped;
        for (const auto& [name, value] : c.variables)
            scoped.set(name, value);
        origin.forget_requests();
        proxy.forget_requests();
        other_proxy.forget_requests();

        std::string body;
        Receiver receiver;
        receiver.on_body = [&](std::span<const char> chunk) {
            body.append(chunk.data(), chunk.size());
            return Flow::Continue;
        };
        Request request;
        request.url = origin.url() + "/x";
        request.total_timeout = 30s;  // a hang guard
        const auto ending = agent.get(request, receiver);
        ASSERT_TRUE(ending) << ending.error().text;
        EXPECT_EQ(body, c.body);
        const bool proxied = std::string_view(c.body) != "from the origin";
        EXPECT_EQ(origin.requests().size(), proxied ? 0u : 1u);
        EXPECT_EQ(proxy.requests_for(origin.url() + "/x").size(), proxied ? 1u : 0u);
        EXPECT_EQ(other_proxy.requests().size(), 0u);
    }
}

// A form post takes the same way.
TEST_F(AgentProxy, AFormPostGoesThroughTheProxyInCapitals) {
    env.set("HTTP_PROXY", proxy.url());
    const Seen seen = post(agent, origin.url() + "/x", 5000ms);
    ASSERT_TRUE(seen.ending) << seen.ending.error().text;
    EXPECT_EQ(seen.body, "from the proxy");
    const auto sent = proxy.requests_for(origin.url() + "/x");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].body, "a=1&b=two+words");
    EXPECT_EQ(origin.requests().size(), 0u);
}

// The connection the agent keeps alive after an answer is close-on-exec, so no program the
// launcher starts inherits it.
TEST_F(AgentPost, KeptConnectionsAreCloseOnExec) {
    server.script("/form", {Reply::with_status(200, "answer")});
    const Seen seen = post(agent, server.url() + "/form", 5s);
    ASSERT_EQ(seen.statuses, (std::vector<std::uint16_t>{200}));
    const int server_port = std::stoi(server.url().substr(server.url().rfind(':') + 1));
    std::size_t agent_ends = 0;
    // /dev/fd lists this process's descriptors on macOS as on Linux.
    for (const auto& item : std::filesystem::directory_iterator("/dev/fd")) {
        const int fd = std::stoi(item.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != server_port)
            continue;
        ++agent_ends;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    EXPECT_EQ(agent_ends, 1u);
}
}  // namespace
}  // namespace launcher::http
