/*
 * Runs a fake OAuth account server on a test Server, with one State shared by three handler
 * lambdas. The authorize handler makes a random code, records it with the request's PKCE challenge
 * and loopback redirect address, and redirects straight back. The token handler exchanges either
 * that code or a refresh token for a new session. Each code and each refresh token works only
 * once, because every exchange removes it and issues a fresh refresh token. The revoke handler
 * removes a refresh token. All handlers may run on different connection threads, so the code map
 * and the token set are only touched under `mutex`.
 */
#include "account_service.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "launcher/auth.hpp"

namespace test_http {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Returns the value of the first field with this name. A missing field and an empty field both
// give an empty string, so the callers' emptiness checks cover both cases.
std::string field(const Fields& fields, std::string_view name) {
    for (const auto& [key, value] : fields)
        if (key == name)
            return value;
    return {};
}

// 32 random bytes in base64url: a code or a token nobody guesses.
std::string random_text() {
    std::array<std::uint8_t, 32> bytes{};
    // RAND_bytes returns 1 on success. On failure the result is an empty string, which authorize
    // turns into a 500.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return {};
    return launcher::auth::base64url(bytes);
}

// Error replies use OAuth's form: status 400 with a JSON body such as {"error":"invalid_grant"}.
Reply refused(std::string_view error) {
    Reply reply = Reply::with_status(400, nlohmann::json{{"error", error}}.dump());
    reply.headers.emplace_back("Content-Type", "application/json");
    return reply;
}

}  // namespace

struct AccountService::State {
    std::string issuer;
    std::string email;

    std::mutex mutex;
    struct Grant {
        std::string challenge;
        std::string redirect_uri;
    };
    std::map<std::string, Grant> codes;    // codes not yet exchanged
    std::set<std::string> refresh_tokens;  // those a refresh may still use

    // The authorisation page: back to the launcher's loopback address at once, with a code
    // bound to the request's challenge and address. Only a loopback address is ever a target:
    // this page sends no browser anywhere else.
    Reply authorize(const Request& request) {
        const Fields query = request.query();
        const std::string redirect_uri = field(query, "redirect_uri");
        const std::string state = field(query, "state");
        const std::string challenge = field(query, "code_challenge");
        // The redirect address must have no query or fragment, so appending "?code=..." below
        // always gives a well-formed URL. The address must also start with the loopback prefix.
        if (field(query, "response_type") != "code" || field(query, "client_id").empty() || state.empty() ||
            challenge.empty() || field(query, "code_challenge_method") != "S256" ||
            !redirect_uri.starts_with("http://127.0.0.1:") || redirect_uri.find_first_of("?#") != std::string::npos)
            return Reply::with_status(400, "demande de connexion invalide\n");
        const std::string code = random_text();
        if (code.empty())
            return Reply::with_status(500);
        {
            std::lock_guard lock(mutex);
            // The code is stored before the redirect is sent, so the client's token request can
            // never arrive before its grant exists.
            codes[code] = Grant{challenge, redirect_uri};
        }
        const std::string back = redirect_uri + "?code=" + code + "&state=" + launcher::auth::percent_encode(state) +
                                 "&iss=" + launcher::auth::percent_encode(issuer);
        std::string href;
        // Only the HTML link escapes '&' as "&amp;". The Location header below keeps the raw URL.
        for (char c : back)
            href += c == '&' ? std::string("&amp;") : std::string(1, c);
        Reply reply = Reply::with_status(302,
                                         "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessal</title>"
                                         "</head><body><a href=\"" +
                                             href + "\">Tessal</a></body></html>");
        reply.headers.emplace_back("Location", back);
        reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    }

    Reply token(const Request& request) {
        const Fields form = request.form();
        const std::string grant = field(form, "grant_type");
        // One lock covers the lookup, the removal and the issue of the new token, so two
        // concurrent requests cannot both spend the same code or refresh token.
        std::lock_guard lock(mutex);
        if (grant == "authorization_code") {
            // A code counts once, and only with its own address and verifier.
            auto found = codes.find(field(form, "code"));
            if (found == codes.end())
                return refused("invalid_grant");
            const Grant granted = std::move(found->second);
            // The code is erased before its address and verifier are checked, so a wrong verifier
            // also uses up the code.
            codes.erase(found);
            if (granted.redirect_uri != field(form, "redirect_uri") ||
                granted.challenge != launcher::auth::code_challenge(field(form, "code_verifier")))
                return refused("invalid_grant");
        } else if (grant == "refresh_token") {
            // erase returns 0 when the token was never issued, was already used or was revoked;
            // all three are refused the same way.
            if (refresh_tokens.erase(field(form, "refresh_token")) == 0)
                return refused("invalid_grant");
        } else {
            return refused("unsupported_grant_type");
        }
        // Every successful exchange rotates the refresh token: the old one is gone and only this
        // new one can refresh next.
        const std::string refresh = random_text();
        refresh_tokens.insert(refresh);
        Reply reply = Reply::with_status(
            200, nlohmann::json{{"access_token", random_text()}, {"refresh_token", refresh}, {"email", email}}.dump());
        reply.headers.emplace_back("Content-Type", "application/json");
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    }

    Reply revoke(const Request& request) {
        std::lock_guard lock(mutex);
        // Answers 200 whether or not the token was known.
        refresh_tokens.erase(field(request.form(), "token"));
        return Reply::with_status(200);
    }
};

// Each lambda holds its own copy of the shared_ptr, so the State lives as long as the server keeps
// the handlers, even after this object is destroyed.
AccountService::AccountService(Server& server, std::string email) : state_(std::make_shared<State>()) {
    state_->issuer = server.url();
    state_->email = std::move(email);
    server.handle("/oauth/authorize", [state = state_](const Request& r) { return state->authorize(r); });
    server.handle("/oauth/token", [state = state_](const Request& r) { return state->token(r); });
    server.handle("/oauth/revoke", [state = state_](const Request& r) { return state->revoke(r); });
}

}  // namespace test_http
