#pragma once
// Window::use_asset, apart from the window because the asset cache sits above it in the
// include order (it reaches the App, which owns the windows).

#include <optional>

#include "lumo/runtime/asset_cache.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

template <class A>
std::optional<typename A::Output> Window::use_asset(const typename A::Source& source, App& app) {
    CachedLoad<typename A::Output>& entry = asset_entry<A>(app, source);
    std::span<const EntityId> views = rendered_view_stack();
    ensure(!views.empty(), "use_asset called while no view is being drawn");
    return entry.read(views.back());
}

}  // namespace lumo
