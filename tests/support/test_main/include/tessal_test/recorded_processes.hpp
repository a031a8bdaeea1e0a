// Programs a test plants that never end by themselves (an opener that stays, as a desktop's file
// manager may) write their process numbers into a record, one a line, and wait for the test
// instead of for ever: the guard holds a lock for as long as it lives, and each planted program
// waits to share it (`wait_for_the_test`). The system lets the lock go when the test's process
// ends, however it ends (an assertion, an abort, a sanitizer's report, CTest's time-out), so no
// planted program outlives it; a guard that goes also kills the recorded ones at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace tessal::testing {

class KillsRecordedProcesses {
public:
    explicit KillsRecordedProcesses(std::filesystem::path record)
        : record_(std::move(record)), lock_(record_.string() + ".held") {
        // Close-on-exec: a program the test starts must not keep the lock held after it.
        held_ = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (held_ >= 0 && ::flock(held_, LOCK_EX) != 0) {
            ::close(held_);
            held_ = -1;
        }
    }
    ~KillsRecordedProcesses() {
        std::ifstream numbers(record_);
        for (pid_t pid; numbers >> pid;)
            if (pid > 0)
                ::kill(pid, SIGKILL);
        if (held_ >= 0)
            ::close(held_);
        std::error_code ignored;
        std::filesystem::remove(lock_, ignored);
    }
    KillsRecordedProcesses(const KillsRecordedProcesses&) = delete;
    KillsRecordedProcesses& operator=(const KillsRecordedProcesses&) = delete;

    // A shell command that returns once the guard has gone or the test's process has ended: what
    // a planted program runs (`exec` it) where it would wait for ever. Without the lock (it could
    // not be taken) it returns at once, so a test that needs its programs to stay fails.
    std::string wait_for_the_test() const { return "flock -s '" + lock_.string() + "' true"; }

private:
    std::filesystem::path record_;
    std::filesystem::path lock_;
    int held_ = -1;
};

}  // namespace tessal::testing
