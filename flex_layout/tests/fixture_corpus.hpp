#pragma once
// The recorded fixtures as a corpus: their names, and how the engine's boxes differ from the
// browser's on one of them. Shared by the fixture tests, the deviation tests and their tools.

#include <expected>
#include <string>
#include <vector>

namespace flex_layout::fixtures {

constexpr float TOLERANCE = 0.1f;  // the browser keeps positions in 1/64 px

std::string read_file(const std::string& path);

// Every fixture under the fixtures folder, subfolders too, as a relative name without extension.
std::vector<std::string> fixture_names();

// Trees the engine still lays out differently from the browser (each subfolder's
// known_differences.txt).
std::vector<std::string> known_differences();

// Each box the engine places more than TOLERANCE away from the browser's box, described; empty
// when the fixture matches. An unreadable or unrecorded fixture is an error.
std::expected<std::vector<std::string>, std::string> differences_from_browser(const std::string& name);

}  // namespace flex_layout::fixtures
