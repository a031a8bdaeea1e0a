#pragma once
// The rules by which framework menu items become AppKit menu items: which key binding gives an
// item its key equivalent, and the modifier mask of that equivalent.

#include <objc/runtime.h>

#include <vector>

#include "lumo/platform/menu.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/keymap.hpp"

namespace lumo_macos {

// One context holding the defaults and Workspace, Pane and Editor.
const std::vector<lumo::KeyContext>& default_menu_key_context();
// The first of the action's bindings without a predicate or whose predicate holds in the default
// context, else the first binding, else null.
const lumo::KeyBinding* menu_key_binding(const lumo::Keymap& keymap, const lumo::Action& action);
// Command, control, option and shift as AppKit's flags (an NSUInteger); the function key has no
// bit here.
unsigned long menu_modifier_mask(const lumo::Modifiers& modifiers);
// An autoreleased NSMenuItem; an action item appends its action to `actions`, its tag the index.
id create_menu_item(lumo::MenuItem item, id delegate, std::vector<lumo::BoxedAction>& actions,
                    const lumo::Keymap& keymap);

}  // namespace lumo_macos
