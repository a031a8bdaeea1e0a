#pragma once
// The shaders as Metal source text: the Metal prelude (types, address spaces, attributes)
// followed by shaders.h, the same text the CPU rasteriser compiles as C++.

#include <string_view>

namespace lumo_apple {

std::string_view shader_source() noexcept;

// The entry points the renderer's pipelines name.
inline constexpr std::string_view SHADER_ENTRY_POINTS[] = {
    "path_rasterization_vertex",
    "path_rasterization_fragment",
    "path_sprite_vertex",
    "path_sprite_fragment",
    "shadow_vertex",
    "shadow_fragment",
    "quad_vertex",
    "quad_fragment",
    "underline_vertex",
    "underline_fragment",
    "monochrome_sprite_vertex",
    "monochrome_sprite_fragment",
    "polychrome_sprite_vertex",
    "polychrome_sprite_fragment",
    "surface_vertex",
    "surface_fragment",
    "bgra_surface_fragment",
};

}  // namespace lumo_apple
