/*
 * Decides whether a URL's host is loopback, so that plain HTTP is accepted only there, and reads
 * base URLs from the environment. https_required strips the scheme, path, query, fragment,
 * userinfo and port to isolate the host. It then accepts "localhost" in any ASCII case, a strict
 * dotted quad starting with 127, or an IPv6 loopback address; anything else requires HTTPS.
 * usable_auth_url builds on it, and url_from_env feeds dl_url and auth_url.
 */
#include "distrib/urls.hpp"

#include <array>
#include <cstdlib>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "distrib/deployment.hpp"

namespace distrib {

namespace {

// Strict dotted quad: four decimal parts of 0-255 without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        // The first three parts must end in a dot and the fourth must not, so
        // "127.0.0.1.example.com" fails at the fourth part. The size limit keeps value at most 999
        // before the range check.
        if ((i < 3) != (dot != std::string_view::npos))
            return std::nullopt;
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255)
            return std::nullopt;
        octets[i] = static_cast<std::uint8_t>(value);
        if (dot != std::string_view::npos)
            text.remove_prefix(dot + 1);
    }
    return octets;
}

bool is_ipv6_loopback(std::string_view text) {
    if (text.size() >= INET6_ADDRSTRLEN)
        return false;
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee. The size
    // check keeps over-long input from being copied.
    const std::string copy(text);
    in6_addr address{};
    if (inet_pton(AF_INET6, copy.c_str(), &address) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&address);
}

}  // namespace

bool https_required(std::string_view url) {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    const std::string_view authority = url.substr(0, url.find_first_of("#/?"));
    std::string_view host_part = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        host_part = authority.substr(at + 1);
    std::string_view host;
    if (host_part.starts_with('[')) {
        host = host_part.substr(1);
        host = host.substr(0, host.find(']'));
    } else {
        host = host_part.substr(0, host_part.find(':'));
    }
    if (base::equals_ignoring_ascii_case(host, "localhost"))
        return false;
    if (const auto v4 = parse_ipv4(host); v4 && (*v4)[0] == 127)
        return false;
    if (is_ipv6_loopback(host))
        return false;
    return true;
}

bool usable_auth_url(std::string_view url) {
    if (url.starts_with("https://"))
        return true;
    return url.starts_with("http://") && !https_required(url);
}

std::string url_from_env(const char* name, std::string_view default_url) {
    const char* value = std::getenv(name);
    std::string_view chosen = default_url;
    if (value != nullptr && *value != '\0' && base::utf8::is_valid(value))
        chosen = value;
    while (chosen.ends_with('/'))
        chosen.remove_suffix(1);
    return std::string(chosen);
}

std::string dl_url() { return url_from_env("UZO_DL_URL", deployment::DEFAULT_DL_URL); }

std::string auth_url() { return url_from_env("UZO_AUTH_URL", deployment::DEFAULT_AUTH_URL); }

}  // namespace distrib
