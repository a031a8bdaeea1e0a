#pragma once
// One frame's display list for one window. Paint calls insert primitives in painting order;
// each gets a draw order from the draw-order grid (or its layer's), `finish` sorts each kind
// by draw order, and the renderer walks `batches` in draw order, copying each batch's records
// into the GPU instance buffer as they are. Every step is also recorded, so a later frame can
// replay a range of them when a view's output is reused.
//
// The records of Shadow, Quad, Underline and the sprites are the shaders' instance records,
// byte for byte; the static_asserts below pin them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "lumo/foundation/atlas_tile.hpp"
#include "lumo/foundation/bounds_tree.hpp"
#include "lumo/foundation/color.hpp"
#include "lumo/foundation/geometry.hpp"

namespace lumo {

// Also the tie-break between equal draw orders: lower kinds draw first.
enum class PrimitiveKind : std::uint32_t {
    Shadow = 0,
    Quad = 1,
    Path = 2,
    Underline = 3,
    MonochromeSprite = 4,
    SubpixelSprite = 5,
    PolychromeSprite = 6,
    PaintSurface = 7,
};
inline constexpr std::size_t PRIMITIVE_KIND_COUNT = 8;

enum class BorderStyle : std::uint32_t { Solid = 0, Dashed = 1 };

struct Shadow {
    DrawOrder order = 0;
    ScaledPixels blur_radius{};
    Bounds<ScaledPixels> bounds{};
    Corners<ScaledPixels> corner_radii{};
    ContentMask<ScaledPixels> content_mask{};
    Hsla color{};
    Bounds<ScaledPixels> element_bounds{};
    Corners<ScaledPixels> element_corner_radii{};
    std::uint32_t inset = 0;  // 0 drawn outside the element, 1 drawn inside it
    std::uint32_t pad = 0;
};

struct Quad {
    DrawOrder order = 0;
    BorderStyle border_style = BorderStyle::Solid;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    Background background{};
    Hsla border_color{};
    Corners<ScaledPixels> corner_radii{};
    Edges<ScaledPixels> border_widths{};
};

struct Underline {
    DrawOrder order = 0;
    std::uint32_t pad = 0;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    Hsla color{};
    ScaledPixels thickness{};
    std::uint32_t wavy = 0;
};

struct MonochromeSprite {
    DrawOrder order = 0;
    std::uint32_t pad = 0;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    Hsla color{};  // the tint
    AtlasTile tile{};
    TransformationMatrix transformation{};
};

// The same record as MonochromeSprite, drawn with subpixel antialiasing.
struct SubpixelSprite {
    DrawOrder order = 0;
    std::uint32_t pad = 0;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    Hsla color{};
    AtlasTile tile{};
    TransformationMatrix transformation{};
};

struct PolychromeSprite {
    DrawOrder order = 0;
    std::uint32_t pad = 0;
    std::uint32_t grayscale = 0;
    float opacity = 1.0f;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    Corners<ScaledPixels> corner_radii{};
    AtlasTile tile{};
};

struct PathVertex {
    Point<ScaledPixels> xy_position{};
    Point<float> st_position{};
    ContentMask<ScaledPixels> content_mask{};
};

// Kept on the CPU side only; the renderer rasterises it from its vertices.
struct Path {
    std::size_t id = 0;  // index in the scene's path list
    DrawOrder order = 0;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    std::vector<PathVertex> vertices;
    Background fill{};
    Point<ScaledPixels> start{};    // of the contour being built
    Point<ScaledPixels> current{};  // of the contour being built
    std::size_t contour_count = 0;
};

// A native pixel buffer drawn as it is. The platform layer fills `image_buffer` with a counted
// reference (its deleter releases the native object); the scene keeps it retained.
struct PaintSurface {
    DrawOrder order = 0;
    Bounds<ScaledPixels> bounds{};
    ContentMask<ScaledPixels> content_mask{};
    std::shared_ptr<void> image_buffer;
};

// Alternative index = PrimitiveKind.
using Primitive =
    std::variant<Shadow, Quad, Path, Underline, MonochromeSprite, SubpixelSprite, PolychromeSprite, PaintSurface>;

struct LayerStart {
    Bounds<DevicePixels> bounds{};
};
struct LayerEnd {};

// One recorded painting step.
using PaintOperation = std::variant<Primitive, LayerStart, LayerEnd>;

// A run of primitives of one kind (and, for sprites, one atlas texture) drawn with one call:
// [start, end) in that kind's sorted list.
struct PrimitiveBatch {
    PrimitiveKind kind = PrimitiveKind::Shadow;
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<AtlasTextureId> texture_id;  // sprite kinds only

