#pragma once
// The App: the one application object. It owns every entity, every window, the effect queue,
// the observer lists, the globals, the keymap and the action registry, and holds the platform
// and both executors. It lives in a single-borrower cell (AppCell) inside a counted block that
// the Application holds; everything else (platform callbacks, asynchronous contexts) holds
// the block weakly.
//
// Every operation runs inside an update. What an operation wants to tell others (an entity
// changed or emitted an event, a global changed, windows must be redrawn, a callback must run
// later, an entity was created) is queued as an Effect; the end of the outermost update
// flushes the queue, one effect at a time, releasing dropped entities and focus handles
// before each, and asks for frames where windows need one when the queue has drained.
//
// The App is a few owned parts, each keeping its own fields and invariants, in private
// headers under lumo/src/runtime: the effect queue with the update depth (EffectQueue), the
// observer and listener sets with the global action listeners (AppObservers), the windows with
// their update stack and the drag (WindowRegistry), which windows each entity belongs to
// (EntityWindows) and the App's modes (AppModes). The App holds the platform services, the
// entities, globals and keymap itself. It is its windows' host (lumo/window/window_host.hpp):
// a window reaches the App through that interface, and this header names the window only.
// What a window's dispatch and draw drive in the App is in lumo/runtime/app_dispatch.hpp, and
// the entry that starts it in lumo/runtime/application.hpp, so that an edit of either
// recompiles only their own users.
//
// Sections (in App): updates and effects, entities, observers and listeners, windows,
// asynchronous work, globals, actions, platform services, drags, arenas, lifecycle, parts.
// Then the templates: Context; App: updates and entities, observers, windows, asynchronous
// work, globals; asynchronous contexts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "task_runtime/future.hpp"

#include "lumo/platform/menu.hpp"
#include "lumo/runtime/app_context.hpp"
#include "lumo/runtime/arena.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/global.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/any_view.hpp"
#include "lumo/window/window_host.hpp"

namespace lumo {

class Keymap;
class KeyBinding;
class AssetCache;
class FocusHandle;
class AssetSource;
class HttpClient;
class Platform;
class PlatformDisplay;
class PlatformKeyboardLayout;
class PlatformKeyboardMapper;
class SvgRenderer;
class TextSystem;
struct ActionTypeId;
struct AnyDrag;
struct Credentials;
struct SavedCredentials;
struct DisplayId;
struct SystemNotificationResponse;
struct WindowOptions;
// The phase of a dispatch (lumo/window/window.hpp).
enum class DispatchPhase : std::uint8_t;
// The App's parts (lumo/src/runtime).
class EffectQueue;
class AppObservers;
class EntityWindows;
class AppModes;
class WindowRegistry;

// Durations of the App; the defaults are the system's.
struct AppTuning {
    // How long the shutdown waits for the quit observers' work.
    Duration quit_timeout = std::chrono::milliseconds(200);
};

// One byte of the App. 0: closing windows never quits; 1: the teardown of the last window asks
// the platform to quit. Any other value behaves as 0.
enum class QuitMode : std::uint8_t { OnRequest = 0, OnLastWindowClose = 1 };

// The payload of an emitted event, in the App's event arena.
class AnyEvent {
public:
    virtual ~AnyEvent() = default;
    virtual const void* get() const noexcept = 0;
};

namespace detail {
// The value type of an Entity<V>.
template <class H>
struct EntityValue;
template <class V>
struct EntityValue<Entity<V>> {
    using type = V;
};

template <class E>
struct EventBox final : AnyEvent {
    explicit EventBox(E event) : value(std::move(event)) {}
    const void* get() const noexcept override { return &value; }
    E value;
};
}  // namespace detail

// One entry of the effect queue. The variant's index is the effect's tag.
struct Effect {
    struct Notify {
        EntityId emitter;
    };
    struct Emit {
        TypeId event_type;
        EntityId emitter;
        ArenaBox<AnyEvent> event;
    };
    struct RefreshWindows {};
    struct NotifyGlobalObservers {
        TypeId global_type;
    };
    struct Defer {
        UniqueFunction<void(App&)> callback;
    };
    struct EntityCreated {
        AnyEntity entity;
        TypeId entity_type;
        std::optional<WindowId> window;
    };

