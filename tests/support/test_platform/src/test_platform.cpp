/*
 * An in-memory platform for tests. Each call records what it was asked, answers from values a test
 * queued or set beforehand, or fails, so tests can drive the app and then inspect what it did. By
 * default it builds its own TestDispatcher, a FakeTextSystem and one 1920x1080 display, and run
 * calls the launch callback and then drains the TestDispatcher. Setters such as set_thermal_state
 * and set_keyboard_layout store the new value and then fire the registered callback, so the
 * callback sees the new state. Each opened window's TestWindowState stays in windows_, so tests
 * can reach it after open_window hands the window away.
 */
#include "lumo_test/test_platform.hpp"

#include <utility>

#include "lumo_test/fake_text_system.hpp"

namespace lumo_test {

using namespace lumo;

namespace {

// Declared ahead because items and menus copy each other recursively through submenus.
OwnedMenu owned_copy(const Menu& menu);

// Makes an owned copy of one item. Names become std::string, and an action is boxed_clone'd so the
// copy does not share it; a missing action stays null.
OwnedMenuItem owned_copy(const MenuItem& item) {
    return std::visit(
        [](const auto& kind) -> OwnedMenuItem {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, MenuItem::Separator>)
                return {OwnedMenuItem::Separator{}};
            else if constexpr (std::is_same_v<K, MenuItem::Submenu>)
                return {OwnedMenuItem::Submenu{owned_copy(kind.menu)}};
            else if constexpr (std::is_same_v<K, MenuItem::SystemMenu>)
                return {OwnedMenuItem::SystemMenu{kind.menu.name.str(), kind.menu.kind}};
            else
                return {OwnedMenuItem::ActionItem{kind.name.str(), kind.action ? kind.action->boxed_clone() : nullptr,
                                                  kind.os_action, kind.checked, kind.disabled}};
        },
        item.item);
}

OwnedMenu owned_copy(const Menu& menu) {
    OwnedMenu owned{menu.name.str(), {}, menu.disabled};
    for (const auto& item : menu.items)
        owned.items.push_back(owned_copy(item));
    return owned;
}

// Builds a receiver whose value is already sent, so an awaiting test gets the answer without any
// dispatch. The result of the send is ignored.
template <class T>
Receiver<T> ready_receiver(T value) {
    auto [sender, receiver] = task_runtime::oneshot::channel<T>();
    (void)sender.send(std::move(value));
    return std::move(receiver);
}

}  // namespace

TestPlatform::TestPlatform() : TestPlatform(nullptr, nullptr) {}

TestPlatform::TestPlatform(std::shared_ptr<PlatformDispatcher> dispatcher,
                           std::shared_ptr<PlatformTextSystem> text_system)
    : dispatcher_(std::move(dispatcher)), text_system_(std::move(text_system)),
      keyboard_mapper_(std::make_shared<DummyKeyboardMapper>()) {
    // test_dispatcher_ is kept only for a dispatcher the platform made, or for one passed in that
    // is a TestDispatcher. Any other dispatcher leaves it null, and run then does not drain.
    if (!dispatcher_) {
        test_dispatcher_ = std::make_shared<TestDispatcher>();
        dispatcher_ = test_dispatcher_;
    } else {
        test_dispatcher_ = std::dynamic_pointer_cast<TestDispatcher>(dispatcher_);
    }
    if (!text_system_)
        text_system_ = std::make_shared<FakeTextSystem>();
    // The executors are built after the dispatcher is settled, so both use the same one.
    background_executor_.emplace(dispatcher_);
    foreground_executor_.emplace(dispatcher_);
    displays_.push_back(std::make_shared<TestDisplay>(DisplayId{1}, Bounds<Pixels>{{}, {px(1920), px(1080)}}));
}

BackgroundExecutor TestPlatform::background_executor() { return *background_executor_; }

ForegroundExecutor TestPlatform::foreground_executor() { return *foreground_executor_; }

void TestPlatform::run(lumo::UniqueFunction<void()> on_finish_launching) {
    on_finish_launching();
    if (test_dispatcher_)
        test_dispatcher_->run_until_parked();
}

void TestPlatform::restart(std::optional<std::filesystem::path> binary_path, std::vector<std::string> arguments) {
    // Records the request for tests to inspect, then quits.
    restart_request_.emplace(std::move(binary_path), std::move(arguments));
    quit();
}

