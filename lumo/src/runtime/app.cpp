/*
 * Runs the App: the object that owns the platform services, executors, text system, keymap,
 * windows, effect queue, observers and modes, and the Application and AsyncApp handles that reach
 * it through an AppCell. Work happens inside updates. Effects pushed during an update are applied
 * by flush_effects when the effect queue lets finish_update flush. Each pass of the flush first
 * releases dropped entities and focus handles, then applies one effect, and finally schedules
 * frames for windows that need one. During an update a window is leased out of the WindowRegistry
 * and returned by trail, which tears it down instead if it was removed. Application::with_platform
 * builds the AppCell, stores the App's self-reference and registers platform callbacks that reach
 * the App only through a weak pointer and a mutable borrow.
 */
#include "lumo/runtime/app.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/overloaded.hpp"

#include "lumo/platform/action.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/runtime/keymap.hpp"
#include "lumo/runtime/svg_renderer.hpp"
#include "lumo/runtime/tab_controller.hpp"
#include "lumo/support/log.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/window.hpp"
#include "runtime/app_modes.hpp"
#include "runtime/app_observers.hpp"
#include "runtime/effect_queue.hpp"
#include "runtime/entity_windows.hpp"
#include "runtime/window_registry.hpp"

namespace lumo {

// Every service starts with a default: a NullHttpClient, an EmptyAssetSource and the default
// ActionRegistry. svg_renderer_ is built from asset_source_, so asset_source_ must be declared
// before it in the class, because members are initialized in declaration order. this_ is left
// unset here; Application::with_platform fills it in once the AppCell exists, and to_async and the
// notification-response hook depend on it.
App::App(std::shared_ptr<Platform> platform, BackgroundExecutor background_executor,
         ForegroundExecutor foreground_executor, std::shared_ptr<TextSystem> text_system,
         std::unique_ptr<PlatformKeyboardLayout> keyboard_layout,
         std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper, AppTuning tuning)
    : platform_(std::move(platform)), background_executor_(std::move(background_executor)),
      foreground_executor_(std::move(foreground_executor)), text_system_(std::move(text_system)),
      text_rendering_mode_(std::make_shared<BorrowCell<TextRenderingMode>>(TextRenderingMode::PlatformDefault)),
      keyboard_layout_(std::move(keyboard_layout)), keyboard_mapper_(std::move(keyboard_mapper)), tuning_(tuning),
      asset_cache_(std::make_unique<AssetCache>()), http_client_(std::make_shared<NullHttpClient>()),
      asset_source_(std::make_shared<EmptyAssetSource>()), svg_renderer_(std::make_unique<SvgRenderer>(asset_source_)),
      focus_map_(std::make_shared<FocusMap>()), windows_(std::make_unique<WindowRegistry>()),
      effects_(std::make_unique<EffectQueue>()), entity_windows_(std::make_unique<EntityWindows>()),
      observers_(std::make_unique<AppObservers>()), keymap_(std::make_shared<BorrowCell<Keymap>>()),
      action_registry_(std::make_shared<const ActionRegistry>(ActionRegistry::default_())),
      modes_(std::make_unique<AppModes>()) {}

// Defaulted in this file, where the headers of the types held by unique_ptr are included, so those
// members can be destroyed here.
App::~App() = default;

// ---- Updates and effects ----

void App::start_update() noexcept { effects_->start_update(); }

// Only when begin_flush_at_outermost says so are the queued effects applied. end_flush pairs with
// it, and effects_->finish_update runs after the flush in both cases, so the update still counts
// as open while its effects are applied.
void App::finish_update() {
    if (effects_->begin_flush_at_outermost()) {
        flush_effects();
        effects_->end_flush();
    }
    effects_->finish_update();
}

void App::push_effect(Effect effect) { effects_->push(std::move(effect)); }

// The callback does not run now; it runs with the App when the Defer effect is popped during a
// flush.
void App::defer(UniqueFunction<void(App&)> callback) { push_effect(Effect::defer(std::move(callback))); }

// Always queues a Notify effect, unlike notify, which invalidates the windows showing the entity
// directly when there are any.
void App::queue_notify(EntityId entity) { push_effect(Effect::notify(entity)); }

void App::refresh_windows() { effects_->push_refresh(); }

std::uint64_t App::pending_updates() const noexcept { return effects_->pending_updates(); }

bool App::is_flushing_effects() const noexcept { return effects_->is_flushing(); }

std::size_t App::pending_effect_count() const noexcept { return effects_->size(); }

// Windows that drew the entity were recorded through record_entities_accessed. When there are any,
// each of their invalidators is told directly and no Notify effect is queued here. Only an entity
// that no window drew gets a queued Notify, which reaches observers_->notify during the flush.
void App::notify(EntityId entity) {
    SmallVec<WindowInvalidator, 2> invalidators = entity_windows_->invalidators_of(entity);
    if (invalidators.empty()) {
        push_effect(Effect::notify(entity));
        return;
    }
    for (WindowInvalidator& invalidator : invalidators)
        invalidator.invalidate_view(entity, *this);
}

// Releases run before every pop, so an effect never sees an entity or focus handle dropped by the
// previous effect. Effects pushed while one is being applied join the same loop, and the loop ends
// only at the first empty pop.
void App::flush_effects() {
    for (;;) {
        release_dropped_entities();
        release_dropped_focus_handles();
        std::optional<Effect> effect = effects_->pop();
        if (!effect) {
            finish_flush();
            return;
        }
        apply_effect(std::move(*effect));
    }
}

// Releasing can drop more entities, through release listeners or a value's destructor, so
// take_dropped is called again until it returns nothing. Each value is reset only after
// entity_released has seen it; anything its destruction drops is picked up by the next pass.
void App::release_dropped_entities() {
    for (;;) {
        std::vector<std::pair<EntityId, BoxedValue>> dropped = entities_.take_dropped();
        if (dropped.empty())
            return;
        for (auto& [id, value] : dropped) {
            entity_windows_->forget_entity(id);
            observers_->entity_released(id, value, *this);
            value = BoxedValue();
        }
    }
}

void App::release_dropped_focus_handles() {
    // The ids are collected, the windows blurred with the table unlocked (a handle cloned or
    // dropped inside a window update, on this thread too, must not wait on the lock), and only
    // then are the slots whose count is still 0 freed.
    std::vector<FocusId> dropped = focus_map_->dropped_ids();
    if (dropped.empty())
        return;
    for (FocusId focus : dropped) {
        // Every dropped id is checked against every open window, and only a window focused on that
        // id is blurred. If any window cannot be updated, the process ends through fatal.
        for (const AnyWindowHandle& handle : windows()) {
            auto result = update_window(handle, [focus](const AnyView&, Window& window, App& app) {
                if (window.focused() == focus)
                    window.blur(app);
            });
            if (!result)
                fatal(fmt::format("releasing a focus handle: {}", result.error()));
        }
    }
    focus_map_->remove_dropped(dropped);
}

void App::apply_effect(Effect effect) {
    // Each effect kind goes to one handler. Defer runs its callback with this App, and
    // RefreshWindows marks windows rather than drawing them.
    std::visit(base::Overloaded{
                   [&](Effect::Notify& notify) { observers_->notify(notify.emitter, *this); },
                   [&](Effect::Emit& emit) { observers_->emit(emit, *this); },
                   [&](Effect::RefreshWindows&) { apply_refresh_effect(); },
                   [&](Effect::NotifyGlobalObservers& global) { observers_->notify_global(global.global_type, *this); },
                   [&](Effect::Defer& deferred) { deferred.callback(*this); },
                   [&](Effect::EntityCreated& created) { apply_entity_created_effect(created); },
               },
               effect.kind);
}

void App::apply_refresh_effect() {
    // A window leased out by a running update is not touched.
    windows_->for_each_present([](Window& window) {
        // Marking the invalidator dirty is what makes finish_flush schedule a frame for the
        // window.
        window.set_refreshing(true);
        window.invalidator().set_dirty(true);
    });
}

// The entity is linked to its window before any observer runs. Observers of an entity created in a
// window run inside that window's update, while observers of an entity created outside one get a
// null window. Failing to lease the window ends the process.
void App::apply_entity_created_effect(Effect::EntityCreated& created) {
    if (created.window)
        entity_windows_->created_in(created.entity.entity_id(), *created.window);
    observers_->entity_created(created.entity_type, [&](NewEntityObserver& observer) {
        if (created.window) {
            auto result = update_window_id(*created.window, [&](const AnyView&, Window& window, App& app) {
                observer(created.entity, &window, app);
            });
            if (!result)
                fatal("All windows should be off the stack when flushing effects");
        } else {
            observer(created.entity, nullptr, *this);
        }
    });
}

// Runs once the queue is empty. A frame is scheduled only for a window that is dirty, needs a
// present, or has next-frame callbacks; other windows are left idle.
void App::finish_flush() {
    windows_->for_each_present([](Window& window) {
        if (window.invalidator().is_dirty() || window.needs_present() || window.has_next_frame_callbacks())
            window.platform_window().schedule_frame();
    });
    // Skipped (with a debug record) while a scope of the arena is open.
    event_arena_.clear();
}

std::optional<WindowId> App::window_of_entity(EntityId entity) const { return entity_windows_->window_of(entity); }

// ---- Observers ----

Subscription App::observe(EntityId entity, Observer observer) {
    return observers_->observe(entity, std::move(observer), *effects_);
}

Subscription App::add_event_listener(EntityId emitter, EventListener listener) {
    return observers_->subscribe(emitter, std::move(listener), *effects_);
}

Subscription App::add_release_listener(EntityId entity, ReleaseListener listener) {
    return observers_->observe_release(entity, std::move(listener));
}

Subscription App::add_new_entity_observer(TypeId type, NewEntityObserver observer) {
    return observers_->observe_new(type, std::move(observer), *effects_);
}

Subscription App::add_global_observer(TypeId type, Observer observer) {
    return observers_->observe_global(type, std::move(observer), *effects_);
}

Subscription App::on_window_closed(WindowClosedObserver observer) {
    return observers_->on_window_closed(std::move(observer), *effects_);
}

// Unlike the other registrations here, release listeners and quit observers are registered without
// the effect queue.
Subscription App::on_app_quit(QuitObserver observer) { return observers_->on_app_quit(std::move(observer)); }

Subscription App::on_keyboard_layout_change(Observer observer) {
    return observers_->on_notice(AppObservers::Notice::KeyboardLayout, std::move(observer), *effects_);
}
Subscription App::on_thermal_state_change(Observer observer) {
    return observers_->on_notice(AppObservers::Notice::ThermalState, std::move(observer), *effects_);
}
Subscription App::on_system_sleep(Observer observer) {
    return observers_->on_notice(AppObservers::Notice::SystemSleep, std::move(observer), *effects_);
}
Subscription App::on_system_wake(Observer observer) {
    return observers_->on_notice(AppObservers::Notice::SystemWake, std::move(observer), *effects_);
}

// The hook keeps only a weak pointer, so it does not keep the App alive. A response that arrives
// after the AppCell is gone is dropped, and the handler otherwise runs under a mutable borrow of
// the App.
void App::on_system_notification_response(UniqueFunction<void(SystemNotificationResponse, App&)> handler) {
    std::weak_ptr<AppCell> weak = this_;
    platform_->on_system_notification_response(
        [weak, handler = std::move(handler)](SystemNotificationResponse response) mutable {
            std::shared_ptr<AppCell> cell = weak.lock();
            if (!cell)
                return;
            AppCell::RefMut app = cell->borrow_mut();
            handler(std::move(response), *app);
        });
}

// ---- Windows ----

Result<AnyWindowHandle> App::open_window_with(WindowOptions&& options, const std::type_info& view_type,
                                              FunctionRef<AnyView(Window&, App&)> build_root_view) {
    // Runs inside update, so the effects queued while the window opens are applied when that
    // update finishes. The window id is reserved first and released again if Window::create fails,
    // so a failed open leaves no reserved slot. The window is installed in the registry only after
    // the root view is built and the first frame is drawn; until then it is used directly.
    return update([&](App& app) -> Result<AnyWindowHandle> {
        WindowId window_id = app.windows_->reserve();
        AnyWindowHandle handle{window_id, view_type};
        Result<std::unique_ptr<Window>> created = Window::create(handle, std::move(options), app);
        if (!created) {
            app.windows_->release(window_id);
            return std::unexpected(std::move(created.error()));
        }
        std::unique_ptr<Window> window = std::move(*created);
        // Entities made by the root view are created in this window.
        app.windows_->begin_update(window_id);
        AnyView root = build_root_view(*window, app);
        app.windows_->end_update();
        window->set_root_view(std::move(root));
        app.window_opened(*window);
        // The first frame is drawn at once, inside the window's update.
        app.windows_->begin_update(window_id);
        ArenaClearNeeded arena_clear = window->draw(app);
        app.windows_->end_update();
        // The arena clear returned by draw is applied only after the window's update has ended.
        std::move(arena_clear).clear(app);
        app.windows_->install(window_id, std::move(window));
        return handle;
    });
}

// appearance_changed is deferred to the flush, and by then open_window_with has installed the
// window. If the window can no longer be updated, the result is ignored.
void App::window_opened(Window& window) {
    WindowId id = window.window_id();
    defer([id](App& app) {
        (void)app.update_window_id(id, [](const AnyView&, Window& inner_window, App& inner_app) {
            inner_window.appearance_changed(inner_app);
        });
    });
}

std::optional<WindowId> App::current_window() const noexcept { return windows_->current(); }

WindowLease App::lease_window(WindowId id) { return windows_->lease(id); }

// Takes the window back from its lease and pops the update stack. A window marked removed during
// its update is torn down, and true is returned; otherwise the result of put_back is returned.
bool App::trail(WindowId id, WindowLease lease) {
    std::unique_ptr<Window> window = lease.release();
    windows_->end_update();
    if (window->is_removed()) {
        tear_down_window(id, std::move(window));
        return true;
    }
    return windows_->put_back(id, std::move(window));
}

// The registry entry, the entity links and the window-closed observers are handled before the
// Window object itself is destroyed. With QuitMode::OnLastWindowClose, closing the last window
// asks the platform to quit.
void App::tear_down_window(WindowId id, std::unique_ptr<Window> window) {
    windows_->remove(id);
    entity_windows_->forget_window(id);
    observers_->window_closed(id, *this);
    if (quit_mode() == QuitMode::OnLastWindowClose && windows_->count() == 0)
        platform_->quit();
    window.reset();
}

std::vector<AnyWindowHandle> App::windows() const { return windows_->handles(); }

std::size_t App::window_count() const noexcept { return windows_->count(); }

std::span<const WindowId> App::window_update_stack() const noexcept { return windows_->update_stack(); }

// Returns false when the window could not be updated, for example when it is absent.
bool App::run_window_update(WindowId window, FunctionRef<void(Window&, App&)> step) {
    return update_window_id(window, [&](const AnyView&, Window& leased, App& app) { step(leased, app); }).has_value();
}

WindowHost& host_of(App& app) noexcept { return app; }

// The AsyncApp holds this_ and the two executors; it does not own the App.
AsyncApp App::to_async() const { return AsyncApp(this_, background_executor_, foreground_executor_); }

// ---- Actions ----

void App::dispatch_action(const Action& action) {
    if (std::optional<AnyWindowHandle> active = platform_->active_window()) {
        auto result = update_window(*active, [&](const AnyView&, Window& window, App& app) {
            window.dispatch_action(action.boxed_clone(), app);
        });
        if (!result)
            log::error(log::APP, "{}", result.error());
        return;
    }
    // Each phase takes the list anew: a listener registered during capture takes part in bubble.
    propagate_event_ = true;
    run_global_action_phase(*this, action, DispatchPhase::Capture);
    if (propagate_event_)
        run_global_action_phase(*this, action, DispatchPhase::Bubble, BubbleFlag::Kept);
}

// True when the active window can handle the action. Otherwise, including when that window cannot
// be updated, the answer is whether any global listener exists for the action's type.
bool App::is_action_available(const Action& action) {
    if (std::optional<AnyWindowHandle> active = platform_->active_window()) {
        auto result = update_window(
            *active, [&](const AnyView&, Window& window, App& app) { return window.is_action_available(action, app); });
        if (result && *result)
            return true;
    }
    return observers_->has_action_listener(action.type_id());
}

void App::on_action(ActionTypeId type, GlobalActionListener listener) {
    observers_->on_action(type, std::move(listener));
}

void App::bind_keys(std::vector<KeyBinding> bindings) {
    {
        // The inner scope ends the keymap borrow before the refresh effect is pushed.
        auto keymap = keymap_->borrow_mut();
        keymap->add_bindings(std::move(bindings));
    }
    effects_->push_refresh();
}

void App::clear_pending_keystrokes() {
    // A window that cannot be updated is skipped.
    for (const AnyWindowHandle& handle : windows())
        (void)update_window(handle,
                            [](const AnyView&, Window& window, App& app) { window.clear_pending_keystrokes(app); });
}

// ---- Platform services ----

std::shared_ptr<PlatformDisplay> App::find_display(DisplayId id) { return lumo::find_display(*platform_, id); }

// Every handle shares focus_map_; the handles dropped from it are freed by
// release_dropped_focus_handles during a flush.
FocusHandle App::focus_handle() { return FocusHandle(focus_map_); }

void App::open_url(std::string_view url) { platform_->open_url(url); }

void App::open_with_system(const std::filesystem::path& path) { platform_->open_with_system(path); }

void App::activate(bool ignoring_other_apps) { platform_->activate(ignoring_other_apps); }

void App::quit() { platform_->quit(); }

Task<Result<SavedCredentials>> App::read_credentials(std::string_view url) { return platform_->read_credentials(url); }

Task<Result<void>> App::write_credentials(std::string_view url, std::string_view user_name,
                                          std::span<const std::uint8_t> password) {
    return platform_->write_credentials(url, user_name, password);
}

Task<Result<void>> App::delete_credentials(std::string_view url) { return platform_->delete_credentials(url); }

void App::dismiss_system_notification(std::string_view identifier) {
    platform_->dismiss_system_notification(identifier);
}

bool App::should_auto_hide_scrollbars() { return platform_->should_auto_hide_scrollbars(); }

bool App::reduce_motion() const noexcept { return modes_->reduce_motion(); }

bool App::accessibility_off() const noexcept { return modes_->accessibility_off(); }

void App::set_reduce_motion(bool reduce_motion) {
    // Windows are refreshed only when the value actually changed.
    if (modes_->set_reduce_motion(reduce_motion))
        effects_->push_refresh();
}

// ---- Drags ----

std::optional<AnyDrag>& App::active_drag() noexcept { return windows_->active_drag(); }

// ---- Lifecycle ----

std::uint8_t App::quit_mode_byte() const noexcept { return modes_->quit_mode(); }

void App::set_quit_mode(std::uint8_t mode) noexcept { modes_->set_quit_mode(mode); }

bool App::is_quitting() const noexcept { return modes_->is_quitting(); }

std::uint8_t App::cursor_hide_mode() const noexcept { return modes_->cursor_hide_mode(); }

void App::shutdown() {
    // Step 1: the quit observers start their work. They live until the wait is over: a
    // coroutine's captures stay in its callable.
    std::vector<QuitObserver> observers = observers_->take_quit_observers();
    // The futures are collected before any window is destroyed, so the quit observers start with
    // the windows still open.
    std::vector<task_runtime::Future<void>> quitting;
    for (QuitObserver& observer : observers)
        quitting.push_back(observer(*this));

    // Step 2: every window goes, leased or not; no window-closed observer runs and the quit
    // mode is not consulted.
    windows_->destroy_all();

    // Step 3: what the windows' going queued is applied.
    flush_effects();

    // Step 4: the quit observers' work is awaited, for at most the quit timeout.
    modes_->set_quitting(true);
    if (!quitting.empty()) {
        auto joined = task_runtime::join_all(std::move(quitting));
        // The wait blocks the foreground executor for at most tuning_.quit_timeout; a timeout is
        // logged, and shutdown still completes.
        auto result = foreground_executor_.block_with_timeout(tuning_.quit_timeout, std::move(joined));
        if (!result)
            log::error(log::APP, "timed out waiting on app_will_quit");
    }
    modes_->set_quitting(false);
}

// ---- AppCell ----

void AppCell::clear_pending_keystrokes() {
    // Each AppCell entry point borrows the App mutably and runs its work inside update, so the
    // effects it queues are flushed before it returns.
    RefMut borrowed = borrow_mut();
    borrowed->update([](App& app) { app.clear_pending_keystrokes(); });
}

bool AppCell::is_action_available(const Action& action) {
    RefMut borrowed = borrow_mut();
    return borrowed->update([&](App& app) { return app.is_action_available(action); });
}

void AppCell::dispatch_action(const Action& action) {
    RefMut borrowed = borrow_mut();
    borrowed->update([&](App& app) { app.dispatch_action(action); });
}

// ---- Application ----

Application Application::with_platform(std::shared_ptr<Platform> platform, AppTuning tuning) {
    BackgroundExecutor background_executor = platform->background_executor();
    ForegroundExecutor foreground_executor = platform->foreground_executor();
    // The executors come from the platform, and construction ends the process unless it is on the
    // main thread.
    if (!foreground_executor.dispatcher()->is_main_thread())
        fatal("must construct App on main thread");

    std::shared_ptr<TextSystem> text_system = TextSystem::create(platform->text_system());
    std::unique_ptr<PlatformKeyboardLayout> keyboard_layout = platform->keyboard_layout();
    std::shared_ptr<PlatformKeyboardMapper> keyboard_mapper = platform->keyboard_mapper();

    auto app_cell = std::make_shared<AppCell>(std::in_place, platform, std::move(background_executor),
                                              std::move(foreground_executor), std::move(text_system),
                                              std::move(keyboard_layout), std::move(keyboard_mapper), tuning);
    // The self-reference can only be stored once the AppCell exists, so it is set right after
    // construction.
    app_cell->borrow_mut()->this_ = app_cell;
    {
        // The menus are set up under a shared borrow, and the AppCell is passed on only as a weak
        // AppMenuHandler.
        AppCell::Ref app = app_cell->borrow();
        init_app_menus(*platform, std::weak_ptr<AppMenuHandler>(app_cell));
    }
    {
        AppCell::RefMut app = app_cell->borrow_mut();
        SystemWindowTabController::init(*app);
    }

    std::weak_ptr<AppCell> weak = app_cell;
    // The layout and the mapper are replaced before the observers fire, so the observers see the
    // new ones.
    platform->on_keyboard_layout_change([weak] {
        std::shared_ptr<AppCell> cell = weak.lock();
        if (!cell)
            return;
        AppCell::RefMut app = cell->borrow_mut();
        app->keyboard_layout_ = app->platform_->keyboard_layout();
        app->keyboard_mapper_ = app->platform_->keyboard_mapper();
        app->observers_->fire(AppObservers::Notice::KeyboardLayout, *app);
    });
    platform->on_thermal_state_change([weak] {
        if (std::shared_ptr<AppCell> cell = weak.lock()) {
            AppCell::RefMut app = cell->borrow_mut();
            app->observers_->fire(AppObservers::Notice::ThermalState, *app);
        }
    });
    platform->on_system_sleep([weak] {
        if (std::shared_ptr<AppCell> cell = weak.lock()) {
            AppCell::RefMut app = cell->borrow_mut();
            app->observers_->fire(AppObservers::Notice::SystemSleep, *app);
        }
    });
    platform->on_system_wake([weak] {
        if (std::shared_ptr<AppCell> cell = weak.lock()) {
            AppCell::RefMut app = cell->borrow_mut();
            app->observers_->fire(AppObservers::Notice::SystemWake, *app);
        }
    });
    // Returns true when the App is already gone or after shutdown has run. When the App is
    // currently borrowed, it returns false and does not shut down.
    platform->on_quit([weak]() -> bool {
        std::shared_ptr<AppCell> cell = weak.lock();
        if (!cell)
            return true;
        Result<AppCell::RefMut> app = cell->try_borrow_mut();
        if (!app)
            return false;
        (*app)->shutdown();
        return true;
    });
    return Application(std::move(app_cell));
}

// Consumes the Application and returns it, so the quit mode can be set in a chain before run.
Application Application::with_quit_mode(std::uint8_t mode) && {
    {
        AppCell::RefMut app = app_->borrow_mut();
        app->set_quit_mode(mode);
    }
    return std::move(*this);
}

// The platform is copied out under a shared borrow that ends before platform->run, because the
// launch callback takes a mutable borrow. After run returns, both references are dropped.
void Application::run(UniqueFunction<void(App&)> on_finish_launching) && {
    std::shared_ptr<AppCell> cell = app_;
    std::shared_ptr<Platform> platform;
    {
        AppCell::Ref app = cell->borrow();
        platform = app->platform_;
    }
    platform->run([cell, on_finish_launching = std::move(on_finish_launching)]() mutable {
        AppCell::RefMut app = cell->borrow_mut();
        on_finish_launching(*app);
    });
    platform.reset();
    app_.reset();
}

// ---- AsyncApp ----

std::shared_ptr<AppCell> AsyncApp::app(std::source_location where) const {
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell)
        fatal("app was released before async operation completed", where);
    return cell;
}

// Fails in three cases, in this order: the App was released, the App is already borrowed (the
// borrow error is passed on), or the App is quitting. On success, the cell and the borrow are both
// kept in Entered.
Result<AsyncApp::Entered> AsyncApp::enter() const {
    // Named in its class before it is complete: the check stands here (base/expected.hpp).
    static_assert(base::FlagOutsideValues<Entered, Error>);
    std::shared_ptr<AppCell> cell = app_.lock();
    if (!cell)
        return fail(std::string(APP_RELEASED));
    Result<AppCell::RefMut> app = cell->try_borrow_mut();
    if (!app)
        return std::unexpected(std::move(app.error()));
    if ((*app)->is_quitting())
        return fail(std::string(APP_QUITTING));
    return Entered{std::move(cell), std::move(*app)};
}

}  // namespace lumo
