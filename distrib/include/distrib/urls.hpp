// Server base URLs: when plain HTTP is allowed, and where the launcher finds its servers.
#pragma once

#include <string>
#include <string_view>

namespace distrib {

// True unless the URL's host is a loopback name: "localhost" in any letter case, an IPv4
// address 127.x.y.z, or the IPv6 address ::1. A URL without a scheme is judged the same way.
bool https_required(std::string_view url);

// True for an "https://" URL, and for an "http://" URL to a loopback host.
bool usable_auth_url(std::string_view url);

// The environment variable's value, or `default_url` when it is unset, empty or not valid
// UTF-8; trailing "/" removed either way.
std::string url_from_env(const char* name, std::string_view default_url);

// The distribution server (UZO_DL_URL) and the account server (UZO_AUTH_URL).
std::string dl_url();
std::string auth_url();

}  // namespace distrib
