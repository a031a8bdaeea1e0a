// Sends the launcher's log to a file of its own for one test, and reads its lines back
// without their dates.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/logbook.hpp"

namespace launcher::testing {

class LogCapture {
public:
    LogCapture()
        : file_(std::filesystem::temp_directory_path() /
                ("tessal_log_" + std::to_string(::getpid()) + "_" + std::to_string(serial()++) + ".log")) {
        std::filesystem::remove(file_);
        logbook::open(file_);
    }
    ~LogCapture() {
        logbook::open("/dev/null");
        std::filesystem::remove(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages logged so far, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(file_);
        std::string line;
        constexpr std::size_t DATE = sizeof("YYYY-MM-DD hh:mm:ss ") - 1;
        while (std::getline(in, line))
            out.push_back(line.size() >= DATE ? line.substr(DATE) : line);
        return out;
    }

    // Waits until a logged message contains `part`.
    bool wait_for(const std::string& part, std::chrono::nanoseconds timeout) const {
        auto end = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& l : lines())
                if (l.find(part) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::filesystem::path file_;
};

}  // namespace launcher::testing
