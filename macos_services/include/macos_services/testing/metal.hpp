#pragma once
// What tests read of the stand-in's Metal.

#include <cstddef>
#include <cstdint>

namespace macos_services::testing {

// Whether the machine has a Metal device (true by default): without one, MTLCopyAllDevices
// gives an empty array and MTLCreateSystemDefaultDevice nil.
void set_metal_devices_available(bool available);

// Textures alive now (made by a device and not yet deallocated).
std::size_t live_metal_textures();

// Threads the rasteriser splits a pass over (0: one per core, the default).
void set_metal_raster_threads(unsigned threads);

// Whether passes keep the tiles whose content an earlier frame already has (true by default);
// without, every tile of every pass is shaded, as a full redraw.
void set_metal_tile_reuse(bool reuse);
// Tiles shaded by all passes so far.
std::uint64_t metal_tiles_shaded();
// Of those, the tiles that started from content kept part-way by an earlier frame of their layer.
std::uint64_t metal_tiles_resumed();

// While held, a committed command buffer's completion handlers wait (as if the GPU were still
// busy) until `run_held_metal_completions`, which runs them and gives how many buffers it completed.
void hold_metal_completions(bool hold);
std::size_t run_held_metal_completions();

}  // namespace macos_services::testing
