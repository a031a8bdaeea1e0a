/*
 * Parses keystroke text such as "ctrl-shift-a" or "a->å" into modifiers, a key and an optional key
 * character, and writes that text back out. parse splits the source at dashes, matches modifier
 * words regardless of ASCII case, and treats the last other component as the key; a few dash forms
 * name the "-" key or a typed character. should_match compares against a keybinding's keystroke
 * and lets the typed character stand in for the key. unparse writes the modifiers in a fixed
 * order, and PrintTo and the fmt formatter both go through it.
 */
#include "lumo/platform/keystroke.hpp"

#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "support/debug_escape.hpp"

namespace lumo {
namespace {

// Only A to Z are changed. Other bytes, including those of multi-byte UTF-8 characters, are left
// as they are.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The flag a modifier word sets, or null when the component is no modifier word.
bool Modifiers::*modifier_for_word(std::string_view component) {
    // Several words set the same flag: "cmd", "super", "win" and "secondary" all set platform. A
    // member pointer is returned so the caller can set any of the flags the same way.
    static constexpr struct {
        std::string_view word;
        bool Modifiers::*flag;
    } WORDS[] = {
        {"ctrl", &Modifiers::control}, {"alt", &Modifiers::alt},
        {"shift", &Modifiers::shift},  {"fn", &Modifiers::function},
        {"cmd", &Modifiers::platform}, {"super", &Modifiers::platform},
        {"win", &Modifiers::platform}, {"secondary", &Modifiers::platform},
    };
    for (const auto& entry : WORDS)
        if (base::equals_ignoring_ascii_case(component, entry.word))
            return entry.flag;
    return nullptr;
}

// Always yields at least one component, and consecutive dashes give empty ones. For example,
// "ctrl--" becomes "ctrl", "", "".
std::vector<std::string_view> split_at_dashes(std::string_view source) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    for (;;) {
        std::size_t dash = source.find('-', start);
        if (dash == std::string_view::npos) {
            components.push_back(source.substr(start));
            return components;
        }
        components.push_back(source.substr(start, dash - start));
        start = dash + 1;
    }
}

}  // namespace

std::string InvalidKeystrokeError::debug_text() const {
    return "InvalidKeystrokeError { keystroke: " + detail::debug_quote_text(keystroke) + " }";
}

