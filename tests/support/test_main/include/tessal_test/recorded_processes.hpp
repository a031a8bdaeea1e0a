// Programs a test plants that never end by themselves (an opener that stays, as a desktop's file
// manager may) write their process numbers into a record, one a line: this kills them when it
// goes, however the test ended, so that a failing test leaves none running.
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace tessal::testing {

class KillsRecordedProcesses {
public:
    explicit KillsRecordedProcesses(std::filesystem::path record) : record_(std::move(record)) {}
    ~KillsRecordedProcesses() {
        std::ifstream numbers(record_);
        for (pid_t pid; numbers >> pid;)
            if (pid > 0)
                ::kill(pid, SIGKILL);
    }
    KillsRecordedProcesses(const KillsRecordedProcesses&) = delete;
    KillsRecordedProcesses& operator=(const KillsRecordedProcesses&) = delete;

private:
    std::filesystem::path record_;
};

}  // namespace tessal::testing
