// The token requests of the sign-in: code exchange, refresh and revoke. Each is a form post
// of a fresh, short-lived engine agent (http::Agent::post_form) with a whole-request timeout,
// follows no redirect and never logs.
#include "launcher/auth.hpp"

#include <fmt/core.h>

#include "base/expected.hpp"
#include "distrib/record.hpp"
#include "distrib/urls.hpp"
#include "launcher/http.hpp"
#include "launcher/tuning.hpp"

namespace launcher::auth {

// "email" may be absent (then empty) but not null; unknown keys are skipped.
constexpr auto record_fields(distrib::record::Tag<Tokens>) {
    using namespace distrib::record;
    return fields("Tokens", required("access_token", &Tokens::access_token),
                  required("refresh_token", &Tokens::refresh_token), defaulted("email", &Tokens::email));
}

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+".
void append_form_component(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
        if (keep)
            out.push_back(c);
        else if (byte == ' ')
            out.push_back('+');
        else
            out += fmt::format("%{:02X}", byte);
    }
}

std::string form_body(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body.push_back('&');
        append_form_component(body, name);
        body.push_back('=');
        append_form_component(body, value);
    }
    return body;
}

struct Outcome {
    std::uint16_t status = 0;
    std::string body;
};

// One POST of a form through a fresh agent, reading at most `body_limit` bytes of the answer
// (0: none at all). The error is the client's text.
base::Expected<Outcome, std::string> post_form(std::string_view url, std::string_view base_url,
                                               std::chrono::milliseconds timeout, const FormFields& fields,
                                               std::size_t body_limit) {
    // Plain HTTP only to a loopback host; the post's one limit is its own timeout.
    const http::Agent agent(distrib::https_required(base_url), launcher::Tuning{});
    const http::FormPost post{std::string(url), form_body(fields), user_agent(), timeout};
    Outcome outcome;
    bool too_long = false;
    http::Receiver receiver;
    receiver.on_head = [&](const http::Head& head) {
        outcome.status = head.status;
        return http::Flow::Continue;
    };
    receiver.on_body = [&](std::span<const char> chunk) {
        if (outcome.body.size() + chunk.size() > body_limit) {
            too_long = body_limit > 0;
            return http::Flow::Stop;
        }
        outcome.body.append(chunk.data(), chunk.size());
        return http::Flow::Continue;
    };
    const auto ending = agent.post_form(post, receiver);
    if (too_long)
        return std::unexpected(fmt::format("token answer longer than {} bytes", body_limit));
    if (!ending)
        return std::unexpected(std::move(ending.error().text));
    return outcome;
}

}  // namespace

std::optional<Tokens> read_tokens(std::string_view json) {
    auto tokens = distrib::record::read<Tokens>(json);
    if (!tokens)
        return std::nullopt;
    return std::move(*tokens);
}

base::Expected<Tokens, SignInError> post_tokens(std::string_view base_url, std::chrono::milliseconds timeout,
                                                const FormFields& fields) {
    const auto outcome =
        post_form(fmt::format("{}/oauth/token", base_url), base_url, timeout, fields, TOKEN_ANSWER_LIMIT);
    if (!outcome)
        return std::unexpected(SignInError::network(outcome.error()));
    if (outcome->status == 400 || outcome->status == 401)
        return std::unexpected(SignInError::rejected());
    if (outcome->status != 200)
        return std::unexpected(SignInError::network(fmt::format("HTTP {}", outcome->status)));
    auto tokens = read_tokens(outcome->body);
    if (!tokens)
        return std::unexpected(SignInError::network("token answer unreadable"));
    return std::move(*tokens);
}

base::Expected<Tokens, SignInError> Request::exchange(std::string_view base_url, std::string_view code) const {
    return post_tokens(base_url, tuning.exchange_timeout,
                       {{"grant_type", "authorization_code"},
                        {"code", std::string(code)},
                        {"redirect_uri", redirect_uri},
                        {"client_id", std::string(CLIENT_ID)},
                        {"code_verifier", verifier}});
}

base::Expected<Tokens, SignInError> refresh(std::string_view base_url, std::string_view refresh_token,
                                            const Tuning& tuning) {
    return post_tokens(base_url, tuning.renew_timeout,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", std::string(refresh_token)},
                        {"client_id", std::string(CLIENT_ID)}});
}

base::Expected<void, SignInError> revoke(std::string_view base_url, std::string_view token, const Tuning& tuning) {
    // The answer's body is not read.
    const auto outcome = post_form(fmt::format("{}/oauth/revoke", base_url), base_url, tuning.renew_timeout,
                                   {{"token", std::string(token)}, {"client_id", std::string(CLIENT_ID)}}, 0);
    if (!outcome)
        return std::unexpected(SignInError::network(outcome.error()));
    if (outcome->status >= 200 && outcome->status <= 299)
        return {};
    return std::unexpected(SignInError::network(fmt::format("HTTP {}", outcome->status)));
}

}  // namespace launcher::auth
