#pragma once
// Quoted debug forms of texts and characters for error messages: "a\"b" and 'x', with quotes,
// backslashes and characters that do not print written as escapes, so that any input shows
// unambiguously on one line.

#include <string>
#include <string_view>

namespace lumo::detail {

// The text between double quotes; a single quote stays as it is.
std::string debug_quote_text(std::string_view text);
// The character between single quotes; a double quote stays as it is.
std::string debug_quote_char(char32_t code_point);

}  // namespace lumo::detail
