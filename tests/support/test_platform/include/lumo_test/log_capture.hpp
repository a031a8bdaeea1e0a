#pragma once
// LogCapture: installs a logging sink that keeps copies of the records while it lives, and
// puts the previous sink back afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "lumo/support/log.hpp"

namespace lumo_test {

struct CapturedRecord {
    lumo::log::Level level;
    std::string target;
    std::string message;
    std::string file;
    unsigned line;
};

class LogCapture {
public:
    explicit LogCapture(lumo::log::Level max_level = lumo::log::Level::Trace);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> records() const;
    // The messages of the records with this target.
    std::vector<std::string> messages(std::string_view target) const;

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
    lumo::log::Sink previous_;
};

}  // namespace lumo_test
