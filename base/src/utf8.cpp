/*
 * Reads, writes and checks UTF-8 held in byte strings. decode_well_formed is the strict reader: it
 * refuses overlong forms, surrogates and values past U+10FFFF. decode turns each refusal into
 * U+FFFD over one byte, while lossy skips a whole maximal subpart for each U+FFFD. is_valid
 * decodes nothing: it compares maximal_subpart with the length the lead byte announces. trim
 * combines the boundary walks with decode.
 */
#include "base/utf8.hpp"

namespace base::utf8 {

namespace {

constexpr char32_t REPLACEMENT = 0xfffd;

bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The well-formed character at `index` (< text.size()), or none.
std::optional<Decoded> decode_well_formed(std::string_view text, std::size_t index) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = bytes[index];
    if (lead < 0x80)
        return Decoded{lead, 1};
    std::size_t length;
    char32_t code_point;
    char32_t minimum;
    // Each lead sets the length, the payload bits kept and the smallest value that length may
    // hold. Stray continuation bytes and leads from 0xf8 fall to the last branch.
    if ((lead & 0xe0) == 0xc0) {
        length = 2, code_point = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code_point = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, so no continuation byte is read past the end: a lead 0xe2 with one
    // byte left is refused.
    if (text.size() - index < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if (!is_continuation(bytes[index + i]))
            return std::nullopt;
        code_point = (code_point << 6) | (bytes[index + i] & 0x3f);
    }
    // The minimum refuses overlong forms: 0xc0 0x80 builds 0, below 0x80. 0xc3 0xa9 builds 3 << 6
    // | 0x29 = 0xe9 and passes. Leads 0xf5 to 0xf7 are caught by the 0x10ffff bound.
    if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return std::nullopt;
    return Decoded{code_point, length};
}

// The length of the longest part at `index` (at least 1) that could begin a well-formed
// character: one U+FFFD stands for it when reading lossily, as lossy decoders do.
std::size_t maximal_subpart(std::string_view text, std::size_t index) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = bytes[index];
    std::size_t length;
    // The second byte's range; the ones after it are any continuation byte.
    unsigned char low = 0x80, high = 0xbf;
    // Leads 0xc0, 0xc1 and from 0xf5, and stray continuation bytes, begin nothing well formed and
    // stand alone.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;  // no overlong form
        if (lead == 0xed)
            high = 0x9f;  // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;  // no overlong form
        if (lead == 0xf4)
            high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 1;
    }
    std::size_t taken = 1;
    // Only the second byte's range is narrowed; it resets after that. For 0xe0 0x80, the 0x80 is
    // below 0xa0, so 1 is returned and the 0x80 gets its own U+FFFD. A truncated 0xe2 0x82 at the
    // end returns 2: one U+FFFD for both bytes.
    while (taken < length && index + taken < text.size()) {
        const unsigned char next = bytes[index + taken];
        if (next < low || next > high)
            break;
        low = 0x80, high = 0xbf;
        ++taken;
    }
    return taken;
}
}  // namespace

Decoded decode(std::string_view text, std::size_t index) noexcept {
    // Ill-formed input always yields a length of 1, so callers advance past a bad sequence one
    // byte at a time.
    return decode_well_formed(text, index).value_or(Decoded{REPLACEMENT, 1});
}

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) noexcept {
    if (pos >= text.size())
        return std::nullopt;
    const std::optional<Decoded> decoded = decode_well_formed(text, pos);
    // Ill-formed bytes give none and leave pos unchanged, as the end of text does; pos <
    // text.size() afterwards tells the two apart.
    if (!decoded)
        return std::nullopt;
    pos += decoded->length;
    return decoded->code_point;
}

std::size_t encoded_length(char32_t code_point) noexcept {
    if (code_point < 0x80)
        return 1;
    if (code_point < 0x800)
        return 2;
    if (code_point < 0x10000)
        return 3;
    return 4;
}

std::size_t encode(char32_t code_point, char buffer[4]) noexcept {
    // Surrogates and values past U+10FFFF are written as U+FFFD, so the buffer never receives more
    // than 4 bytes. For example, 0xe9 becomes 0xc3 0xa9.
    if (code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        code_point = REPLACEMENT;
    auto put = [&](std::size_t i, unsigned value) { buffer[i] = static_cast<char>(value); };
    if (code_point < 0x80) {
        put(0, code_point);
        return 1;
    }
    if (code_point < 0x800) {
        put(0, 0xc0 | (code_point >> 6));
        put(1, 0x80 | (code_point & 0x3f));
        return 2;
    }
    if (code_point < 0x10000) {
        put(0, 0xe0 | (code_point >> 12));
        put(1, 0x80 | ((code_point >> 6) & 0x3f));
        put(2, 0x80 | (code_point & 0x3f));
        return 3;
    }
    put(0, 0xf0 | (code_point >> 18));
    put(1, 0x80 | ((code_point >> 12) & 0x3f));
    put(2, 0x80 | ((code_point >> 6) & 0x3f));
    put(3, 0x80 | (code_point & 0x3f));
    return 4;
}

void encode(char32_t code_point, std::string& out) {
    char buffer[4];
    out.append(buffer, encode(code_point, buffer));
}

bool is_valid(std::string_view text) noexcept {
    // Every line shaped is checked first: a character is well formed when its maximal subpart is
    // all of it, read here without decoding it (or a call per character).
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char lead = bytes[pos];
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        // Stray continuation bytes and leads from 0xf8 get a length of 2 or 4 here but a subpart
        // of 1, so they fail. So do 0xc0, and 0xed followed by 0xa0.
        const std::size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        if (maximal_subpart(text, pos) != length)
            return false;
        pos += length;
    }
    return true;
}

std::size_t next_boundary(std::string_view text, std::size_t index) noexcept {
    if (index >= text.size())
        return text.size();
    ++index;
    while (index < text.size() && !is_char_boundary(text, index))
        ++index;
    return index;
}

std::size_t previous_boundary(std::string_view text, std::size_t index) noexcept {
    if (index == 0)
        return 0;
    // Indices past the end are clamped, so the search starts from the last byte.
    if (index > text.size())
        index = text.size();
    --index;
    while (index > 0 && !is_char_boundary(text, index))
        --index;
    return index;
}

std::size_t char_count(std::string_view text) noexcept {
    std::size_t count = 0;
    // Counts each byte that is not a continuation byte, so a stray lead byte in ill-formed text
    // counts as a character.
    for (unsigned char byte : text)
        count += is_continuation(byte) ? 0 : 1;
    return count;
}

bool is_whitespace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t start = 0;
    while (start < text.size()) {
        Decoded d = decode(text, start);
        // Ill-formed bytes decode to U+FFFD, which is not whitespace, so trimming stops at them
        // from either side.
        if (!is_whitespace(d.code_point))
            break;
        start += d.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t before = previous_boundary(text, end);
        if (!is_whitespace(decode(text, before).code_point))
            break;
        end = before;
    }
    return text.substr(start, end - start);
}

std::string lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Each maximal subpart of ill-formed bytes becomes one three-byte U+FFFD, so a lone 0xff grows
    // the text from one byte to three.
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::optional<Decoded> decoded = decode_well_formed(bytes, i)) {
            text.append(bytes.substr(i, decoded->length));
            i += decoded->length;
        } else {
            encode(REPLACEMENT, text);
            i += maximal_subpart(bytes, i);
        }
    }
    return text;
}

}  // namespace base::utf8
