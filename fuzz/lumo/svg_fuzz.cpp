// The SVG renderer over documents from the input: a document renders or is an error, never a
// crash, and a rendered frame is as large as its pixels say and within the size bound.
#include <cstdint>
#include <memory>
#include <span>

#include "lumo/foundation/render_image.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const lumo::SvgRenderer renderer(std::make_shared<lumo::EmptyAssetSource>());
    auto image = renderer.render_single_frame(std::span<const std::uint8_t>(data, size), 1.0f);
    if (!image)
        return 0;
    for (const lumo::ImageFrame& frame : (*image)->frames()) {
        const float bound = lumo::SVG_MAX_SIZE;
        if (frame.width == 0 || frame.height == 0 || frame.width > bound || frame.height > bound ||
            frame.pixels.size() != std::size_t{frame.width} * frame.height * 4)
            __builtin_trap();
    }
    return 0;
}
