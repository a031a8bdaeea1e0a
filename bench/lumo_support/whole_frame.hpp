#pragma once
// One whole frame of a window, as the window benchmarks draw it: refreshed, drawn, handed to
// the platform window, the element arena cleared.
#include "lumo/runtime/app.hpp"
#include "lumo/window/frame.hpp"

namespace lumo_bench {

inline void whole_frame(lumo::Window& window, lumo::App& app) {
    window.refresh();
    lumo::ArenaClearNeeded token = window.draw(app);
    window.platform_window().draw(window.rendered_frame().scene);
    std::move(token).clear(app);
}

}  // namespace lumo_bench
