#pragma once
// The ways code reaches the App besides holding it: a Context<T> (the App bound to the entity
// being updated), and the weak asynchronous contexts that tasks and platform callbacks carry
// across suspension points. Include "lumo/runtime/app.hpp", which defines their template members.
//
// The asynchronous contexts never keep the App alive: a task that outlives it gets an error
// ("app was released"), and so does one that arrives while the App is quitting ("app is
// quitting") or already borrowed (the cell's borrow error) instead of waiting.

#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>
#include <utility>
#include <variant>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/error.hpp"

namespace lumo {

class App;
class AppCell;
class AnyView;
class Window;

// The error texts of window access.
inline constexpr std::string_view WINDOW_NOT_FOUND = "window not found";
inline constexpr std::string_view APP_RELEASED = "app was released";
inline constexpr std::string_view APP_QUITTING = "app is quitting";

namespace detail {
// A result type that can be stored: void becomes std::monostate.
template <class R>
using Returned = std::conditional_t<std::is_void_v<R>, std::monostate, std::decay_t<R>>;
}  // namespace detail

// The App with the entity being updated.
template <class T>
class Context {
public:
    Context(App& app, WeakEntity<T> entity) noexcept : app_(&app), entity_(std::move(entity)) {}
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    App& app() const noexcept { return *app_; }
    // The strong handle of the entity; it is alive while it is being updated.
    Entity<T> entity() const { return context_entity(entity_); }
    const WeakEntity<T>& weak_entity() const noexcept { return entity_; }
    EntityId entity_id() const noexcept { return entity_.entity_id(); }

    // Tells the entity's observers, and the windows that drew it, that it changed.
    void notify();
    // Queues the event for the entity's listeners of E.
    template <class E>
    void emit(E event);

    template <class U, class F>
    auto update_entity(const Entity<U>& entity, F&& f);
    template <class U, class F>
    Entity<U> new_entity(F&& build);

    // A callback for an element's listener: listener(event, Window&, App&) updates the entity
    // and runs body(T&, event, Window&, Context<T>&); once the entity is released it does
    // nothing. It holds the entity weakly, so a view's listeners never keep the view alive.
    template <class F>
    auto listener(F body) const;
    // A foreground task running function(WeakEntity<T>, AsyncApp&) -> future on the main
    // thread; the caller detaches or keeps the task.
    template <class F>
    auto spawn(F function, std::source_location location = std::source_location::current()) const;
    // The same bound to a window: function(WeakEntity<T>, AsyncWindowContext&) -> future.
    template <class F>
    auto spawn_in(const AnyWindowHandle& window, F function,
                  std::source_location location = std::source_location::current()) const;

private:
    App* app_;
    WeakEntity<T> entity_;
};

// A weak handle to the App for tasks and callbacks, with copies of both executors.
class AsyncApp {
public:
    AsyncApp(std::weak_ptr<AppCell> app, BackgroundExecutor background, ForegroundExecutor foreground)
        : app_(std::move(app)), background_executor_(std::move(background)),
          foreground_executor_(std::move(foreground)) {}

    // The App's cell; stops with "app was released before async operation completed" when the
    // App is gone.
    std::shared_ptr<AppCell> app(std::source_location where = std::source_location::current()) const;

    // Runs f(App&) inside an update of the App (whose end flushes the effects). The App gone or
    // already borrowed is fatal.
    template <class F>
    auto update(F&& f);
    // The same, with an error instead of a stop when the App is gone or already borrowed.
    template <class F>
    auto try_update(F&& f);
    // The App's update_entity, under the same conditions.
    template <class T, class F>
    auto update_entity(const Entity<T>& entity, F&& f);
    // A window update (f gets the root view, the window and the App), guarded: an error when
    // the App is gone, borrowed or quitting, or the window is not found.
    template <class F>
    auto update_window(const AnyWindowHandle& window, F&& f);

    BackgroundExecutor background_executor() const { return background_executor_; }
    ForegroundExecutor foreground_executor() const { return foreground_executor_; }

private:
    friend class AsyncWindowContext;

    // The exclusive borrow of a guarded update, with the strong pointer that keeps the cell
    // alive while it is held.
    struct Entered;
    std::expected<Entered, Error> enter() const;

    std::weak_ptr<AppCell> app_;
    BackgroundExecutor background_executor_;
    ForegroundExecutor foreground_executor_;
};

// An AsyncApp bound to one window.
class AsyncWindowContext {
public:
    AsyncWindowContext(AsyncApp app, AnyWindowHandle window) : app_(std::move(app)), window_(window) {}

    AsyncApp& app() noexcept { return app_; }
    const AnyWindowHandle& window_handle() const noexcept { return window_; }

    // A guarded update of the window: f gets the window and the App.
    template <class F>
    auto update(F&& f);
    // App::with_window under the App's borrow; none when the App is gone, borrowed or
    // quitting, or when no open window is recorded for the entity.
    template <class F>
    auto with_window(EntityId entity, F&& f);

private:
    AsyncApp app_;
    AnyWindowHandle window_;
};

}  // namespace lumo
