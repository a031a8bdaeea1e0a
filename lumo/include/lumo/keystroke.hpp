#pragma once
// Keystrokes as the keyboard mapper sees them. This header holds the records; parsing binding
// texts and matching typed keystrokes against bindings live with the keymap's needs.

#include <cstdint>
#include <optional>
#include <string>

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

// One key press with its modifiers.
struct Keystroke {
    Modifiers modifiers;
    std::string key;                      // the key's name in lower case ("a", "tab", "-")
    std::optional<std::string> key_char;  // what the key types with its modifiers, if known

    // Equal modifiers and keys, and key characters both absent or both equal.
    friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// A keystroke as stored in a key binding, after the keyboard mapper.
struct KeybindingKeystroke {
    Keystroke inner;

    friend bool operator==(const KeybindingKeystroke&, const KeybindingKeystroke&) = default;
};

}  // namespace lumo