    std::variant<Notify, Emit, RefreshWindows, NotifyGlobalObservers, Defer, EntityCreated> kind;

    static Effect notify(EntityId entity) { return {Notify{entity}}; }
    static Effect notify_global_observers(TypeId type) { return {NotifyGlobalObservers{type}}; }
    static Effect defer(UniqueFunction<void(App&)> callback) { return {Defer{std::move(callback)}}; }
};

// A window out of its slot for the length of a window update, with a clone of its root view
// (window_registry.cpp, where the window is complete).
class WindowLease {
public:
    WindowLease() noexcept;
    WindowLease(std::unique_ptr<Window> window, AnyView root) noexcept;
    WindowLease(WindowLease&&) noexcept;
    WindowLease& operator=(WindowLease&&) noexcept;
    ~WindowLease();

    explicit operator bool() const noexcept { return window_ != nullptr; }
    Window& window() const noexcept { return *window_; }
    const AnyView& root_view() const noexcept { return *root_; }
    // The window back, the root view's clone dropped first.
    std::unique_ptr<Window> release() noexcept;

private:
    std::unique_ptr<Window> window_;
    std::optional<AnyView> root_;
};

// The host of its windows (lumo/window/window_host.hpp): what a window asks of the App.
class App final : public WindowHost {
public:
    // Callback shapes of the App's lists.
    using Observer = UniqueFunction<bool(App&)>;
    using NewEntityObserver = UniqueFunction<void(const AnyEntity&, Window*, App&)>;
    struct EventListener;  // the event's type and the callback(event, App&) -> keep
    using ReleaseListener = UniqueFunction<void(BoxedValue& value, App&)>;
    using QuitObserver = UniqueFunction<task_runtime::Future<void>(App&)>;
    using WindowClosedObserver = UniqueFunction<void(App&, WindowId)>;
    using GlobalActionListener = std::function<void(const Action&, DispatchPhase, App&)>;

    // Built by Application::with_platform, on the main thread.
    App(std::shared_ptr<Platform> platform, BackgroundExecutor background_executor,
        ForegroundExecutor foreground_executor, std::shared_ptr<TextSystem> text_system,
        std::unique_ptr<PlatformKeyboardLayout> keyboard_layout,
        std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper, AppTuning tuning);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // ---- Updates and effects ----

    // Runs f(App&) inside an update; the end of the outermost update flushes the effects.
    template <class F>
    auto update(F&& f) -> std::invoke_result_t<F&&, App&>;
    // Starts an update: every start is matched by one finish_update.
    void start_update() noexcept;
    // Ends one update; the outermost one flushes the effect queue (the count stays at 1
    // meanwhile, so updates started by effects nest and add to the same flush).
    void finish_update();
    // Appends an effect; a Notify of an entity, or a NotifyGlobalObservers of a type, already
    // in the queue is not queued again.
    void push_effect(Effect effect);
    // Queues a callback for the next flush.
    void defer(UniqueFunction<void(App&)> callback) override;
    // Asks every window for a new frame at the next flush (queued without de-duplication).
    void refresh_windows();
    // Marks the entity changed: the windows whose last draw read it become dirty, and its
    // observers run at the next flush.
    void notify(EntityId entity);
    // Queues a Notify of the entity for its observers, without marking any window dirty.
    void queue_notify(EntityId entity) override;
    // Applies the effect queue until it is empty (see the file comment).
    void flush_effects();
    std::uint64_t pending_updates() const noexcept;
    bool is_flushing_effects() const noexcept;
    std::size_t pending_effect_count() const noexcept;

    // ---- Entities ----

