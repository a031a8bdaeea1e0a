#pragma once
// A window's pixels as a PNG file: what `screencapture` writes and what tests ask for.
#include <cstdint>
#include <string>

namespace macos_services {

// BGRA rows top to bottom, written as RGBA; false when the file cannot be written.
bool write_bgra_png(const std::string& file, std::uint32_t width, std::uint32_t height, const std::uint8_t* bgra);

}  // namespace macos_services
