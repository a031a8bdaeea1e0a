#pragma once
// The App's record of the native window tab groups: which windows share a tab bar, in which
// order, when each tab was last used and whether the tab bar is shown. The window subsystem
// feeds it as windows open, close, activate and receive tab commands; every operation is a
// mutation of the App global and so notifies the controller's global observers.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_handle.hpp"

namespace lumo {
class App;
}  // namespace lumo

namespace lumo::app {

class SystemWindowTabController {
public:
    // Group key to the group's tabs in tab-bar order; a group is never kept empty.
    using TabGroups = std::map<std::uint64_t, std::vector<SystemWindowTab>>;

    const TabGroups& tab_groups() const noexcept { return tab_groups_; }
    // Whether the tab bar is shown; none until first set.
    std::optional<bool> is_visible() const noexcept { return visible_; }
    // For the window subsystem, when the platform reports that the tab bar was toggled.
    void set_visible(std::optional<bool> visible) noexcept { visible_ = visible; }

    // Installs an empty controller as the App global, replacing any previous one.
    static void init(App& app);
    // Stores the tab bar's visibility unless one is stored already.
    static void init_visible(App& app, bool visible);
    // Records the window (whose native tab group is `tabs`, itself included) in the group
    // whose windows are the other members, or as a new group.
    static void add_tab(App& app, WindowId window, std::vector<SystemWindowTab> tabs);
    static std::optional<SystemWindowTab> remove_tab(App& app, WindowId window);
    // Activates the tab after (before) the window's, wrapping around.
    static void select_next_tab(App& app, WindowId window);
    static void select_previous_tab(App& app, WindowId window);
    // Every group into one, led by the window's group, under key 0.
    static void merge_all_windows(App& app, WindowId window);
    static void move_tab_to_new_window(App& app, WindowId window);
    static void update_last_active(App& app, WindowId window);

private:
    // One more than the largest key in use, 0 without groups.
    std::uint64_t new_group_key() const;
    static void select_tab(App& app, WindowId window, bool next);

    TabGroups tab_groups_;
    std::optional<bool> visible_;
};

}  // namespace lumo::app

namespace lumo {
using app::SystemWindowTabController;
}  // namespace lumo
