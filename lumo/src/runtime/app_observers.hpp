#pragma once
// The App's observer and listener sets: who hears of an entity's changes, events, creation
// and release, of a global's change, of windows closing, of the platform's notices (keyboard
// layout, thermal state, sleep and wake), of the quit, of keystrokes, and of actions dispatched
// past every window (the global action listeners, by action type).
//
// Invariant kept here: an entry registered through this part is inactive until the next flush
// applies the Defer effect its registration queued, so it does not see what was queued before
// it; release listeners and quit observers, which are taken out when they run, are active at
// once. A set is copied before it runs (copies share the entries), so that an observer may
// register or drop others meanwhile.

#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lumo/platform/action.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/runtime/subscription.hpp"

namespace lumo {

class EffectQueue;

class AppObservers {
public:
    using Observer = App::Observer;
    using ObserverSet = SubscriberSet<std::monostate, Observer>;
    // The platform's notices, one set each.
    enum class Notice { KeyboardLayout, ThermalState, SystemSleep, SystemWake };

    // ---- Registration ----
    Subscription observe(EntityId entity, Observer observer, EffectQueue& effects);
    Subscription subscribe(EntityId emitter, App::EventListener listener, EffectQueue& effects);
    Subscription observe_release(EntityId entity, App::ReleaseListener listener);
    Subscription observe_new(TypeId type, App::NewEntityObserver observer, EffectQueue& effects);
    Subscription observe_global(TypeId type, Observer observer, EffectQueue& effects);
    Subscription on_window_closed(App::WindowClosedObserver observer, EffectQueue& effects);
    Subscription on_app_quit(App::QuitObserver observer);
    Subscription on_notice(Notice notice, Observer observer, EffectQueue& effects);

    // ---- Running them ----
    // The entity's observers; one returning false is dropped.
    void notify(EntityId entity, App& app);
    // The emitter's listeners for the event's type; one returning false is dropped.
    void emit(const Effect::Emit& emit, App& app);
    // The global type's observers; one returning false is dropped.
    void notify_global(TypeId type, App& app);
    // Every observer of the notice; one returning false is dropped.
    void fire(Notice notice, App& app);
    // Every window-closed observer, with the window's id.
    void window_closed(WindowId window, App& app);
    // The observers of the type's creation, each called through run(observer), which gives it
    // its window.
    template <class F>
    void entity_created(TypeId type, F&& run) {
        auto observers = new_entity_observers_;
        observers.retain(type, [&](App::NewEntityObserver& observer) {
            run(observer);
            return true;
        });
    }
    // The quit observers, taken out: they are called once.
    std::vector<App::QuitObserver> take_quit_observers();

    // An entity is gone: its observers and listeners go, and its release listeners run with
    // its value.
    void entity_released(EntityId entity, BoxedValue& value, App& app);

    // ---- Keystrokes ----
    // Nothing in the framework registers any; an entry is active once its activation ran.
    std::pair<Subscription, KeystrokeObservers::Activation> add_keystroke_interceptor(KeystrokeObserver interceptor);
    std::pair<Subscription, KeystrokeObservers::Activation> add_keystroke_observer(KeystrokeObserver observer);
    void run_keystroke_interceptors(const KeystrokeEvent& event, Window& window, App& app);
    void run_keystroke_observers(const KeystrokeEvent& event, Window& window, App& app);

    // ---- Global action listeners ----
    void on_action(ActionTypeId type, App::GlobalActionListener listener);
    bool has_action_listener(ActionTypeId type) const { return global_action_listeners_.contains(type); }
    // One global phase of a dispatch: the type's listeners are taken out of the map while they
    // run (capture in registration order, bubble newest first, stopping when the App's
    // propagation flag is cleared), then put back ahead of any registered meanwhile.
    void run_action_phase(const Action& action, DispatchPhase phase, BubbleFlag bubble_flag, App& app);

private:
    using GlobalActionListeners = std::vector<std::shared_ptr<App::GlobalActionListener>>;

    ObserverSet& notice_set(Notice notice) noexcept;

    SubscriberSet<TypeId, App::NewEntityObserver> new_entity_observers_;
    SubscriberSet<EntityId, Observer> observers_;
    SubscriberSet<EntityId, App::EventListener> event_listeners_;
    ObserverSet keyboard_layout_observers_;
    ObserverSet thermal_state_observers_;
    ObserverSet system_sleep_observers_;
    ObserverSet system_wake_observers_;
    SubscriberSet<EntityId, App::ReleaseListener> release_listeners_;
    SubscriberSet<TypeId, Observer> global_observers_;
    SubscriberSet<std::monostate, App::QuitObserver> quit_observers_;
    SubscriberSet<std::monostate, App::WindowClosedObserver> window_closed_observers_;
    KeystrokeObservers keystroke_interceptors_;
    KeystrokeObservers keystroke_observers_;
    // Last, so that they go first, as they did beside the sets.
    std::unordered_map<ActionTypeId, GlobalActionListeners, ActionTypeIdHash> global_action_listeners_;
};

}  // namespace lumo