// Only counts activations; the argument is ignored.
void TestPlatform::activate(bool) { ++activations_; }

std::vector<std::shared_ptr<PlatformDisplay>> TestPlatform::displays() { return {displays_.begin(), displays_.end()}; }

std::shared_ptr<PlatformDisplay> TestPlatform::primary_display() {
    // Null when there are no displays.
    if (displays_.empty())
        return nullptr;
    return displays_.front();
}

Result<std::unique_ptr<PlatformWindow>> TestPlatform::open_window(AnyWindowHandle handle, WindowParams params) {
    // Pop-ups with options are refused with an error instead of being opened.
    if (params.kind == WindowKind::PopUpWithOptions)
        return std::unexpected(popup_not_supported_error());
    auto state = std::make_shared<TestWindowState>();
    state->handle = handle;
    state->bounds = params.bounds;
    state->content_size = params.bounds.size;
    // An unknown or absent display id falls back to the primary display. That is itself null when
    // there are no displays.
    state->display = params.display_id ? find_display(*this, *params.display_id) : nullptr;
    if (!state->display)
        state->display = primary_display();
    if (params.titlebar && params.titlebar->title)
        state->title = params.titlebar->title->str();
    state->active = params.focus;
    // Moved last, because the fields above are read from params first.
    state->params = std::move(params);
    windows_.push_back(state);
    // The platform keeps one reference to the state in windows_, and the window holds another.
    return std::make_unique<TestWindow>(std::move(state));
}

void TestPlatform::on_open_urls(lumo::UniqueFunction<void(std::vector<std::string>)> callback) {
    open_urls_callback_.set(std::move(callback));
}

Task<Result<void>> TestPlatform::register_url_scheme(std::string_view scheme) {
    // The scheme is only recorded, and registration always succeeds.
    registered_url_schemes_.emplace_back(scheme);
    return Task<Result<void>>::ready(Result<void>());
}

Receiver<Result<std::optional<std::vector<std::filesystem::path>>>> TestPlatform::prompt_for_paths(
    PathPromptOptions options) {
    path_prompts_.push_back(std::move(options));
    std::optional<std::vector<std::filesystem::path>> answer;
    // Answers come from push_path_prompt_answer in first-in, first-out order. With none queued,
    // the prompt is answered with nullopt. The options are recorded either way.
    if (!path_prompt_answers_.empty()) {
        answer = std::move(path_prompt_answers_.front());
        path_prompt_answers_.pop_front();
    }
    return ready_receiver<Result<std::optional<std::vector<std::filesystem::path>>>>(std::move(answer));
}

Receiver<Result<std::optional<std::filesystem::path>>> TestPlatform::prompt_for_new_path(std::filesystem::path,
                                                                                         std::optional<std::string>) {
    // Uses the same queue scheme as prompt_for_paths, fed by push_new_path_answer. Both arguments
    // are ignored.
    std::optional<std::filesystem::path> answer;
    if (!new_path_answers_.empty()) {
        answer = std::move(new_path_answers_.front());
        new_path_answers_.pop_front();
    }
    return ready_receiver<Result<std::optional<std::filesystem::path>>>(std::move(answer));
}

void TestPlatform::push_path_prompt_answer(std::optional<std::vector<std::filesystem::path>> answer) {
    path_prompt_answers_.push_back(std::move(answer));
}

void TestPlatform::push_new_path_answer(std::optional<std::filesystem::path> answer) {
    new_path_answers_.push_back(std::move(answer));
}

// Keeps the menus as given; the keymap is ignored.
void TestPlatform::set_menus(std::vector<Menu> menus, const Keymap&) { menus_ = std::move(menus); }

std::optional<std::vector<OwnedMenu>> TestPlatform::get_menus() {
    // Returns nullopt until a non-empty menu list is set. After that, each call returns a fresh
    // deep copy.
    if (menus_.empty())
        return std::nullopt;
    std::vector<OwnedMenu> owned;
    for (const auto& menu : menus_)
        owned.push_back(owned_copy(menu));
    return owned;
}

void TestPlatform::set_dock_menu(std::vector<MenuItem> menu, const Keymap&) { dock_menu_ = std::move(menu); }

void TestPlatform::on_app_menu_action(lumo::UniqueFunction<void(const Action&)> callback) {
    menu_action_callback_.set(std::move(callback));
}

