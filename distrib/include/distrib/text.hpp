// Text helpers for texts that come from records, servers and the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace distrib {

// The Unicode default lower-case mapping of the whole text (language-independent, so "I" gives
// "i" everywhere). Malformed UTF-8 is returned unchanged.
std::string to_lower_unicode(std::string_view text);

// Removes trailing characters that have the Unicode White_Space property.
std::string_view trim_end_unicode(std::string_view text);

// Removes characters that have the Unicode White_Space property at both ends.
std::string_view trim_unicode(std::string_view text);

// ASCII white space: space, tab, line feed, carriage return, form feed, vertical tab.
bool is_ascii_space(char c);

// The text without ASCII white space at either end.
std::string_view trim_ascii(std::string_view text);

// The value of a text made only of decimal digits; none when it is empty, holds anything else
// or is above 2^64 - 1.
std::optional<std::uint64_t> parse_decimal(std::string_view digits);

}  // namespace distrib
