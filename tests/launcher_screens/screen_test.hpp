#pragma once
// What the Home view's picture and click tests share: one X server for the suite, and the
// command that starts a program as the launcher runs under the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
        // The desktop's opener: a script that writes each of its arguments, one a line.
        std::ofstream(opener()) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << opened().string()
                                << "'; done\n";
        std::filesystem::permissions(opener(), std::filesystem::perms::owner_all);
    }
    const std::string& display() const { return xvfb_->display(); }

    std::filesystem::path opener() const { return root_ / "opener"; }
    // What the desktop was asked to open, one a line.
    std::filesystem::path opened() const { return root_ / "opened"; }

    // `program` with the distribution at `url`, the test's data folder, no account server, a
    // fixed splash painting, no focus taken and the recording opener as the desktop's.
    std::vector<std::string> launcher_command(const std::string& url, const std::vector<std::string>& program) const {
        std::vector<std::string> command = {"env",
                                            "MACOS_SERVICES_OPENER=" + opener().string(),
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
