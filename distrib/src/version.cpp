/*
 * Parses release tags of the form v<major>.<minor>.<patch> with an optional dash suffix into a
 * VersionKey, and compares two tags by their keys. The suffix is only validated, never kept: the
 * key records just whether one was present, so pre-releases with the same numbers compare equal to
 * each other.
 */
#include "distrib/version.hpp"

#include <array>

#include "distrib/text.hpp"

namespace distrib {

namespace {

bool is_valid_suffix(std::string_view suffix) {
    for (;;) {
        const std::size_t dot = suffix.find('.');
        const std::string_view piece = suffix.substr(0, dot);
        // Empty pieces reject an empty suffix, a trailing dot and "rc..1". Only lowercase letters
        // and digits pass, so "RC1" and "rc-1" fail.
        if (piece.empty())
            return false;
        for (const char c : piece)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
                return false;
        if (dot == std::string_view::npos)
            return true;
        suffix.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<VersionKey> version_order(std::string_view text) {
    if (!text.starts_with('v'))
        return std::nullopt;
    const std::string_view body = text.substr(1);
    const std::size_t dash = body.find('-');
    // Splitting at the first dash means "v1.2.-3" leaves core "1.2.", whose empty third part fails
    // parse_decimal.
    std::string_view core = body.substr(0, dash);
    if (dash != std::string_view::npos && !is_valid_suffix(body.substr(dash + 1)))
        return std::nullopt;

    std::array<std::uint64_t, 3> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const std::size_t dot = core.find('.');
        if ((i < 2) != (dot != std::string_view::npos))
            return std::nullopt;
        const std::optional<std::uint64_t> n = parse_decimal(core.substr(0, dot));
        if (!n)
            return std::nullopt;
        numbers[i] = *n;
        if (dot != std::string_view::npos)
            core.remove_prefix(dot + 1);
    }
    return VersionKey{numbers[0], numbers[1], numbers[2], dash == std::string_view::npos};
}

bool is_older_version(std::string_view a, std::string_view b) {
    const std::optional<VersionKey> ka = version_order(a);
    const std::optional<VersionKey> kb = version_order(b);
    // Any unparsable tag counts as older, whichever side it is on.
    if (!ka || !kb)
        return true;
    return *ka < *kb;
}

}  // namespace distrib
