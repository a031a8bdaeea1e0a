#pragma once
// What a window needs of the application that owns it, declared here so that the window's own
// files reach the App through it rather than through the App's header: queuing a view's
// notification and deferred work, a window update from inside deferred work, the keymap and
// action registry its dispatch trees match against, and the services it is built over (clock,
// text system, text rendering mode, focus table). The App implements it; host_of gives the
// App a window was handed as its host.

#include <memory>

#include "lumo/platform/window_handle.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/function_ref.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

template <class T>
class BorrowCell;
class ActionRegistry;
class App;
class BackgroundExecutor;
class FocusMap;
class Keymap;
class TextSystem;
class Window;
enum class TextRenderingMode : std::uint8_t;

class WindowHost {
public:
    // Queues a Notify of the entity: its observers run at the next flush.
    virtual void queue_notify(EntityId entity) = 0;
    // Runs the callback at the next flush.
    virtual void defer(UniqueFunction<void(App&)> callback) = 0;
    // A window update of the window now: false, and the step does not run, when the window is
    // gone or already being updated.
    virtual bool run_window_update(WindowId window, FunctionRef<void(Window&, App&)> step) = 0;

    virtual const std::shared_ptr<BorrowCell<Keymap>>& keymap() const noexcept = 0;
    virtual const std::shared_ptr<const ActionRegistry>& action_registry() const noexcept = 0;
    virtual BackgroundExecutor background_executor() const = 0;
    virtual const std::shared_ptr<TextSystem>& text_system() const noexcept = 0;
    virtual const std::shared_ptr<BorrowCell<TextRenderingMode>>& text_rendering_mode() const noexcept = 0;
    virtual const std::shared_ptr<FocusMap>& focus_map() const noexcept = 0;

protected:
    WindowHost() = default;
    WindowHost(const WindowHost&) = default;
    WindowHost& operator=(const WindowHost&) = default;
    ~WindowHost() = default;
};

// The App as the host of its windows (the App's own file defines it, where the App is complete).
WindowHost& host_of(App& app) noexcept;

}  // namespace lumo
