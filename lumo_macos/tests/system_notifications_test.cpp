// System notifications over the UserNotifications stand-in: categories per distinct action
// list, one authorization request, responses handed over on the main thread (the default
// action as no action), the callback replaced during its call, and a program without a bundle
// identifier posting nothing.
#include "lumo_macos/system_notifications.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lumo/support/log.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/system_state.hpp"
#include "macos_services/testing/user_notifications.hpp"

namespace {

using lumo::SharedText;
using lumo::SystemNotification;
using lumo::SystemNotificationAction;
using lumo::SystemNotificationResponse;
using lumo_macos::SystemNotificationState;
namespace testing_api = macos_services::testing;
using namespace std::chrono_literals;

// One captured log record; the defaulted == compares level, target and message together, so a test
// can check the whole log, in order, with one comparison of vectors.
struct LogLine {
    lumo::log::Level level;
    std::string target;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// Title and body are derived from the id, so "a" gives "Title a" and "Body a"; actions keep the
// order given, and the default leaves the action list empty, which the tests use for a
// notification without a category.
SystemNotification notification(std::string id, std::vector<std::pair<std::string, std::string>> actions = {}) {
    SystemNotification n{SharedText(id), SharedText("Title " + id), SharedText("Body " + id), {}};
    for (auto& [action_id, title] : actions)
        n.actions.push_back({SharedText(action_id), SharedText(title)});
    return n;
}

class SystemNotifications : public ::testing::Test {
protected:
    void SetUp() override {
        testing_api::reset_user_notifications();
        set_bundle_identifier("com.tessal.launcher");
        // Each record is appended under log_mutex_, which log() also takes, so a snapshot is never
        // read while a line is being added; the sink that was installed before is kept for
        // TearDown.
        previous_sink_ = lumo::log::set_sink([this](const lumo::log::Record& record) {
            std::lock_guard lock(log_mutex_);
            log_.push_back({record.level, std::string(record.target), std::string(record.message)});
        });
    }
    void TearDown() override {
        // What the test left for the main thread runs in the test, not in the next one.
        owned_state_.reset();
        testing_api::run_main_queue();
        // The sink goes back only after the main queue has run, so lines logged by that leftover
        // work still land in this fixture's log_ rather than in the outer sink.
        lumo::log::set_sink(std::move(previous_sink_));
        testing_api::reset_user_notifications();
        set_bundle_identifier(std::nullopt);
    }

    // Installs a main bundle holding only this identifier; nullopt gives a bundle without one, the
    // case AnUnbundledProgramPostsNothing checks.
    static void set_bundle_identifier(std::optional<std::string> identifier) {
        testing_api::TestBundle bundle;
        bundle.identifier = std::move(identifier);
        testing_api::set_main_bundle(bundle);
    }

    // Returns a copy taken under the lock, so the caller compares a fixed snapshot.
    std::vector<LogLine> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    // Runs the main queue until the expected number of responses has arrived.
    void pump_until(const std::vector<SystemNotificationResponse>& responses, std::size_t count) {
        // Bounded at 100 rounds of 10 ms, about a second; it returns even if fewer responses
        // arrived, so the assertions that follow report the shortfall instead of the test hanging.
        for (int i = 0; i < 100 && responses.size() < count; ++i)
            testing_api::run_main_queue(10ms);
    }

    lumo::ForegroundExecutor executor_{std::make_shared<lumo_macos::MacDispatcher>()};
    // Let go in TearDown: ending its response task leaves work for the main thread, which runs
    // there, in the test.
    std::optional<SystemNotificationState> owned_state_{std::in_place};
    // owned_state_ is declared first, so it is built before this reference binds to it; after
    // TearDown resets it, state_ must not be used.
    SystemNotificationState& state_ = *owned_state_;
    lumo::log::Sink previous_sink_;
    std::mutex log_mutex_;
    std::vector<LogLine> log_;
};

// Notifications a and b carry equal action lists and share one category; d has none, so only two
// categories are registered across four shows.
TEST_F(SystemNotifications, OneCategoryPerDistinctActionListAndOneAuthorizationRequest) {
    state_.show(executor_, notification("a", {{"open", "Open"}, {"later", "Later"}}));
    state_.show(executor_, notification("b", {{"open", "Open"}, {"later", "Later"}}));
    state_.show(executor_, notification("c", {{"open", "Ouvrir"}}));
    state_.show(executor_, notification("d"));

    auto shown = testing_api::shown_notifications();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].category_identifier, "lumo-system-notification-0");
    EXPECT_EQ(shown[1].category_identifier, "lumo-system-notification-0");
    EXPECT_EQ(shown[2].category_identifier, "lumo-system-notification-1") << "same identifiers, other title";
    EXPECT_EQ(shown[3].category_identifier, "") << "no actions, no category";
    EXPECT_EQ(shown[0].title, "Title a");
    EXPECT_EQ(shown[0].body, "Body a");

    EXPECT_EQ(testing_api::notification_categories(),
              (std::vector<testing_api::RegisteredCategory>{
                  {"lumo-system-notification-0", {{"open", "Open"}, {"later", "Later"}}},
                  {"lumo-system-notification-1", {{"open", "Ouvrir"}}},
              }));
    EXPECT_EQ(testing_api::notification_authorization_requests(), std::vector<std::uint64_t>{6});
    EXPECT_TRUE(log().empty()) << "a grant logs nothing";
}

