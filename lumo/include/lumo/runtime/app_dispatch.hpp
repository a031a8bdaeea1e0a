#pragma once
// What a window's dispatch and draw drive in the App, apart from app.hpp so that an edit here
// recompiles the window's dispatch and the App's own sources, not every user of the App: the
// keystroke interceptors and observers around a key's dispatch, the global phases of an
// action's dispatch, the hand-off of a drag that leaves a window to the platform and back, and
// the record of the entities a draw read. Each runs on one of the App's parts (lumo/src/runtime).

#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lumo/platform/window_handle.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/support/dependent_on.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

class Action;
class App;
class Window;
class WindowInvalidator;
struct Keystroke;
struct PlatformDragHandOff;
// The phase of a dispatch (lumo/window/window.hpp).
enum class DispatchPhase : std::uint8_t;

// ---- Keystrokes ----

// A keystroke as keystroke interceptors and observers see it: with the action that handled it,
// if any, and the key contexts along the focused path, outermost first. A view for the call's
// length: an observer that keeps any of it copies it.
struct KeystrokeEvent {
    const Keystroke& keystroke;
    const Action* action = nullptr;
    std::span<const KeyContext> context_stack;
};
using KeystrokeObserver = UniqueFunction<bool(const KeystrokeEvent&, Window&, App&)>;
using KeystrokeObservers = SubscriberSet<std::monostate, KeystrokeObserver>;

// Called by the window's key dispatch: interceptors before a key-down is matched, observers
// after a keystroke was handled; one answering false is unregistered.
void run_keystroke_interceptors(App& app, const KeystrokeEvent& event, Window& window);
void run_keystroke_observers(App& app, const KeystrokeEvent& event, Window& window);

// ---- Actions ----

// How a bubble phase treats the propagate flag: a window's dispatch clears it before each
// listener (a listener handles the action unless it asks for propagation); the App's own
// dispatch without a window keeps it as the listeners leave it.
enum class BubbleFlag : std::uint8_t { ClearedBeforeEach, Kept };
// One global phase of a dispatch: the type's listeners are taken out of the map while they
// run (capture in registration order, bubble newest first, stopping when propagation stops),
// then put back ahead of any registered meanwhile, which the next phase then calls.
void run_global_action_phase(App& app, const Action& action, DispatchPhase phase,
                             BubbleFlag bubble_flag = BubbleFlag::ClearedBeforeEach);

// ---- Drags handed to the platform ----

const std::optional<PlatformDragHandOff>& platform_drag(App& app) noexcept;
// The active drag leaves through the window: it goes to a new hand-off.
bool hand_active_drag_to_platform(App& app, WindowId window);
// A drag that began again outside joins an empty hand-off of the window.
bool hand_restored_drag_to_platform(App& app, WindowId window);
// The handed-off drag comes back as the active drag.
bool restore_platform_drag(App& app, WindowId window);
// Ends the window's hand-off and the active drag.
bool end_platform_drag(App& app, WindowId window);

// ---- What a draw read ----

// Called at the end of a window's draw with the entities the draw read.
void record_entities_accessed(App& app, const AnyWindowHandle& window, WindowInvalidator invalidator,
                              const EntityMap::AccessedEntities& entities);
// f(App&)'s result and the entities it read that nothing earlier in the draw had read.
template <class F>
auto detect_accessed_entities(App& app, F&& f) {
    using R = std::invoke_result_t<F&&, App&>;
    typename detail::DependentOn<F, App>::type& owner = app;
    EntityMap& entities = owner.entities();
    EntityMap::AccessedEntities before = entities.accessed_entities();
    auto collect = [&] {
        std::unordered_set<EntityId> accessed;
        for (EntityId id : entities.accessed_entities())
            if (!before.contains(id))
                accessed.insert(id);
        return accessed;
    };
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(app);
        return std::pair<std::monostate, std::unordered_set<EntityId>>(std::monostate{}, collect());
    } else {
        R result = std::forward<F>(f)(app);
        return std::pair<R, std::unordered_set<EntityId>>(std::move(result), collect());
    }
}

}  // namespace lumo