    EntityMap& entities() noexcept { return entities_; }
    // Creates an entity from build(Context<T>&), queuing its EntityCreated effect.
    template <class T, class F>
    Entity<T> new_entity(F&& build);
    // Takes the value out for f(T&, Context<T>&) and puts it back; an entity already being
    // updated is fatal.
    template <class T, class F>
    auto update_entity(const Entity<T>& entity, F&& f);
    // The window recorded for the entity: where it was created or last drawn.
    std::optional<WindowId> window_of_entity(EntityId entity) const;

    // ---- Observers and listeners ----
    // Each is registered inactive and becomes active when the next flush applies its Defer
    // effect, so it does not see what was queued before it; release listeners and quit
    // observers, which are taken out when they run, are active at once.

    Subscription observe(EntityId entity, Observer observer);
    template <class E, class F>
    Subscription subscribe(EntityId emitter, F listener);  // listener(const E&, App&) -> bool
    template <class T, class F>
    Subscription observe_release(const Entity<T>& entity, F listener);  // listener(T&, App&)
    template <class T, class F>
    Subscription observe_new(F observer);  // observer(const Entity<T>&, Window*, App&)
    Subscription on_window_closed(WindowClosedObserver observer);
    Subscription on_app_quit(QuitObserver observer);
    Subscription on_keyboard_layout_change(Observer observer);
    Subscription on_thermal_state_change(Observer observer);
    Subscription on_system_sleep(Observer observer);
    Subscription on_system_wake(Observer observer);
    // Registered with the platform; the handler runs with the App borrowed (a borrowed App is
    // fatal) and nothing is flushed by the callback itself.
    void on_system_notification_response(UniqueFunction<void(SystemNotificationResponse, App&)> handler);

    // ---- Windows ----

    // Opens a window (Window::create) and builds its root view with build(Window&, App&), which
    // returns the view's Entity, then draws the first frame. Its appearance is read again in a
    // deferred window update. On failure the reserved slot is freed and nothing remains. (The
    // options' type is a parameter only so that this header need not define it.)
    template <class F, class Options = WindowOptions>
    Result<AnyWindowHandle> open_window(std::type_identity_t<Options> options, F&& build_root_view);
    // A window update: f(const AnyView& root, Window&, App&) with the window taken out of its
    // slot; "window not found" when it is missing or already taken. A window marked removed is
    // torn down when the update that holds it ends.
    template <class F>
    auto update_window(const AnyWindowHandle& window, F&& f);
    template <class F>
    auto update_window_id(WindowId id, F&& f);
    // f(Window&, App&) in the entity's recorded window; none when there is none or the window
    // cannot be updated.
    template <class F>
    auto with_window(EntityId entity, F&& f);
    // Every window in slot order, also those whose update is running.
    std::vector<AnyWindowHandle> windows() const;
    std::size_t window_count() const noexcept;
    std::span<const WindowId> window_update_stack() const noexcept;
    // A window update with a borrowed step; whether the window was found.
    bool run_window_update(WindowId window, FunctionRef<void(Window&, App&)> step) override;

    // ---- Asynchronous work ----

    AsyncApp to_async() const;
    // Runs function(AsyncApp&) -> future on the main thread.
    template <class F>
    auto spawn(F function, std::source_location location = std::source_location::current());

    // ---- Globals ----

    template <class G>
    void set_global(G value);
    template <class G>
    G& default_global(std::source_location where = std::source_location::current());
    template <class G>
    const G& global(std::source_location where = std::source_location::current());
    template <class G>
    G& global_mut(std::source_location where = std::source_location::current());
    template <class G>
    bool has_global() const {
        return globals_.contains<G>();
    }
    template <class G, class F>
    Subscription observe_global(F callback);  // callback(App&)

    // ---- Actions ----

