/*
 * Registers and runs the App's observer and listener sets. Most registrations go through
 * insert_deferred, so an entry stays inactive until the flush applies its Defer effect. Release
 * listeners and quit observers are activated in place instead. Each run works on a copy of its set
 * and calls retain with the key, so a callback's return value decides whether it stays. Keystroke
 * entries come back with their activation for the caller to run. Global action listeners sit in a
 * per-type map that a dispatch phase empties while it runs and then refills.
 */
#include "runtime/app_observers.hpp"

#include <iterator>

#include "lumo/window/window.hpp"
#include "runtime/effect_queue.hpp"

namespace lumo {
namespace {

// Inserts the entry inactive; the Defer effect queued for it activates it at the next flush.
template <class K, class C>
Subscription insert_deferred(SubscriberSet<K, C>& set, K key, C callback, EffectQueue& effects) {
    // The set returns the subscription together with the callable that activates the entry.
    auto [subscription, activate] = set.insert(std::move(key), std::move(callback));
    // The closure is mutable so that the activation moved into it can be invoked; the App argument
    // it receives is not used.
    effects.push(Effect::defer([activate = std::move(activate)](App&) mutable { activate(); }));
    // A structured binding is not implicitly moved on return, hence the explicit move.
    return std::move(subscription);
}

}  // namespace

Subscription AppObservers::observe(EntityId entity, Observer observer, EffectQueue& effects) {
    return insert_deferred(observers_, entity, std::move(observer), effects);
}

Subscription AppObservers::subscribe(EntityId emitter, App::EventListener listener, EffectQueue& effects) {
    return insert_deferred(event_listeners_, emitter, std::move(listener), effects);
}

// Activated here rather than by a flush, so no effect queue is needed.
Subscription AppObservers::observe_release(EntityId entity, App::ReleaseListener listener) {
    auto [subscription, activate] = release_listeners_.insert(entity, std::move(listener));
    activate();
    return std::move(subscription);
}

Subscription AppObservers::observe_new(TypeId type, App::NewEntityObserver observer, EffectQueue& effects) {
    return insert_deferred(new_entity_observers_, type, std::move(observer), effects);
}

Subscription AppObservers::observe_global(TypeId type, Observer observer, EffectQueue& effects) {
    return insert_deferred(global_observers_, type, std::move(observer), effects);
}

Subscription AppObservers::on_window_closed(App::WindowClosedObserver observer, EffectQueue& effects) {
    // Every window-closed observer shares the one monostate key, so they form a single list.
    return insert_deferred(window_closed_observers_, std::monostate{}, std::move(observer), effects);
}

Subscription AppObservers::on_app_quit(App::QuitObserver observer) {
    auto [subscription, activate] = quit_observers_.insert(std::monostate{}, std::move(observer));
    activate();
    return std::move(subscription);
}

Subscription AppObservers::on_notice(Notice notice, Observer observer, EffectQueue& effects) {
    return insert_deferred(notice_set(notice), std::monostate{}, std::move(observer), effects);
}

void AppObservers::notify(EntityId entity, App& app) {
    auto observers = observers_;
    observers.retain(entity, [&](Observer& observer) { return observer(app); });
}

void AppObservers::emit(const Effect::Emit& emit, App& app) {
    // The payload is unboxed once and handed as an untyped pointer to each listener that matches
    // the event type.
    const void* event = emit.event->get();
    auto listeners = event_listeners_;
    listeners.retain(emit.emitter, [&](App::EventListener& listener) {
        // A listener for another event type on the same emitter is skipped and kept.
        if (listener.event_type != emit.event_type)
            return true;
        return listener.callback(event, app);
    });
}

void AppObservers::notify_global(TypeId type, App& app) {
    auto observers = global_observers_;
    observers.retain(type, [&](Observer& observer) { return observer(app); });
}

void AppObservers::fire(Notice notice, App& app) {
    // notice_set returns a reference, but auto deduces a value, so this is a copy like the other
    // runs.
    auto observers = notice_set(notice);
    observers.retain(std::monostate{}, [&](Observer& observer) { return observer(app); });
}

void AppObservers::window_closed(WindowId window, App& app) {
    auto observers = window_closed_observers_;
    observers.retain(std::monostate{}, [&](App::WindowClosedObserver& observer) {
        observer(app, window);
        // The observer's result is ignored; window-closed observers are never dropped here.
        return true;
    });
}

std::vector<App::QuitObserver> AppObservers::take_quit_observers() { return quit_observers_.remove(std::monostate{}); }

// Each removed set is destroyed at the end of its block, before the release listeners run.
void AppObservers::entity_released(EntityId entity, BoxedValue& value, App& app) {
    { auto discarded = observers_.remove(entity); }
    { auto discarded = event_listeners_.remove(entity); }
    // The release listeners are taken out of the set and each receives the entity's value.
    for (App::ReleaseListener& listener : release_listeners_.remove(entity))
        listener(value, app);
}

std::pair<Subscription, KeystrokeObservers::Activation> AppObservers::add_keystroke_interceptor(
    KeystrokeObserver interceptor) {
    return keystroke_interceptors_.insert(std::monostate{}, std::move(interceptor));
}

std::pair<Subscription, KeystrokeObservers::Activation> AppObservers::add_keystroke_observer(
    KeystrokeObserver observer) {
    return keystroke_observers_.insert(std::monostate{}, std::move(observer));
}

void AppObservers::run_keystroke_interceptors(const KeystrokeEvent& event, Window& window, App& app) {
    auto running = keystroke_interceptors_;
    running.retain(std::monostate{}, [&](KeystrokeObserver& interceptor) { return interceptor(event, window, app); });
}

void AppObservers::run_keystroke_observers(const KeystrokeEvent& event, Window& window, App& app) {
    auto running = keystroke_observers_;
    running.retain(std::monostate{}, [&](KeystrokeObserver& observer) { return observer(event, window, app); });
}

void AppObservers::on_action(ActionTypeId type, App::GlobalActionListener listener) {
    // Vector order is registration order: capture walks it forward and bubble walks it backward.
    global_action_listeners_[type].push_back(std::make_shared<App::GlobalActionListener>(std::move(listener)));
}

void AppObservers::run_action_phase(const Action& action, DispatchPhase phase, BubbleFlag bubble_flag, App& app) {
    ActionTypeId type = action.type_id();
    auto entry = global_action_listeners_.find(type);
    if (entry == global_action_listeners_.end())
        return;
    // Moving the listeners out sends any registration made during the phase into a fresh vector
    // rather than the one being iterated. For example, A and B run, A registers C, the map holds
    // [C], and the entry ends up as [A, B, C].
    GlobalActionListeners listeners = std::move(entry->second);
    global_action_listeners_.erase(entry);
    if (phase == DispatchPhase::Capture) {
        for (const auto& listener : listeners) {
            (*listener)(action, phase, app);
            if (!app.propagate_event())
                break;
        }
    } else {
        for (auto listener = listeners.rbegin(); listener != listeners.rend(); ++listener) {
            // With ClearedBeforeEach, each bubble listener starts with propagation off and must
            // turn it back on to let the next listener run.
            if (bubble_flag == BubbleFlag::ClearedBeforeEach)
                app.set_propagate_event(false);
            (**listener)(action, phase, app);
            if (!app.propagate_event())
                break;
        }
    }
    // A listener may have registered more for the type meanwhile: they follow the older ones.
    GlobalActionListeners& now = global_action_listeners_[type];
    listeners.insert(listeners.end(), std::make_move_iterator(now.begin()), std::make_move_iterator(now.end()));
    // Listeners skipped by an early break are put back too; nothing is dropped.
    now = std::move(listeners);
}

AppObservers::ObserverSet& AppObservers::notice_set(Notice notice) noexcept {
    switch (notice) {
        case Notice::KeyboardLayout:
            return keyboard_layout_observers_;
        case Notice::ThermalState:
            return thermal_state_observers_;
        case Notice::SystemSleep:
            return system_sleep_observers_;
        case Notice::SystemWake:
            // SystemWake breaks out to the return below, which also serves any value outside the
            // enum.
            break;
    }
    return system_wake_observers_;
}

}  // namespace lumo
