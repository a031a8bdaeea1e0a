// The account service the demo serves, signed in to with the launcher's own sign-in: its
// authorisation page sends the browser straight back to the loopback listener, the code gives a
// session once and only with its verifier and address, refresh tokens rotate, and a revoked one
// is refused.
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "account_service.hpp"
#include "auth_browser.hpp"
#include "http_server.hpp"
#include "launcher/auth.hpp"

namespace launcher::auth {
namespace {

using namespace std::chrono_literals;

// A browser's page load from the account service; it asks the server to close the connection
// after the reply, since it reads the reply to its end.
std::string load_page(std::uint16_t port, std::string_view target) {
    return testing::visit(port,
                          "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The browser's visit to the authorisation page: the address it is sent on to, "" when none.
std::string sent_on(std::uint16_t port, std::string_view authorize_url) {
    const std::string target(authorize_url.substr(authorize_url.find("/oauth/authorize")));
    const std::string reply = load_page(port, target);
    if (!reply.starts_with("HTTP/1.1 302 "))
        return {};
    const auto at = reply.find("\r\nLocation: ");
    if (at == std::string::npos)
        return {};
    const auto start = at + std::string_view("\r\nLocation: ").size();
    return reply.substr(start, reply.find("\r\n", start) - start);
}

class DemoAccountServiceTest : public ::testing::Test {
protected:
    // A sign-in carried to the code: the page sends the browser back, the listener takes it.
    std::pair<Request, std::string> signed_code() {
        auto request = Request::start(server.url());
        EXPECT_TRUE(request.has_value());
        if (!request)
            return {};
        const std::string back = sent_on(server.port(), request->url);
        EXPECT_TRUE(back.starts_with(request->redirect_uri + "?")) << back;
        std::expected<std::string, SignInError> code = std::unexpected(SignInError::timeout());
        std::thread waiting([&] { code = request->wait(server.url(), 30s); });
        const std::string_view after_scheme = std::string_view(back).substr(std::string_view("http://").size());
        testing::get(testing::listener_port(*request), after_scheme.substr(after_scheme.find('/')));
        waiting.join();
        EXPECT_TRUE(code.has_value());
        return {std::move(*request), code.value_or("")};
    }

    test_http::Server server;
    test_http::AccountService accounts{server, "joueur@tessal.example"};
};

TEST_F(DemoAccountServiceTest, SignsInRefreshesAndRevokes) {
    auto [request, code] = signed_code();
    auto tokens = request.exchange(server.url(), code);
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->email, "joueur@tessal.example");
    EXPECT_FALSE(tokens->access_token.empty());

    auto renewed = refresh(server.url(), tokens->refresh_token);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_NE(renewed->refresh_token, tokens->refresh_token);
    EXPECT_EQ(refresh(server.url(), tokens->refresh_token), std::unexpected(SignInError::rejected()))
        << "a refresh token counts once";

    EXPECT_TRUE(revoke(server.url(), renewed->refresh_token).has_value());
    EXPECT_EQ(refresh(server.url(), renewed->refresh_token), std::unexpected(SignInError::rejected()));
}

// A code is good once, for the request that asked for it: another verifier or another address
// gets nothing, and the code is spent all the same.
TEST_F(DemoAccountServiceTest, ACodeGivesASessionOnlyOnceAndOnlyWithItsOwnVerifier) {
    struct Case {
        const char* name;
        void (*change)(Request&);
    };
    const Case cases[] = {
        {"another verifier", [](Request& r) { r.verifier = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"; }},
        {"another address", [](Request& r) { r.redirect_uri += "x"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [request, code] = signed_code();
        Request changed = std::move(request);
        const Request kept{changed.url, changed.redirect_uri, changed.state, changed.verifier, Fd(), changed.tuning};
        c.change(changed);
        EXPECT_EQ(changed.exchange(server.url(), code), std::unexpected(SignInError::rejected()));
        EXPECT_EQ(kept.exchange(server.url(), code), std::unexpected(SignInError::rejected()));
    }
    auto [request, code] = signed_code();
    EXPECT_TRUE(request.exchange(server.url(), code).has_value());
    EXPECT_EQ(request.exchange(server.url(), code), std::unexpected(SignInError::rejected()));
}

// The page sends a browser nowhere but to a loopback address.
TEST_F(DemoAccountServiceTest, ThePageSendsNoBrowserAwayFromTheLoopback) {
    const std::string away = "/oauth/authorize?response_type=code&client_id=tessal-launcher&redirect_uri=" +
                             percent_encode("http://example.com/callback") +
                             "&scope=game&state=s&code_challenge=c&code_challenge_method=S256";
    const std::string reply = load_page(server.port(), away);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply;
    EXPECT_EQ(reply.find("Location:"), std::string::npos);
}

}  // namespace
}  // namespace launcher::auth