    // Through the active window (queued on its focus path), else to the global listeners.
    void dispatch_action(const Action& action);
    // The active window's answer, else whether a global listener exists for the type.
    bool is_action_available(const Action& action);
    // A listener called for every dispatch of the type, in both phases.
    void on_action(ActionTypeId type, GlobalActionListener listener);
    bool propagate_event() const noexcept { return propagate_event_; }
    void set_propagate_event(bool propagate) noexcept { propagate_event_ = propagate; }
    void stop_propagation() noexcept { propagate_event_ = false; }
    // Adds the bindings to the keymap and refreshes the windows at the next flush.
    void bind_keys(std::vector<KeyBinding> bindings);
    const std::shared_ptr<BorrowCell<Keymap>>& keymap() const noexcept override { return keymap_; }
    const std::shared_ptr<const ActionRegistry>& action_registry() const noexcept override { return action_registry_; }
    // Every open window drops its pending multi-keystroke input.
    void clear_pending_keystrokes();

    // ---- Platform services ----

    Platform& platform() noexcept { return *platform_; }
    const std::shared_ptr<Platform>& platform_ptr() const noexcept { return platform_; }
    BackgroundExecutor background_executor() const override { return background_executor_; }
    ForegroundExecutor foreground_executor() const { return foreground_executor_; }
    const std::shared_ptr<TextSystem>& text_system() const noexcept override { return text_system_; }
    const std::shared_ptr<BorrowCell<TextRenderingMode>>& text_rendering_mode() const noexcept override {
        return text_rendering_mode_;
    }
    PlatformKeyboardLayout& keyboard_layout() noexcept { return *keyboard_layout_; }
    const std::shared_ptr<PlatformKeyboardMapper>& keyboard_mapper() const noexcept { return keyboard_mapper_; }
    // The assets loaded in the background, and what their loaders read through: the App's own
    // client makes no requests and its source has no assets.
    AssetCache& asset_cache() noexcept { return *asset_cache_; }
    const std::shared_ptr<HttpClient>& http_client() const noexcept { return http_client_; }
    const std::shared_ptr<AssetSource>& asset_source() const noexcept { return asset_source_; }
    // Made once over the asset source; the image loaders take clones.
    const SvgRenderer& svg_renderer() const noexcept { return *svg_renderer_; }

    std::shared_ptr<PlatformDisplay> find_display(DisplayId id);
    const std::shared_ptr<FocusMap>& focus_map() const noexcept override { return focus_map_; }
    FocusHandle focus_handle();
    void open_url(std::string_view url);
    void open_with_system(const std::filesystem::path& path);
    void activate(bool ignoring_other_apps);
    // The platform terminates later, which runs shutdown through the quit callback.
    void quit();
    task_runtime::Task<std::expected<SavedCredentials, Error>> read_credentials(std::string_view url);
    task_runtime::Task<Result<void>> write_credentials(std::string_view url, std::string_view user_name,
                                                       std::span<const std::uint8_t> password);
    task_runtime::Task<Result<void>> delete_credentials(std::string_view url);
    void dismiss_system_notification(std::string_view identifier);
    bool should_auto_hide_scrollbars();

    bool reduce_motion() const noexcept;
    // Windows opened while it is set publish no accessibility tree. False from the start;
    // nothing in the framework sets it.
    bool accessibility_off() const noexcept;
    // A change refreshes every window at the next flush.
    void set_reduce_motion(bool reduce_motion);

    // ---- Drags ----

    // The drag in progress; its hand-off to the platform is the window dispatch's
    // (lumo/runtime/app_dispatch.hpp).
    std::optional<AnyDrag>& active_drag() noexcept;

    // ---- Arenas ----

    Arena& event_arena() noexcept { return event_arena_; }
    BorrowCell<Arena>& element_arena() noexcept { return element_arena_; }

    // ---- Lifecycle ----

    QuitMode quit_mode() const noexcept { return static_cast<QuitMode>(quit_mode_byte()); }
    std::uint8_t quit_mode_byte() const noexcept;
    void set_quit_mode(std::uint8_t mode) noexcept;
    bool is_quitting() const noexcept;
    std::uint8_t cursor_hide_mode() const noexcept;
    AppTuning& tuning() noexcept { return tuning_; }
    // Run by the platform's quit callback: the quit observers' work is awaited for at most the
    // quit timeout after every window has been destroyed.
    void shutdown();

    // ---- Parts ----
    // Complete only where their private headers are included (the runtime's sources and the
    // tests that drive a part directly).

