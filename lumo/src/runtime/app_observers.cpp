#include "runtime/app_observers.hpp"

#include "runtime/effect_queue.hpp"

namespace lumo {
namespace {

// Inserts the entry inactive; the Defer effect queued for it activates it at the next flush.
template <class K, class C>
Subscription insert_deferred(SubscriberSet<K, C>& set, K key, C callback, EffectQueue& effects) {
    auto [subscription, activate] = set.insert(std::move(key), std::move(callback));
    effects.push(Effect::defer([activate = std::move(activate)](App&) mutable { activate(); }));
    return std::move(subscription);
}

}  // namespace

Subscription AppObservers::observe(EntityId entity, Observer observer, EffectQueue& effects) {
    return insert_deferred(observers_, entity, std::move(observer), effects);
}

Subscription AppObservers::subscribe(EntityId emitter, App::EventListener listener, EffectQueue& effects) {
    return insert_deferred(event_listeners_, emitter, std::move(listener), effects);
}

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
    const void* event = emit.event->get();
    auto listeners = event_listeners_;
    listeners.retain(emit.emitter, [&](App::EventListener& listener) {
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
    auto observers = notice_set(notice);
    observers.retain(std::monostate{}, [&](Observer& observer) { return observer(app); });
}

void AppObservers::window_closed(WindowId window, App& app) {
    auto observers = window_closed_observers_;
    observers.retain(std::monostate{}, [&](App::WindowClosedObserver& observer) {
        observer(app, window);
        return true;
    });
}

std::vector<App::QuitObserver> AppObservers::take_quit_observers() { return quit_observers_.remove(std::monostate{}); }

void AppObservers::entity_released(EntityId entity, BoxedValue& value, App& app) {
    { auto discarded = observers_.remove(entity); }
    { auto discarded = event_listeners_.remove(entity); }
    for (App::ReleaseListener& listener : release_listeners_.remove(entity))
        listener(value, app);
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
            break;
    }
    return system_wake_observers_;
}

}  // namespace lumo
