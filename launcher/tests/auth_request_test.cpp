// The sign-in request: its encodings, secrets and authorize URL.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth_browser.hpp"
#include "base/os.hpp"
#include "launcher/auth.hpp"

namespace launcher::auth {
namespace {

// The text's bytes as unsigned values, for base64url input.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AuthEncoding, Base64urlFollowsTheUrlSafeAlphabetWithoutPadding) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::string expected;
    };
    // RFC 4648 section 10 vectors, with the padding dropped, and the two URL-safe letters.
    const Case cases[] = {
        {bytes_of(""), ""},
        {bytes_of("f"), "Zg"},
        {bytes_of("fo"), "Zm8"},
        {bytes_of("foo"), "Zm9v"},
        {bytes_of("foob"), "Zm9vYg"},
        {bytes_of("fooba"), "Zm9vYmE"},
        {bytes_of("foobar"), "Zm9vYmFy"},
        {{0xfb, 0xff, 0xbf}, "-_-_"},
        {{0x00, 0x00, 0x00, 0xff}, "AAAA_w"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64url(c.input), c.expected);
}

TEST(AuthEncoding, PercentEncodeKeepsOnlyUnreservedBytes) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only A-Z, a-z, 0-9 and "-._~" pass through; every other byte becomes %XX with upper-case
    // hex, each UTF-8 byte of é separately, and NUL works because the string is built with its
    // length.
    const Case cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"http://127.0.0.1:5000/callback", "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"},
        {"a b+c&d=e?f#g%", "a%20b%2Bc%26d%3De%3Ff%23g%25"},
        {"é", "%C3%A9"},
        {std::string("\0\x7f", 2), "%00%7F"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode(c.input), c.expected) << c.input;
}

TEST(AuthEncoding, ChallengeMatchesRfc7636AppendixB) {
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthEncoding, UserAgentNamesTheLauncher) {
    EXPECT_EQ(user_agent(), "Tessal/0.1.33 (macos)");
    // The header must also fit within USER_AGENT_LIMIT bytes.
    EXPECT_LE(user_agent().size(), USER_AGENT_LIMIT);
}

// True when text uses only the base64url alphabet, with no padding '='.
bool url_safe(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

TEST(AuthRequest, StartDrawsSecretsAndBuildsTheAuthorizeUrl) {
    const auto request = Request::start("https://accounts.example.org");
    ASSERT_TRUE(request) << request.error().message;
    const std::uint16_t port = testing::listener_port(*request);
    // A nonzero port means the listener is bound to a port the system chose.
    ASSERT_NE(port, 0);

    EXPECT_EQ(request->state.size(), 43u);
    EXPECT_EQ(request->verifier.size(), 43u);
    EXPECT_TRUE(url_safe(request->state));
    EXPECT_TRUE(url_safe(request->verifier));
    EXPECT_NE(request->state, request->verifier);
    const std::string challenge = code_challenge(request->verifier);
    // An S256 challenge is base64url of a 32-byte digest: 256 bits in six-bit letters rounds up to
    // 43 characters.
    EXPECT_EQ(challenge.size(), 43u);

    const std::string port_text = std::to_string(port);
    EXPECT_EQ(request->redirect_uri, "http://127.0.0.1:" + port_text + "/callback");
    // Compared as one string, so parameter order and escaping are fixed: the redirect URI appears
    // percent-encoded, while state and challenge need no escapes.
    EXPECT_EQ(request->url,
              "https://accounts.example.org/oauth/authorize?response_type=code&client_id=tessal-launcher"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                  port_text + "%2Fcallback&scope=game&state=" + request->state + "&code_challenge=" + challenge +
                  "&code_challenge_method=S256");
}

TEST(AuthRequest, EachStartHasItsOwnSecretsAndPort) {
    const auto first = Request::start("https://a.example");
    const auto second = Request::start("https://a.example");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->state, second->state);
    EXPECT_NE(first->verifier, second->verifier);
    // Both listeners are open at once, so their ports must differ.
    EXPECT_NE(testing::listener_port(*first), testing::listener_port(*second));
}

TEST(AuthRequest, ListenerIsLoopbackNonBlockingAndCloseOnExec) {
    const auto request = Request::start("https://a.example");
    ASSERT_TRUE(request);
    const int fd = request->listener.get();
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // Non-blocking, so polling for connections never stalls on accept.
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Bound to the loopback address only, so only this machine can reach the callback.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(AuthRequest, DroppingTheRequestClosesItsPort) {
    std::uint16_t port = 0;
    {
        const auto request = Request::start("https://a.example");
        ASSERT_TRUE(request);
        port = testing::listener_port(*request);
    }
    Fd fd(base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener closed with the request, so connecting to its port is refused.
    EXPECT_NE(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

}  // namespace
}  // namespace launcher::auth