TEST_F(SystemNotifications, ABodyClickCarriesNoActionAndAButtonItsIdentifier) {
    std::vector<SystemNotificationResponse> responses;
    state_.on_response(executor_, [&](SystemNotificationResponse r) { responses.push_back(std::move(r)); });
    state_.show(executor_, notification("a", {{"open", "Open"}}));

    // A nullopt action stands for a click on the body; the call returns true only when a delegate
    // was set to receive it.
    ASSERT_TRUE(testing_api::click_notification("a", std::nullopt));
    ASSERT_TRUE(testing_api::click_notification("a", "open"));
    // Nothing is checked between the clicks and this line, and the main queue has not yet run, so
    // an empty list shows the responses are queued there rather than delivered on the clicking
    // thread.
    EXPECT_TRUE(responses.empty()) << "responses reach the callback on the main thread only";
    pump_until(responses, 2);
    EXPECT_EQ(responses, (std::vector<SystemNotificationResponse>{
                             {SharedText("a"), std::nullopt},
                             {SharedText("a"), SharedText("open")},
                         }));
    EXPECT_EQ(testing_api::present_notification("a"), 24u);
}

TEST_F(SystemNotifications, ACallbackInstalledDuringTheCallReplacesIt) {
    std::vector<SystemNotificationResponse> first;
    std::vector<SystemNotificationResponse> second;
    // The click on "x" reaches this first callback, which installs a second while it runs; "y"
    // must then reach only the second, and first must stay at one response.
    state_.on_response(executor_, [&](SystemNotificationResponse r) {
        first.push_back(r);
        state_.on_response(executor_, [&](SystemNotificationResponse r2) { second.push_back(std::move(r2)); });
    });
    ASSERT_TRUE(testing_api::click_notification("x", std::nullopt));
    pump_until(first, 1);
    ASSERT_TRUE(testing_api::click_notification("y", std::nullopt));
    pump_until(second, 1);
    EXPECT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].notification_identifier, "y");
}

TEST_F(SystemNotifications, DismissRemovesPendingAndDelivered) {
    state_.show(executor_, notification("a"));
    state_.show(executor_, notification("b"));
    state_.dismiss(executor_, "a");
    // "a" is removed twice, once from the pending and once from the delivered notifications, while
    // "b" stays shown.
    EXPECT_EQ(testing_api::removed_notification_identifiers(), (std::vector<std::string>{"a", "a"}));
    auto shown = testing_api::shown_notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].identifier, "b");
}

TEST_F(SystemNotifications, RefusalsAndFailuresAreLogged) {
    // Errors as plain pointers (null for none): a table of optional strings makes GCC 12 warn,
    // wrongly, that one may be read uninitialised.
    struct Case {
        bool granted;
        const char* authorization_error;
        const char* delivery_error;
        std::vector<LogLine> expected;
    };
    const auto text = [](const char* error) {
        return error == nullptr ? std::nullopt : std::optional<std::string>(error);
    };
    const std::string target(lumo_macos::SYSTEM_NOTIFICATIONS_LOG_TARGET);
    const Case cases[] = {
        {false, nullptr, nullptr, {{lumo::log::Level::Info, target, "system notification authorization denied"}}},
        {false,
         "no permission",
         "disk full",
         {{lumo::log::Level::Warn, target, "system notification authorization failed: no permission"},
          {lumo::log::Level::Warn, target, "failed to deliver system notification: disk full"}}},
    };
    for (const auto& c : cases) {
        testing_api::reset_user_notifications();
        {
            std::lock_guard lock(log_mutex_);
            log_.clear();
        }
        testing_api::set_notification_authorization({c.granted, text(c.authorization_error)});
        testing_api::set_notification_delivery_error(text(c.delivery_error));
        // A fresh state per case, rather than state_, so each case's show makes its own
        // authorization request under the settings just made.
        SystemNotificationState state;
        state.show(executor_, notification("a"));
        // Checked right after show without running the main queue, so the expected lines must
        // already be logged when show returns.
        EXPECT_EQ(log(), c.expected);
        // Reset again so this case's refusal and delivery error do not reach the next case or
        // TearDown.
        testing_api::reset_user_notifications();
    }
}

TEST_F(SystemNotifications, AnUnbundledProgramPostsNothing) {
    // Cleared before any call on state_, so every call below finds no bundle identifier.
    set_bundle_identifier(std::nullopt);
    bool called = false;
    state_.on_response(executor_, [&](SystemNotificationResponse) { called = true; });
    state_.show(executor_, notification("a", {{"open", "Open"}}));
    state_.dismiss(executor_, "a");

    EXPECT_FALSE(state_.enabled());
    EXPECT_TRUE(testing_api::shown_notifications().empty());
    EXPECT_TRUE(testing_api::removed_notification_identifiers().empty());
    EXPECT_TRUE(testing_api::notification_authorization_requests().empty());
    EXPECT_FALSE(testing_api::click_notification("a", std::nullopt)) << "no delegate was set";
    EXPECT_FALSE(called);
    EXPECT_EQ(log(),
              (std::vector<LogLine>{{lumo::log::Level::Info, std::string(lumo_macos::SYSTEM_NOTIFICATIONS_LOG_TARGET),
                                     "system notifications disabled: not running from an app bundle"}}));
}

}  // namespace
