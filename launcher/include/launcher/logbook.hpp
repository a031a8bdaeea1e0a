// The launcher's log: one French line per event, dated in UTC, appended to launcher.log and
// echoed to standard error. Any thread may write; lines never interleave in the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace launcher::logbook {

// A log longer than this at start-up is moved to launcher.log.1.
inline constexpr std::uint64_t ROTATE_ABOVE = 2 * 1024 * 1024;

// Library/Logs/Tessal/launcher.log under HOME; launcher.log in the data folder when
// UZO_LAUNCHER_DIR is present (even empty) or HOME is not set.
std::filesystem::path path(const std::filesystem::path& data_folder);

// Creates the folder, rotates a log above ROTATE_ABOVE bytes and opens the file for
// appending. A link, FIFO or other non-regular file at the log's path is replaced, never
// followed or waited on. Never fails: without a file, lines reach standard error only.
void open(const std::filesystem::path& log_path);

// Writes "YYYY-MM-DD hh:mm:ss message" (UTC) to the file and the message to standard error,
// control characters written as \xNN and backslashes doubled, so that a message is one line.
void write(std::string_view message);

// The clock that dates lines; an empty function restores the system clock. For tests.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void set_clock(Clock clock);

}  // namespace launcher::logbook
