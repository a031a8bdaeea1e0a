// The stand-in Metal's drawing: libraries of registered compiled functions, render pipelines
// with their blend states, command queues, command buffers, render passes and encoders. A
// command buffer runs its passes on the CPU rasteriser when committed, so it has completed by
// the time commit returns.
#include <Block.h>
#include <Metal/Metal.h>
#include <macos_services/block_layout.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "class_building.hpp"
#include "macos_services/metal_compiled_library.hpp"
#include "macos_services/testing/metal.hpp"
#include "metal_internal.hpp"

namespace macos_services::metal {

namespace {

using testing::RasterDraw;
using testing::RasterVertex;

// Registry of compiled functions keyed by the exact source text that newLibraryWithSource:
// receives; the transparent std::less<> lets lookups take a string_view without building a
// std::string.
struct Libraries {
    std::mutex mutex;
    std::map<std::string, std::vector<CompiledFunction>, std::less<>> by_source;
};
// Allocated once and never deleted, so the registry stays usable even while other static objects
// are being destroyed; every access must hold its mutex.
Libraries& libraries() {
    static Libraries* l = new Libraries;
    return *l;
}

// Rasteriser thread count set by the testing hook; 0 means use the hardware concurrency, at least
// 1.
std::atomic<unsigned> raster_threads{0};
// When false, choose_tiles shades every tile and run_pass takes no kept content, which turns off
// all reuse of earlier tiles.
std::atomic<bool> tile_reuse{true};
// Running totals read by the testing hooks; relaxed adds suffice because they are only counted,
// never used to order other memory.
std::atomic<std::uint64_t> tiles_shaded{0};
std::atomic<std::uint64_t> tiles_resumed{0};

// --- Records

struct Library : Impl {
    // A copy of the functions registered for the library's source, so later re-registration of
    // that text does not change an existing library.
    std::vector<CompiledFunction> functions;
};

struct Function : Impl {
    CompiledFunction function;
};

// The defaults (factors one and zero, blending off) make a draw replace the destination rather
// than mix with it.
struct ColorAttachmentDescriptor : Impl {
    MTLPixelFormat pixel_format = MTLPixelFormatInvalid;
    bool blending = false;
    MTLBlendFactor source_rgb = MTLBlendFactorOne, source_alpha = MTLBlendFactorOne;
    MTLBlendFactor destination_rgb = MTLBlendFactorZero, destination_alpha = MTLBlendFactorZero;
};

// An object that holds other objects (descriptor sub-objects) and releases them when it goes.
struct Owner : Impl {
    // Objects created by init and released in the destructor; sub-objects handed out to callers
    // are not retained for them.
    std::vector<id> owned;
    ~Owner() override {
        for (id o : owned)
            release(o);
    }
};

struct AttachmentArray : Impl {
    // Only index 0 exists, so one attachment pointer is the whole array.
    id attachment = nil;  // not retained: the owner holds it
};

struct PipelineDescriptor : Owner {
    id vertex_function = nil;
    id fragment_function = nil;
    id attachment = nil;
    id array = nil;
    NSUInteger sample_count = 1;
    // The vertex and fragment functions are retained by their setters, so the destructor balances
    // those retains; the attachment and array are released by Owner.
    ~PipelineDescriptor() override {
        release(vertex_function);
        release(fragment_function);
    }
};

// Built by device_new_pipeline from copies of the two functions, so it no longer depends on the
// descriptor or the Function objects.
struct PipelineState : Impl {
    CompiledFunction vertex;
    CompiledFunction fragment;
    testing::RasterBlend blend;
    NSUInteger sample_count = 1;
};

struct PassAttachment : Impl {
    id texture = nil;
    id resolve_texture = nil;
    MTLLoadAction load = MTLLoadActionDontCare;
    MTLStoreAction store = MTLStoreActionStore;
    MTLClearColor clear{0, 0, 0, 0};
    ~PassAttachment() override { reset(); }
    // Called from the destructor and when the pass descriptor is recycled, so a reused descriptor
    // starts with no textures and the default actions.
    void reset() {
        release(std::exchange(texture, nil));
        release(std::exchange(resolve_texture, nil));
        load = MTLLoadActionDontCare;
        store = MTLStoreActionStore;
        clear = {0, 0, 0, 0};
    }
};

// Kept for reuse with its attachment and attachment array, which a frame's passes would
// otherwise make anew.
struct PassDescriptor : Owner {
    id attachment = nil;
    id array = nil;
    // Instead of being freed, the record goes back to the recycler with its attachment and array
    // still alive; pass_descriptor_init sees the existing attachment and skips creating new ones.
    void dispose() noexcept override {
        impl<PassAttachment>(attachment).reset();
        Recycler<PassDescriptor>::of().give(this);
    }
};

// A slot is bound either to a buffer plus offset or, when buffer is nil, to its own copied bytes;
// bound tells an empty slot from one bound to a nil buffer.
struct Binding {
    id buffer = nil;  // retained by the pass
    NSUInteger offset = 0;
    std::vector<std::uint8_t> bytes;  // setVertexBytes: and setFragmentBytes:
    bool bound = false;
    // Unbound, keeping the bytes' storage.
    void reset() {
        buffer = nil;
        offset = 0;
        bytes.clear();
        bound = false;
    }
};

// Textures are stored unretained here; the encoder's pass retains each one when it is set.
struct Stage {
    Binding buffers[MAX_SHADER_BINDINGS];
    id textures[MAX_SHADER_BINDINGS] = {};
    void reset() {
        for (Binding& b : buffers)
            b.reset();
        std::fill(std::begin(textures), std::end(textures), nil);
    }
};

// A snapshot of the encoder's state at one draw call, so later setter calls do not alter draws
// already recorded.
struct Draw {
    id pipeline = nil;
    Stage vertex, fragment;
    MTLViewport viewport{};
    NSUInteger vertex_start = 0, vertex_count = 0, instance_count = 1, base_instance = 0;
};

// A render pass as encoded. Its draws are slots reused from frame to frame (the first
// draw_count are this pass's), so that their bindings keep their storage.
struct Pass {
    // The textures are retained by buffer_encoder and are released through retained, not on their
    // own.
    id texture = nil, resolve_texture = nil;
    MTLLoadAction load = MTLLoadActionDontCare;
    MTLStoreAction store = MTLStoreActionStore;
    MTLClearColor clear{};
    std::vector<Draw> draws;
    std::size_t draw_count = 0;
    // Every object this pass keeps alive (targets, pipelines, bound buffers and textures) until
    // reset, which runs after commit executes the pass.
    std::vector<id> retained;
    ~Pass() { reset(); }
    // Only draw_count is cleared: the Draw slots stay with their bindings' byte storage for the
    // next use of this Pass.
    void reset() {
        for (id o : retained)
            release(o);
        retained.clear();
        texture = resolve_texture = nil;
        draw_count = 0;
    }
    // Grows the vector only when every slot is in use; a returned reference is valid only until
    // the next add_draw, since emplace_back may move the slots.
    Draw& add_draw() {
        if (draw_count == draws.size())
            draws.emplace_back();
        return draws[draw_count++];
    }
};

// Completion handlers held by the testing hook, with their command buffers (retained).
struct HeldCompletions {
    std::mutex mutex;
    bool holding = false;
    // Each entry pairs a command buffer, retained so it outlives its own release, with the copied
    // blocks to run for it.
    std::vector<std::pair<id, std::vector<void*>>> held;
};
// Never deleted, like the library registry, so the hook stays usable during static destruction.
HeldCompletions& held_completions() {
    static HeldCompletions* h = new HeldCompletions;
    return *h;
}

// Calls each block's invoke function directly with the block itself and the command buffer, then
// releases the copy taken in addCompletedHandler:, so every handler runs once and is freed.
void run_handlers(id command_buffer, std::vector<void*>& handlers) {
    for (void* block : handlers) {
        auto* layout = static_cast<Block_layout*>(block);
        reinterpret_cast<void (*)(void*, id)>(reinterpret_cast<void (*)()>(layout->invoke))(block, command_buffer);
        _Block_release(block);
    }
    handlers.clear();
}

// Kept for reuse with its passes (the first pass_count are this buffer's).
struct CommandBuffer : Impl {
    // Held by unique_ptr so that the Pass* an encoder keeps stays valid when the vector grows.
    std::vector<std::unique_ptr<Pass>> passes;
    std::size_t pass_count = 0;
    // Each entry was made by _Block_copy and must be released exactly once, either after running
    // or in reset.
    std::vector<void*> completed_handlers;  // copied blocks
    std::vector<id> drawables;              // retained, presented after the passes
    bool committed = false;
    ~CommandBuffer() override { reset(); }
    // Runs on destruction and on dispose, so a recycled buffer starts uncommitted with no passes,
    // handlers or drawables.
    void reset() {
        // A handler that never ran is still disposed, so its captures are freed.
        for (void* block : completed_handlers)
            _Block_release(block);
        completed_handlers.clear();
        for (id d : drawables)
            release(d);
        drawables.clear();
        clear_passes();
        committed = false;
    }
    // Resets only the passes in use; Pass objects beyond pass_count stay allocated for reuse.
    void clear_passes() {
        for (std::size_t i = 0; i < pass_count; ++i)
            passes[i]->reset();
        pass_count = 0;
    }
    Pass& add_pass() {
        if (pass_count == passes.size())
            passes.push_back(std::make_unique<Pass>());
        return *passes[pass_count++];
    }
    // The object goes back to the recycler rather than being freed, so queue_command_buffer can
    // hand the same record out again.
    void dispose() noexcept override {
        reset();
        Recycler<CommandBuffer>::of().give(this);
    }
};

struct Encoder : Impl {
    // Retaining the command buffer keeps the Pass that pass points into alive as long as the
    // encoder exists.
    id command_buffer = nil;  // retained
    Pass* pass = nullptr;
    id pipeline = nil;
    Stage vertex, fragment;
    MTLViewport viewport{};
    bool ended = false;
    ~Encoder() override { release(command_buffer); }
    // Clears all encoder state before recycling, so a reused encoder has no pipeline, bindings or
    // viewport left over from its last pass.
    void dispose() noexcept override {
        release(std::exchange(command_buffer, nil));
        pass = nullptr;
        pipeline = nil;
        vertex.reset();
        fragment.reset();
        viewport = {};
        ended = false;
        Recycler<Encoder>::of().give(this);
    }
};

struct CommandQueue : Impl {};

// --- Execution

ShaderTexture texture_view(id texture) {
    // A nil texture gives an empty view.
    if (!texture)
        return {};
    const Texture& t = impl<Texture>(texture);
    // The row stride is width times bytes per pixel.
    return {t.bytes.data(), t.width, t.height, t.width * t.bytes_per_pixel, static_cast<std::uint32_t>(t.pixel_format)};
}

// Builds the shader's view of a stage: a bound buffer gives its bytes from the binding's offset, a
// bound nil buffer gives the binding's own copied bytes, and an unbound slot is left as the
// default.
ShaderArguments arguments_of(const Stage& stage) {
    ShaderArguments a;
    for (std::size_t i = 0; i < MAX_SHADER_BINDINGS; ++i) {
        const Binding& b = stage.buffers[i];
        if (!b.bound)
            continue;
        a.buffers[i] = b.buffer ? impl<Buffer>(b.buffer).bytes.data() + b.offset : b.bytes.data();
        a.textures[i] = texture_view(stage.textures[i]);
    }
    for (std::size_t i = 0; i < MAX_SHADER_BINDINGS; ++i)
        a.textures[i] = texture_view(stage.textures[i]);
    return a;
}

struct FragmentContext {
    CompiledFragment fragment;
    ShaderArguments arguments;
};

struct PassScratch {
    std::vector<FragmentContext> contexts;
    std::vector<RasterDraw> draws;
};

// Trampoline passed to the rasteriser with a FragmentContext as its context, so it can call the
// compiled fragment with that draw's arguments.
void run_fragment(const void* context, const testing::RasterSpan& span, float* rgba) {
    const auto* c = static_cast<const FragmentContext*>(context);
    c->fragment(c->arguments, span, rgba);
}

// What a sampled texture gives: its content, by its tile digests when they describe it (so a
// texture drawn again the same is the same), else by its version.
std::uint64_t texture_content(id texture) {
    // A nil texture contributes 0.
    if (!texture)
        return 0;
    const Texture& t = impl<Texture>(texture);
    // Width, height and pixel format are always mixed in, so textures of different shape never
    // share a content value.
    std::uint64_t d = testing::digest_mix(t.width, t.height);
    d = testing::digest_mix(d, t.pixel_format);
    // Tile digests count only when they were computed for the current version and exist; otherwise
    // the version alone is mixed in, and a redrawn texture then looks new.
    if (t.digest_version == t.version && !t.tile_digests.empty())
        return testing::digest_bytes(d, t.tile_digests.data(), t.tile_digests.size() * sizeof(std::uint64_t));
    return testing::digest_mix(d, t.version);
}

// The draw's state for tile digests (0 when its fragments read something unknown) and, per
// triangle, the record its fragments read.
void digest_draw(const Draw& d, const PipelineState& pipeline, testing::RasterDraw& draw) {
    // Starts with no per-triangle reads and an index word of -1; both stay that way unless a
    // record buffer is found.
    draw.triangle_reads.clear();
    draw.index_word = -1;
    const CompiledFunction& fragment = pipeline.fragment;
    // The function pointers identify the shaders, so two pipelines using the same compiled
    // functions and blend give the same starting state.
    std::uint64_t state = testing::digest_mix(reinterpret_cast<std::uintptr_t>(pipeline.vertex.vertex),
                                              reinterpret_cast<std::uintptr_t>(fragment.fragment));
    state = testing::digest_bytes(state, &pipeline.blend, sizeof pipeline.blend);
    const std::uint8_t* records = nullptr;
    std::size_t record_bytes = 0;
    for (std::size_t i = 0; i < MAX_SHADER_BINDINGS; ++i) {
        const Binding& b = d.fragment.buffers[i];
        // Every slot's texture is mixed in, including 0 for an empty slot, so binding or unbinding
        // a texture changes the state.
        state = testing::digest_mix(state, texture_content(d.fragment.textures[i]));
        if (!b.bound)
            continue;
        if (!b.buffer) {
            // Inline bytes are mixed with their slot index, so identical bytes bound at different
            // slots give different states.
            state = testing::digest_bytes(testing::digest_mix(state, i), b.bytes.data(), b.bytes.size());
            continue;
        }
        // Only the buffer at the fragment's record_buffer index may be read by record; any other
        // device buffer makes the state unknown (0), and the draw then matches nothing.
        if (static_cast<int>(i) != fragment.record_buffer) {
            draw.state = 0;  // a buffer the fragment may read anywhere
            return;
        }
        const Buffer& buffer = impl<Buffer>(b.buffer);
        records = buffer.bytes.data() + b.offset;
        record_bytes = buffer.bytes.size() - b.offset;
    }
    // 0 means unknown, so a digest that happens to come out as 0 is moved to 1.
    draw.state = state == 0 ? 1 : state;
    if (!records)
        return;
    // Per-triangle reads exist only when a record buffer was bound; they let tiles depend on just
    // the records their triangles read.
    draw.index_word = pipeline.vertex.record_index_word;
    const std::size_t triangles = draw.vertices.size() / 3;
    draw.triangle_reads.resize(triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::size_t first = 3 * t;
        // The record is picked from the triangle's first vertex: with vertex_count 6 and triangle
        // t = 3, first is 9; by vertex the index is vertex_start + 9 % 6 = vertex_start + 3, by
        // instance it is base_instance + 9 / 6 = base_instance + 1.
        const std::size_t index = fragment.record_by_vertex ? d.vertex_start + first % d.vertex_count
                                                            : d.base_instance + first / d.vertex_count;
        // A record that would run past the buffer's end makes the whole draw unknown rather than
        // reading outside it.
        if ((index + 1) * fragment.record_size > record_bytes) {
            draw.state = 0;
            return;
        }
        // The first record_unread bytes of each record are left out of its digest, capped at the
        // record size so the digested length is never negative.
        const std::size_t unread = std::min(fragment.record_unread, fragment.record_size);
        draw.triangle_reads[t] = testing::digest_bytes(0x72656164, records + index * fragment.record_size + unread,
                                                       fragment.record_size - unread);
    }
}

// A pass's tiles: the content before it, after it, and what to do with each: keep (the target
// holds it already), take from the layer's latest frame (a drawable), or shade.
struct TilePass {
    // All of these live in a thread_local in run_pass and are refilled for each pass; choose_tiles
    // receives this record as its context.
    Pass* pass = nullptr;
    Texture* target = nullptr;
    Texture* source = nullptr;                  // the layer's latest frame, when it may give tiles
    const testing::RasterKept* kept = nullptr;  // the layer's content kept part-way, when tiles resume
    std::vector<std::uint64_t> before, after;
    // One flag per tile: 1 means the rasteriser must shade it, 0 means it is kept or was copied
    // from source.
    std::vector<std::uint8_t> shade;
};

// Tile k of a texture: its pixel columns x0..x1 and rows y0..y1, and the bytes of one pixel.
struct TileSpan {
    std::uint32_t x0, y0, x1, y1;
    std::size_t pixel_bytes;
};

// Tiles are numbered row by row: with 3 tiles across, k = 5 is column 2, row 1, so x0 is two tile
// widths and y0 one tile height; edge tiles are clipped to the texture's width and height.
TileSpan tile_span(const Texture& t, std::size_t k) {
    const std::uint32_t across = testing::raster_tiles_across(t.width);
    const std::uint32_t x0 = static_cast<std::uint32_t>(k % across) * testing::RASTER_TILE_SIZE;
    const std::uint32_t y0 = static_cast<std::uint32_t>(k / across) * testing::RASTER_TILE_SIZE;
    return {x0, y0, std::min(t.width, x0 + testing::RASTER_TILE_SIZE),
            std::min(t.height, y0 + testing::RASTER_TILE_SIZE), std::size_t{t.bytes_per_pixel} * t.sample_count};
}

// The tile's first row made by doubling what it holds, then copied to the others.
void fill_tile(Texture& t, std::size_t k, const std::uint8_t* pixel) {
    const TileSpan tile = tile_span(t, k);
    // Writes one pixel, then copies the filled prefix onto the rest, doubling each time: for a row
    // of 64 four-byte pixels (256 bytes) the copies are 4, 8, 16, 32, 64 and 128 bytes, six memcpy
    // calls instead of 63.
    const std::size_t row_bytes = std::size_t{tile.x1 - tile.x0} * tile.pixel_bytes;
    std::uint8_t* first = t.bytes.data() + (std::size_t{tile.y0} * t.width + tile.x0) * tile.pixel_bytes;
    std::memcpy(first, pixel, tile.pixel_bytes);
    for (std::size_t filled = tile.pixel_bytes; filled < row_bytes; filled *= 2)
        std::memcpy(first + filled, first, std::min(filled, row_bytes - filled));
    // Rows after the first are whole copies of it.
    for (std::uint32_t y = tile.y0 + 1; y < tile.y1; ++y)
        std::memcpy(t.bytes.data() + (std::size_t{y} * t.width + tile.x0) * tile.pixel_bytes, first, row_bytes);
}

// Both textures must share width and sample layout, since the same byte offset is used in each;
// run_pass picks a source only when width, height and sample count match.
void copy_tile(Texture& to, const Texture& from, std::size_t k) {
    const TileSpan tile = tile_span(to, k);
    for (std::uint32_t y = tile.y0; y < tile.y1; ++y) {
        const std::size_t at = (std::size_t{y} * to.width + tile.x0) * tile.pixel_bytes;
        std::memcpy(to.bytes.data() + at, from.bytes.data() + at, (tile.x1 - tile.x0) * tile.pixel_bytes);
    }
}

// Callback passed to the rasteriser through RasterTiles; it expects tp.after to hold each tile's
// digest after the pass, and decides for each tile whether to keep it, copy it from the latest
// frame, or shade it.
void choose_tiles(void* context) {
    auto& tp = *static_cast<TilePass*>(context);
    Texture& t = *tp.target;
    // The target's own digests can be trusted only if they were made for its current version and
    // cover the same number of tiles.
    const bool own_valid = t.digest_version == t.version && t.tile_digests.size() == tp.after.size();
    // Sixteen bytes hold the clear pixel for up to four samples of BGRA8.
    std::uint8_t clear[16] = {};
    const std::size_t pixel_bytes = std::size_t{t.bytes_per_pixel} * t.sample_count;
    if (tp.pass->load == MTLLoadActionClear) {
        // The clear colour is stored in BGRA order, matching the only pixel format run_pass
        // accepts.
        const std::uint8_t bgra[4] = {testing::unorm8(static_cast<float>(tp.pass->clear.blue)),
                                      testing::unorm8(static_cast<float>(tp.pass->clear.green)),
                                      testing::unorm8(static_cast<float>(tp.pass->clear.red)),
                                      testing::unorm8(static_cast<float>(tp.pass->clear.alpha))};
        // One four-byte copy per sample: with sample_count 2, pixel_bytes is 8 and the colour is
        // written twice.
        for (std::size_t i = 0; i < pixel_bytes && i + 4 <= sizeof clear; i += 4)
            std::memcpy(clear + i, bgra, 4);
    }
    std::uint64_t shaded = 0;
    for (std::size_t k = 0; k < tp.after.size(); ++k) {
        tp.shade[k] = 0;
        if (tile_reuse.load(std::memory_order_relaxed)) {
            // The target already holds this content, so the tile is left as it is.
            if (own_valid && t.tile_digests[k] == tp.after[k])
                continue;
            // The layer's latest frame holds exactly this content, so copying its tile stands in
            // for shading it.
            if (tp.source && tp.source->tile_digests[k] == tp.after[k]) {
                copy_tile(t, *tp.source, k);
                continue;
            }
        }
        tp.shade[k] = 1;
        ++shaded;
        // A tile whose kept content resumes is not filled with the clear colour, since that
        // content is copied in instead.
        const bool resumes = tp.kept && tp.kept->resume[k] != 0;  // its kept content is copied in
        if (tp.pass->load == MTLLoadActionClear && !resumes)
            fill_tile(t, k, clear);
    }
    // One relaxed add per pass rather than per tile.
    tiles_shaded.fetch_add(shaded, std::memory_order_relaxed);
}

// Runs a pass over the tiles that changed: a tile's digest names its content (the content
// before the pass, or the clear colour, then every triangle touching it with what its
// fragments read), so a tile whose digest the target (or the layer's latest frame) already
// holds is not shaded again.
void run_pass(Pass& pass) {
    // Both checks end the process rather than draw into a missing or unsupported target.
    if (!pass.texture)
        fatal("MTLRenderPassDescriptor: colour attachment 0 has no texture");
    Texture& target = impl<Texture>(pass.texture);
    if (target.pixel_format != MTLPixelFormatBGRA8Unorm)
        fatal("MTLRenderCommandEncoder: the stand-in renders into BGRA8Unorm textures only");

    // The vertex stage's output, kept per thread from pass to pass so that its storage is reused.
    thread_local PassScratch scratch;
    // The scratch only grows, so passes with fewer draws reuse the earlier storage.
    if (scratch.contexts.size() < pass.draw_count) {
        scratch.contexts.resize(pass.draw_count);
        scratch.draws.resize(pass.draw_count);
    }
    for (std::size_t i = 0; i < pass.draw_count; ++i) {
        const Draw& d = pass.draws[i];
        const auto& pipeline = impl<PipelineState>(d.pipeline);
        // A pipeline built for one sample count cannot draw into a target with another.
        if (pipeline.sample_count != target.sample_count)
            fatal("MTLRenderCommandEncoder: the pipeline's sample count differs from the attachment's");
        const ShaderArguments vertex_arguments = arguments_of(d.vertex);
        scratch.contexts[i] = {pipeline.fragment.fragment, arguments_of(d.fragment)};
        RasterDraw& draw = scratch.draws[i];
        draw.clip_distance_count = pipeline.vertex.clip_distance_count;
        draw.smooth_words = pipeline.vertex.smooth_words;
        draw.fragment = run_fragment;
        // The context points into scratch.contexts, which is not resized again in this call, so
        // the pointer stays valid until the rasteriser runs.
        draw.context = &scratch.contexts[i];
        draw.blend = pipeline.blend;
        // Vertices are laid out instance by instance, each instance holding vertex_count vertices;
        // three consecutive vertices make a triangle.
        draw.vertices.resize(d.instance_count * d.vertex_count);
        RasterVertex* out = draw.vertices.data();
        for (NSUInteger instance = d.base_instance; instance < d.base_instance + d.instance_count; ++instance)
            for (NSUInteger v = d.vertex_start; v < d.vertex_start + d.vertex_count; ++v, ++out) {
                pipeline.vertex.vertex(vertex_arguments, static_cast<std::uint32_t>(v),
                                       static_cast<std::uint32_t>(instance), *out);
                // Clip space to the viewport, y down.
                out->x = static_cast<float>((out->x + 1.0) / 2.0 * d.viewport.width + d.viewport.originX);
                out->y = static_cast<float>((1.0 - out->y) / 2.0 * d.viewport.height + d.viewport.originY);
            }
        // Runs after the vertices are filled, since the per-triangle record lookup uses the draw's
        // vertex count.
        digest_draw(d, pipeline, draw);
    }

    // The tiles' content before the pass: the clear colour, or what the target holds (known
    // when its digests describe it; else a new value, so that nothing matches).
    thread_local TilePass tiles;
    const std::size_t tile_count =
        std::size_t{testing::raster_tiles_across(target.width)} * testing::raster_tiles_down(target.height);
    tiles.pass = &pass;
    tiles.target = &target;
    tiles.before.resize(tile_count);
    tiles.after.resize(tile_count);
    tiles.shade.resize(tile_count);
    if (pass.load == MTLLoadActionClear) {
        // The clear digest also mixes in sample count and size, so the same clear colour on
        // targets of different shapes never matches.
        std::uint64_t colour = testing::digest_bytes(0x636C656172, &pass.clear, sizeof pass.clear);
        colour = testing::digest_mix(testing::digest_mix(colour, target.sample_count),
                                     (std::uint64_t{target.width} << 32) | target.height);
        std::fill(tiles.before.begin(), tiles.before.end(), colour);
    } else if (target.digest_version == target.version && target.tile_digests.size() == tile_count) {
        std::copy(target.tile_digests.begin(), target.tile_digests.end(), tiles.before.begin());
    } else {
        // A fresh content version makes a value no stored digest can equal, so every tile is
        // shaded.
        std::fill(tiles.before.begin(), tiles.before.end(), testing::digest_mix(0x6E6577, next_content_version()));
    }
    // A drawable's first pass of a frame may take tiles from the layer's latest frame.
    tiles.source = nullptr;
    bool continues_frame = false;
    std::unique_lock<std::mutex> chain_lock;
    // The chain's mutex is held from here until the target's digests are written, so no other pass
    // sees latest or the digests half updated.
    if (target.chain) {
        chain_lock = std::unique_lock(target.chain->mutex);
        Texture* latest = target.chain->latest;
        // The target is already the latest, so this is a later pass of the same frame.
        continues_frame = latest == &target;
        // A different frame of the layer can give tiles only if it has the same shape and its
        // digests describe its current content.
        if (latest && latest != &target && latest->width == target.width && latest->height == target.height &&
            latest->sample_count == target.sample_count && latest->digest_version == latest->version &&
            latest->tile_digests.size() == tile_count)
            tiles.source = latest;
    }

    unsigned threads = raster_threads.load();
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    testing::RasterTiles plan{tiles.before.data(), tiles.after.data(), tiles.shade.data(), choose_tiles, &tiles};
    // A layer's frames keep their tiles' content under what moves (single-sampled ones, in a
    // frame's first pass: the passes after it draw other triangles).
    tiles.kept = nullptr;
    std::uint64_t resumed_before = 0;
    // Kept content is used only for a frame's first pass on a single-sampled target, and only
    // while tile reuse is on.
    if (target.chain && !continues_frame && target.sample_count == 1 && tile_reuse.load(std::memory_order_relaxed)) {
        plan.kept = &target.chain->kept;
        tiles.kept = plan.kept;
        // The chain's count is cumulative, so the value before this pass is saved and only the
        // difference is added to tiles_resumed.
        resumed_before = plan.kept->tiles_resumed;
    }
    testing::rasterize({target.bytes.data(), target.width, target.height, target.sample_count}, scratch.draws.data(),
                       pass.draw_count, threads, &plan);
    if (plan.kept)
        tiles_resumed.fetch_add(plan.kept->tiles_resumed - resumed_before, std::memory_order_relaxed);

    // What the target holds now, and (a drawable's) which tiles differ from the layer's frame
    // before it.
    if (target.chain) {
        if (!continues_frame) {
            // base_version records which frame the changed flags are relative to, or 0 when no
            // frame gave tiles and every tile is marked changed.
            target.base_version = tiles.source ? tiles.source->version : 0;
            target.changed_tiles.assign(tile_count, 1);
            if (tiles.source)
                for (std::size_t k = 0; k < tile_count; ++k)
                    target.changed_tiles[k] = tiles.source->tile_digests[k] != tiles.after[k];
        } else {
            // In a later pass, each tile whose digest this pass changed is added to the changed
            // set; earlier flags are never cleared.
            for (std::size_t k = 0; k < tile_count && k < target.changed_tiles.size(); ++k)
                target.changed_tiles[k] |= tiles.before[k] != tiles.after[k];
        }
        // This target becomes the frame later passes and other drawables compare with.
        target.chain->latest = &target;
    }
    // The after digests now describe the target, under a new version, so they match both checks
    // elsewhere.
    target.tile_digests.assign(tiles.after.begin(), tiles.after.end());
    target.version = next_content_version();
    target.digest_version = target.version;
    if (chain_lock.owns_lock())
        chain_lock.unlock();

    // The resolve runs after the chain lock is released, since it touches only the two textures.
    if (pass.store == MTLStoreActionMultisampleResolve) {
        if (!pass.resolve_texture)
            fatal("MTLRenderPassDescriptor: a multisample resolve needs a resolve texture");
        Texture& resolved = impl<Texture>(pass.resolve_texture);
        testing::resolve_samples({target.bytes.data(), target.width, target.height, target.sample_count},
                                 {resolved.bytes.data(), resolved.width, resolved.height, 1});
        // The resolve is a function of the samples: its tiles are named by theirs.
        resolved.tile_digests.resize(tile_count);
        for (std::size_t k = 0; k < tile_count; ++k)
            resolved.tile_digests[k] = testing::digest_mix(tiles.after[k], 0x7265736F6C7665);
        resolved.version = next_content_version();
        // Digests are marked valid only when the two textures share a size, and so a tile grid.
        resolved.digest_version =
            resolved.width == target.width && resolved.height == target.height ? resolved.version : 0;
    }
}

// --- Library and functions

id device_new_library(id, SEL, id source, id, id* error) noexcept {
    // The error out-parameter is always cleared; the only failure is a nil return.
    if (error)
        *error = nil;
    const char* text = send<const char*>(source, sel_named("UTF8String"));
    auto& l = libraries();
    std::lock_guard lock(l.mutex);
    auto it = l.by_source.find(std::string_view(text));
    // Source text must have been registered with register_compiled_library, byte for byte, to give
    // a library.
    if (it == l.by_source.end())
        return nil;  // nothing compiled for this text
    auto library = std::make_unique<Library>();
    library->functions = it->second;
    return make_object("_MTLCPULibrary", std::move(library));
}

id library_new_function(id self, SEL, id name) noexcept {
    const std::string_view wanted = send<const char*>(name, sel_named("UTF8String"));
    // A linear search by name; the first function with that name wins, and an unknown name gives
    // nil.
    for (const auto& f : impl<Library>(self).functions)
        if (f.name == wanted) {
            auto function = std::make_unique<Function>();
            function->function = f;
            return make_object("_MTLCPUFunction", std::move(function));
        }
    return nil;
}

// --- Pipeline descriptors and states

id color_attachment_init(id self, SEL) noexcept {
    // Stores the record in the object's _impl variable, where impl<ColorAttachmentDescriptor>
    // finds it.
    object_setInstanceVariable(self, "_impl", new ColorAttachmentDescriptor);
    return self;
}

#define ATTACHMENT_SETTER(name, field, type) \
    void name(id self, SEL, type value) noexcept { impl<ColorAttachmentDescriptor>(self).field = value; }
ATTACHMENT_SETTER(attachment_set_pixel_format, pixel_format, MTLPixelFormat)
ATTACHMENT_SETTER(attachment_set_blending, blending, BOOL)
ATTACHMENT_SETTER(attachment_set_source_rgb, source_rgb, MTLBlendFactor)
ATTACHMENT_SETTER(attachment_set_source_alpha, source_alpha, MTLBlendFactor)
ATTACHMENT_SETTER(attachment_set_destination_rgb, destination_rgb, MTLBlendFactor)
ATTACHMENT_SETTER(attachment_set_destination_alpha, destination_alpha, MTLBlendFactor)
#undef ATTACHMENT_SETTER
void attachment_set_operation(id, SEL, MTLBlendOperation operation) noexcept {
    // Any operation other than addition ends the process, since blending is done by addition only.
    if (operation != MTLBlendOperationAdd)
        fatal("MTLRenderPipelineColorAttachmentDescriptor: the stand-in blends by addition only");
}

id array_object_at(id self, SEL, NSUInteger index) noexcept {
    // Only index 0 exists; any other index ends the process.
    if (index != 0)
        fatal("colorAttachments: the stand-in has one colour attachment");
    return impl<AttachmentArray>(self).attachment;
}

id make_array(id attachment) {
    auto array = std::make_unique<AttachmentArray>();
    array->attachment = attachment;
    return make_object("_MTLCPUAttachmentArray", std::move(array));
}

// Creates the colour attachment and its one-element array up front, so colorAttachments[0] always
// returns the same object.
id pipeline_descriptor_init(id self, SEL) noexcept {
    auto* d = new PipelineDescriptor;
    object_setInstanceVariable(self, "_impl", d);
    d->attachment = send<id>(
        send<id>(reinterpret_cast<id>(objc_getClass("MTLRenderPipelineColorAttachmentDescriptor")), sel_named("alloc")),
        sel_named("init"));
    d->array = make_array(d->attachment);
    // Both go into owned, so the descriptor's destruction releases them.
    d->owned = {d->attachment, d->array};
    return self;
}
void pipeline_set_label(id, SEL, id) noexcept {}
// Retains the new function before releasing the old, so setting the same object again does not
// free it.
void pipeline_set_vertex_function(id self, SEL, id f) noexcept {
    auto& d = impl<PipelineDescriptor>(self);
    retain(f);
    release(d.vertex_function);
    d.vertex_function = f;
}
void pipeline_set_fragment_function(id self, SEL, id f) noexcept {
    auto& d = impl<PipelineDescriptor>(self);
    retain(f);
    release(d.fragment_function);
    d.fragment_function = f;
}
id pipeline_color_attachments(id self, SEL) noexcept { return impl<PipelineDescriptor>(self).array; }
void pipeline_set_sample_count(id self, SEL, NSUInteger count) noexcept {
    impl<PipelineDescriptor>(self).sample_count = count;
}
void pipeline_set_alpha_to_coverage(id, SEL, BOOL enabled) noexcept {
    if (enabled)
        fatal("MTLRenderPipelineDescriptor: the stand-in has no alpha to coverage");
}

// Gives nil when either function is missing, lacks its vertex or fragment entry point, or the
// attachment is not BGRA8Unorm; error is always nil.
id device_new_pipeline(id, SEL, id descriptor, id* error) noexcept {
    if (error)
        *error = nil;
    const auto& d = impl<PipelineDescriptor>(descriptor);
    if (!d.vertex_function || !d.fragment_function)
        return nil;
    const auto& a = impl<ColorAttachmentDescriptor>(d.attachment);
    auto state = std::make_unique<PipelineState>();
    state->vertex = impl<Function>(d.vertex_function).function;
    state->fragment = impl<Function>(d.fragment_function).function;
    if (!state->vertex.vertex || !state->fragment.fragment || a.pixel_format != MTLPixelFormatBGRA8Unorm)
        return nil;
    // The blend factors are stored as raw enum values for the rasteriser.
    state->blend = {a.blending, static_cast<std::uint32_t>(a.source_rgb), static_cast<std::uint32_t>(a.source_alpha),
                    static_cast<std::uint32_t>(a.destination_rgb), static_cast<std::uint32_t>(a.destination_alpha)};
    state->sample_count = d.sample_count;
    return make_object("_MTLCPURenderPipelineState", std::move(state));
}

// --- Command queues and buffers, pass descriptors, encoders

id device_new_command_queue(id, SEL) noexcept {
    return make_object("_MTLCPUCommandQueue", std::make_unique<CommandQueue>());
}

id queue_command_buffer(id, SEL) noexcept {
    // Each buffer is a recycled record wrapped in a new autoreleased object.
    return autorelease(make_object("_MTLCPUCommandBuffer", Recycler<CommandBuffer>::of().take()));
}

id pass_attachment_init(id self, SEL) noexcept {
    object_setInstanceVariable(self, "_impl", new PassAttachment);
    return self;
}
// Retain before release, as with the pipeline functions.
void pass_attachment_set_texture(id self, SEL, id t) noexcept {
    auto& a = impl<PassAttachment>(self);
    retain(t);
    release(a.texture);
    a.texture = t;
}
void pass_attachment_set_resolve_texture(id self, SEL, id t) noexcept {
    auto& a = impl<PassAttachment>(self);
    retain(t);
    release(a.resolve_texture);
    a.resolve_texture = t;
}
void pass_attachment_set_load(id self, SEL, MTLLoadAction v) noexcept { impl<PassAttachment>(self).load = v; }
void pass_attachment_set_store(id self, SEL, MTLStoreAction v) noexcept { impl<PassAttachment>(self).store = v; }
void pass_attachment_set_clear(id self, SEL, MTLClearColor c) noexcept { impl<PassAttachment>(self).clear = c; }

id pass_descriptor_init(id self, SEL) noexcept {
    // The recycler may return a record kept from an earlier descriptor; it still owns its
    // attachment, reset when it was disposed.
    auto* d = Recycler<PassDescriptor>::of().take().release();
    object_setInstanceVariable(self, "_impl", d);
    if (d->attachment)
        return self;  // a kept record, with its attachment
    d->attachment = send<id>(
        send<id>(reinterpret_cast<id>(objc_getClass("MTLRenderPassColorAttachmentDescriptor")), sel_named("alloc")),
        sel_named("init"));
    d->array = make_array(d->attachment);
    d->owned = {d->attachment, d->array};
    return self;
}
id pass_descriptor_make(id cls, SEL) noexcept {
    // Backs the class method renderPassDescriptor with alloc and init, autoreleased.
    return autorelease(send<id>(send<id>(cls, sel_named("alloc")), sel_named("init")));
}
id pass_color_attachments(id self, SEL) noexcept { return impl<PassDescriptor>(self).array; }

// Copies the attachment's settings into a new Pass, so later changes to the descriptor do not
// affect this pass.
id buffer_encoder(id self, SEL, id descriptor) noexcept {
    auto& buffer = impl<CommandBuffer>(self);
    // A committed buffer takes no more passes.
    if (buffer.committed)
        fatal("-[MTLCommandBuffer renderCommandEncoderWithDescriptor:]: the command buffer is committed");
    const auto& a = impl<PassAttachment>(impl<PassDescriptor>(descriptor).attachment);
    Pass& pass = buffer.add_pass();
    // The pass retains both textures and lists them in retained, so Pass::reset releases them.
    pass.texture = retain(a.texture);
    pass.resolve_texture = retain(a.resolve_texture);
    pass.retained.push_back(pass.texture);
    pass.retained.push_back(pass.resolve_texture);
    pass.load = a.load;
    pass.store = a.store;
    pass.clear = a.clear;
    auto encoder = Recycler<Encoder>::of().take();
    // The encoder retains the buffer, which keeps its Pass alive while the encoder can still write
    // to it.
    encoder->command_buffer = retain(self);
    encoder->pass = &pass;
    return autorelease(make_object("_MTLCPURenderCommandEncoder", std::move(encoder)));
}

// Work completes within commit: the passes run in the order they were encoded, then drawables are
// presented, then completed handlers run or are held.
void buffer_commit(id self, SEL) noexcept {
    auto& buffer = impl<CommandBuffer>(self);
    if (buffer.committed)
        fatal("-[MTLCommandBuffer commit]: committed twice");
    buffer.committed = true;
    // Passes run on the calling thread before commit returns.
    for (std::size_t i = 0; i < buffer.pass_count; ++i)
        run_pass(*buffer.passes[i]);
    // Releases everything the passes retained as soon as they have run.
    buffer.clear_passes();
    // Drawables are presented only after every pass, so each shows this buffer's drawing.
    for (id d : buffer.drawables) {
        send(d, sel_named("present"));
        release(d);
    }
    buffer.drawables.clear();
    auto& h = held_completions();
    {
        std::lock_guard lock(h.mutex);
        // While the testing hook is holding, the handlers are handed over with a retained buffer
        // instead of run.
        if (h.holding) {
            h.held.emplace_back(retain(self), std::move(buffer.completed_handlers));
            // The moved-from vector is cleared so it is known to be empty when reset later walks
            // it.
            buffer.completed_handlers.clear();
            return;
        }
    }
    run_handlers(self, buffer.completed_handlers);
}
void buffer_add_completed_handler(id self, SEL, void* block) noexcept {
    auto& buffer = impl<CommandBuffer>(self);
    if (buffer.committed)
        fatal("-[MTLCommandBuffer addCompletedHandler:]: the command buffer is committed");
    // The block is copied so it outlives the caller's stack; the copy is released after it runs,
    // or in reset if it never does.
    buffer.completed_handlers.push_back(_Block_copy(block));
}
void buffer_present_drawable(id self, SEL, id drawable) noexcept {
    auto& buffer = impl<CommandBuffer>(self);
    if (buffer.committed)
        fatal("-[MTLCommandBuffer presentDrawable:]: the command buffer is committed");
    // Retained until commit presents and releases it, or reset releases it.
    buffer.drawables.push_back(retain(drawable));
}
// Commit finishes all work, so there is nothing to wait for.
void buffer_wait(id, SEL) noexcept {}

// Every encoder method goes through here, so any call after endEncoding ends the process.
Encoder& open_encoder(id self) {
    auto& e = impl<Encoder>(self);
    if (e.ended)
        fatal("MTLRenderCommandEncoder: used after endEncoding");
    return e;
}
Binding& binding_at(Stage& stage, NSUInteger index) {
    if (index >= MAX_SHADER_BINDINGS)
        fatal("MTLRenderCommandEncoder: binding index out of range for the stand-in");
    return stage.buffers[index];
}
// The stage is picked by member pointer, so vertex and fragment bindings share this code.
void bind_buffer(id self, Stage Encoder::*stage, id buffer, NSUInteger offset, NSUInteger index) {
    auto& e = open_encoder(self);
    Binding& b = binding_at(e.*stage, index);
    // reset clears any earlier bytes while keeping their capacity.
    b.reset();
    b.buffer = buffer;
    b.offset = offset;
    b.bound = true;
    if (buffer) {
        e.pass->retained.push_back(retain(buffer));
        // An offset equal to the buffer size is allowed and leaves zero bytes; a larger one ends
        // the process.
        if (offset > impl<Buffer>(buffer).bytes.size())
            fatal("MTLRenderCommandEncoder: buffer offset beyond the buffer");
    }
}
void bind_bytes(id self, Stage Encoder::*stage, const void* bytes, NSUInteger length, NSUInteger index) {
    auto& e = open_encoder(self);
    Binding& b = binding_at(e.*stage, index);
    b.reset();
    // The bytes are copied at once, so the caller's memory may change after the call returns.
    b.bytes.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + length);
    b.bound = true;
}

void encoder_set_pipeline(id self, SEL, id pipeline) noexcept {
    auto& e = open_encoder(self);
    // The pass retains the pipeline so it stays alive until the pass has run.
    e.pipeline = pipeline;
    e.pass->retained.push_back(retain(pipeline));
}
void encoder_set_vertex_buffer(id self, SEL, id buffer, NSUInteger offset, NSUInteger index) noexcept {
    bind_buffer(self, &Encoder::vertex, buffer, offset, index);
}
void encoder_set_fragment_buffer(id self, SEL, id buffer, NSUInteger offset, NSUInteger index) noexcept {
    bind_buffer(self, &Encoder::fragment, buffer, offset, index);
}
void encoder_set_vertex_bytes(id self, SEL, const void* bytes, NSUInteger length, NSUInteger index) noexcept {
    bind_bytes(self, &Encoder::vertex, bytes, length, index);
}
void encoder_set_fragment_bytes(id self, SEL, const void* bytes, NSUInteger length, NSUInteger index) noexcept {
    bind_bytes(self, &Encoder::fragment, bytes, length, index);
}
void encoder_set_fragment_texture(id self, SEL, id texture, NSUInteger index) noexcept {
    auto& e = open_encoder(self);
    if (index >= MAX_SHADER_BINDINGS)
        fatal("MTLRenderCommandEncoder: texture index out of range for the stand-in");
    // Stored unretained in the stage and retained through the pass.
    e.fragment.textures[index] = texture;
    e.pass->retained.push_back(retain(texture));
}
void encoder_set_viewport(id self, SEL, MTLViewport viewport) noexcept { open_encoder(self).viewport = viewport; }

void encoder_draw_instanced(id self, SEL, MTLPrimitiveType type, NSUInteger start, NSUInteger count,
                            NSUInteger instances, NSUInteger base_instance) noexcept {
    // The primitive type and the presence of a pipeline are checked before the empty-draw case, so
    // an invalid call ends the process even when it would draw nothing.
    auto& e = open_encoder(self);
    if (type != MTLPrimitiveTypeTriangle)
        fatal("MTLRenderCommandEncoder: the stand-in draws triangles only");
    if (!e.pipeline)
        fatal("MTLRenderCommandEncoder: draw without a render pipeline state");
    // A draw with no vertices or no instances adds no slot.
    if (count == 0 || instances == 0)
        return;
    Draw& d = e.pass->add_draw();
    d.pipeline = e.pipeline;
    // Copying into the slot's existing Stage lets byte vectors reuse the storage they already
    // hold.
    d.vertex = e.vertex;  // copies into the slot's storage
    d.fragment = e.fragment;
    d.viewport = e.viewport;
    d.vertex_start = start;
    d.vertex_count = count;
    d.instance_count = instances;
    d.base_instance = base_instance;
}
// The plain form is one instance from instance 0.
void encoder_draw(id self, SEL op, MTLPrimitiveType type, NSUInteger start, NSUInteger count) noexcept {
    encoder_draw_instanced(self, op, type, start, count, 1, 0);
}
// Only marks the encoder ended; the pass it filled stays in the command buffer until commit.
void encoder_end(id self, SEL) noexcept { open_encoder(self).ended = true; }

void register_metal_render() {
    // The device class is expected to exist already; only methods are added to it.
    Class device = objc_getClass("_MTLCPUDevice");
    add_method(device, "newLibraryWithSource:options:error:", device_new_library, "@@:@@^@");
    add_method(device, "newRenderPipelineStateWithDescriptor:error:", device_new_pipeline, "@@:@^@");
    add_method(device, "newCommandQueue", device_new_command_queue, "@@:");

    Class library = declare_class("_MTLCPULibrary");
    add_method(library, "newFunctionWithName:", library_new_function, "@@:@");
    objc_registerClassPair(library);
    // Function and pipeline-state classes have no methods of their own; they only carry the record
    // in _impl.
    objc_registerClassPair(declare_class("_MTLCPUFunction"));

    Class array = declare_class("_MTLCPUAttachmentArray");
    add_method(array, "objectAtIndexedSubscript:", array_object_at, "@@:Q");
    objc_registerClassPair(array);

    Class attachment = declare_class("MTLRenderPipelineColorAttachmentDescriptor");
    add_method(attachment, "init", color_attachment_init, "@@:");
    add_method(attachment, "setPixelFormat:", attachment_set_pixel_format, "v@:Q");
    add_method(attachment, "setBlendingEnabled:", attachment_set_blending, "v@:B");
    add_method(attachment, "setRgbBlendOperation:", attachment_set_operation, "v@:Q");
    add_method(attachment, "setAlphaBlendOperation:", attachment_set_operation, "v@:Q");
    add_method(attachment, "setSourceRGBBlendFactor:", attachment_set_source_rgb, "v@:Q");
    add_method(attachment, "setSourceAlphaBlendFactor:", attachment_set_source_alpha, "v@:Q");
    add_method(attachment, "setDestinationRGBBlendFactor:", attachment_set_destination_rgb, "v@:Q");
    add_method(attachment, "setDestinationAlphaBlendFactor:", attachment_set_destination_alpha, "v@:Q");
    objc_registerClassPair(attachment);

    Class pipeline = declare_class("MTLRenderPipelineDescriptor");
    add_method(pipeline, "init", pipeline_descriptor_init, "@@:");
    add_method(pipeline, "setLabel:", pipeline_set_label, "v@:@");
    add_method(pipeline, "setVertexFunction:", pipeline_set_vertex_function, "v@:@");
    add_method(pipeline, "setFragmentFunction:", pipeline_set_fragment_function, "v@:@");
    add_method(pipeline, "colorAttachments", pipeline_color_attachments, "@@:");
    add_method(pipeline, "setRasterSampleCount:", pipeline_set_sample_count, "v@:Q");
    add_method(pipeline, "setAlphaToCoverageEnabled:", pipeline_set_alpha_to_coverage, "v@:B");
    objc_registerClassPair(pipeline);
    objc_registerClassPair(declare_class("_MTLCPURenderPipelineState"));

    Class queue = declare_class("_MTLCPUCommandQueue");
    add_method(queue, "commandBuffer", queue_command_buffer, "@@:");
    objc_registerClassPair(queue);

    Class pass_attachment = declare_class("MTLRenderPassColorAttachmentDescriptor");
    add_method(pass_attachment, "init", pass_attachment_init, "@@:");
    add_method(pass_attachment, "setTexture:", pass_attachment_set_texture, "v@:@");
    add_method(pass_attachment, "setResolveTexture:", pass_attachment_set_resolve_texture, "v@:@");
    add_method(pass_attachment, "setLoadAction:", pass_attachment_set_load, "v@:Q");
    add_method(pass_attachment, "setStoreAction:", pass_attachment_set_store, "v@:Q");
    add_method(pass_attachment, "setClearColor:", pass_attachment_set_clear, "v@:{?=dddd}");
    objc_registerClassPair(pass_attachment);

    Class pass = declare_class("MTLRenderPassDescriptor");
    add_method(pass, "init", pass_descriptor_init, "@@:");
    // Added on the metaclass, so renderPassDescriptor is a class method.
    add_method(object_getClass(reinterpret_cast<id>(pass)), "renderPassDescriptor", pass_descriptor_make, "@@:");
    add_method(pass, "colorAttachments", pass_color_attachments, "@@:");
    objc_registerClassPair(pass);

    Class buffer = declare_class("_MTLCPUCommandBuffer");
    add_method(buffer, "renderCommandEncoderWithDescriptor:", buffer_encoder, "@@:@");
    add_method(buffer, "commit", buffer_commit, "v@:");
    add_method(buffer, "waitUntilCompleted", buffer_wait, "v@:");
    add_method(buffer, "waitUntilScheduled", buffer_wait, "v@:");
    add_method(buffer, "addCompletedHandler:", buffer_add_completed_handler, "v@:@?");
    add_method(buffer, "presentDrawable:", buffer_present_drawable, "v@:@");
    objc_registerClassPair(buffer);

    Class encoder = declare_class("_MTLCPURenderCommandEncoder");
    add_method(encoder, "setRenderPipelineState:", encoder_set_pipeline, "v@:@");
    add_method(encoder, "setVertexBuffer:offset:atIndex:", encoder_set_vertex_buffer, "v@:@QQ");
    add_method(encoder, "setFragmentBuffer:offset:atIndex:", encoder_set_fragment_buffer, "v@:@QQ");
    add_method(encoder, "setVertexBytes:length:atIndex:", encoder_set_vertex_bytes, "v@:r^vQQ");
    add_method(encoder, "setFragmentBytes:length:atIndex:", encoder_set_fragment_bytes, "v@:r^vQQ");
    add_method(encoder, "setFragmentTexture:atIndex:", encoder_set_fragment_texture, "v@:@Q");
    add_method(encoder, "setViewport:", encoder_set_viewport, "v@:{?=dddddd}");
    add_method(encoder, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", encoder_draw_instanced,
               "v@:QQQQQ");
    add_method(encoder, "drawPrimitives:vertexStart:vertexCount:", encoder_draw, "v@:QQQ");
    add_method(encoder, "endEncoding", encoder_end, "v@:");
    objc_registerClassPair(encoder);
}

}  // namespace

