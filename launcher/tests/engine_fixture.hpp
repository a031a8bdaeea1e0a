// A real engine against the scripted server on 127.0.0.1, in a fresh game folder, with short
// durations so that retries and time limits run fast.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_server.hpp"
#include "launcher/engine.hpp"
#include "temp_files.hpp"
#include "tessal_test/eventually.hpp"
#include "test_clock.hpp"

namespace launcher::testing {

inline Tuning fast_tuning() {
    Tuning t;
    t.backoff_base = std::chrono::milliseconds(10);
    // Short, so that a test of a stalled transfer ends soon; a busy machine can still leave a
    // transfer this long without a byte, so a test that counts attempts takes guarded_tuning().
    t.silence = std::chrono::seconds(2);
    t.head_timeout = std::chrono::seconds(2);
    t.small_timeout = std::chrono::seconds(5);
    t.patience = std::chrono::seconds(5);
    t.wait_slice = std::chrono::milliseconds(10);
    t.body_grace = std::chrono::seconds(5);
    return t;
}

// Fast back-off, and every time limit only a guard against a hang: for tests that count
// attempts or name a failure, where a limit reached on a busy machine would add an attempt or
// give the clock's failure instead of the one looked for.
inline Tuning guarded_tuning() {
    Tuning t = fast_tuning();
    for (auto* limit : {&t.connect_timeout, &t.head_timeout, &t.silence, &t.small_timeout, &t.patience, &t.body_grace})
        *limit = tessal::testing::HANG_GUARD;
    return t;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = temp_folder("engine"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    Launcher make(Tuning tuning = fast_tuning(), std::string base = {}) {
        if (base.empty())
            base = server.url();
        return Launcher(base, folder_ / "game", distrib::Platform::MacosArm64, std::vector<std::uint8_t>(32, 0),
                        tuning);
    }
    // An engine whose time is `clock`'s.
    Launcher make(Tuning tuning, std::shared_ptr<const TestClock> clock) {
        return Launcher(server.url(), folder_ / "game", distrib::Platform::MacosArm64, std::vector<std::uint8_t>(32, 0),
                        tuning, std::move(clock));
    }

    std::filesystem::path game() const { return folder_ / "game"; }

    test_http::Server server;
    std::filesystem::path folder_;
};

}  // namespace launcher::testing
