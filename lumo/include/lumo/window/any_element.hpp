#pragma once
// AnyElement: the type-erased handle to an element placed in the draw's element arena. The
// arena owns the element; every use of the handle checks that the arena has not been cleared
// since. Drawable (element.hpp) implements the table.

#include <concepts>
#include <optional>
#include <type_traits>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/layout_engine.hpp"
#include "lumo/runtime/arena.hpp"
#include "lumo/runtime/focus.hpp"

namespace lumo {

class App;
class Window;
template <class E>
class Drawable;

// The type-erased table over Drawable<E>, in slot order.
class ElementObject {
public:
    virtual void* inner_element() noexcept = 0;
    virtual LayoutId request_layout(Window& window, App& app) = 0;
    virtual void prepaint(Window& window, App& app) = 0;
    virtual void paint(Window& window, App& app) = 0;
    virtual Size<Pixels> layout_as_root(Size<AvailableSpace> available_space, Window& window, App& app) = 0;

protected:
    ~ElementObject() = default;
};

// ---- AnyElement ----

// A handle to a Drawable in the current element arena. The arena owns the element; every use
// checks that the arena has not been cleared since.
class AnyElement {
public:
    template <class E>
    requires(!std::same_as<std::decay_t<E>, AnyElement>) explicit AnyElement(E element)
        : object_(with_element_arena([&](Arena& arena) {
              return arena.alloc([&] { return Drawable<E>(std::move(element)); })
                  .map([](Drawable<E>& drawable) -> ElementObject& { return drawable; });
          })) {}

    LayoutId request_layout(Window& window, App& app) { return object_->request_layout(window, app); }
    void paint(Window& window, App& app) { object_->paint(window, app); }
    Size<Pixels> layout_as_root(Size<AvailableSpace> available_space, Window& window, App& app) {
        return object_->layout_as_root(available_space, window, app);
    }
    // The focused element's handle when its focus was claimed inside this element.
    std::optional<FocusHandle> prepaint(Window& window, App& app);
    // Lays the element out as a root, prepaints it at the absolute origin.
    std::optional<FocusHandle> prepaint_as_root(Point<Pixels> origin, Size<AvailableSpace> available_space,
                                                Window& window, App& app);

    // The wrapped element, when it is an E.
    template <class E>
    E* downcast() {
        auto* drawable = dynamic_cast<Drawable<E>*>(&*object_);
        return drawable ? &drawable->element() : nullptr;
    }
    void* inner_element() { return object_->inner_element(); }

private:
    ArenaBox<ElementObject> object_;
};

}  // namespace lumo