    EffectQueue& effect_queue() noexcept { return *effects_; }
    AppObservers& observer_sets() noexcept { return *observers_; }
    EntityWindows& entity_windows() noexcept { return *entity_windows_; }
    AppModes& modes() noexcept { return *modes_; }
    WindowRegistry& window_registry() noexcept { return *windows_; }

private:
    friend class Application;
    friend class AppCell;
    friend class AsyncApp;

    // Window updates, around the closure.
    WindowLease lease_window(WindowId id);
    bool trail(WindowId id, WindowLease lease);
    void tear_down_window(WindowId id, std::unique_ptr<Window> window);
    // The window opening, around the root view's build: view_type names the root view's type.
    Result<AnyWindowHandle> open_window_with(WindowOptions&& options, const std::type_info& view_type,
                                             FunctionRef<AnyView(Window&, App&)> build_root_view);
    void window_opened(Window& window);
    // The window whose update is innermost: where an entity made now is created.
    std::optional<WindowId> current_window() const noexcept;

    // The flush.
    void release_dropped_entities();
    void release_dropped_focus_handles();
    void apply_effect(Effect effect);
    void apply_refresh_effect();
    void apply_entity_created_effect(Effect::EntityCreated& created);
    void finish_flush();

    // The type-erased registrations of the templates below.
    Subscription add_event_listener(EntityId emitter, EventListener listener);
    Subscription add_release_listener(EntityId entity, ReleaseListener listener);
    Subscription add_new_entity_observer(TypeId type, NewEntityObserver observer);
    Subscription add_global_observer(TypeId type, Observer observer);

    std::weak_ptr<AppCell> this_;
    std::shared_ptr<Platform> platform_;
    BackgroundExecutor background_executor_;
    ForegroundExecutor foreground_executor_;
    std::shared_ptr<TextSystem> text_system_;
    std::shared_ptr<BorrowCell<TextRenderingMode>> text_rendering_mode_;
    std::unique_ptr<PlatformKeyboardLayout> keyboard_layout_;
    std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper_;
    AppTuning tuning_;
    std::unique_ptr<AssetCache> asset_cache_;
    std::shared_ptr<HttpClient> http_client_;
    std::shared_ptr<AssetSource> asset_source_;
    std::unique_ptr<SvgRenderer> svg_renderer_;

    EntityMap entities_;

    // The parts sit where their fields did, so that they are destroyed in the same order: the
    // queue and the draw records before the windows and entities, the observers before the
    // arenas.
    std::shared_ptr<FocusMap> focus_map_;
    std::unique_ptr<WindowRegistry> windows_;
    std::unique_ptr<EffectQueue> effects_;
    std::unique_ptr<EntityWindows> entity_windows_;

    Arena event_arena_{ARENA_CHUNK_SIZE};
    BorrowCell<Arena> element_arena_{std::in_place, ARENA_CHUNK_SIZE};

    std::unique_ptr<AppObservers> observers_;

    Globals globals_;
    std::shared_ptr<BorrowCell<Keymap>> keymap_;
    std::shared_ptr<const ActionRegistry> action_registry_;

    bool propagate_event_ = true;
    std::unique_ptr<AppModes> modes_;
};

struct App::EventListener {
    TypeId event_type;
    UniqueFunction<bool(const void* event, App&)> callback;
};

// The single-borrower cell around the App. Also the App's menu handler: the platform's menu
// callbacks reach the App through a weak pointer to this cell.
class AppCell final : public AppMenuHandler {
public:
    using Ref = BorrowCell<App>::Ref;
    using RefMut = BorrowCell<App>::RefMut;

    template <class... Args>
    explicit AppCell(std::in_place_t, Args&&... args) : cell_(std::in_place, std::forward<Args>(args)...) {}

