#pragma once
// What tests read of the stand-in's Metal.

#include <cstddef>

namespace macos_services::testing {

// Textures alive now (made by a device and not yet deallocated).
std::size_t live_metal_textures();

// Threads the rasteriser splits a pass over (0: one per core, the default).
void set_metal_raster_threads(unsigned threads);

}  // namespace macos_services::testing