std::expected<Keystroke, InvalidKeystrokeError> Keystroke::parse(std::string_view source) {
    auto invalid = [&] { return std::unexpected(InvalidKeystrokeError{std::string(source)}); };

    Modifiers modifiers;
    std::optional<std::string> key;
    std::optional<std::string> key_char;

    std::vector<std::string_view> components = split_at_dashes(source);
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string_view component = components[i];
        // A modifier word sets its flag wherever it appears, even in last place. So "ctrl-shift"
        // leaves no key and reaches the lone-modifier case below.
        if (bool Modifiers::*flag = modifier_for_word(component)) {
            modifiers.*flag = true;
            continue;
        }
        // The last non-modifier component is the key, lowercased. For example, "A" becomes key "a"
        // with shift set, while "F1" becomes "f1" with no shift.
        if (i + 1 == components.size()) {
            // A single capital letter stands for the shifted key.
            if (component.size() == 1 && component[0] >= 'A' && component[0] <= 'Z') {
                key = std::string(1, static_cast<char>(component[0] - 'A' + 'a'));
                modifiers.shift = true;
            } else {
                key = ascii_lowercase(component);
            }
            continue;
        }
        // Any earlier non-modifier component must begin one of the forms below, or the whole text
        // is invalid. For example, "a-b" is rejected.
        std::string_view next = components[i + 1];
        // Everything from a component on: a key character is the rest of the text, dashes included.
        auto rest_from = [&](std::size_t k) {
            // Components are views into source, so their pointer offset locates the rest of the
            // text.
            return source.substr(static_cast<std::size_t>(components[k].data() - source.data()));
        };
        // For example, "-->x" splits into "", "", ">x", giving key "-" and key_char "x".
        if (component.empty() && next.empty() && i + 2 < components.size() && rest_from(i + 2).starts_with('>') &&
            rest_from(i + 2).size() > 1) {
            // "-->_": the "-" key and the character it types.
            key = "-";
            key_char = std::string(rest_from(i + 2).substr(1));
            break;
        }
        // For example, "ctrl--" reaches this at the empty middle component, because i + 2 is not
        // below 3.
        if (next.empty() && source.ends_with('-')) {
            // The text ends with the "-" key itself; whatever precedes it was a modifier or is
            // dropped.
            key = "-";
            break;
        }
        // Unlike the last-component path, this key is kept as written, not lowercased. For
        // example, "a->-" splits into "a", ">", "", and rest_from(1) is ">-", so key_char is "-".
        if (std::string_view rest = rest_from(i + 1); rest.starts_with('>') && rest.size() > 1) {
            // "a->å": the key as written and the character it types.
            key = std::string(component);
            key_char = std::string(rest.substr(1));
            break;
        }
        return invalid();
    }

    // The first set flag in the order shift, control, alt, platform, function becomes the key, and
    // that flag is cleared. For example, "ctrl-shift" yields key "shift" with control still set.
    if (!key) {
        // A lone modifier is itself the key.
        static constexpr struct {
            bool Modifiers::*flag;
            std::string_view name;
        } ORDER[] = {
            {&Modifiers::shift, "shift"},       {&Modifiers::control, "control"},   {&Modifiers::alt, "alt"},
            {&Modifiers::platform, "platform"}, {&Modifiers::function, "function"},
        };
        for (const auto& entry : ORDER) {
            if (modifiers.*entry.flag) {
                modifiers.*entry.flag = false;
                key = std::string(entry.name);
                break;
            }
        }
        if (!key)
            return invalid();
    }
    return Keystroke{modifiers, std::move(*key), std::move(key_char)};
}

// When the typed character differs from the key, a target keyed on that character matches if
// control and platform agree and the target has no alt, shift or function. For example, alt-a->å
// matches a plain "å" binding. Otherwise the modifiers and key must be equal, and key_char is not
// compared.
bool Keystroke::should_match(const KeybindingKeystroke& target) const {
    const Keystroke& t = target.inner;
    if (key_char && *key_char != key) {
        if (t.key == *key_char && t.modifiers.control == modifiers.control &&
            t.modifiers.platform == modifiers.platform && !t.modifiers.alt && !t.modifiers.shift &&
            !t.modifiers.function)
            return true;
    }
    return t.modifiers == modifiers && t.key == key;
}

// The platform flag is always written as "cmd", so "super-a" comes back as "cmd-a". A lone "shift"
// parses to key "shift" with no modifiers and comes back as "shift".
std::string Keystroke::unparse() const {
    std::string text;
    if (modifiers.control)
        text += "ctrl-";
    if (modifiers.alt)
        text += "alt-";
    if (modifiers.shift)
        text += "shift-";
    if (modifiers.platform)
        text += "cmd-";
    if (modifiers.function)
        text += "fn-";
    text += key;
    if (key_char && !key_char->empty()) {
        text += "->";
        text += *key_char;
    }
    return text;
}

void PrintTo(const Keystroke& k, std::ostream* out) { *out << k.unparse(); }
void PrintTo(const KeybindingKeystroke& k, std::ostream* out) { *out << k.inner.unparse(); }
void PrintTo(const InvalidKeystrokeError& e, std::ostream* out) { *out << e.debug_text(); }

}  // namespace lumo

// The text is handed to the string_view formatter, so width and alignment specs apply to the whole
// keystroke.
auto fmt::formatter<lumo::Keystroke>::format(const lumo::Keystroke& keystroke, fmt::format_context& ctx) const
    -> fmt::format_context::iterator {
    std::string text = keystroke.unparse();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text.data(), text.size()), ctx);
}
