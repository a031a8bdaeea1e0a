#pragma once
// Keystrokes: one key press with its modifiers, in the form key bindings are written and
// matched. Binding texts ("ctrl-shift-a", "cmd-s", "a->å" for a key that types å) parse
// here; the platform builds typed keystrokes from its key events; the keymap compares the
// two with should_match.

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "base/expected.hpp"
#include "lumo/support/hash.hpp"

namespace lumo {

// The modifier keys, in this order: control, alt, shift, platform (command), function.
struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
    bool function = false;

    int number_of_modifiers() const noexcept { return control + alt + shift + platform + function; }
    friend constexpr bool operator==(const Modifiers&, const Modifiers&) noexcept = default;
};

// The error of parsing a binding's keystroke: the whole source text as given.
struct InvalidKeystrokeError {
    std::string keystroke;

    // InvalidKeystrokeError { keystroke: "a-b" }
    std::string debug_text() const;
    friend bool operator==(const InvalidKeystrokeError&, const InvalidKeystrokeError&) = default;
};

struct KeybindingKeystroke;

// One key press with its modifiers.
struct Keystroke {
    Modifiers modifiers;
    std::string key;                      // the key's name in lower case ("a", "tab", "-")
    std::optional<std::string> key_char;  // what the key types with its modifiers, if known

    // Parses one keystroke of a binding text: modifier words and a key joined by "-", with
    // "->" and a character for a key that types that character.
    static std::expected<Keystroke, InvalidKeystrokeError> parse(std::string_view source);

    // Whether this typed keystroke triggers a binding's keystroke: by the character it typed
    // (with control and platform alike, and no other modifier on the binding), else by its
    // key and all five modifiers.
    bool should_match(const KeybindingKeystroke& target) const;

    // The binding text of the keystroke: modifier words in the order above ("ctrl", "alt",
    // "shift", "cmd", "fn"), the key, and "->" with the key character when there is a
    // non-empty one. Parsing it gives the keystroke back.
    std::string unparse() const;

    // Equal modifiers and keys, and key characters both absent or both equal.
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Keystroke, InvalidKeystrokeError>);

// A keystroke as stored in a key binding, after the keyboard mapper.
struct KeybindingKeystroke {
    Keystroke inner;

    friend bool operator==(const KeybindingKeystroke&, const KeybindingKeystroke&) = default;
};

inline void hash_append(Hasher& h, const Keystroke& k) noexcept {
    h.write_bool(k.modifiers.control);
    h.write_bool(k.modifiers.alt);
    h.write_bool(k.modifiers.shift);
    h.write_bool(k.modifiers.platform);
    h.write_bool(k.modifiers.function);
    h.write_str(k.key);
    h.write_bool(k.key_char.has_value());
    if (k.key_char)
        h.write_str(*k.key_char);
}
inline void hash_append(Hasher& h, const KeybindingKeystroke& k) noexcept { hash_append(h, k.inner); }

// Test output.
void PrintTo(const Keystroke& k, std::ostream* out);
void PrintTo(const KeybindingKeystroke& k, std::ostream* out);
void PrintTo(const InvalidKeystrokeError& e, std::ostream* out);

}  // namespace lumo

template <>
struct fmt::formatter<lumo::Keystroke> : fmt::formatter<fmt::string_view> {
    auto format(const lumo::Keystroke& keystroke, fmt::format_context& ctx) const -> fmt::format_context::iterator;
};