void TestPlatform::on_will_open_app_menu(lumo::UniqueFunction<void()> callback) {
    will_open_menu_callback_.set(std::move(callback));
}

void TestPlatform::on_validate_app_menu_command(lumo::UniqueFunction<bool(const Action&)> callback) {
    validate_menu_callback_.set(std::move(callback));
}

void TestPlatform::on_thermal_state_change(lumo::UniqueFunction<void()> callback) {
    thermal_callback_.set(std::move(callback));
}

namespace {
class FixedGestures final : public lumo::PlatformGestures {
public:
    explicit FixedGestures(lumo::TouchGestureSettings settings) : settings_(settings) {}
    lumo::TouchGestureSettings touch_gesture_settings() const override { return settings_; }

private:
    lumo::TouchGestureSettings settings_;
};
}  // namespace

void TestPlatform::set_gesture_settings(lumo::TouchGestureSettings settings) {
    // Replaces the gesture source with one that always reports these settings.
    gestures_ = std::make_shared<FixedGestures>(settings);
}

void TestPlatform::set_thermal_state(ThermalState state) {
    thermal_state_ = state;
    // The callback fires after the store, so it reads the new state.
    thermal_callback_.call();
}

Result<Guard> TestPlatform::prevent_idle_sleep(std::string_view reason) {
    idle_sleep_reasons_.emplace_back(reason);
    // The guard shares the counter: each live guard adds one, and dropping it takes that one back.
    // The reason stays recorded after the guard is dropped.
    ++*idle_sleep_guards_;
    return Guard([count = idle_sleep_guards_] { --*count; });
}

void TestPlatform::show_system_notification(SystemNotification notification) {
    notifications_.push_back(std::move(notification));
}

void TestPlatform::dismiss_system_notification(std::string_view identifier) {
    dismissed_notifications_.emplace_back(identifier);
}

void TestPlatform::on_system_notification_response(lumo::UniqueFunction<void(SystemNotificationResponse)> callback) {
    notification_response_callback_.set(std::move(callback));
}

// Always fails with the same message as path_for_auxiliary_executable.
Result<std::filesystem::path> TestPlatform::app_path() { return fail("app is not running inside a bundle"); }

Result<std::filesystem::path> TestPlatform::path_for_auxiliary_executable(std::string_view) {
    return fail("app is not running inside a bundle");
}

Task<Result<void>> TestPlatform::write_credentials(std::string_view url, std::string_view user_name,
                                                   std::span<const std::uint8_t> password) {
    // Once refused_writes_ is set, every write fails with that message and nothing is stored.
    if (refused_writes_)
        return Task<Result<void>>::ready(Result<void>(fail(*refused_writes_)));
    // Overwrites any credentials already kept for the url.
    credentials_[std::string(url)] = Credentials{std::string(user_name), {password.begin(), password.end()}};
    return Task<Result<void>>::ready(Result<void>());
}

Task<Result<SavedCredentials>> TestPlatform::read_credentials(std::string_view url) {
    SavedCredentials saved;
    // A missing url is not an error: found stays empty.
    if (auto it = credentials_.find(std::string(url)); it != credentials_.end())
        saved.found = it->second;
    return Task<Result<SavedCredentials>>::ready(Result<SavedCredentials>(std::move(saved)));
}

Task<Result<void>> TestPlatform::delete_credentials(std::string_view url) {
    // As the keychain: deleting an item that is not there is an error.
    if (credentials_.erase(std::string(url)) == 0)
        return Task<Result<void>>::ready(Result<void>(fail("delete password failed: item not found")));
    return Task<Result<void>>::ready(Result<void>());
}

std::unique_ptr<PlatformKeyboardLayout> TestPlatform::keyboard_layout() {
    // Builds a new layout object on each call, carrying the current id and name.
    return std::make_unique<TestKeyboardLayout>(keyboard_layout_id_, keyboard_layout_name_);
}

void TestPlatform::on_keyboard_layout_change(lumo::UniqueFunction<void()> callback) {
    keyboard_layout_callback_.set(std::move(callback));
}

void TestPlatform::set_keyboard_layout(std::string id, std::string name) {
    keyboard_layout_id_ = std::move(id);
    keyboard_layout_name_ = std::move(name);
    // Stores first, so the callback reads the new layout through keyboard_layout.
    keyboard_layout_callback_.call();
}

}  // namespace lumo_test
