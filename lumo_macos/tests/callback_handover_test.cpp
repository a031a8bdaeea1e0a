// The three hand-over disciplines: what the slot holds after a callback that replaces itself,
// that the callback runs with the state unlocked, and that a dropped callback is destroyed
// with the state unlocked.
#include "lumo_macos/callback_handover.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lumo/support/unique_function.hpp"

namespace {

using Callback = lumo::UniqueFunction<std::string(int)>;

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

// What the slot's callback answers, called as the hand-overs call it: out of its slot, since
// the original replaces (and so would destroy) itself; put back unless it was replaced.
std::string slot_answer(State& state) {
    Callback running = std::exchange(state.slot, nullptr);
    if (!running)
        return "empty";
    std::string answer = running(0);
    if (!state.slot)
        state.slot = std::move(running);
    return answer;
}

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
    lumo::UniqueFunction<void()> close = [captured] { ++*captured; };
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

// A capture that notes, when destroyed, whether the state's mutex was free.
class UnlockedWitness {
public:
    UnlockedWitness(std::mutex& mutex, std::vector<bool>& seen) : mutex_(&mutex), seen_(&seen) {}
    UnlockedWitness(UnlockedWitness&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), seen_(other.seen_) {}
    UnlockedWitness& operator=(UnlockedWitness&&) = delete;
    ~UnlockedWitness() {
        if (!mutex_)
            return;
        bool unlocked = mutex_->try_lock();
        if (unlocked)
            mutex_->unlock();
        seen_->push_back(unlocked);
    }

private:
    std::mutex* mutex_;
    std::vector<bool>* seen_;
};

using Slot = lumo::UniqueFunction<void()>;

TEST(CallbackHandover, ADroppedCallbackIsDestroyedWithTheMutexReleased) {
    struct Case {
        const char* name;
        // Runs the slot's callback (which installs a replacement holding a witness) by one
        // discipline, in one of its two forms.
        std::function<void(std::mutex&, Slot&)> run;
        bool taken_is_dropped;  // else the replacement is
    };
    auto with_lock = [](auto use_form) {
        return [use_form](std::mutex& mutex, Slot& slot) {
            std::unique_lock lock(mutex);
            EXPECT_TRUE(use_form(lock, slot, [](Slot& callback) { callback(); }));
            EXPECT_TRUE(lock.owns_lock());  // held again on return
        };
    };
    const Case cases[] = {
        {"call_restoring", [](std::mutex& m, Slot& slot) { EXPECT_TRUE(lumo_macos::call_restoring(m, slot)); }, false},
        {"call_keeping_replacement",
         [](std::mutex& m, Slot& slot) { EXPECT_TRUE(lumo_macos::call_keeping_replacement(m, slot)); }, true},
        {"call_once", [](std::mutex& m, Slot& slot) { EXPECT_TRUE(lumo_macos::call_once(m, slot)); }, true},
        {"use_restoring",
         with_lock([](auto& lock, Slot& slot, auto use) { return lumo_macos::use_restoring(lock, slot, use); }), false},
        {"use_keeping_replacement", with_lock([](auto& lock, Slot& slot, auto use) {
             return lumo_macos::use_keeping_replacement(lock, slot, use);
         }),
         true},
        {"use_once", with_lock([](auto& lock, Slot& slot, auto use) { return lumo_macos::use_once(lock, slot, use); }),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        Slot slot;
        std::vector<bool> taken_seen, replacement_seen;
        slot = [&, witness = UnlockedWitness(mutex, taken_seen)] {
            lumo_macos::install_callback(mutex, slot, Slot([witness = UnlockedWitness(mutex, replacement_seen)] {}));
        };
        c.run(mutex, slot);
        std::vector<bool>& dropped = c.taken_is_dropped ? taken_seen : replacement_seen;
        EXPECT_EQ(dropped, std::vector<bool>{true});
        slot = nullptr;  // whatever stayed goes now, with the mutex free too
        EXPECT_EQ(taken_seen.size() + replacement_seen.size(), 2u);
    }
    // Installing over a callback drops the old one unlocked as well.
    std::mutex mutex;
    std::vector<bool> seen;
    Slot slot([witness = UnlockedWitness(mutex, seen)] {});
    lumo_macos::install_callback(mutex, slot, Slot([] {}));
    EXPECT_EQ(seen, std::vector<bool>{true});
}

}  // namespace
