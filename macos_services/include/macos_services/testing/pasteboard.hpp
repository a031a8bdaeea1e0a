#pragma once
// For tests: what other programs put on the pasteboards and what is there now. Product code
// never includes this.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace macos_services::testing {

// The pasteboard of that name ("Apple CFPasteboard general", "Apple CFPasteboard find").
inline constexpr const char* GENERAL_PASTEBOARD = "Apple CFPasteboard general";
inline constexpr const char* FIND_PASTEBOARD = "Apple CFPasteboard find";

// Empties every pasteboard.
void clear_pasteboards();
// Adds (or replaces) the bytes of a type, as another program would.
void put_pasteboard_data(const char* pasteboard, const std::string& type, const std::vector<std::uint8_t>& bytes);
// Adds the file-names property list, as a file manager would.
void put_pasteboard_file_names(const char* pasteboard, const std::vector<std::string>& paths);
// The types on the pasteboard, in the order they were put there.
std::vector<std::string> pasteboard_types(const char* pasteboard);
std::optional<std::vector<std::uint8_t>> pasteboard_data(const char* pasteboard, const std::string& type);

}  // namespace macos_services::testing
