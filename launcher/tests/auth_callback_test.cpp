// The loopback callback: a raw-socket browser against a waiting sign-in request.
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth_browser.hpp"
#include "base/os.hpp"
#include "launcher/auth.hpp"
#include "tessal_test/eventually.hpp"

namespace launcher::auth {
namespace {

using namespace std::chrono_literals;
using testing::connect_to;
using testing::get;
using testing::read_to_end;
using testing::send_text;
using testing::visit;

// ISSUER is the issuer every request here is started with and waited on; ISSUER_PARAM carries the
// same value percent-escaped as the callback's iss parameter, the form a browser normally sends.
constexpr std::string_view ISSUER = "https://accounts.example.org";
const std::string ISSUER_PARAM = "iss=https%3A%2F%2Faccounts.example.org";
// A state with the two URL-safe symbols, so escapes of them can be tried.
const std::string STATE = "Ab-c_D0";

// Builds the exact bytes the listener is expected to write, so every test compares whole responses
// byte for byte; Content-Length counts body bytes, so the empty body of BAD_REQUEST gives
// "Content-Length: 0".
std::string reply(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) +
           "\r\n"
           "Cache-Control: no-store\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
           "Connection: close\r\n"
           "\r\n" +
           std::string(body);
}

// Expected page text, checked against success_page() and cancel_page(); the accented lines hold
// multi-byte UTF-8 characters, so size() and Content-Length count bytes, not letters.
const std::string SUCCESS_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessal</title></head><body style=\""
    "font-family:serif;background:#120e0a;color:#f1e8d7;text-align:center;padding-top:20vh\"><h1>Tessal</h1>"
    "<p>Signed in. You can go back to Tessal.</p><p>Connexion réussie, tu peux revenir dans Tessal.</p>"
    "</body></html>";
const std::string CANCEL_PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessal</title></head><body style=\""
    "font-family:serif;background:#120e0a;color:#f1e8d7;text-align:center;padding-top:20vh\"><h1>Tessal</h1>"
    "<p>Sign-in cancelled.</p><p>Connexion annulée.</p></body></html>";
// A refused callback gets a 400 with no body, unlike a broken connection, which gets no bytes at
// all.
const std::string BAD_REQUEST = reply("400 Bad Request", "");

// Short timings keep each test fast: connections are polled for every 2 ms, and the comment in
// BrokenConnectionsAreClosedWithoutReply shows read_wait limits the gap between reads while
// answer_deadline limits a whole connection.
Tuning quick_callback() {
    Tuning tuning;
    tuning.accept_poll = 2ms;
    tuning.answer_deadline = 2s;
    tuning.read_wait = 300ms;
    return tuning;
}

using Result = std::expected<std::string, SignInError>;

// Holds one started Request plus its listener's port; request is optional so restart can replace
// it in place.
class AuthCallback : public ::testing::Test {
protected:
    void SetUp() override { restart(quick_callback()); }

    void restart(Tuning tuning) {
        // A failed start stops restart through the ASSERT, but the test body goes on with whatever
        // request held before.
        auto started = Request::start(ISSUER, tuning);
        ASSERT_TRUE(started) << started.error().message;
        request.emplace(std::move(*started));
        request->state = STATE;
        // Read back from the socket because the listener is bound to a port the system picks.
        port = testing::listener_port(*request);
    }

    // wait blocks until a usable callback or the budget ends it, so it runs on another thread
    // while the test thread plays the browser; the lambda captures this, so the future must be
    // collected before restart replaces request or the fixture ends.
    std::future<Result> wait_in_background(std::chrono::nanoseconds budget = 15s) {
        return std::async(std::launch::async, [this, budget] { return request->wait(ISSUER, budget); });
    }

    // Ends a wait that must still be running, and gives what it returned.
    Result finish(std::future<Result>& waiting) {
        // Sends a valid callback with code "last"; the caller checks that the wait returns "last",
        // which proves no earlier connection had already ended it.
        EXPECT_EQ(get(port, "/callback?state=" + STATE + "&" + ISSUER_PARAM + "&code=last"),
                  reply("200 OK", SUCCESS_PAGE));
        return waiting.get();
    }

