/*
 * Keeps the app's native window tab groups in an app-global controller: a map from integer keys to
 * lists of tabs. add_tab places a window by comparing the platform's reported tab list with the
 * groups it already has. remove_tab and move_tab_to_new_window take a window out, and
 * merge_all_windows collapses all groups into one. select_tab activates a neighbouring tab, and
 * update_last_active stamps a time on the window's tab. init installs the controller that every
 * other call reaches through global_mut.
 */
#include "lumo/runtime/tab_controller.hpp"

#include <algorithm>
#include <chrono>

#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"

namespace lumo::app {

namespace {

// Gives the tab ids as plain numbers, sorted so that two tab lists compare equal whatever their
// order; `except` leaves out one window. E.g. tabs 7, 3, 5 with except 5 give {3, 7}.
std::vector<std::uint64_t> sorted_ids(const std::vector<SystemWindowTab>& tabs, std::optional<WindowId> except) {
    std::vector<std::uint64_t> ids;
    ids.reserve(tabs.size());
    for (const SystemWindowTab& tab : tabs)
        if (!except || tab.id != *except)
            ids.push_back(tab.id.as_u64());
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

// Gives one past the last key in the map, or 0 when there are no groups: keys {0, 2} give 3. Freed
// keys below the last are not reused.
std::uint64_t SystemWindowTabController::new_group_key() const {
    return tab_groups_.empty() ? 0 : tab_groups_.rbegin()->first + 1;
}

void SystemWindowTabController::init(App& app) { app.set_global(SystemWindowTabController()); }

// The value is set only while visible_ tests false; once it tests true, later calls change
// nothing.
void SystemWindowTabController::init_visible(App& app, bool visible) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    if (!controller.visible_)
        controller.visible_ = visible;
}

// `tabs` is the platform's list for this window and includes the window itself; a list without it
// records nothing.
void SystemWindowTabController::add_tab(App& app, WindowId window, std::vector<SystemWindowTab> tabs) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    auto own = std::find_if(tabs.begin(), tabs.end(), [&](const SystemWindowTab& tab) { return tab.id == window; });
    if (own == tabs.end())
        return;
    // The window joins the first group whose ids equal the reported tabs minus itself. E.g.
    // reported {1, 2, 3} for window 3 joins a group holding {2, 1}. With no such group, the whole
    // reported list becomes a new group.
    std::vector<std::uint64_t> others = sorted_ids(tabs, window);
    for (auto& [key, group] : controller.tab_groups_) {
        if (sorted_ids(group, std::nullopt) == others) {
            group.push_back(*own);
            return;
        }
    }
    std::uint64_t key = controller.new_group_key();
    controller.tab_groups_.emplace(key, std::move(tabs));
}

// Takes the window out of every group holding it and returns the last copy found. Any group left
// empty is erased, and the erase-or-advance step keeps the iterator valid.
std::optional<SystemWindowTab> SystemWindowTabController::remove_tab(App& app, WindowId window) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    std::optional<SystemWindowTab> removed;
    for (auto group = controller.tab_groups_.begin(); group != controller.tab_groups_.end();) {
        std::vector<SystemWindowTab>& tabs = group->second;
        auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SystemWindowTab& t) { return t.id == window; });
        if (tab != tabs.end()) {
            removed = std::move(*tab);
            tabs.erase(tab);
        }
        group = tabs.empty() ? controller.tab_groups_.erase(group) : std::next(group);
    }
    return removed;
}

void SystemWindowTabController::select_next_tab(App& app, WindowId window) { select_tab(app, window, true); }

void SystemWindowTabController::select_previous_tab(App& app, WindowId window) { select_tab(app, window, false); }

// Selection wraps around: next from the last tab goes to the first, and previous from the first
// goes to the last. E.g. count 3 at position 2, going next, gives 0. A window in no group does
// nothing.
void SystemWindowTabController::select_tab(App& app, WindowId window, bool next) {
    std::optional<AnyWindowHandle> target;
    {
        auto& controller = app.global_mut<SystemWindowTabController>();
        for (const auto& [key, tabs] : controller.tab_groups_) {
            auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SystemWindowTab& t) { return t.id == window; });
            if (tab == tabs.end())
                continue;
            std::size_t position = static_cast<std::size_t>(tab - tabs.begin());
            std::size_t count = tabs.size();
            std::size_t chosen =
                next ? (position + 1 == count ? 0 : position + 1) : (position == 0 ? count - 1 : position - 1);
            target = tabs[chosen].handle;
            break;
        }
    }
    // The reference into the globals is not held across the window update.
    if (target)
        (void)app.update_window(*target, [](const AnyView&, Window& w, App&) { w.platform_window().activate(); });
}

// Collapses every group into one under key 0. The window's group leads in its own order, followed
// by every other tab not equal to one of its tabs, in key order.
void SystemWindowTabController::merge_all_windows(App& app, WindowId window) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    std::vector<SystemWindowTab> merged;
    bool found = false;
    for (const auto& [key, tabs] : controller.tab_groups_) {
        if (std::any_of(tabs.begin(), tabs.end(), [&](const SystemWindowTab& t) { return t.id == window; })) {
            merged = tabs;
            found = true;
            break;
        }
    }
    if (!found)
        return;
    std::vector<SystemWindowTab> leading = merged;
    // The map is emptied before re-inserting, so key 0 is free whatever keys existed.
    TabGroups taken = std::exchange(controller.tab_groups_, {});
    for (auto& [key, tabs] : taken)
        for (SystemWindowTab& tab : tabs)
            if (std::find(leading.begin(), leading.end(), tab) == leading.end())
                merged.push_back(std::move(tab));
    controller.tab_groups_.emplace(0, std::move(merged));
}

// remove_tab looks up the globals itself, so the controller is fetched again after it returns.
void SystemWindowTabController::move_tab_to_new_window(App& app, WindowId window) {
    std::optional<SystemWindowTab> removed = remove_tab(app, window);
    auto& controller = app.global_mut<SystemWindowTabController>();
    if (removed) {
        std::uint64_t key = controller.new_group_key();
        controller.tab_groups_.emplace(key, std::vector<SystemWindowTab>{std::move(*removed)});
    }
}

// Every copy of the window's tab gets the same steady-clock time.
void SystemWindowTabController::update_last_active(App& app, WindowId window) {
    auto& controller = app.global_mut<SystemWindowTabController>();
    Instant now = std::chrono::steady_clock::now();
    for (auto& [key, tabs] : controller.tab_groups_)
        for (SystemWindowTab& tab : tabs)
            if (tab.id == window)
                tab.last_active = now;
}

}  // namespace lumo::app
