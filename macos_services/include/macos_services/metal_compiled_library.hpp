#pragma once
// How the stand-in's Metal finds the code of a shader source: there is no Metal compiler here,
// so the C++ build of a source registers its functions under the source text, and
// -[MTLDevice newLibraryWithSource:options:error:] answers with them for exactly that text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "macos_services/testing/metal_rasterizer.hpp"

namespace macos_services::metal {

// A texture as a function reads it (rows top first).
struct ShaderTexture {
    const std::uint8_t* texels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_bytes = 0;
    std::uint32_t pixel_format = 0;
};

inline constexpr std::size_t MAX_SHADER_BINDINGS = 8;

struct ShaderArguments {
    const void* buffers[MAX_SHADER_BINDINGS] = {};
    ShaderTexture textures[MAX_SHADER_BINDINGS] = {};
};

// A vertex function: writes the clip-space position into x and y, the clip distances and the
// fragment input's words after its position.
using CompiledVertex = void (*)(const ShaderArguments& arguments, std::uint32_t vertex_id, std::uint32_t instance_id,
                                testing::RasterVertex& out);
// A fragment function: shades the pixels of a span (4 floats of RGBA each).
using CompiledFragment = void (*)(const ShaderArguments& arguments, const testing::RasterSpan& span, float* rgba);

struct CompiledFunction {
    std::string_view name;
    CompiledVertex vertex = nullptr;
    CompiledFragment fragment = nullptr;
    std::size_t clip_distance_count = 0;  // vertex functions: hardware clip distances written
    std::size_t smooth_words = 0;         // vertex functions: interpolated words after the position
    // Fragment functions: the buffer binding of which a fragment reads one record, `record_size`
    // bytes at its triangle's instance (or first vertex) index; -1 when it reads no buffer. A
    // pass keeps a tile from an earlier frame only when it knows everything the tile's
    // fragments read, as a compiler's reflection data would tell.
    int record_buffer = -1;
    std::size_t record_size = 0;
    bool record_by_vertex = false;
    std::size_t record_unread = 0;  // leading bytes of the record it never reads (a draw order)
    // The vertex function's flat word (after the position, without hardware clip distances)
    // that carries only the record's index, -1 for none: the record's bytes stand for it, so a
    // record that moved to another index is the same to a tile.
    int record_index_word = -1;
};

// The source text is copied.
void register_compiled_library(std::string_view source, std::vector<CompiledFunction> functions);

}  // namespace macos_services::metal
