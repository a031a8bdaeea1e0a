#pragma once
// What tests read of the stand-in's Metal.

#include <cstddef>

namespace macos_services::testing {

// Textures alive now (made by a device and not yet deallocated).
std::size_t live_metal_textures();

}  // namespace macos_services::testing
