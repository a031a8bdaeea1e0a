#pragma once
// UTF-8: the one decoder of the product. Strict about well-formedness (no overlong forms, no
// surrogates, nothing above U+10FFFF); callers choose between refusing an ill-formed sequence
// (next_code_point) and reading it as U+FFFD (decode). Byte offsets given to these helpers
// fall on character boundaries unless said otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::utf8 {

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

// The character starting at `index` (< text.size()); an ill-formed sequence is U+FFFD over
// its first byte.
Decoded decode(std::string_view text, std::size_t index) noexcept;

// The character at `pos`, advancing `pos` past it; none at the end or on an ill-formed
// sequence (then `pos` stays).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) noexcept;

// Appends the encoding of `code_point` (U+FFFD for a surrogate or a value past U+10FFFF).
void encode(char32_t code_point, std::string& out);
// Encodes into `buffer`, returning the number of bytes written (1 to 4).
std::size_t encode(char32_t code_point, char buffer[4]) noexcept;
std::size_t encoded_length(char32_t code_point) noexcept;

// Whether the text is well-formed UTF-8.
bool is_valid(std::string_view text) noexcept;
// The text with each maximal ill-formed part (the longest that could begin a character, or
// one byte) read as one U+FFFD.
std::string lossy(std::string_view bytes);

// The boundary after the character at `index`, and before the one ending at `index`.
std::size_t next_boundary(std::string_view text, std::size_t index) noexcept;
std::size_t previous_boundary(std::string_view text, std::size_t index) noexcept;

std::size_t char_count(std::string_view text) noexcept;

// The Unicode White_Space property.
bool is_whitespace(char32_t code_point) noexcept;
// Without leading and trailing white space (Unicode White_Space).
std::string_view trim(std::string_view text) noexcept;

}  // namespace base::utf8
