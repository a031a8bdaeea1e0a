/*
 * Text helpers over UTF-8 byte strings: lowercasing through an ICU case map in the root locale,
 * ASCII and Unicode White_Space trimming, and strict decimal parsing into a 64-bit integer. The
 * trim functions return views into the caller's buffer, so their results live only as long as that
 * buffer. Lowercasing never fails outward: invalid UTF-8 or any ICU error gives back a copy of the
 * input.
 */
#include "distrib/text.hpp"

#include <limits>
#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace distrib {

std::string to_lower_unicode(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: no language-specific rules (no Turkish dotless i).
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status) || !base::utf8::is_valid(text))
        return std::string(text);
    // Sixteen bytes of slack let most inputs fit on the first pass. On U_BUFFER_OVERFLOW_ERROR,
    // ICU returns the needed length and the buffer is resized to exactly that for the second pass.
    // If that pass still fails, the input comes back unchanged.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status))
            return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_decimal(std::string_view digits) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The check runs before multiplying so value * 10 + d never wraps. With value
        // 1844674407370955161, d = 5 passes and yields UINT64_MAX, while d = 6 gives (max - 6) /
        // 10 = 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::string_view trim_end_unicode(std::string_view text) {
    for (;;) {
        // Step back over one code point; continuation bytes are 10xxxxxx.
        std::size_t start = text.size();
        if (start == 0)
            return text;
        // For "a" followed by U+00A0 (bytes 61 C2 A0), start moves from 2 past the continuation
        // byte A0 to 1. Decoding from 1 ends at 3, the size, so both bytes are removed.
        do {
            --start;
        } while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80);
        std::size_t pos = start;
        const std::optional<char32_t> cp = base::utf8::next_code_point(text, pos);
        // Trimming stops on bytes that do not decode, or that decode but do not end exactly at the
        // end of the text, so a malformed tail is kept as it is.
        if (!cp || pos != text.size() || !u_hasBinaryProperty(static_cast<UChar32>(*cp), UCHAR_WHITE_SPACE))
            return text;
        text.remove_suffix(text.size() - start);
    }
}

std::string_view trim_unicode(std::string_view text) {
    text = trim_end_unicode(text);
    for (;;) {
        std::size_t pos = 0;
        const std::optional<char32_t> cp = base::utf8::next_code_point(text, pos);
        // The end was trimmed first. Now each decoded White_Space code point is dropped from the
        // front until one fails to decode or is not White_Space.
        if (!cp || !u_hasBinaryProperty(static_cast<UChar32>(*cp), UCHAR_WHITE_SPACE))
            return text;
        text.remove_prefix(pos);
    }
}

}  // namespace distrib
