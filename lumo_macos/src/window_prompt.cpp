// The window's prompt: an NSAlert as a sheet, its buttons tagged with the answers' indices, Escape
// on the cancel answers, the focus on the last ordinary answer unless that is the first one.
#include <AppKit/AppKit.h>

#include <utility>

#include "lumo_apple/block_ptr.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "system_classes.hpp"
#include "task_runtime/future.hpp"
#include "window_private.hpp"

namespace lumo_macos {

using lumo_apple::BlockPtr;

namespace {

CachedClass ns_alert("NSAlert");

NSAlertStyle alert_style(lumo::PromptLevel level) {
    switch (level) {
        case lumo::PromptLevel::Info:
            return NSAlertStyleInformational;
        case lumo::PromptLevel::Warning:
            return NSAlertStyleWarning;
        case lumo::PromptLevel::Critical:
            return NSAlertStyleCritical;
    }
    return NSAlertStyleInformational;
}

// The last answer that is not a cancel answer, unless it is the first (AppKit's default button).
std::optional<std::size_t> prompt_focus_answer(std::span<const lumo::PromptButton> answers) {
    for (std::size_t i = answers.size(); i-- > 0;) {
        if (answers[i].kind != lumo::PromptButton::Kind::Cancel)
            return i == 0 ? std::nullopt : std::optional(i);
    }
    return std::nullopt;
}

}  // namespace

std::optional<lumo::Receiver<std::size_t>> MacWindow::prompt(lumo::PromptLevel level, std::string_view message,
                                                             std::optional<std::string_view> detail,
                                                             std::span<const lumo::PromptButton> answers) {
    AutoreleasePool pool;
    std::optional<std::size_t> focus = prompt_focus_answer(answers);
    id alert = class_send<id>(ns_alert.get(), "new");
    msg_send(alert, "setAlertStyle:", alert_style(level));
    msg_send(alert, "setMessageText:", ns_string(message));
    if (detail)
        msg_send(alert, "setInformativeText:", ns_string(*detail));
    id focus_button = nil;
    for (std::size_t j = 0; j < answers.size(); ++j) {
        id button = msg_send<id>(alert, "addButtonWithTitle:", ns_string(answers[j].label.view()));
        msg_send(button, "setTag:", static_cast<NSInteger>(j));
        if (answers[j].kind == lumo::PromptButton::Kind::Cancel)
            msg_send(button, "setKeyEquivalent:", ns_string("\x1b"));
        else if (focus == j)
            focus_button = button;
    }
    if (focus_button)
        msg_send(msg_send<id>(alert, "window"), "setInitialFirstResponder:", focus_button);

    auto [sender, receiver] = task_runtime::oneshot::channel<std::size_t>();
    // A response that names none of the answers (a sheet ended from outside, or AppKit's own
    // button when there were no answers) sends nothing: the caller sees a cancellation.
    auto completion = BlockPtr<void(NSInteger)>::make(
        [sender = std::optional(std::move(sender)), count = answers.size()](NSInteger response) mutable {
            auto taken = std::exchange(sender, std::nullopt);
            if (taken && response >= 0 && static_cast<std::size_t>(response) < count)
                (void)taken->send(static_cast<std::size_t>(response));
        });

    id window;
    std::shared_ptr<std::atomic<bool>> closed;
    std::optional<lumo::ForegroundExecutor> foreground;
    {
        std::lock_guard lock(window_mutex(*shared_));
        window = window_native_window(*shared_);
        closed = window_closed_flag(*shared_);
        foreground = window_foreground(*shared_);
    }
    if (foreground) {
        msg_send(window, "retain");
        foreground
            ->spawn([](id sheet, id sheet_window, std::shared_ptr<std::atomic<bool>> window_gone,
                       BlockPtr<void(NSInteger)> answered) -> task_runtime::Future<void> {
                if (!window_gone->load(std::memory_order_acquire))
                    msg_send(sheet, "beginSheetModalForWindow:completionHandler:", sheet_window, answered.get());
                msg_send(sheet, "release");
                msg_send(sheet_window, "release");
                co_return;
            }(alert, window, std::move(closed), std::move(completion)))
            .detach();
    } else {
        msg_send(alert, "release");
    }
    return std::optional<lumo::Receiver<std::size_t>>(std::move(receiver));
}

}  // namespace lumo_macos
