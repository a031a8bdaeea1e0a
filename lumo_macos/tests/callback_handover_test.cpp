// The three hand-over disciplines: what the slot holds after a callback that replaces itself,
// and that the callback runs with the state unlocked.
#include "lumo_macos/callback_handover.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Callback = std::move_only_function<std::string(int)>;

struct State {
    std::mutex mutex;
    Callback slot;
};

// Installs a callback that, when called, checks the lock is free and installs "replacement".
void install_self_replacing(State& state) {
    state.slot = [&state](int n) {
        EXPECT_TRUE(state.mutex.try_lock());  // never called with the state locked
        state.slot = [](int) { return std::string("replacement"); };
        state.mutex.unlock();
        return "original " + std::to_string(n);
    };
}

std::string slot_answer(State& state) { return state.slot ? state.slot(0) : "empty"; }

TEST(CallbackHandover, RestoringPutsTheTakenCallbackBackOverAReplacement) {
    State state;
    install_self_replacing(state);
    EXPECT_EQ(lumo_macos::call_restoring(state.mutex, state.slot, 1), "original 1");
    EXPECT_EQ(slot_answer(state), "original 0");  // the replacement was dropped
    State empty;
    EXPECT_EQ(lumo_macos::call_restoring(empty.mutex, empty.slot, 1), std::nullopt);
}

TEST(CallbackHandover, OnceNeverPutsTheCallbackBack) {
    State state;
    auto captured = std::make_shared<int>(0);
    std::move_only_function<void()> close = [captured] { ++*captured; };
    EXPECT_TRUE(lumo_macos::call_once(state.mutex, close));
    EXPECT_FALSE(lumo_macos::call_once(state.mutex, close));  // at most once
    EXPECT_EQ(*captured, 1);
    EXPECT_EQ(captured.use_count(), 1);  // and its captures are gone
}

TEST(CallbackHandover, KeepingReplacementLetsANewCallbackWin) {
    State state;
    install_self_replacing(state);
    EXPECT_EQ(lumo_macos::call_keeping_replacement(state.mutex, state.slot, 2), "original 2");
    EXPECT_EQ(slot_answer(state), "replacement");
    EXPECT_EQ(lumo_macos::call_keeping_replacement(state.mutex, state.slot, 3), "replacement");
    EXPECT_EQ(slot_answer(state), "replacement");  // no replacement during the call: put back
}

}  // namespace
