#pragma once
// UTF-8 helpers. Framework texts are UTF-8 and byte offsets into them must fall on
// character boundaries; these helpers are the one place that knows the encoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::utf8 {

// True at 0, at the end, and before every byte that does not continue a sequence.
constexpr bool is_char_boundary(std::string_view text, std::size_t index) noexcept {
    if (index == 0 || index == text.size())
        return true;
    if (index > text.size())
        return false;
    return (static_cast<unsigned char>(text[index]) & 0xc0) != 0x80;
}

struct Decoded {
    char32_t code_point;  // U+FFFD for an ill-formed sequence
    std::size_t length;   // bytes consumed, at least 1
};

// The character starting at `index` (< text.size()).
Decoded decode(std::string_view text, std::size_t index) noexcept;

// Appends the encoding of `code_point` (U+FFFD for a surrogate or a value past U+10FFFF).
void encode(char32_t code_point, std::string& out);
// Encodes into `buffer`, returning the number of bytes written (1 to 4).
std::size_t encode(char32_t code_point, char buffer[4]) noexcept;
std::size_t encoded_length(char32_t code_point) noexcept;

// Whether the text is well-formed UTF-8.
bool is_valid(std::string_view text) noexcept;

// The boundary after the character at `index`, and before the one ending at `index`.
std::size_t next_boundary(std::string_view text, std::size_t index) noexcept;
std::size_t previous_boundary(std::string_view text, std::size_t index) noexcept;

std::size_t char_count(std::string_view text) noexcept;

// The Unicode White_Space property.
bool is_whitespace(char32_t code_point) noexcept;
// Without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view text) noexcept;

}  // namespace lumo::utf8
