// The SVG renderer over documents from the input: a document renders or is an error, never a
// crash, and a rendered frame is as large as its pixels say and within the size bound.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "lumo/foundation/render_image.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/svg_renderer.hpp"

namespace {

const lumo::SvgRenderer& renderer() {
    static const lumo::SvgRenderer renderer(std::make_shared<lumo::EmptyAssetSource>());
    return renderer;
}

}  // namespace

// Text once before the first input: fontconfig's caches, made then, live for the process and
// are not leaks of any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    constexpr std::string_view TEXT =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><text y="6">a</text></svg>)";
    (void)renderer().render_single_frame(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(TEXT.data()), TEXT.size()), 1.0f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = renderer().render_single_frame(std::span<const std::uint8_t>(data, size), 1.0f);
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
