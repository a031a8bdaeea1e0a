#pragma once
// The keyboard as the platform describes it: the current input source and the mapper that
// turns a binding's keystroke into the form the keymap matches.

#include <memory>
#include <string>
#include <unordered_map>

#include "lumo/platform/keystroke.hpp"

namespace lumo {

class PlatformKeyboardLayout {
public:
    virtual ~PlatformKeyboardLayout() = default;
    // The input source's identifier.
    virtual std::string id() const = 0;
    // Its localised name.
    virtual std::string name() const = 0;
};

using KeyEquivalents = std::unordered_map<char32_t, char32_t>;

class PlatformKeyboardMapper {
public:
    virtual ~PlatformKeyboardMapper() = default;
    // The keystroke as the keymap will match it.
    virtual KeybindingKeystroke map_key_equivalent(Keystroke keystroke, bool use_key_equivalents) const = 0;
    // The table with which one-character keys are rewritten, or null when there is none.
    virtual const KeyEquivalents* get_key_equivalents() const = 0;
};

// The mapper where no layout information exists: keystrokes unchanged, no table.
class DummyKeyboardMapper final : public PlatformKeyboardMapper {
public:
    KeybindingKeystroke map_key_equivalent(Keystroke keystroke, bool use_key_equivalents) const override;
    const KeyEquivalents* get_key_equivalents() const override { return nullptr; }
};

}  // namespace lumo
