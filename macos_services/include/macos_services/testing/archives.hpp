#pragma once
// For tests: the entries of a keyed archive the stand-in's NSKeyedArchiver wrote, as (key,
// "kind:value") pairs, kind "s" text, "d" double or "o" an object by class name; none for bytes
// that are no such archive. Product code never includes this.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace macos_services::testing {

std::optional<std::vector<std::pair<std::string, std::string>>> archive_entries(const std::vector<std::uint8_t>& bytes);

}  // namespace macos_services::testing