    friend bool operator==(const PrimitiveBatch&, const PrimitiveBatch&) = default;
};

class Scene;

// Walks a finished scene's batches in draw order: equal draw orders in kind order, and a
// batch goes on as long as no other kind has a primitive that must come in between.
class BatchIterator {
public:
    explicit BatchIterator(const Scene& scene) noexcept : scene_(&scene) {}
    std::optional<PrimitiveBatch> next();

private:
    const Scene* scene_;
    std::size_t cursors_[PRIMITIVE_KIND_COUNT] = {};
};

class Scene {
public:
    // Clips the primitive's bounds to its content mask (an empty result drops it: nothing is
    // stored or recorded and no draw order is taken), gives it its draw order, stores it and
    // records it. Paths and surfaces only come in through `replay`.
    void insert_primitive(const Shadow& shadow);
    void insert_primitive(const Quad& quad);
    void insert_primitive(const Underline& underline);
    void insert_primitive(const MonochromeSprite& sprite);
    void insert_primitive(const SubpixelSprite& sprite);
    void insert_primitive(const PolychromeSprite& sprite);

    // Every primitive until the matching pop shares the layer's draw order, which the grid
    // gives for the layer's bounds as they are (not clipped).
    void push_layer(const Bounds<DevicePixels>& bounds);
    void pop_layer();

    // Empties everything for the next frame, keeping the storage.
    void clear();
    // Sorts each kind by draw order (sprites by draw order, then tile id), stably.
    void finish();
    BatchIterator batches() const noexcept { return BatchIterator(*this); }

    // Plays the operations [start, end) of the previous frame's scene again into this one;
    // every primitive gets a fresh draw order here.
    void replay(std::size_t start, std::size_t end, const Scene& previous);

    std::span<const PaintOperation> operations() const noexcept { return operations_; }
    std::span<const Shadow> shadows() const noexcept { return list<Shadow>(); }
    std::span<const Quad> quads() const noexcept { return list<Quad>(); }
    std::span<const Path> paths() const noexcept { return list<Path>(); }
    std::span<const Underline> underlines() const noexcept { return list<Underline>(); }
    std::span<const MonochromeSprite> monochrome_sprites() const noexcept { return list<MonochromeSprite>(); }
    std::span<const SubpixelSprite> subpixel_sprites() const noexcept { return list<SubpixelSprite>(); }
    std::span<const PolychromeSprite> polychrome_sprites() const noexcept { return list<PolychromeSprite>(); }
    std::span<const PaintSurface> surfaces() const noexcept { return list<PaintSurface>(); }

private:
    friend class BatchIterator;
    friend struct SceneTestAccess;

    template <class P>
    std::vector<P>& list() noexcept {
        return std::get<std::vector<P>>(lists_);
    }
    template <class P>
    const std::vector<P>& list() const noexcept {
        return std::get<std::vector<P>>(lists_);
    }
    template <class P>
    void insert(P primitive);

    using Lists = std::tuple<std::vector<Shadow>, std::vector<Quad>, std::vector<Path>, std::vector<Underline>,
                             std::vector<MonochromeSprite>, std::vector<SubpixelSprite>, std::vector<PolychromeSprite>,
                             std::vector<PaintSurface>>;

