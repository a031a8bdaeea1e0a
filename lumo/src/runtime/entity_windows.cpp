#include "runtime/entity_windows.hpp"

#include <utility>

namespace lumo {

void EntityWindows::record_draw(WindowId window, const WindowInvalidator& invalidator,
                                const EntityMap::AccessedEntities& entities) {
    // The window's record, kept from draw to draw: an entity read again keeps its entries, so a
    // steady draw allocates nothing here.
    std::unordered_set<EntityId>& tracked = tracked_entities_[window];
    // Step 1: an entity the previous draw read and this one did not stops counting.
    for (auto at = tracked.begin(); at != tracked.end();) {
        if (entities.contains(*at)) {
            ++at;
            continue;
        }
        if (auto found = invalidators_by_entity_.find(*at); found != invalidators_by_entity_.end())
            found->second.erase(window);
        at = tracked.erase(at);
    }
    // Step 2: each entity this draw read is invalidated through the window, and is the window's.
    for (EntityId entity : entities) {
        invalidators_by_entity_[entity].insert_or_assign(window, invalidator);
        window_of_entity_.insert_or_assign(entity, window);
        tracked.insert(entity);
    }
}

SmallVec<WindowInvalidator, 2> EntityWindows::invalidators_of(EntityId entity) const {
    // Only the windows whose last draw read the entity. An entity without an entry (never
    // drawn, or already released) gets none: no empty entry is left behind for it.
    SmallVec<WindowInvalidator, 2> invalidators;
    if (auto windows = invalidators_by_entity_.find(entity); windows != invalidators_by_entity_.end()) {
        for (const auto& [window, invalidator] : windows->second) {
            auto tracked = tracked_entities_.find(window);
            if (tracked != tracked_entities_.end() && tracked->second.contains(entity))
                invalidators.push_back(invalidator);
        }
    }
    return invalidators;
}

std::optional<WindowId> EntityWindows::window_of(EntityId entity) const {
    auto found = window_of_entity_.find(entity);
    if (found == window_of_entity_.end())
        return std::nullopt;
    return found->second;
}

void EntityWindows::forget_entity(EntityId entity) {
    invalidators_by_entity_.erase(entity);
    window_of_entity_.erase(entity);
}

void EntityWindows::forget_window(WindowId window) {
    auto tracked = tracked_entities_.extract(window);
    if (!tracked)
        return;
    for (EntityId entity : tracked.mapped()) {
        if (auto found = invalidators_by_entity_.find(entity); found != invalidators_by_entity_.end())
            found->second.erase(window);
        if (auto found = window_of_entity_.find(entity); found != window_of_entity_.end() && found->second == window)
            window_of_entity_.erase(found);
    }
}

}  // namespace lumo
