#pragma once
// The bridge between elements and the flexbox and grid layout engine. Each window owns one
// LayoutEngine: during a frame every element asks for a node with its Style (text elements
// with a measure callback), the window computes the root's layout for the available space,
// and elements read back their absolute bounds. The window clears it before each frame's
// layout.
//
// The engine works in device pixels. Lengths go in as pixels x scale factor (rems x rem size
// x scale factor), rounded half toward zero; bounds come out with origin and far corner each
// rounded the same way and divided by the scale factor; measured sizes come back rounded up.
//
// The engine is written over the window and App types, which live above this layer:
// `LayoutEngine` is `BasicLayoutEngine<Window, App>` for the framework's own window and App;
// tests instantiate it with stand-ins. The window type must answer `scale_factor()`.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flex_layout/style.hpp"
#include "flex_layout/tree.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

// The room a box may take along one axis: a definite length, or a min-content or max-content
// constraint (the box is being measured for its intrinsic size).
struct AvailableSpace {
    enum class Kind : std::uint8_t { Definite = 0, MinContent = 1, MaxContent = 2 };
    Kind kind = Kind::MaxContent;
    Pixels value{};  // only meaningful when Definite

    static constexpr AvailableSpace definite(Pixels length) noexcept { return {Kind::Definite, length}; }
    static constexpr AvailableSpace min_content() noexcept { return {Kind::MinContent, Pixels()}; }
    static constexpr AvailableSpace max_content() noexcept { return {Kind::MaxContent, Pixels()}; }

    constexpr bool is_definite() const noexcept { return kind == Kind::Definite; }
    // Kinds match and, for definite lengths, the lengths are equal.
    friend constexpr bool operator==(const AvailableSpace& a, const AvailableSpace& b) noexcept {
        return a.kind == b.kind && (a.kind != Kind::Definite || a.value == b.value);
    }
};

// Both axes definite at the size.
constexpr Size<AvailableSpace> definite_space(Size<Pixels> size) noexcept {
    return {AvailableSpace::definite(size.width), AvailableSpace::definite(size.height)};
}

// A node of a window's layout tree: the engine's 64-bit node key. Valid until the engine is
// cleared.
struct LayoutId {
    std::uint64_t key = 0;
    friend constexpr bool operator==(const LayoutId&, const LayoutId&) noexcept = default;
};

// The style as the layout engine takes it, every length in device pixels at this rem size
// and scale factor. Fractions stay fractions; a non-zero border is at least one device pixel.
flex_layout::Style to_layout_style(const Style& style, Pixels rem_size, float scale_factor);

namespace detail {

// Everything of the engine that does not depend on the window and App types; those reach a
// measure callback as the untyped pointers the typed engine passed in.
class LayoutEngineCore {
public:
    // Made for every text leaf of every frame: its box comes from the block pool.
    using ErasedMeasure = UniqueFunction<Size<Pixels>(Size<std::optional<Pixels>>, Size<AvailableSpace>, void*, void*)>;

    LayoutEngineCore();

    LayoutId request_layout(const Style& style, Pixels rem_size, float scale_factor,
                            std::span<const LayoutId> children);
    LayoutId request_measured_layout(const Style& style, Pixels rem_size, float scale_factor, ErasedMeasure measure);
    void compute_layout(LayoutId root, Size<AvailableSpace> available_space, float scale_factor, void* window,
                        void* app);
    Bounds<Pixels> layout_bounds(LayoutId id, float scale_factor);
    void stretch_auto_size_to_fill(LayoutId id, Size<Pixels> size, float scale_factor);
    void clear();

private:
    struct Absolute {
        std::uint64_t key = 0;  // the node's key; 0 for a slot not computed this frame
        Point<float> origin;    // device pixels, unrounded: what children add their location to
        Bounds<Pixels> bounds;  // snapped to whole device pixels
    };
    // The entry of the node's slot when it holds this node's bounds.
    Absolute* cached(std::uint64_t key);

    flex_layout::LayoutTree<ErasedMeasure> tree_;
    // By the node's slot (the low half of its key, dense from 0 in each frame); filled as
    // bounds are asked for, so a child finds its parent's origin without walking to the root.
    // Cleared with the tree and kept, so a steady frame allocates nothing here.
    std::vector<Absolute> absolute_;
    std::vector<LayoutId> computed_roots_;      // this frame's; a handful at most
    std::vector<flex_layout::NodeId> scratch_;  // child lists and subtree walks
};

}  // namespace detail

template <class W>
concept LayoutWindow = requires(const W& window) {
    { window.scale_factor() } -> std::convertible_to<float>;
};

template <class Window, class App>
class BasicLayoutEngine {
public:
    // How a text element sizes itself: known dimensions and available space in logical
    // pixels; answers its content size in logical pixels.
    using MeasureFn = UniqueFunction<Size<Pixels>(Size<std::optional<Pixels>>, Size<AvailableSpace>, Window&, App&)>;

    // A leaf when `children` is empty, else a node with those children in that order.
    LayoutId request_layout(const Style& style, Pixels rem_size, float scale_factor,
                            std::span<const LayoutId> children) {
        return core_.request_layout(style, rem_size, scale_factor, children);
    }

    // A leaf that owns `measure` until the engine is cleared.
    template <class F>
    requires std::invocable<F&, Size<std::optional<Pixels>>, Size<AvailableSpace>, Window&, App&> LayoutId
    request_measured_layout(const Style& style, Pixels rem_size, float scale_factor, F measure) {
        return core_.request_measured_layout(
            style, rem_size, scale_factor,
            [measure = std::move(measure)](Size<std::optional<Pixels>> known, Size<AvailableSpace> available,
                                           void* window, void* app) mutable -> Size<Pixels> {
                return measure(known, available, *static_cast<Window*>(window), *static_cast<App*>(app));
            });
    }

    // Lays out the tree under `root` at the window's scale factor. A root already laid out
    // in this frame has the cached bounds of its whole subtree dropped first.
    void compute_layout(LayoutId root, Size<AvailableSpace> available_space, Window& window,
                        App& app) requires LayoutWindow<Window> {
        core_.compute_layout(root, available_space, static_cast<float>(window.scale_factor()),
                             static_cast<void*>(std::addressof(window)), static_cast<void*>(std::addressof(app)));
    }

    // The node's absolute bounds within its laid-out tree, snapped to whole device pixels;
    // computed once per node and frame.
    Bounds<Pixels> layout_bounds(LayoutId id, float scale_factor) { return core_.layout_bounds(id, scale_factor); }

    // A node whose style width or height is auto gets `size` there instead (the window's
    // root, so that it fills the window).
    void stretch_auto_size_to_fill(LayoutId id, Size<Pixels> size, float scale_factor) {
        core_.stretch_auto_size_to_fill(id, size, scale_factor);
    }

    // Drops every node (and the measure callbacks with them) and every cached bound. Ids of
    // earlier requests name no node afterwards.
    void clear() { core_.clear(); }

private:
    detail::LayoutEngineCore core_;
};

class Window;
class App;
using LayoutEngine = BasicLayoutEngine<Window, App>;

}  // namespace lumo
