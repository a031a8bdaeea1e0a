/*
 * Turns a restricted HTML fixture into boxes and lays them out with the engine. A fixture is a
 * single tree of nested divs that carry style, data-measure, id or title attributes. parse_fixture
 * scans the tags into a flat vector of Box in document order, linked by parent and child indices.
 * apply_inline_style maps each CSS declaration onto Style fields through small value parsers.
 * lay_out then builds a LayoutTree from children to parents, measures content leaves with
 * measure_content, and turns each node's location into page coordinates. On failure a function
 * returns false or nullopt and writes a message into the caller's error string.
 */
#include "fixture_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace flex_layout::fixtures {
namespace {

// Whitespace is tested as unsigned char so that bytes above 127 do not pass negative values to
// std::isspace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Separators inside parentheses do not split, so splitting "a(1,2),b" on ',' gives "a(1,2)" and
// "b". Each piece is trimmed. N separators give N+1 pieces, empty ones included, and empty input
// gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(')
            ++depth;
        if (s[i] == ')')
            --depth;
        if (depth == 0 && s[i] == sep) {
            out.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    out.push_back(trim(s.substr(start)));
    return out;
}

// Runs of spaces produce empty pieces, which are dropped. Only ' ' separates words, so "a\tb"
// stays one word.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (auto w : split(s, ' '))
        if (!w.empty())
            out.push_back(w);
    return out;
}