    std::vector<PaintOperation> operations_;
    BoundsTree bounds_tree_;
    std::vector<DrawOrder> layer_stack_;
    Lists lists_;
    Lists sort_scratch_;  // merge buffers of `finish`, kept between frames
};

// ---- The shaders' instance records. ----
static_assert(std::is_trivially_copyable_v<Shadow> && std::is_standard_layout_v<Shadow>);
static_assert(sizeof(Shadow) == 112);
static_assert(offsetof(Shadow, blur_radius) == 4 && offsetof(Shadow, bounds) == 8);
static_assert(offsetof(Shadow, corner_radii) == 24 && offsetof(Shadow, content_mask) == 40);
static_assert(offsetof(Shadow, color) == 56 && offsetof(Shadow, element_bounds) == 72);
static_assert(offsetof(Shadow, element_corner_radii) == 88 && offsetof(Shadow, inset) == 104);
static_assert(offsetof(Shadow, pad) == 108);

static_assert(std::is_trivially_copyable_v<Quad> && std::is_standard_layout_v<Quad>);
static_assert(sizeof(Quad) == 160);
static_assert(offsetof(Quad, border_style) == 4 && offsetof(Quad, bounds) == 8);
static_assert(offsetof(Quad, content_mask) == 24 && offsetof(Quad, background) == 40);
static_assert(offsetof(Quad, border_color) == 112 && offsetof(Quad, corner_radii) == 128);
static_assert(offsetof(Quad, border_widths) == 144);

static_assert(std::is_trivially_copyable_v<Underline> && std::is_standard_layout_v<Underline>);
static_assert(sizeof(Underline) == 64);
static_assert(offsetof(Underline, pad) == 4 && offsetof(Underline, bounds) == 8);
static_assert(offsetof(Underline, content_mask) == 24 && offsetof(Underline, color) == 40);
static_assert(offsetof(Underline, thickness) == 56 && offsetof(Underline, wavy) == 60);

static_assert(std::is_trivially_copyable_v<MonochromeSprite> && std::is_standard_layout_v<MonochromeSprite>);
static_assert(sizeof(MonochromeSprite) == 112);
static_assert(offsetof(MonochromeSprite, pad) == 4 && offsetof(MonochromeSprite, bounds) == 8);
static_assert(offsetof(MonochromeSprite, content_mask) == 24 && offsetof(MonochromeSprite, color) == 40);
static_assert(offsetof(MonochromeSprite, tile) == 56 && offsetof(MonochromeSprite, transformation) == 88);

static_assert(std::is_trivially_copyable_v<SubpixelSprite> && std::is_standard_layout_v<SubpixelSprite>);
static_assert(sizeof(SubpixelSprite) == 112);
static_assert(offsetof(SubpixelSprite, pad) == 4 && offsetof(SubpixelSprite, bounds) == 8);
static_assert(offsetof(SubpixelSprite, content_mask) == 24 && offsetof(SubpixelSprite, color) == 40);
static_assert(offsetof(SubpixelSprite, tile) == 56 && offsetof(SubpixelSprite, transformation) == 88);

static_assert(std::is_trivially_copyable_v<PolychromeSprite> && std::is_standard_layout_v<PolychromeSprite>);
static_assert(sizeof(PolychromeSprite) == 96);
static_assert(offsetof(PolychromeSprite, pad) == 4 && offsetof(PolychromeSprite, grayscale) == 8);
static_assert(offsetof(PolychromeSprite, opacity) == 12 && offsetof(PolychromeSprite, bounds) == 16);
static_assert(offsetof(PolychromeSprite, content_mask) == 32 && offsetof(PolychromeSprite, corner_radii) == 48);
static_assert(offsetof(PolychromeSprite, tile) == 64);

static_assert(std::variant_size_v<Primitive> == PRIMITIVE_KIND_COUNT);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PrimitiveKind::Underline), Primitive>,
                             Underline>);
static_assert(
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(PrimitiveKind::PaintSurface), Primitive>,
                   PaintSurface>);

}  // namespace lumo
