#pragma once
// What the Home view's picture and click tests share: one X server for the suite, and the
// command that starts a program as the launcher runs under the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "update_fixture.hpp"
#include "xvfb.hpp"

namespace tessal::testing {

class ScreenTest : public launcher::testing::UpdateTest {
protected:
    static void SetUpTestSuite() { xvfb_ = new Xvfb; }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (!xvfb_->running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        UpdateTest::SetUp();
    }
    const std::string& display() const { return xvfb_->display(); }

    // `program` with the stand-in's programs first on PATH, the distribution at `url`, the test's
    // data folder, no account server, a fixed splash painting, and no focus taken.
    std::vector<std::string> launcher_command(const std::string& url, const std::vector<std::string>& program) const {
        const char* path = std::getenv("PATH");
        std::vector<std::string> command = {"env",
                                            "PATH=" + std::string(SYSTEM_BIN) + ":" + (path ? path : "/usr/bin:/bin"),
                                            "UZO_DL_URL=" + url,
                                            "UZO_LAUNCHER_DIR=" + data().string(),
                                            "UZO_AUTH_URL=http://accounts.invalid",
                                            "UZO_SPLASH=fonte",
                                            "UZO_TASK=",
                                            "UZO_NO_FOCUS="};
        command.insert(command.end(), program.begin(), program.end());
        return command;
    }

private:
    static inline Xvfb* xvfb_ = nullptr;
};

}  // namespace tessal::testing
