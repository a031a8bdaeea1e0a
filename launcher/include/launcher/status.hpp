// Numbers and engine errors as the player reads them, in the player's language, with the words
// of the text table. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "launcher/error.hpp"
#include "launcher/lang.hpp"

namespace launcher::status {

// Decimal units: "1,2\u00A0Go" in French, "1.2\u00A0GB" in English; one decimal below 10.
std::string size(Lang lang, std::uint64_t bytes);
// The same, appended to `out` (a status remade each frame reuses its storage).
void append_size(std::string& out, Lang lang, std::uint64_t bytes);

// Digit groups of three: "1\u202F234\u202F567" in French, "1,234,567" in English.
std::string count(Lang lang, std::uint64_t n);

// "512\u00A0MB of 1.2\u00A0GB · 8.4\u00A0MB/s"; the rate part only for a rate above 0.
std::string progress(Lang lang, std::uint64_t done, std::uint64_t total, std::optional<double> rate);
void append_progress(std::string& out, Lang lang, std::uint64_t done, std::uint64_t total, std::optional<double> rate);

// The player's explanation of an engine error.
std::string explain(Lang lang, const Error& error);

}  // namespace launcher::status
