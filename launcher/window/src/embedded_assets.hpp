// Files built into the program: the splash pictures, the icons, the logo and the fonts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace launcher::window {

// The bytes of the embedded file of that name ("forge.jpg", "gear.svg", ...), or none.
std::optional<std::span<const std::uint8_t>> embedded_asset(std::string_view name);

}  // namespace launcher::window