    // A conflicting borrow is fatal.
    Ref borrow(std::source_location where = std::source_location::current()) { return cell_.borrow(where); }
    RefMut borrow_mut(std::source_location where = std::source_location::current()) { return cell_.borrow_mut(where); }
    // The cell's borrow error unless it is free.
    Result<RefMut> try_borrow_mut() { return cell_.try_borrow_mut(); }
    bool is_borrowed() const noexcept { return cell_.is_borrowed(); }

    void clear_pending_keystrokes() override;
    bool is_action_available(const Action& action) override;
    void dispatch_action(const Action& action) override;

private:
    BorrowCell<App> cell_;
};

// ---- Context ----

template <class T>
void Context<T>::notify() {
    app_->notify(entity_id());
}

template <class T>
template <class E>
void Context<T>::emit(E event) {
    ArenaBox<detail::EventBox<E>> box =
        app_->event_arena().alloc([&] { return detail::EventBox<E>(std::move(event)); });
    ArenaBox<AnyEvent> erased = std::move(box).map([](detail::EventBox<E>& e) -> AnyEvent& { return e; });
    app_->push_effect(Effect{Effect::Emit{TypeId::of<E>(), entity_id(), std::move(erased)}});
}

template <class T>
template <class U, class F>
auto Context<T>::update_entity(const Entity<U>& entity, F&& f) {
    return app_->update_entity(entity, std::forward<F>(f));
}

template <class T>
template <class U, class F>
Entity<U> Context<T>::new_entity(F&& build) {
    return app_->template new_entity<U>(std::forward<F>(build));
}

namespace detail {
template <class R, class T, class F, class Cx>
auto run_with_weak_entity(F function, WeakEntity<T> entity, Cx cx) -> task_runtime::Future<R> {
    auto future = function(entity, cx);
    if constexpr (std::is_void_v<R>)
        co_await future;
    else
        co_return co_await future;
}
}  // namespace detail

template <class T>
template <class F>
auto Context<T>::listener(F body) const {
    return [entity = entity_, body = std::move(body)](const auto& event, Window& window, App& app) mutable {
        std::optional<Entity<T>> strong = entity.upgrade();
        if (!strong)
            return;
        app.update_entity(*strong, [&](T& view, Context<T>& cx) { body(view, event, window, cx); });
    };
}

template <class T>
template <class F>
auto Context<T>::spawn(F function, std::source_location location) const {
    using R = task_runtime::output_of<std::invoke_result_t<F&, WeakEntity<T>&, AsyncApp&>>;
    return app_->foreground_executor().spawn(
        detail::run_with_weak_entity<R>(std::move(function), entity_, app_->to_async()), location);
}

template <class T>
template <class F>
auto Context<T>::spawn_in(const AnyWindowHandle& window, F function, std::source_location location) const {
    using R = task_runtime::output_of<std::invoke_result_t<F&, WeakEntity<T>&, AsyncWindowContext&>>;
    return app_->foreground_executor().spawn(
        detail::run_with_weak_entity<R>(std::move(function), entity_, AsyncWindowContext(app_->to_async(), window)),
        location);
}

// ---- App: updates and entities ----

template <class F>
auto App::update(F&& f) -> std::invoke_result_t<F&&, App&> {
    using R = std::invoke_result_t<F&&, App&>;
    start_update();
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(*this);
        finish_update();
    } else {
        R result = std::forward<F>(f)(*this);
        finish_update();
        return result;
    }
}

template <class T, class F>
Entity<T> App::new_entity(F&& build) {
    start_update();
    Slot<T> slot = entities_.reserve<T>();
    T value = [&] {
        Context<T> cx(*this, slot.downgrade());
        return std::forward<F>(build)(cx);
    }();
    push_effect(Effect{Effect::EntityCreated{slot.into_any(), TypeId::of<T>(), current_window()}});
    Entity<T> entity = entities_.insert(std::move(slot), std::move(value));
    finish_update();
    return entity;
}

