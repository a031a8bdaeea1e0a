#pragma once
// Window identities shared by the App and the platform: a window's slot id and the handle
// that also names the type of its root view.

#include <cstdint>
#include <functional>
#include <typeindex>
#include <typeinfo>

#include "lumo/support/slot_map.hpp"

namespace lumo {

// Names a window's slot: a 32-bit slot index and a 32-bit version.
struct WindowId {
    SlotKey key;

    std::uint64_t as_u64() const noexcept { return key.as_u64(); }
    friend constexpr bool operator==(const WindowId&, const WindowId&) noexcept = default;
};

// A window id with the type of the window's root view.
struct AnyWindowHandle {
    WindowId window_id;
    std::type_index root_view_type = typeid(void);

    friend bool operator==(const AnyWindowHandle&, const AnyWindowHandle&) noexcept = default;
};

}  // namespace lumo

template <>
struct std::hash<lumo::WindowId> {
    std::size_t operator()(lumo::WindowId window) const noexcept { return std::hash<std::uint64_t>{}(window.as_u64()); }
};
