#pragma once
// The keyboard as the platform reports it: the current input source (id and name), the
// key-equivalent table of its layout, the keyboard part of the platform state (the current
// mapper and the layout-change callback), and the key context menu key equivalents are chosen
// against.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_keyboard.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_macos {

// A snapshot of the current keyboard layout input source.
class MacKeyboardLayout final : public lumo::PlatformKeyboardLayout {
public:
    MacKeyboardLayout(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
    // The layout in use now (empty texts when the system has none).
    static MacKeyboardLayout current();

    // The input source identifier, for example com.apple.keylayout.German.
    std::string id() const override { return id_; }
    // Its localized display name.
    std::string name() const override { return name_; }

private:
    std::string id_;
    std::string name_;
};

// Rewrites the one-character keys of key bindings for a layout whose punctuation sits
// elsewhere (on German, "/" becomes "ß"). Layouts are recognised by their full identifier;
// every other layout has no table and changes nothing.
class MacKeyboardMapper final : public lumo::PlatformKeyboardMapper {
public:
    explicit MacKeyboardMapper(std::string_view layout_id);

    lumo::KeybindingKeystroke map_key_equivalent(lumo::Keystroke keystroke, bool use_key_equivalents) const override;
    const lumo::KeyEquivalents* get_key_equivalents() const override;

private:
    std::optional<lumo::KeyEquivalents> key_equivalents_;
};

// The keyboard's fields of the platform state, guarded by the platform's state mutex.
struct KeyboardState {
    // The mapper of the current layout; a mapper handed out earlier keeps its old table.
    std::shared_ptr<MacKeyboardMapper> mapper;
    lumo::UniqueFunction<void()> layout_change_callback;  // empty when none

    // With the mapper of the layout in use now.
    KeyboardState();
};

// Another reference to the current mapper.
std::shared_ptr<lumo::PlatformKeyboardMapper> keyboard_mapper(std::mutex& mutex, KeyboardState& state);

// Replaces the layout-change callback.
void on_keyboard_layout_change(std::mutex& mutex, KeyboardState& state, lumo::UniqueFunction<void()> callback);

// The input source changed: the mapper of the new layout becomes current, then the callback
// runs with the lock released. A callback installed while it runs replaces it; otherwise it
// is put back.
void keyboard_layout_changed(std::mutex& mutex, KeyboardState& state);

// The one context menu key equivalents are evaluated against: the default context (os=macos)
// with Workspace, Pane and Editor, in that order. Built on first use.
const lumo::KeyContext& menu_default_context();

}  // namespace lumo_macos