// The whole trimmed text must be a number: "12px" and "" both fail. strtof needs a terminated
// string, hence the copy of the view, and it also takes forms such as "1e2".
std::optional<float> number(std::string_view s) {
    s = trim(s);
    std::string copy(s);
    char* end = nullptr;
    float v = std::strtof(copy.c_str(), &end);
    if (end == copy.c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

// "N,W,H": N words of W by H; "W1 W2 ...,H": words of those widths, H tall.
std::optional<MeasuredContent> measured_content(std::string_view value) {
    // The count form wins when all three parts are numbers: "3,20,10" is three words, each 20 wide
    // and 10 tall. "10 20,16" gives words of 10 and 20, 16 tall, so count is 2.
    auto parts = split(value, ',');
    if (parts.size() == 3 && number(parts[0]) && number(parts[1]) && number(parts[2]))
        return MeasuredContent{static_cast<int>(*number(parts[0])), *number(parts[1]), *number(parts[2]), {}};
    if (parts.size() != 2 || !number(parts[1]))
        return std::nullopt;
    MeasuredContent content{0, 0, *number(parts[1]), {}};
    for (auto word : words(parts[0])) {
        auto width = number(word);
        if (!width)
            return std::nullopt;
        content.words.push_back(*width);
    }
    content.count = static_cast<int>(content.words.size());
    // A word list with no words is rejected. A count of zero in the count form is accepted.
    return content.count > 0 ? std::optional(content) : std::nullopt;
}

// "auto" and "none" both mean auto, and "none" serves the max-* properties. "50%" becomes the
// fraction 0.5, and a bare "0" is a zero length. Any other unitless number, and any unit other
// than px, is rejected.
std::optional<LengthPercentageAuto> length_auto(std::string_view s) {
    s = trim(s);
    if (s == "auto" || s == "none")
        return LengthPercentageAuto::auto_();
    if (s.ends_with("px")) {
        if (auto v = number(s.substr(0, s.size() - 2)))
            return LengthPercentageAuto::length(*v);
    } else if (s.ends_with("%")) {
        if (auto v = number(s.substr(0, s.size() - 1)))
            return LengthPercentageAuto::percent(*v / 100.0f);
    } else if (s == "0") {
        return LengthPercentageAuto::length(0);
    }
    return std::nullopt;
}

// The same syntax without auto: "auto" or "none" fails here, and a percentage stays a fraction.
std::optional<LengthPercentage> length(std::string_view s) {
    auto v = length_auto(s);
    if (!v || v->is_auto())
        return std::nullopt;
    return v->kind == LengthPercentageAuto::Kind::Percent ? LengthPercentage::percent(v->value)
                                                          : LengthPercentage::length(v->value);
}

// CSS shorthand with one to four values, given as top, right, bottom, left. Missing values repeat:
// "1px 2px 3px" gives top 1, right 2, bottom 3 and left 2. One value sets all four sides. Any
// value that fails to parse rejects the whole shorthand and leaves r unchanged.
template <class T, class F>
bool four_sides(std::string_view value, Rect<T>& r, F parse) {
    auto w = words(value);
    if (w.empty() || w.size() > 4)
        return false;
    std::vector<T> v;
    for (auto x : w) {
        auto p = parse(x);
        if (!p)
            return false;
        v.push_back(*p);
    }
    // top, right, bottom, left
    T top = v[0], right = v.size() > 1 ? v[1] : v[0], bottom = v.size() > 2 ? v[2] : v[0],
      left = v.size() > 3 ? v[3] : right;
    // The Rect is built in its own field order, left, right, top, bottom, which differs from the
    // CSS order.
    r = {left, right, top, bottom};
    return true;
}

// "normal" sets the flag and still returns nullopt, so the caller can tell a valid normal (flag
// true) from an unknown keyword (flag false). The self-start and self-end keywords fold into Start
// and End.
std::optional<AlignItems> align_items(std::string_view v, bool& normal) {
    normal = v == "normal";
    if (v == "start" || v == "self-start")
        return AlignItems::Start;
    if (v == "end" || v == "self-end")
        return AlignItems::End;
    if (v == "flex-start")
        return AlignItems::FlexStart;
    if (v == "flex-end")
        return AlignItems::FlexEnd;
    if (v == "center")
        return AlignItems::Center;
    if (v == "baseline")
        return AlignItems::Baseline;
    if (v == "stretch")
        return AlignItems::Stretch;
    return std::nullopt;
}

// Same contract as align_items, with the distribution keywords and no baseline.
std::optional<AlignContent> align_content(std::string_view v, bool& normal) {
    normal = v == "normal";
    if (v == "start")
        return AlignContent::Start;
    if (v == "end")
        return AlignContent::End;
    if (v == "flex-start")
        return AlignContent::FlexStart;
    if (v == "flex-end")
        return AlignContent::FlexEnd;
    if (v == "center")
        return AlignContent::Center;
    if (v == "stretch")
        return AlignContent::Stretch;
    if (v == "space-between")
        return AlignContent::SpaceBetween;
    if (v == "space-around")
        return AlignContent::SpaceAround;
    if (v == "space-evenly")
        return AlignContent::SpaceEvenly;
    return std::nullopt;
}

// Only these four keywords; "auto" is rejected.
std::optional<Overflow> overflow(std::string_view v) {
    if (v == "visible")
        return Overflow::Visible;
    if (v == "clip")
        return Overflow::Clip;
    if (v == "hidden")
        return Overflow::Hidden;
    if (v == "scroll")
        return Overflow::Scroll;
    return std::nullopt;
}

// Besides "none", only repeat(N, minmax(A, B)) with fixed choices for A and B is understood.
// "repeat(3, minmax(0, 1fr))" gives 3 tracks with a zero minimum and a fractional maximum.
std::optional<GridTemplate> grid_template(std::string_view v) {
    // repeat(N, minmax(A, B))
    if (v == "none")
        return GridTemplate{};
    if (!v.starts_with("repeat(") || !v.ends_with(")"))
        return std::nullopt;
    // Removes the 7 characters of "repeat(" and the final ')'. The parenthesis-aware split keeps
    // the comma inside minmax out of the top-level arguments.
    auto args = split(v.substr(7, v.size() - 8), ',');
    if (args.size() != 2)
        return std::nullopt;
    auto n = number(args[0]);
    auto mm = args[1];
    if (!n || !mm.starts_with("minmax(") || !mm.ends_with(")"))
        return std::nullopt;
    auto ab = split(mm.substr(7, mm.size() - 8), ',');
    if (ab.size() != 2)
        return std::nullopt;
    TrackSizing t;
    if (ab[0] == "0" || ab[0] == "0px")
        t.min = MinTrack::Zero;
    else if (ab[0] == "min-content")
        t.min = MinTrack::MinContent;
    else if (ab[0] == "auto")
        t.min = MinTrack::Auto;
    else
        return std::nullopt;
    if (ab[1] == "1fr")
        t.max = MaxTrack::Fraction;
    else if (ab[1] == "max-content")
        t.max = MaxTrack::MaxContent;
    else if (ab[1] == "auto")
        t.max = MaxTrack::Auto;
    else
        return std::nullopt;
    // N is cast to a 16-bit count, dropping any fraction.
    return GridTemplate{static_cast<std::uint16_t>(*n), t};
}

// "auto", "span N", or a single line number, which may be negative, such as -1.
std::optional<GridPlacement> placement(std::string_view v) {
    auto w = words(v);
    if (w.size() == 1 && w[0] == "auto")
        return GridPlacement::auto_();
    if (w.size() == 2 && w[0] == "span") {
        if (auto n = number(w[1]))
            return GridPlacement::spanning(static_cast<std::uint16_t>(*n));
    }
    if (w.size() == 1) {
        if (auto n = number(w[0]))
            return GridPlacement::at_line(static_cast<std::int16_t>(*n));
    }
    return std::nullopt;
}

// "start / end"; a missing end stays auto, and more than one '/' is rejected.
std::optional<Line<GridPlacement>> grid_line(std::string_view v) {
    auto parts = split(v, '/');
    if (parts.size() > 2)
        return std::nullopt;
    auto start = placement(parts[0]);
    if (!start)
        return std::nullopt;
    Line<GridPlacement> l{*start, GridPlacement::auto_()};
    if (parts.size() == 2) {
        auto end = placement(parts[1]);
        if (!end)
            return std::nullopt;
        l.end = *end;
    }
    return l;
}

// `border: 2px solid black` and friends: the width is the first word.
std::optional<float> border_width(std::string_view v) {
    // Only the first word counts: "2px solid black" gives 2. A percentage is refused because a
    // border width must be a plain length.
    auto w = words(v);
    if (w.empty())
        return std::nullopt;
    auto l = length(w[0]);
    if (!l || l->kind != LengthPercentage::Kind::Length)
        return std::nullopt;
    return l->value;
}

}  // namespace

// Parses declarations such as "width: 10px; flex: 1" into s. The split on ';' respects
// parentheses, and empty declarations, as after a trailing ';', are skipped. A later declaration
// overwrites an earlier one for the same field. Parsing stops at the first unknown property or bad
// value and sets error, but fields written by earlier declarations stay changed in s.
bool apply_inline_style(std::string_view declarations, Style& s, std::string& error) {
    for (auto decl : split(declarations, ';')) {
        if (decl.empty())
            continue;
        auto colon = decl.find(':');
        if (colon == std::string_view::npos) {
            error = "no colon in '" + std::string(decl) + "'";
            return false;
        }
        auto prop = trim(decl.substr(0, colon));
        auto value = trim(decl.substr(colon + 1));
        bool ok = true;
        bool normal = false;
        // Each setter writes its field only when the value parses, and records in ok whether it
        // did.
        auto set_len_auto = [&](LengthPercentageAuto& dst) {
            auto v = length_auto(value);
            if (v)
                dst = *v;
            ok = v.has_value();
        };
        auto set_len = [&](LengthPercentage& dst) {
            auto v = length(value);
            if (v)
                dst = *v;
            ok = v.has_value();
        };
        auto set_float = [&](float& dst) {
            auto v = number(value);
            if (v)
                dst = *v;
            ok = v.has_value();
        };
        // Only block, flex, grid and none are known display values.
        if (prop == "display") {
            if (value == "block")
                s.display = Display::Block;
            else if (value == "flex")
                s.display = Display::Flex;
            else if (value == "grid")
                s.display = Display::Grid;
            else if (value == "none")
                s.display = Display::None;
            else
                ok = false;
        } else if (prop == "position") {
            if (value == "relative")
                s.position = Position::Relative;
            else if (value == "absolute")
                s.position = Position::Absolute;
            else
                ok = false;
        } else if (prop == "overflow") {
            // One word sets both axes, a second word sets y; more than two words fail.
            auto w = words(value);
            auto x = w.empty() ? std::nullopt : overflow(w[0]);
            auto y = w.size() > 1 ? overflow(w[1]) : x;
            ok = x && y && w.size() <= 2;
            if (ok)
                s.overflow = {*x, *y};
        } else if (prop == "overflow-x" || prop == "overflow-y") {
            auto o = overflow(value);
            ok = o.has_value();
            if (ok)
                (prop == "overflow-x" ? s.overflow.x : s.overflow.y) = *o;
        } else if (prop == "left")
            set_len_auto(s.inset.left);
        else if (prop == "right")
            set_len_auto(s.inset.right);
        else if (prop == "top")
            set_len_auto(s.inset.top);
        else if (prop == "bottom")
            set_len_auto(s.inset.bottom);
        else if (prop == "inset")
            ok = four_sides(value, s.inset, length_auto);
        else if (prop == "width")
            set_len_auto(s.size.width);
        else if (prop == "height")
            set_len_auto(s.size.height);
        else if (prop == "min-width")
            set_len_auto(s.min_size.width);
        else if (prop == "min-height")
            set_len_auto(s.min_size.height);
        else if (prop == "max-width")
            set_len_auto(s.max_size.width);
        else if (prop == "max-height")
            set_len_auto(s.max_size.height);
        else if (prop == "aspect-ratio") {
            // "16 / 9" gives about 1.78, and a single number n means n / 1. A zero divisor is
            // rejected.
            auto parts = split(value, '/');
            auto a = number(parts[0]);
            auto b = parts.size() > 1 ? number(parts[1]) : std::optional<float>(1.0f);
            ok = a && b && *b != 0;
            if (ok)
                s.aspect_ratio = *a / *b;
        } else if (prop == "margin")
            ok = four_sides(value, s.margin, length_auto);
        else if (prop == "margin-left")
            set_len_auto(s.margin.left);
        else if (prop == "margin-right")
            set_len_auto(s.margin.right);
        else if (prop == "margin-top")
            set_len_auto(s.margin.top);
        else if (prop == "margin-bottom")
            set_len_auto(s.margin.bottom);
        else if (prop == "padding")
            ok = four_sides(value, s.padding, length);
        else if (prop == "padding-left")
            set_len(s.padding.left);
        else if (prop == "padding-right")
            set_len(s.padding.right);
        else if (prop == "padding-top")
            set_len(s.padding.top);
        else if (prop == "padding-bottom")
            set_len(s.padding.bottom);
        else if (prop == "border") {
            auto w = border_width(value);
            ok = w.has_value();
            if (ok)
                s.border = {*w, *w, *w, *w};
        } else if (prop == "border-left" || prop == "border-left-width") {
            auto w = border_width(value);
            ok = w.has_value();
            if (ok)
                s.border.left = *w;
        } else if (prop == "border-right" || prop == "border-right-width") {
            auto w = border_width(value);
            ok = w.has_value();
            if (ok)
                s.border.right = *w;
        } else if (prop == "border-top" || prop == "border-top-width") {
            auto w = border_width(value);
            ok = w.has_value();
            if (ok)
                s.border.top = *w;
        } else if (prop == "border-bottom" || prop == "border-bottom-width") {
            auto w = border_width(value);
            ok = w.has_value();
            if (ok)
                s.border.bottom = *w;
        } else if (prop == "border-style") {
            // Widths count only with a visible style; the fixtures use `solid` alone.
            ok = value == "solid";
        } else if (prop == "border-width") {
            // Each side keeps the first-word rule, so "2px 4px" gives top and bottom 2, left and
            // right 4.
            ok = four_sides(value, s.border, [](std::string_view x) { return border_width(x); });
        } else if (prop == "gap") {
            // The first word is the row gap and the second the column gap; the Size stores columns
            // in width and rows in height. "10px 20px" gives rows 10 and columns 20.
            auto w = words(value);
            auto row = w.empty() ? std::nullopt : length(w[0]);
            auto col = w.size() > 1 ? length(w[1]) : row;
            ok = row && col && w.size() <= 2;
            if (ok)
                s.gap = {*col, *row};
        } else if (prop == "row-gap")
            set_len(s.gap.height);
        else if (prop == "column-gap")
            set_len(s.gap.width);
        else if (prop == "align-items" || prop == "align-self") {
            // A valid normal, and auto on align-self, store nullopt. An unknown keyword also
            // stores nullopt before the error is returned.
            auto a = align_items(value, normal);
            ok = a.has_value() || normal || (prop == "align-self" && value == "auto");
            // An item's own `normal` stretches it whatever its container's align-items (only
            // `auto` defers to them); the tree keeps it apart only on an absolute box.
            if (prop == "align-self" && normal)
                a = AlignItems::Normal;
            (prop == "align-items" ? s.align_items : s.align_self) = a;
        } else if (prop == "align-content" || prop == "justify-content") {
            // A normal value clears the field, leaving it to the engine's default.
            auto a = align_content(value, normal);
            ok = a.has_value() || normal;
            (prop == "align-content" ? s.align_content : s.justify_content) = a;
        } else if (prop == "flex-direction") {
            if (value == "row")
                s.flex_direction = FlexDirection::Row;
            else if (value == "column")
                s.flex_direction = FlexDirection::Column;
            else if (value == "row-reverse")
                s.flex_direction = FlexDirection::RowReverse;
            else if (value == "column-reverse")
                s.flex_direction = FlexDirection::ColumnReverse;
            else
                ok = false;
        } else if (prop == "flex-wrap") {
            if (value == "nowrap")
                s.flex_wrap = FlexWrap::NoWrap;
            else if (value == "wrap")
                s.flex_wrap = FlexWrap::Wrap;
            else if (value == "wrap-reverse")
                s.flex_wrap = FlexWrap::WrapReverse;
            else
                ok = false;
        } else if (prop == "flex-grow")
            set_float(s.flex_grow);
        else if (prop == "flex-shrink")
            set_float(s.flex_shrink);
        else if (prop == "flex-basis")
            set_len_auto(s.flex_basis);
        else if (prop == "flex") {
            // "none" is 0 0 auto and "auto" is 1 1 auto. A leading number sets grow with shrink 1
            // and basis 0%, as in "2". An optional second number sets shrink, and an optional next
            // word sets the basis: "1 0 100px". A basis alone, such as "100px", is rejected, and
            // words after the basis are ignored.
            auto w = words(value);
            if (value == "none") {
                s.flex_grow = 0;
                s.flex_shrink = 0;
                s.flex_basis = Dimension::auto_();
            } else if (value == "auto") {
                s.flex_grow = 1;
                s.flex_shrink = 1;
                s.flex_basis = Dimension::auto_();
            } else if (w.size() >= 1 && number(w[0])) {
                s.flex_grow = *number(w[0]);
                s.flex_shrink = 1;
                s.flex_basis = Dimension::percent(0);
                std::size_t i = 1;
                if (w.size() > i && number(w[i]))
                    s.flex_shrink = *number(w[i++]);
                if (w.size() > i) {
                    auto b = length_auto(w[i]);
                    ok = b.has_value();
                    if (ok)
                        s.flex_basis = *b;
                }
            } else
                ok = false;
        } else if (prop == "grid-template-columns" || prop == "grid-template-rows") {
            // Only the repeat(N, minmax(A, B)) form, or none, is accepted.
            auto t = grid_template(value);
            ok = t.has_value();
            if (ok)
                (prop == "grid-template-columns" ? s.grid_template_columns : s.grid_template_rows) = *t;
        } else if (prop == "grid-row" || prop == "grid-column") {
            // The value is "start / end"; the end stays auto when omitted.
            auto l = grid_line(value);
            ok = l.has_value();
            if (ok)
                (prop == "grid-row" ? s.grid_row : s.grid_column) = *l;
        } else if (prop == "background" || prop == "background-color" || prop == "color" || prop == "box-sizing") {
            // Paint only.
        } else {
            // Failing on unknown properties keeps any declaration the layout would ignore from
            // passing silently.
            error = "unknown property '" + std::string(prop) + "'";
            return false;
        }
        if (!ok) {
            error = "bad value '" + std::string(value) + "' for " + std::string(prop);
            return false;
        }
    }
    return true;
}

// Whether the declarations end with `align-self: normal` (the last one holds).
bool align_self_normal(std::string_view declarations) {
    // A second, lightweight pass over the same declarations. Only the last align-self decides, and
    // only the exact value "normal" counts. Pieces without a colon are skipped, since
    // apply_inline_style already rejects them.
    bool normal = false;
    for (auto decl : split(declarations, ';')) {
        auto colon = decl.find(':');
        if (colon != std::string_view::npos && trim(decl.substr(0, colon)) == "align-self")
            normal = trim(decl.substr(colon + 1)) == "normal";
    }
    return normal;
}

// A single pass over the text. Comments are skipped, and text between tags may only be whitespace.
// Each tag is either a closing "/div" or begins with "div", and its attributes must all take the
// form name="value". Each opening div becomes a Box appended in document order, so boxes[0] is the
// root. The stack of open divs supplies each box's parent, and a closing tag pops it.
std::optional<std::vector<Box>> parse_fixture(std::string_view html, std::string& error) {
    std::vector<Box> boxes;
    // Kept parallel to boxes, so index k of both refers to the same div.
    std::vector<bool> self_normal;  // by box: its own align-self is `normal`
    // Indices of the divs not yet closed; the last one is the parent of the next div.
    std::vector<int> open;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html.substr(i, 4) == "<!--") {
            auto end = html.find("-->", i);
            if (end == std::string_view::npos) {
                error = "unclosed comment";
                return std::nullopt;
            }
            i = end + 3;
            continue;
        }
        if (html[i] != '<') {
            if (!std::isspace(static_cast<unsigned char>(html[i]))) {
                error = "text outside of tags at offset " + std::to_string(i);
                return std::nullopt;
            }
            ++i;
            continue;
        }
        // The tag runs to the next '>'.
        auto close = html.find('>', i);
        if (close == std::string_view::npos) {
            error = "unclosed tag";
            return std::nullopt;
        }
        auto tag = html.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag == "/div") {
            if (open.empty()) {
                error = "unbalanced </div>";
                return std::nullopt;
            }
            open.pop_back();
            continue;
        }
        if (!tag.starts_with("div")) {
            error = "unsupported tag <" + std::string(tag) + ">";
            return std::nullopt;
        }
        Box box;
        bool own_normal = false;
        // Attributes: name="value" pairs.
        auto attrs = tag.substr(3);
        std::size_t a = 0;
        while (a < attrs.size()) {
            while (a < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[a])))
                ++a;
            if (a >= attrs.size())
                break;
            // Only double-quoted values are accepted; unquoted or single-quoted values are errors.
            auto eq = attrs.find('=', a);
            if (eq == std::string_view::npos || eq + 1 >= attrs.size() || attrs[eq + 1] != '"') {
                error = "bad attribute in <" + std::string(tag) + ">";
                return std::nullopt;
            }
            auto name = trim(attrs.substr(a, eq - a));
            auto end = attrs.find('"', eq + 2);
            if (end == std::string_view::npos) {
                error = "unclosed attribute";
                return std::nullopt;
            }
            auto value = attrs.substr(eq + 2, end - eq - 2);
            // Resumes after the closing quote, at the next attribute.
            a = end + 1;
            if (name == "style") {
                if (!apply_inline_style(value, box.style, error))
                    return std::nullopt;
                // Recorded here and resolved after parsing, once the parent's align-items is
                // known.
                own_normal = align_self_normal(value);
            } else if (name == "data-measure") {
                box.content = measured_content(value);
                if (!box.content) {
                    error = "bad data-measure";
                    return std::nullopt;
                }
            } else if (name != "id" && name != "title") {
                error = "unknown attribute " + std::string(name);
                return std::nullopt;
            }
        }
        // A parent is always appended before its children, so its index is smaller than theirs.
        // lay_out relies on this for both its backward and its forward pass.
        int index = static_cast<int>(boxes.size());
        if (!open.empty()) {
            box.parent = open.back();
            boxes[static_cast<std::size_t>(open.back())].children.push_back(index);
        } else if (!boxes.empty()) {
            error = "more than one root";
            return std::nullopt;
        }
        boxes.push_back(box);
        self_normal.push_back(own_normal);
        open.push_back(index);
    }
    // The whole input must close every div it opens.
    if (!open.empty()) {
        error = "unclosed <div>";
        return std::nullopt;
    }
    if (boxes.empty()) {
        error = "no box";
        return std::nullopt;
    }
    // An item's own `normal` is its container's `normal` where align-items is normal too: the
    // style then says so exactly (a ratio item in a grid is not stretched under normal).
    for (std::size_t k = 0; k < boxes.size(); ++k)
        if (self_normal[k] && boxes[k].parent >= 0 &&
            !boxes[static_cast<std::size_t>(boxes[k].parent)].style.align_items)
            boxes[k].style.align_self.reset();
    // Checks that need the finished tree: children are attached only after their parent's
    // attributes have been read.
    for (auto& b : boxes) {
        if (b.content && !b.children.empty()) {
            error = "a measured leaf has children";
            return std::nullopt;
        }
        // The browser makes a flex or grid leaf's inline blocks its items: no text.
        if (b.content && (b.style.display == Display::Flex || b.style.display == Display::Grid)) {
            error = "a measured leaf is a flex or grid container";
            return std::nullopt;
        }
    }
    return boxes;
}

