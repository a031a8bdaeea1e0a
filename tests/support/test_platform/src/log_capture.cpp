/*
 * Captures log records up to a maximum level while the object lives, then puts back the previous
 * sink on destruction. The sink captures this, so the capture must outlive any logging routed to
 * it. A mutex guards the records, and readers get copies.
 */
#include "lumo_test/log_capture.hpp"

namespace lumo_test {

LogCapture::LogCapture(lumo::log::Level max_level) {
    previous_ = lumo::log::set_sink(
        [this](const lumo::log::Record& record) {
            std::lock_guard lock(mutex_);
            records_.push_back({record.level, std::string(record.target), std::string(record.message),
                                record.location.file_name(), static_cast<unsigned>(record.location.line())});
        },
        max_level);
}

LogCapture::~LogCapture() { lumo::log::set_sink(std::move(previous_)); }

std::vector<CapturedRecord> LogCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

// Only records whose target matches exactly are included, in the order they were logged.
std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> messages;
    for (const auto& record : records_)
        if (record.target == target)
            messages.push_back(record.message);
    return messages;
}

}  // namespace lumo_test