template <class T, class F>
auto App::update_entity(const Entity<T>& entity, F&& f) {
    using R = std::invoke_result_t<F&&, T&, Context<T>&>;
    start_update();
    Lease<T> lease = entities_.lease(entity);
    if constexpr (std::is_void_v<R>) {
        {
            Context<T> cx(*this, entity.downgrade());
            std::forward<F>(f)(*lease, cx);
        }
        entities_.end_lease(std::move(lease));
        finish_update();
    } else {
        std::optional<R> result;
        {
            Context<T> cx(*this, entity.downgrade());
            result.emplace(std::forward<F>(f)(*lease, cx));
        }
        entities_.end_lease(std::move(lease));
        finish_update();
        return std::move(*result);
    }
}

// ---- App: observers ----

template <class E, class F>
Subscription App::subscribe(EntityId emitter, F listener) {
    EventListener erased{TypeId::of<E>(),
                         [listener = std::move(listener)](const void* event, App& app) mutable -> bool {
                             return listener(*static_cast<const E*>(event), app);
                         }};
    return add_event_listener(emitter, std::move(erased));
}

template <class T, class F>
Subscription App::observe_release(const Entity<T>& entity, F listener) {
    ReleaseListener erased = [listener = std::move(listener)](BoxedValue& value, App& app) mutable {
        if (T* typed = value.downcast<T>())
            listener(*typed, app);
    };
    return add_release_listener(entity.entity_id(), std::move(erased));
}

template <class T, class F>
Subscription App::observe_new(F observer) {
    NewEntityObserver erased = [observer = std::move(observer)](const AnyEntity& entity, Window* window,
                                                                App& app) mutable {
        if (std::optional<Entity<T>> typed = entity.downcast<T>())
            observer(*typed, window, app);
    };
    return add_new_entity_observer(TypeId::of<T>(), std::move(erased));
}

// ---- App: windows ----

template <class F, class Options>
Result<AnyWindowHandle> App::open_window(std::type_identity_t<Options> options, F&& build_root_view) {
    using View = typename detail::EntityValue<std::decay_t<std::invoke_result_t<F&&, Window&, App&>>>::type;
    return open_window_with(std::move(options), typeid(View), [&](Window& window, App& app) {
        return AnyView(std::forward<F>(build_root_view)(window, app));
    });
}

template <class F>
auto App::update_window(const AnyWindowHandle& window, F&& f) {
    return update_window_id(window.window_id, std::forward<F>(f));
}

template <class F>
auto App::update_window_id(WindowId id, F&& f) {
    using R = std::invoke_result_t<F&&, const AnyView&, Window&, App&>;
    using Out = std::conditional_t<std::is_void_v<R>, void, std::decay_t<R>>;
    start_update();
    WindowLease lease = lease_window(id);
    if (!lease) {
        finish_update();
        return Result<Out>(fail(std::string(WINDOW_NOT_FOUND)));
    }
    std::optional<detail::Returned<R>> result;
    if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(lease.root_view(), lease.window(), *this);
        result.emplace();
    } else {
        result.emplace(std::forward<F>(f)(lease.root_view(), lease.window(), *this));
    }
    bool found = trail(id, std::move(lease));
    finish_update();
    if (!found)
        return Result<Out>(fail(std::string(WINDOW_NOT_FOUND)));
    if constexpr (std::is_void_v<R>)
        return Result<Out>();
    else
        return Result<Out>(std::move(*result));
}

template <class F>
auto App::with_window(EntityId entity, F&& f) {
    using R = std::invoke_result_t<F&&, Window&, App&>;
    using Out = detail::Returned<R>;
    std::optional<WindowId> found = window_of_entity(entity);
    if (!found)
        return std::optional<Out>();
    auto result = update_window_id(*found, [&](const AnyView&, Window& window, App& app) -> Out {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(window, app);
            return std::monostate{};
        } else {
            return std::forward<F>(f)(window, app);
        }
    });
    if (!result)
        return std::optional<Out>();
    return std::optional<Out>(std::move(*result));
}

// ---- App: asynchronous work ----

namespace detail {
template <class F>
auto run_with_async_app(F function, AsyncApp cx) -> task_runtime::Future<void> {
    auto future = function(cx);
    co_await future;
}
template <class R, class F>
auto run_with_async_app_for(F function, AsyncApp cx) -> task_runtime::Future<R> {
    auto future = function(cx);
    co_return co_await future;
}
}  // namespace detail