// Lines of inline blocks (no spaces between them) holding as many as fit (at least one); a
// definite available width that is not a known width gives the fit-content width.
Size<float> measure_content(const MeasuredContent& c, Size<std::optional<float>> known,
                            Size<AvailableSpace> available) {
    // With no words the size is whatever is known, and any unknown axis is zero.
    if (c.count <= 0)
        return {known.width.value_or(0), known.height.value_or(0)};
    // In the count form, the minimum width is one word and the maximum is every word on one line.
    // In the word form, the minimum is the widest word and the maximum the sum: words 10, 30 and
    // 20 give 30 and 60.
    float min_w = c.width, max_w = c.width * static_cast<float>(c.count);
    if (!c.words.empty()) {
        min_w = *std::max_element(c.words.begin(), c.words.end());
        max_w = 0;
        for (float w : c.words)
            max_w += w;
    }
    // A known width wins. Otherwise a min-content or max-content request takes that width, and a
    // definite space is clamped between them: 45 available with words 10, 30 and 20 gives 45.
    float width;
    if (known.width)
        width = *known.width;
    else if (available.width.kind == AvailableSpace::Kind::MinContent)
        width = min_w;
    else if (available.width.kind == AvailableSpace::Kind::MaxContent)
        width = max_w;
    else
        width = std::clamp(available.width.value, min_w, max_w);
    // A line holds what overflows it by at most 1/64 px, the browser's layout unit.
    const float room = width + 1.0f / 64.0f;
    int lines = 0;
    if (c.words.empty()) {
        // The small epsilon keeps a width that fits exactly from flooring one short. Example: 5
        // words of 20 in a width of 45 give room 45.015625 and floor(2.25) = 2 per line, hence 3
        // lines. A zero word width puts every word on one line.
        int per_line = c.width > 0 ? std::max(1, static_cast<int>(std::floor(room / c.width + 1e-4f))) : c.count;
        per_line = std::min(per_line, c.count);
        lines = (c.count + per_line - 1) / per_line;
    } else {
        // Greedy, as the browser breaks lines: a word starts a new line where it would pass the room.
        float line = INFINITY;
        for (float w : c.words) {
            if (line + w > room + 1e-4f) {
                ++lines;
                line = 0;
            }
            line += w;
        }
    }
    // A known height wins over the height of the counted lines.
    return {width, known.height.value_or(c.height * static_cast<float>(lines))};
}

