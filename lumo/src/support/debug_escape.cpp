#include "support/debug_escape.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "lumo/support/utf8.hpp"

namespace lumo::detail {
namespace {

// Control and format characters, separators other than the space, and code points that are
// unassigned, private or surrogates do not print.
bool is_printable(char32_t c) {
    // ASCII is decided without ICU: 0x20 through 0x7E print, while the C0 controls and 0x7F are
    // escaped.
    if (c < 0x80)
        return c >= 0x20 && c != 0x7f;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

void append_escaped(char32_t c, char quote, std::string& out) {
    switch (c) {
        case U'\t':
            out += "\\t";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\0':
            out += "\\0";
            return;
        case U'\\':
            out += "\\\\";
            return;
        default:
            break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (is_printable(c)) {
        utf8::encode(c, out);
    } else {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
}

}  // namespace

std::string debug_quote_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        // The index moves by the decoded sequence's length, so each multi-byte character is
        // escaped or copied once, as a whole.
        utf8::Decoded d = utf8::decode(text, i);
        append_escaped(d.code_point, '"', out);
        i += d.length;
    }
    out += '"';
    return out;
}

std::string debug_quote_char(char32_t code_point) {
    std::string out = "'";
    append_escaped(code_point, '\'', out);
    out += '\'';
    return out;
}

}  // namespace lumo::detail