// After the device class exists: this file's registration runs from the device's.
void register_render_classes() { register_metal_render(); }

// Registering the same source again replaces its functions; libraries made earlier keep their own
// copy.
void register_compiled_library(std::string_view source, std::vector<CompiledFunction> functions) {
    auto& l = libraries();
    std::lock_guard lock(l.mutex);
    l.by_source.insert_or_assign(std::string(source), std::move(functions));
}

}  // namespace macos_services::metal

namespace macos_services::testing {

// The value is read at the start of each pass, so a change applies from the next pass.
void set_metal_raster_threads(unsigned threads) { metal::raster_threads.store(threads); }

void set_metal_tile_reuse(bool reuse) { metal::tile_reuse.store(reuse); }

std::uint64_t metal_tiles_shaded() { return metal::tiles_shaded.load(); }
std::uint64_t metal_tiles_resumed() { return metal::tiles_resumed.load(); }

// Affects only commits after the call; handlers already held stay held until
// run_held_metal_completions.
void hold_metal_completions(bool hold) {
    auto& h = metal::held_completions();
    std::lock_guard lock(h.mutex);
    h.holding = hold;
}

// Runs held handlers and returns how many command buffers they belonged to.
std::size_t run_held_metal_completions() {
    auto& h = metal::held_completions();
    std::vector<std::pair<id, std::vector<void*>>> held;
    {
        std::lock_guard lock(h.mutex);
        // Swapping under the lock and running outside it lets a handler commit another buffer,
        // which may take the same mutex, without deadlock.
        held.swap(h.held);
    }
    for (auto& [buffer, handlers] : held) {
        metal::run_handlers(buffer, handlers);
        // Balances the retain taken when the handlers were held.
        metal::release(buffer);
    }
    return held.size();
}

}  // namespace macos_services::testing