// Builds the engine tree from the boxes, lays out from boxes[0] in the viewport, and returns each
// box's layout in page coordinates. Rounding is switched off, so positions stay fractional for
// comparison with the recording within TOLERANCE.
std::optional<LaidOut> lay_out(const std::vector<Box>& boxes, Size<float> viewport, float scrollbar_width) {
    LayoutTree<MeasuredContent> tree(boxes.size());
    tree.set_rounding(false);
    std::vector<NodeId> ids(boxes.size());
    // Children before parents.
    for (std::size_t k = boxes.size(); k-- > 0;) {
        const Box& b = boxes[k];
        Style style = b.style;
        // Every node gets the recorded scrollbar width, which is 0 when none was recorded.
        style.scrollbar_width = scrollbar_width;
        if (b.content)
            ids[k] = tree.new_leaf_with_context(style, *b.content);
        else if (b.children.empty())
            ids[k] = tree.new_leaf(style);
        else {
            std::vector<NodeId> kids;
            for (int c : b.children)
                kids.push_back(ids[static_cast<std::size_t>(c)]);
            ids[k] = tree.new_with_children(style, kids).value();
        }
    }
    // Only leaves with measured content have a size of their own; other leaves measure as zero.
    auto measure = [](Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId,
                      MeasuredContent* content,
                      const Style&) { return content ? measure_content(*content, known, available) : Size<float>{}; };
    // A root in flow sits in the page's body, of an auto height: its percentage heights are
    // indefinite there. An absolutely positioned root's containing block is the viewport.
    const AvailableSpace height = boxes[0].style.position == Position::Absolute
                                      ? AvailableSpace::definite(viewport.height)
                                      : AvailableSpace::max_content();
    // The width is always the definite viewport width; a failed layout yields nullopt.
    if (!tree.compute_layout_with_measure(ids[0], {AvailableSpace::definite(viewport.width), height}, measure))
        return std::nullopt;
    LaidOut out;
    out.absolute.resize(boxes.size());
    out.hidden.resize(boxes.size());
    // Going forwards visits a parent before its children, so the parent's location is already
    // absolute when a child adds it to its own. A parent at (10, 20) and a child at (5, 5) give
    // (15, 25). A box counts as hidden when it or any ancestor has display: none.
    for (std::size_t k = 0; k < boxes.size(); ++k) {
        Layout l = tree.layout(ids[k]).value();
        int p = boxes[k].parent;
        out.hidden[k] = boxes[k].style.display == Display::None || (p >= 0 && out.hidden[static_cast<std::size_t>(p)]);
        if (p >= 0) {
            auto& pa = out.absolute[static_cast<std::size_t>(p)];
            l.location = {l.location.x + pa.location.x, l.location.y + pa.location.y};
        }
        out.absolute[k] = l;
    }
    return out;
}

}  // namespace flex_layout::fixtures
