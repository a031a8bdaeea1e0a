#pragma once
// Which windows each entity belongs to: the windows whose last draw read it (with their
// invalidators, so that a notification marks exactly those dirty) and the one window recorded
// for it (where it was created or last drawn), which entity updates "in its window" use.
//
// Invariant kept here: an entity has an invalidator of a window exactly when that window's
// last recorded draw read it; an entity or window that goes leaves no entry behind.

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/small_vector.hpp"
// The App's record of its windows' invalidators.
#include "lumo/window/window.hpp"

namespace lumo {

class EntityWindows {
public:
    // The window's draw read exactly these entities; the window becomes theirs.
    void record_draw(WindowId window, const WindowInvalidator& invalidator,
                     const EntityMap::AccessedEntities& entities);
    // The invalidators of the windows whose last draw read the entity.
    SmallVec<WindowInvalidator, 2> invalidators_of(EntityId entity) const;
    bool has_invalidators(EntityId entity) const { return invalidators_by_entity_.contains(entity); }

    std::optional<WindowId> window_of(EntityId entity) const;
    // The entity was created in the window.
    void created_in(EntityId entity, WindowId window) { window_of_entity_.insert_or_assign(entity, window); }

    // The entity was released.
    void forget_entity(EntityId entity);
    // The window was torn down: its draws' records go, and it stops being any entity's window.
    void forget_window(WindowId window);

private:
    std::unordered_map<EntityId, std::unordered_map<WindowId, WindowInvalidator>> invalidators_by_entity_;
    std::unordered_map<WindowId, std::unordered_set<EntityId>> tracked_entities_;
    std::unordered_map<EntityId, WindowId> window_of_entity_;
};

}  // namespace lumo