template <class F>
auto App::spawn(F function, std::source_location location) {
    using R = task_runtime::output_of<std::invoke_result_t<F&, AsyncApp&>>;
    if (is_quitting())
        log_spawn_after_quit(location);
    if constexpr (std::is_void_v<R>)
        return foreground_executor_.spawn(detail::run_with_async_app(std::move(function), to_async()), location);
    else
        return foreground_executor_.spawn(detail::run_with_async_app_for<R>(std::move(function), to_async()), location);
}

// ---- App: globals ----

template <class G>
void App::set_global(G value) {
    push_effect(Effect::notify_global_observers(TypeId::of<G>()));
    globals_.set<G>(std::move(value));
}

template <class G>
G& App::default_global(std::source_location where) {
    push_effect(Effect::notify_global_observers(TypeId::of<G>()));
    return globals_.get_or_default<G>(where);
}

template <class G>
const G& App::global(std::source_location where) {
    return globals_.get<G>(where);
}

template <class G>
G& App::global_mut(std::source_location where) {
    push_effect(Effect::notify_global_observers(TypeId::of<G>()));
    return globals_.get<G>(where);
}

template <class G, class F>
Subscription App::observe_global(F callback) {
    Observer observer = [callback = std::move(callback)](App& app) mutable {
        callback(app);
        return true;
    };
    return add_global_observer(TypeId::of<G>(), std::move(observer));
}

// ---- Asynchronous contexts ----

struct AsyncApp::Entered {
    std::shared_ptr<AppCell> cell;
    AppCell::RefMut app;
};

template <class F>
auto AsyncApp::update(F&& f) {
    std::shared_ptr<AppCell> cell = app();
    AppCell::RefMut borrowed = cell->borrow_mut();
    return borrowed->update(std::forward<F>(f));
}

template <class F>
auto AsyncApp::try_update(F&& f) {
    using R = std::invoke_result_t<F&&, App&>;
    using Out = std::conditional_t<std::is_void_v<R>, void, std::decay_t<R>>;
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell)
        return Result<Out>(fail(std::string(APP_RELEASED)));
    Result<AppCell::RefMut> borrowed = cell->try_borrow_mut();
    if (!borrowed)
        return Result<Out>(std::unexpected(std::move(borrowed.error())));
    if constexpr (std::is_void_v<R>) {
        (*borrowed)->update(std::forward<F>(f));
        return Result<Out>();
    } else {
        return Result<Out>((*borrowed)->update(std::forward<F>(f)));
    }
}

template <class T, class F>
auto AsyncApp::update_entity(const Entity<T>& entity, F&& f) {
    std::shared_ptr<AppCell> cell = app();
    AppCell::RefMut borrowed = cell->borrow_mut();
    return borrowed->update_entity(entity, std::forward<F>(f));
}

template <class F>
auto AsyncApp::update_window(const AnyWindowHandle& window, F&& f) {
    using R = std::invoke_result_t<F&&, const AnyView&, Window&, App&>;
    using Out = std::conditional_t<std::is_void_v<R>, void, std::decay_t<R>>;
    Result<Entered> entered = enter();
    if (!entered)
        return Result<Out>(std::unexpected(std::move(entered.error())));
    return entered->app->update_window(window, std::forward<F>(f));
}

template <class F>
auto AsyncWindowContext::update(F&& f) {
    return app_.update_window(
        window_, [&](const AnyView&, Window& window, App& app) { return std::forward<F>(f)(window, app); });
}

template <class F>
auto AsyncWindowContext::with_window(EntityId entity, F&& f) {
    using Out = detail::Returned<std::invoke_result_t<F&&, Window&, App&>>;
    Result<AsyncApp::Entered> entered = app_.enter();
    if (!entered)
        return std::optional<Out>();
    return entered->app->with_window(entity, std::forward<F>(f));
}

}  // namespace lumo
