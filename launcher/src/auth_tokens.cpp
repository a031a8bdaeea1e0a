// The token requests of the sign-in: code exchange, refresh and revoke. Each uses a fresh,
// short-lived HTTP agent with a whole-request timeout, follows no redirect and never logs.
#include "launcher/auth.hpp"

#include <curl/curl.h>

#include <fmt/core.h>

#include "distrib/record.hpp"
#include "distrib/urls.hpp"
#include "launcher/http.hpp"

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

struct Body {
    std::string bytes;
    std::size_t limit = 0;  // 0: the body is not read at all
    bool too_long = false;
    bool skipped = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& body = *static_cast<Body*>(user);
    const std::size_t length = size * count;
    if (body.limit == 0) {
        body.skipped = true;
        return 0;
    }
    if (body.bytes.size() + length > body.limit) {
        body.too_long = true;
        return 0;
    }
    body.bytes.append(data, length);
    return length;
}

struct Handle {
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    ~Handle() {
        if (curl)
            curl_easy_cleanup(curl);
        if (headers)
            curl_slist_free_all(headers);
    }
};

struct Outcome {
    long status = 0;
};

// One POST of a form through a fresh agent. The error is the client's text.
std::expected<Outcome, std::string> post_form(std::string_view url, std::string_view base_url,
                                              std::chrono::milliseconds timeout, const FormFields& fields, Body& body) {
    http::global_init();
    Handle handle;
    handle.curl = curl_easy_init();
    if (!handle.curl)
        return std::unexpected(std::string("HTTP client unavailable"));
    CURL* curl = handle.curl;
    const std::string target(url);
    const std::string form = form_body(fields);
    const std::string agent = user_agent();
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    // Plain HTTP only to a loopback host; no other scheme at all.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, distrib::https_required(base_url) ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    handle.headers = curl_slist_append(nullptr, "Expect:");  // send the body at once
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_WRITE_ERROR && body.too_long)
        return std::unexpected(fmt::format("token answer longer than {} bytes", body.limit));
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && body.skipped))
        return std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(code)));
    Outcome outcome;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.status);
    return outcome;
}

}  // namespace

std::optional<Tokens> read_tokens(std::string_view json) {
    auto tokens = distrib::record::read<Tokens>(json);
    if (!tokens)
        return std::nullopt;
    return std::move(*tokens);
}

std::expected<Tokens, SignInError> post_tokens(std::string_view base_url, std::chrono::milliseconds timeout,
                                               const FormFields& fields) {
    Body body;
    body.limit = TOKEN_ANSWER_LIMIT;
    const auto outcome = post_form(fmt::format("{}/oauth/token", base_url), base_url, timeout, fields, body);
    if (!outcome)
        return std::unexpected(SignInError::network(outcome.error()));
    if (outcome->status == 400 || outcome->status == 401)
        return std::unexpected(SignInError::rejected());
    if (outcome->status != 200)
        return std::unexpected(SignInError::network(fmt::format("HTTP {}", outcome->status)));
    auto tokens = read_tokens(body.bytes);
    if (!tokens)
        return std::unexpected(SignInError::network("token answer unreadable"));
    return std::move(*tokens);
}

std::expected<Tokens, SignInError> Request::exchange(std::string_view base_url, std::string_view code) const {
    return post_tokens(base_url, tuning.exchange_timeout,
                       {{"grant_type", "authorization_code"},
                        {"code", std::string(code)},
                        {"redirect_uri", redirect_uri},
                        {"client_id", std::string(CLIENT_ID)},
                        {"code_verifier", verifier}});
}

std::expected<Tokens, SignInError> refresh(std::string_view base_url, std::string_view refresh_token,
                                           const Tuning& tuning) {
    return post_tokens(base_url, tuning.renew_timeout,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", std::string(refresh_token)},
                        {"client_id", std::string(CLIENT_ID)}});
}

std::expected<void, SignInError> revoke(std::string_view base_url, std::string_view token, const Tuning& tuning) {
    Body body;  // limit 0: the answer's body is not read
    const auto outcome = post_form(fmt::format("{}/oauth/revoke", base_url), base_url, tuning.renew_timeout,
                                   {{"token", std::string(token)}, {"client_id", std::string(CLIENT_ID)}}, body);
    if (!outcome)
        return std::unexpected(SignInError::network(outcome.error()));
    if (outcome->status >= 200 && outcome->status <= 299)
        return {};
    return std::unexpected(SignInError::network(fmt::format("HTTP {}", outcome->status)));
}

}  // namespace launcher::auth