    std::optional<Request> request;
    std::uint16_t port = 0;
};

TEST_F(AuthCallback, PagesHaveTheirByteLengths) {
    EXPECT_EQ(success_page(), SUCCESS_PAGE);
    EXPECT_EQ(cancel_page(), CANCEL_PAGE);
    // Fixing the sizes means any edit to a page also shows up as a changed Content-Length in
    // reply.
    EXPECT_EQ(SUCCESS_PAGE.size(), 305u);
    EXPECT_EQ(CANCEL_PAGE.size(), 257u);
}

TEST_F(AuthCallback, ValidCallbackEndsTheWaitWithItsCode) {
    struct Case {
        const char* why;
        std::string query;
        std::string code;
    };
    // The cases show that parameter order is free, iss may come unescaped, escapes decode with
    // either hex case (%5f), '+' becomes a space while %2B stays a plus, unknown or bare names are
    // skipped, the first code wins and escapes decode to UTF-8.
    const std::string S = "state=" + STATE;
    const Case cases[] = {
        {"state, iss, code", S + "&" + ISSUER_PARAM + "&code=c1", "c1"},
        {"code, state, iss", "code=c2&" + S + "&" + ISSUER_PARAM, "c2"},
        {"iss, code, state", ISSUER_PARAM + "&code=c3&" + S, "c3"},
        {"unescaped issuer", S + "&iss=https://accounts.example.org&code=c4", "c4"},
        {"state written with escapes", "state=%41b%2Dc%5fD0&" + ISSUER_PARAM + "&code=c5", "c5"},
        {"plus is a space, %2B a plus", S + "&" + ISSUER_PARAM + "&code=a+b%2Bc", "a b+c"},
        {"other parameters and bare names ignored", "x=1&state&code&" + S + "&" + ISSUER_PARAM + "&code=c7&x", "c7"},
        {"first of two codes decides", S + "&" + ISSUER_PARAM + "&code=first&code=second", "first"},
        {"UTF-8 code", S + "&" + ISSUER_PARAM + "&code=%C3%A9t%C3%A9", "été"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a fresh request and wait, because a valid callback ends the wait it
        // answers.
        restart(quick_callback());
        auto waiting = wait_in_background();
        EXPECT_EQ(get(port, "/callback?" + c.query), reply("200 OK", SUCCESS_PAGE));
        EXPECT_EQ(waiting.get(), Result(c.code));
    }
}

TEST_F(AuthCallback, HeadOfExactlyTheLimitIsRead) {
    auto waiting = wait_in_background();
    // The X-Pad value is filled so the head, counted with its final blank line, comes out at
    // exactly HEAD_LIMIT bytes: the 'p' count is HEAD_LIMIT minus what is already built minus the
    // 4 bytes of "\r\n\r\n".
    std::string head = "GET /callback?state=" + STATE + "&" + ISSUER_PARAM + "&code=big HTTP/1.1\r\nX-Pad: ";
    head.append(HEAD_LIMIT - head.size() - 4, 'p');
    head += "\r\n\r\n";
    ASSERT_EQ(head.size(), HEAD_LIMIT);
    EXPECT_EQ(visit(port, head), reply("200 OK", SUCCESS_PAGE));
    EXPECT_EQ(waiting.get(), Result("big"));
}

// A request line without a version: the target stops at the line's end, so no header line
// can become part of the code.
TEST_F(AuthCallback, TheTargetEndsAtTheLineEnd) {
    auto waiting = wait_in_background();
    std::string head = "GET /callback?state=" + STATE + "&" + ISSUER_PARAM + "&code=c1\r\nX: y z\r\n\r\n";
    EXPECT_EQ(visit(port, head), reply("200 OK", SUCCESS_PAGE));
    EXPECT_EQ(waiting.get(), Result("c1"));
}

// Every case uses its own connection to one running wait; each must get 400 and leave the wait
// going, which finish proves at the end. State and issuer are compared exactly and
// case-sensitively, only the first state counts, any error parameter blocks a code, and only
// access_denied with matching state and issuer is a denial.
TEST_F(AuthCallback, UnusableCallbacksGet400AndTheWaitGoesOn) {
    struct Case {
        const char* why;
        std::string bytes;
    };
    const std::string S = "state=" + STATE;
    const std::string I = ISSUER_PARAM;
    auto line = [](const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; };
    const Case cases[] = {
        {"no iss", line("/callback?" + S + "&code=c")},
        {"wrong iss", line("/callback?" + S + "&iss=https%3A%2F%2Fevil.example&code=c")},
        {"iss with a trailing slash", line("/callback?" + S + "&" + I + "%2F&code=c")},
        {"no state", line("/callback?" + I + "&code=c")},
        {"wrong state", line("/callback?state=Ab-c_D1&" + I + "&code=c")},
        {"state only by case", line("/callback?state=ab-c_D0&" + I + "&code=c")},
        {"first of two states decides", line("/callback?state=x&" + S + "&" + I + "&code=c")},
        {"bad escape in the state", line("/callback?state=Ab%2-c_D0&" + I + "&code=c")},
        {"non-hexadecimal escape", line("/callback?state=Ab%zzc_D0&" + I + "&code=c")},
        {"truncated escape at the end", line("/callback?" + I + "&code=c&" + S + "%4")},
        {"another path", line("/favicon.ico?" + S + "&" + I + "&code=c")},
        {"a longer path", line("/callback/x?" + S + "&" + I + "&code=c")},
        {"no query", line("/callback")},
        {"empty code", line("/callback?" + S + "&" + I + "&code=")},
        {"no code", line("/callback?" + S + "&" + I)},
        {"code escaped into invalid UTF-8", line("/callback?" + S + "&" + I + "&code=%FF")},
        {"code and error", line("/callback?" + S + "&" + I + "&code=c&error=access_denied")},
        {"another error", line("/callback?" + S + "&" + I + "&error=server_error")},
        {"denial with an empty code", line("/callback?" + S + "&" + I + "&code=&error=access_denied")},
        {"denial with a wrong state", line("/callback?state=x&" + I + "&error=access_denied")},
        {"POST", "POST /callback?" + S + "&" + I + "&code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"lower-case method", "get /callback?" + S + "&" + I + "&code=c HTTP/1.1\r\n\r\n"},
    };
    auto waiting = wait_in_background();
    for (const auto& c : cases)
        EXPECT_EQ(visit(port, c.bytes), BAD_REQUEST) << c.why;
    EXPECT_EQ(finish(waiting), Result("last"));
}

TEST_F(AuthCallback, AccessDeniedEndsTheWaitWithTheCancelPage) {
    // error_description is extra here and does not change the outcome: an access_denied with
    // matching state and issuer ends the wait as denied.
    auto waiting = wait_in_background();
    EXPECT_EQ(
        get(port, "/callback?error=access_denied&state=" + STATE + "&" + ISSUER_PARAM + "&error_description=no+thanks"),
        reply("200 OK", CANCEL_PAGE));
    EXPECT_EQ(waiting.get(), Result(std::unexpect, SignInError::denied()));
}

TEST_F(AuthCallback, BrokenConnectionsAreClosedWithoutReply) {
    // The request line has no blank line after it, so the head is incomplete on its own.
    const std::string valid = "GET /callback?state=" + STATE + "&" + ISSUER_PARAM + "&code=c HTTP/1.1\r\n";
    auto waiting = wait_in_background();

    {
        SCOPED_TRACE("silent connection");
        const Fd fd = connect_to(port);
        // The listener closes the idle connection itself, so read_to_end sees an empty close
        // rather than its own 10 s timeout.
        EXPECT_EQ(read_to_end(fd), "");
    }
    {
        SCOPED_TRACE("a head that never ends, sent slowly, is cut at the answer deadline");
        const Fd fd = connect_to(port);
        send_text(fd, valid);
        // Runs for three answer deadlines, 6 s with quick_callback; once the listener closes at 2
        // s, a send may fail and end the loop early.
        const auto until = std::chrono::steady_clock::now() + 3 * quick_callback().answer_deadline;
        // Each byte comes well within the read wait; only the deadline can stop this.
        while (std::chrono::steady_clock::now() < until) {
            if (base::os::send_some(fd.get(), std::string_view("X")) != 1)
                break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(read_to_end(fd), "");
    }
    {
        SCOPED_TRACE("head over 8 KiB");
        // The padding alone is HEAD_LIMIT bytes, so this head is well over the limit whatever else
        // it holds.
        std::string head = valid + "X-Pad: " + std::string(HEAD_LIMIT, 'p') + "\r\n\r\n";
        EXPECT_EQ(visit(port, head), "");
    }
    {
        SCOPED_TRACE("head that is not UTF-8");
        // 0xC3 starts a two-byte sequence, but 0x28 is no continuation byte, so the header value
        // is not UTF-8.
        EXPECT_EQ(visit(port, valid + "X-Name: \xC3\x28\r\n\r\n"), "");
    }
    {
        SCOPED_TRACE("browser ends its side before the head is complete");
        const Fd fd = connect_to(port);
        send_text(fd, valid);
        ::shutdown(fd.get(), SHUT_WR);
        EXPECT_EQ(read_to_end(fd), "");
    }
    {
        SCOPED_TRACE("browser resets the connection right after asking");
        const Fd fd = connect_to(port);
        send_text(fd, "GET /favicon.ico HTTP/1.1\r\n\r\n");
        // Linger on with a zero timeout makes the close at the end of this block send a reset
        // instead of a normal end, while the request may still be served.
        const linger abort{1, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    EXPECT_EQ(finish(waiting), Result("last"));
}

TEST_F(AuthCallback, ThirtyThirdConnectionIsClosedAtOnce) {
    // Long timings keep the held connections busy for the whole test, so none of their answer
    // threads frees up on its own.
    Tuning patient = quick_callback();
    patient.answer_deadline = 60s;
    patient.read_wait = 60s;
    restart(patient);
    auto waiting = wait_in_background();

    std::vector<Fd> held;
    // Each silent connection ties up one answer thread, MAX_ANSWER_THREADS in all, so the next
    // connection finds none free.
    for (int i = 0; i < MAX_ANSWER_THREADS; ++i)
        held.push_back(connect_to(port));
    const Fd extra = connect_to(port);
    EXPECT_EQ(read_to_end(extra), "");
    // The 32 before it are still being served.
    char byte;
    for (const auto& fd : held) {
        // MSG_DONTWAIT returns at once: -1 with EAGAIN means the connection is open with nothing
        // sent, while 0 would mean the listener closed it; errno is saved before the EXPECT macros
        // can change it.
        const ssize_t n = ::recv(fd.get(), &byte, 1, MSG_DONTWAIT);
        const int error = errno;
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, EAGAIN);
    }

    // Once they end, a callback is served again.
    held.clear();
    std::string answer;
    EXPECT_TRUE(tessal::testing::eventually([&] {
        answer = get(port, "/callback?state=" + STATE + "&" + ISSUER_PARAM + "&code=after");
        return !answer.empty();
    }));
    EXPECT_EQ(answer, reply("200 OK", SUCCESS_PAGE));
    EXPECT_EQ(waiting.get(), Result("after"));
}

TEST_F(AuthCallback, NoCallbackWithinTheBudgetIsTimeout) {
    // No one connects, so the wait ends after its 1 s budget with timeout.
    EXPECT_EQ(request->wait(ISSUER, 1s), Result(std::unexpect, SignInError::timeout()));
}

TEST_F(AuthCallback, ConnectionsWithinTheBudgetDoNotExtendIt) {
    auto waiting = wait_in_background(1s);
    // A connection held open without sending must not keep the wait alive: the 1 s budget still
    // ends it with timeout, even though answer_deadline alone allows the connection 2 s.
    const Fd held = connect_to(port);
    EXPECT_EQ(waiting.get(), Result(std::unexpect, SignInError::timeout()));
}

}  // namespace
}  // namespace launcher::auth
