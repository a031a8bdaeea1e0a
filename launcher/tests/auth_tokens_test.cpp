// The token requests against a scripted account server on 127.0.0.1.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "launcher/auth.hpp"

namespace launcher::auth {
namespace {

using namespace std::chrono_literals;
using test_http::Reply;
using TokensResult = std::expected<Tokens, SignInError>;

// The answer carries fields of other types besides the three the tokens keep, including an array
// and a nested object with null, so the cases that expect GOOD_TOKENS show that unknown keys are
// skipped rather than refused.
const std::string GOOD_ANSWER =
    R"({"access_token":"acc-1","token_type":"Bearer","expires_in":3600,"refresh_token":"ref-1",)"
    R"("email":"joueur@example.org","scope":["game"],"extra":{"nested":[null,true]}})";
// The tokens read from GOOD_ANSWER, in the order access token, refresh token, email; the array
// form case gives the same three positions.
const Tokens GOOD_TOKENS{"acc-1", "ref-1", "joueur@example.org"};

// Every reply in these tests gets a JSON content type, even bodies that are HTML, empty or plain
// text, so the outcomes in those cases come from the body and status alone.
Reply json(int status, std::string body) {
    Reply reply = Reply::with_status(status, std::move(body));
    reply.headers.push_back({"Content-Type", "application/json"});
    return reply;
}

// Both token calls get 1.5 s, so a case that hangs ends the test quickly.
Tuning quick_tokens() {
    Tuning tuning;
    tuning.exchange_timeout = 1500ms;
    tuning.renew_timeout = 1500ms;
    return tuning;
}

// base is computed from server, which works because server is declared first and members are
// initialised in declaration order.
class AuthTokens : public ::testing::Test {
protected:
    test_http::Server server;
    const std::string base = server.url();
};

TEST_F(AuthTokens, ExchangePostsTheCodeWithTheVerifier) {
    server.script("/oauth/token", {json(200, GOOD_ANSWER)});
    // Request::start produces the redirect_uri and verifier the exchange sends; the test reads
    // both back from the request instead of fixing their values.
    const auto request = Request::start(base, quick_tokens());
    ASSERT_TRUE(request);

    // The code holds a slash, a space and a plus so that the body check shows form encoding: "c/d
    // e+f" is sent as "c%2Fd+e%2Bf".
    EXPECT_EQ(request->exchange(base, "c/d e+f"), TokensResult(GOOD_TOKENS));

    const auto sent = server.requests_for("/oauth/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, "/oauth/token");
    EXPECT_EQ(sent[0].header("User-Agent"), "Tessal/0.1.33 (macos)");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body,
              "grant_type=authorization_code&code=c%2Fd+e%2Bf&redirect_uri=" + percent_encode(request->redirect_uri) +
                  "&client_id=tessal-launcher&code_verifier=" + request->verifier);
    using Form = std::vector<std::pair<std::string, std::string>>;
    // Decoding the body back into pairs must give the original code and redirect_uri, so encoding
    // and decoding agree, and the field order is fixed.
    EXPECT_EQ(sent[0].form(), (Form{{"grant_type", "authorization_code"},
                                    {"code", "c/d e+f"},
                                    {"redirect_uri", request->redirect_uri},
                                    {"client_id", "tessal-launcher"},
                                    {"code_verifier", request->verifier}}));
}

TEST_F(AuthTokens, RefreshPostsTheRefreshToken) {
    server.script("/oauth/token", {json(200, GOOD_ANSWER)});
    // The refresh token sent ("ref-0") differs from the one answered ("ref-1"), so the result
    // shows that the answer's token is the one kept.
    EXPECT_EQ(refresh(base, "ref-0", quick_tokens()), TokensResult(GOOD_TOKENS));
    const auto sent = server.requests_for("/oauth/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("User-Agent"), "Tessal/0.1.33 (macos)");
    EXPECT_EQ(sent[0].body, "grant_type=refresh_token&refresh_token=ref-0&client_id=tessal-launcher");
}

TEST_F(AuthTokens, TokenAnswersAreReadStrictly) {
    struct Case {
        const char* why;
        Reply reply;
        TokensResult expected;
    };
    // 200 bodies that fail strict parsing share one network message, 400 and 401 map to rejected,
    // and other statuses to "HTTP n".
    const auto unreadable = TokensResult(std::unexpect, SignInError::network("token answer unreadable"));
    const auto rejected = TokensResult(std::unexpect, SignInError::rejected());
    const auto too_long = TokensResult(std::unexpect, SignInError::network("token answer longer than 16384 bytes"));
    // A valid object padded with spaces to exactly TOKEN_ANSWER_LIMIT bytes; with one more space
    // it fails, so the limit is inclusive.
    std::string at_limit = R"({"access_token":"a","refresh_token":"r"})";
    at_limit.append(TOKEN_ANSWER_LIMIT - at_limit.size(), ' ');
    // Only 200 with a well-formed body yields tokens: 201 with good tokens still fails, 403 is a
    // network error rather than rejected, and a 500 page over the limit reports its length rather
    // than HTTP 500, so the size is checked before the status.
    const Case cases[] = {
        {"all fields", json(200, GOOD_ANSWER), GOOD_TOKENS},
        {"email absent", json(200, R"({"refresh_token":"r","access_token":"a"})"), Tokens{"a", "r", ""}},
        {"array form", json(200, R"(["a","r","e"])"), Tokens{"a", "r", "e"}},
        {"email null", json(200, R"({"access_token":"a","refresh_token":"r","email":null})"), unreadable},
        {"refresh token absent", json(200, R"({"access_token":"a","email":"e"})"), unreadable},
        {"access token absent", json(200, R"({"refresh_token":"r"})"), unreadable},
        {"a number for a token", json(200, R"({"access_token":1,"refresh_token":"r"})"), unreadable},
        {"key given twice", json(200, R"({"access_token":"a","access_token":"b","refresh_token":"r"})"), unreadable},
        {"trailing text", json(200, R"({"access_token":"a","refresh_token":"r"} x)"), unreadable},
        {"not JSON", json(200, "<html>ok</html>"), unreadable},
        {"empty body", json(200, ""), unreadable},
        {"body of exactly the limit", json(200, at_limit), Tokens{"a", "r", ""}},
        {"body over the limit", json(200, at_limit + " "), too_long},
        {"error page over the limit", json(500, std::string(TOKEN_ANSWER_LIMIT + 1, 'x')), too_long},
        {"400", json(400, R"({"error":"invalid_grant"})"), rejected},
        {"401", json(401, ""), rejected},
        {"403", json(403, ""), TokensResult(std::unexpect, SignInError::network("HTTP 403"))},
        {"500", json(500, "boom"), TokensResult(std::unexpect, SignInError::network("HTTP 500"))},
        {"201 with tokens", json(201, GOOD_ANSWER), TokensResult(std::unexpect, SignInError::network("HTTP 201"))},
    };
    // The same path is scripted again before each refresh; only the result is compared, with the
    // case's why as the failure message.
    for (const auto& c : cases) {
        server.script("/oauth/token", {c.reply});
        EXPECT_EQ(refresh(base, "r0", quick_tokens()), c.expected) << c.why;
    }
}

TEST_F(AuthTokens, RedirectsAreNotFollowed) {
    Reply moved = Reply::with_status(307);
    moved.headers.push_back({"Location", base + "/elsewhere"});
    // Both endpoints answer 307 to a path on the same server; following it would reach a scripted
    // 200 with good tokens, so the HTTP 307 error and the zero count for /elsewhere show the
    // redirect was not followed.
    server.script("/oauth/token", {moved});
    server.script("/elsewhere", {json(200, GOOD_ANSWER)});
    server.script("/oauth/revoke", {moved});
    EXPECT_EQ(refresh(base, "r0", quick_tokens()), TokensResult(std::unexpect, SignInError::network("HTTP 307")));
    const std::expected<void, SignInError> not_followed(std::unexpect, SignInError::network("HTTP 307"));
    EXPECT_EQ(revoke(base, "t0", quick_tokens()), not_followed);
    EXPECT_EQ(server.count("/elsewhere"), 0u);
}

TEST_F(AuthTokens, SlowOrSilentServersAreNetworkErrors) {
    Reply late_head = json(200, GOOD_ANSWER);
    // head_delay holds back the status line past the 300 ms timeouts; stall_after instead sends
    // the head and 10 body bytes and then stops.
    late_head.head_delay = 5s;
    Reply stalled_body = json(200, GOOD_ANSWER);
    stalled_body.stall_after = 10;
    Tuning brief = quick_tokens();
    brief.exchange_timeout = 300ms;
    brief.renew_timeout = 300ms;
    for (const Reply& reply : {late_head, stalled_body}) {
        server.script("/oauth/token", {reply});
        const auto renewed = refresh(base, "r0", brief);
        ASSERT_FALSE(renewed);
        EXPECT_EQ(renewed.error().kind, SignInError::Kind::Network);
        EXPECT_FALSE(renewed.error().message.empty());

        const auto request = Request::start(base, brief);
        ASSERT_TRUE(request);
        const auto exchanged = request->exchange(base, "c");
        ASSERT_FALSE(exchanged);
        EXPECT_EQ(exchanged.error().kind, SignInError::Kind::Network);
    }
    // Revoke is tried only with the late head, since it does not read the body; the endless case
    // below shows that a stalled body ends as a success there.
    server.script("/oauth/revoke", {late_head});
    const auto revoked = revoke(base, "t0", brief);
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, SignInError::Kind::Network);
    EXPECT_FALSE(revoked.error().message.empty());
}

TEST_F(AuthTokens, UnreachableServerIsANetworkError) {
    std::string closed_base;
    {
        // Once gone leaves its scope, its URL names a port with no listener, so both calls fail to
        // connect.
        test_http::Server gone;
        closed_base = gone.url();
    }
    const auto renewed = refresh(closed_base, "r0", quick_tokens());
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().kind, SignInError::Kind::Network);
    EXPECT_FALSE(renewed.error().message.empty());
    EXPECT_FALSE(revoke(closed_base, "t0", quick_tokens()));
}

TEST_F(AuthTokens, PlainHttpOnlyToALoopbackName) {
    // 127.1 reaches this server, but is not a loopback name: plain HTTP is refused before sending.
    server.script("/oauth/token", {json(200, GOOD_ANSWER)});
    server.script("/oauth/revoke", {Reply::with_status(200)});
    const std::string disguised = "http://127.1:" + std::to_string(server.port());
    const auto renewed = refresh(disguised, "r0", quick_tokens());
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().kind, SignInError::Kind::Network);
    EXPECT_FALSE(revoke(disguised, "t0", quick_tokens()));
    // An empty request log shows the refusal came before anything was sent.
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(AuthTokens, RevokeSucceedsOn2xxWithoutReadingTheBody) {
    struct Case {
        Reply reply;
        std::expected<void, SignInError> expected;
    };
    Reply endless = Reply::with_status(200, std::string(4096, 'x'));
    endless.stall_after = 100;  // a body that never ends must not hold the revoke
    // Every status from 200 to 299 counts as success, bodies ignored; 400 is a network error here,
    // unlike the rejected result a refresh gives.
    const Case cases[] = {
        {Reply::with_status(200), {}},
        {Reply::with_status(204), {}},
        {Reply::with_status(299, "whatever"), {}},
        {endless, {}},
        {Reply::with_status(400, "no"), std::unexpected(SignInError::network("HTTP 400"))},
        {Reply::with_status(503), std::unexpected(SignInError::network("HTTP 503"))},
    };
    for (const auto& c : cases) {
        // The log is cleared so that each case finds exactly its own request.
        server.forget_requests();
        server.script("/oauth/revoke", {c.reply});
        EXPECT_EQ(revoke(base, "tok en/1", quick_tokens()), c.expected) << c.reply.status;
        const auto sent = server.requests_for("/oauth/revoke");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].header("User-Agent"), "Tessal/0.1.33 (macos)");
        // The token "tok en/1" is form-encoded, the space as + and the slash as %2F.
        EXPECT_EQ(sent[0].body, "token=tok+en%2F1&client_id=tessal-launcher");
    }
}

}  // namespace
}  // namespace launcher::auth
