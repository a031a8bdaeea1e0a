/*
 * Converts lumo styles into flex_layout engine styles, scaling fixed lengths by the scale factor
 * into rounded device pixels while fractions pass through as percentages. LayoutEngineCore owns
 * the engine tree. Children must be requested before their parent, since a parent is created from
 * its children's ids. compute_layout runs the engine on a root and routes leaf measurement through
 * logical pixels. layout_bounds then turns the unrounded engine output into absolute logical
 * bounds and caches them per node slot. clear drops the tree and both caches together.
 */
#include "lumo/foundation/layout_engine.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "base/expected.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/float.hpp"

namespace lumo {

namespace fl = flex_layout;

namespace {

// Node creation and layout only fail on ids and child lists that the bridge never builds.
constexpr std::string_view ENGINE_ERROR = "layout engine errors are avoided by construction";

// Unwraps an engine result, aborting through fatal on any error; the void case only checks.
template <class T>
T expect_engine(base::Expected<T, fl::LayoutError> result) {
    if (!result) [[unlikely]]
        fatal(ENGINE_ERROR);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Both id types carry the same key, so conversion in either direction copies it unchanged.
fl::NodeId node(LayoutId id) { return fl::NodeId{id.key}; }
LayoutId layout_id(fl::NodeId id) { return LayoutId{id.key}; }

// ---- Style conversion ----

float device(FixedLength length, Pixels rem_size, float scale_factor) {
    // Resolves rem-relative lengths to logical pixels, scales them to device pixels and rounds.
    return round_half_toward_zero(length.to_pixels(rem_size).value * scale_factor);
}

fl::LengthPercentage to_engine(DefiniteLength length, Pixels rem_size, float scale_factor) {
    // A fraction is relative to its container, so it is passed on as a percentage without scaling.
    if (length.is_fraction())
        return fl::LengthPercentage::percent(length.value);
    return fl::LengthPercentage::length(device(length.fixed(), rem_size, scale_factor));
}

fl::LengthPercentageAuto to_engine(Length length, Pixels rem_size, float scale_factor) {
    if (length.is_auto())
        return fl::LengthPercentageAuto::auto_();
    fl::LengthPercentage definite = to_engine(length.definite(), rem_size, scale_factor);
    // Re-wraps the definite conversion so the auto-capable type keeps its percent or length kind.
    return definite.kind == fl::LengthPercentage::Kind::Percent ? fl::LengthPercentageAuto::percent(definite.value)
                                                                : fl::LengthPercentageAuto::length(definite.value);
}

// A non-zero border is never thinner than one device pixel, so a hairline stays visible
// at every scale.
float border_to_engine(FixedLength width, Pixels rem_size, float scale_factor) {
    float pixels = width.to_pixels(rem_size).value;
    // Only an exactly zero width stays 0. Any other width, even a negative one that clamps to 0,
    // is raised to 1; for example, 0.3 px at scale 1 rounds to 0 and becomes 1.
    if (pixels == 0.0f)
        return 0.0f;
    return std::fmax(round_half_toward_zero(std::fmax(pixels, 0.0f) * scale_factor), 1.0f);
}

// lumo's Edges run top, right, bottom, left; the engine's Rect left, right, top, bottom.
template <class T, class F>
auto edges_to_engine(const Edges<T>& edges, F&& convert) -> fl::Rect<decltype(convert(edges.top))> {
    return {convert(edges.left), convert(edges.right), convert(edges.top), convert(edges.bottom)};
}

template <class T, class F>
auto size_to_engine(const Size<T>& size, F&& convert) -> fl::Size<decltype(convert(size.width))> {
    return {convert(size.width), convert(size.height)};
}

// The enumerations below list the same keywords in the same order on both sides.
template <class To, class From>
constexpr To same_keyword(From value) {
    // Casts through the underlying integer, so it is correct only while both enumerations keep the
    // same values.
    return static_cast<To>(static_cast<std::underlying_type_t<From>>(value));
}
// These spot checks cover boundary and sample keywords, so inserting or reordering a keyword on
// either side makes them fail to compile; unlisted values are not checked.
static_assert(same_keyword<fl::Display>(Display::None) == fl::Display::None);
static_assert(same_keyword<fl::Display>(Display::Grid) == fl::Display::Grid);
static_assert(same_keyword<fl::Position>(Position::Absolute) == fl::Position::Absolute);
static_assert(same_keyword<fl::Overflow>(Overflow::Scroll) == fl::Overflow::Scroll);
static_assert(same_keyword<fl::Overflow>(Overflow::Hidden) == fl::Overflow::Hidden);
static_assert(same_keyword<fl::FlexDirection>(FlexDirection::ColumnReverse) == fl::FlexDirection::ColumnReverse);
static_assert(same_keyword<fl::FlexDirection>(FlexDirection::RowReverse) == fl::FlexDirection::RowReverse);
static_assert(same_keyword<fl::FlexWrap>(FlexWrap::WrapReverse) == fl::FlexWrap::WrapReverse);
static_assert(same_keyword<fl::AlignItems>(AlignItems::Start) == fl::AlignItems::Start);
static_assert(same_keyword<fl::AlignItems>(AlignItems::FlexEnd) == fl::AlignItems::FlexEnd);
static_assert(same_keyword<fl::AlignItems>(AlignItems::Baseline) == fl::AlignItems::Baseline);
static_assert(same_keyword<fl::AlignItems>(AlignItems::Stretch) == fl::AlignItems::Stretch);
static_assert(same_keyword<fl::AlignContent>(AlignContent::Start) == fl::AlignContent::Start);
static_assert(same_keyword<fl::AlignContent>(AlignContent::Stretch) == fl::AlignContent::Stretch);
static_assert(same_keyword<fl::AlignContent>(AlignContent::SpaceEvenly) == fl::AlignContent::SpaceEvenly);
static_assert(same_keyword<fl::AlignContent>(AlignContent::SpaceAround) == fl::AlignContent::SpaceAround);

template <class To, class From>
std::optional<To> optional_keyword(std::optional<From> value) {
    // An empty optional stays empty, which leaves the engine's own default for that alignment.
    return value ? std::optional<To>(same_keyword<To>(*value)) : std::nullopt;
}

fl::GridTemplate grid_template_to_engine(const std::optional<GridTemplate>& grid) {
    if (!grid)
        return {};  // no explicit tracks
    // Each kind becomes a minimum and maximum track size. Zero gives minmax(0, fraction),
    // MinContent gives minmax(min-content, fraction) and MaxContent gives minmax(0, max-content),
    // repeated grid->repeat times.
    fl::TrackSizing track;
    switch (grid->kind) {
        case GridTemplate::TrackKind::Zero:
            track = {fl::MinTrack::Zero, fl::MaxTrack::Fraction};
            break;
        case GridTemplate::TrackKind::MinContent:
            track = {fl::MinTrack::MinContent, fl::MaxTrack::Fraction};
            break;
        case GridTemplate::TrackKind::MaxContent:
            track = {fl::MinTrack::Zero, fl::MaxTrack::MaxContent};
            break;
    }
    return {grid->repeat, track};
}

fl::GridPlacement placement_to_engine(GridPlacement placement) {
    switch (placement.kind) {
        case GridPlacement::Kind::Line:
            return fl::GridPlacement::at_line(placement.line);
        case GridPlacement::Kind::Span:
            return fl::GridPlacement::spanning(placement.span);
        case GridPlacement::Kind::Auto:
            break;
    }
    // Auto, and any kind the switch does not list, becomes automatic placement.
    return fl::GridPlacement::auto_();
}

// ---- Measuring ----

std::optional<Pixels> known_to_logical(std::optional<float> device_length, float scale_factor) {
    // Engine lengths are device pixels, so dividing by the scale factor gives logical pixels.
    return device_length ? std::optional<Pixels>(Pixels(*device_length / scale_factor)) : std::nullopt;
}

AvailableSpace available_to_logical(fl::AvailableSpace space, float scale_factor) {
    switch (space.kind) {
        case fl::AvailableSpace::Kind::Definite:
            return AvailableSpace::definite(Pixels(space.value / scale_factor));
        case fl::AvailableSpace::Kind::MinContent:
            return AvailableSpace::min_content();
        case fl::AvailableSpace::Kind::MaxContent:
            break;
    }
    return AvailableSpace::max_content();
}

fl::AvailableSpace available_to_device(AvailableSpace space, float scale_factor) {
    switch (space.kind) {
        case AvailableSpace::Kind::Definite:
            return fl::AvailableSpace::definite(space.value.value * scale_factor);
        case AvailableSpace::Kind::MinContent:
            return fl::AvailableSpace::min_content();
        case AvailableSpace::Kind::MaxContent:
            break;
    }
    return fl::AvailableSpace::max_content();
}

// A measured length in whole device pixels, rounded up so the content always fits; a
// negative or NaN answer counts as 0.
float measured_to_device(Pixels length, float scale_factor) {
    return std::ceil(std::fmax(length.value, 0.0f) * scale_factor);
}

}  // namespace

// Padding and gap accept only definite lengths and borders only fixed ones. Grow, shrink and
// aspect ratio are unitless and copied unscaled. Grid placement is set only when the style has a
// location, and otherwise the engine defaults stay.
flex_layout::Style to_layout_style(const Style& style, Pixels rem_size, float scale_factor) {
    auto length = [&](Length l) { return to_engine(l, rem_size, scale_factor); };
    auto definite = [&](DefiniteLength l) { return to_engine(l, rem_size, scale_factor); };
    auto border = [&](FixedLength l) { return border_to_engine(l, rem_size, scale_factor); };

    fl::Style out;
    out.display = same_keyword<fl::Display>(style.display);
    out.position = same_keyword<fl::Position>(style.position);
    out.overflow = {same_keyword<fl::Overflow>(style.overflow.x), same_keyword<fl::Overflow>(style.overflow.y)};
    out.scrollbar_width = device(style.scrollbar_width, rem_size, scale_factor);

    out.inset = edges_to_engine(style.inset, length);
    out.size = size_to_engine(style.size, length);
    out.min_size = size_to_engine(style.min_size, length);
    out.max_size = size_to_engine(style.max_size, length);
    out.aspect_ratio = style.aspect_ratio;

    out.margin = edges_to_engine(style.margin, length);
    out.padding = edges_to_engine(style.padding, definite);
    out.border = edges_to_engine(style.border_widths, border);
    out.gap = size_to_engine(style.gap, definite);

    out.align_items = optional_keyword<fl::AlignItems>(style.align_items);
    out.align_self = optional_keyword<fl::AlignSelf>(style.align_self);
    out.align_content = optional_keyword<fl::AlignContent>(style.align_content);
    out.justify_content = optional_keyword<fl::JustifyContent>(style.justify_content);

    out.flex_direction = same_keyword<fl::FlexDirection>(style.flex_direction);
    out.flex_wrap = same_keyword<fl::FlexWrap>(style.flex_wrap);
    out.flex_basis = length(style.flex_basis);
    out.flex_grow = style.flex_grow;
    out.flex_shrink = style.flex_shrink;

    out.grid_template_columns = grid_template_to_engine(style.grid_columns);
    out.grid_template_rows = grid_template_to_engine(style.grid_rows);
    if (style.grid_location) {
        const GridLocation& at = *style.grid_location;
        out.grid_row = {placement_to_engine(at.row_start), placement_to_engine(at.row_end)};
        out.grid_column = {placement_to_engine(at.column_start), placement_to_engine(at.column_end)};
    }
    return out;
}

namespace detail {

// tree_ is constructed with the argument 16.
LayoutEngineCore::LayoutEngineCore() : tree_(16) {
    // The bridge rounds, in layout_bounds: origin and far corner separately, in device pixels.
    tree_.set_rounding(false);
}

LayoutId LayoutEngineCore::request_layout(const Style& style, Pixels rem_size, float scale_factor,
                                          std::span<const LayoutId> children) {
    fl::Style engine_style = to_layout_style(style, rem_size, scale_factor);
    // A node with no children is built as a plain leaf, which cannot fail, so it needs no
    // unwrapping.
    if (children.empty())
        return layout_id(tree_.new_leaf(std::move(engine_style)));
    // scratch_ is a member buffer reused across calls; it is cleared before use because
    // compute_layout also uses it as a stack.
    scratch_.clear();
    for (LayoutId child : children)
        scratch_.push_back(node(child));
    return layout_id(expect_engine(tree_.new_with_children(std::move(engine_style), scratch_)));
}

LayoutId LayoutEngineCore::request_measured_layout(const Style& style, Pixels rem_size, float scale_factor,
                                                   ErasedMeasure measure) {
    // The measure callback is stored as the leaf's context; compute_layout's measure lambda
    // receives it back as callback.
    return layout_id(tree_.new_leaf_with_context(to_layout_style(style, rem_size, scale_factor), std::move(measure)));
}

void LayoutEngineCore::compute_layout(LayoutId root, Size<AvailableSpace> available_space, float scale_factor,
                                      void* window, void* app) {
    // 1. A root laid out again in the same frame: its subtree's cached bounds are stale.
    if (std::find(computed_roots_.begin(), computed_roots_.end(), root) != computed_roots_.end()) {
        // Depth-first walk using scratch_ as a stack. Zeroing an entry's key makes cached() miss,
        // so layout_bounds recomputes every node under this root.
        scratch_.clear();
        scratch_.push_back(node(root));
        while (!scratch_.empty()) {
            fl::NodeId id = scratch_.back();
            scratch_.pop_back();
            if (Absolute* entry = cached(id.key))
                entry->key = 0;
            std::span<const fl::NodeId> children = expect_engine(tree_.children(id));
            scratch_.insert(scratch_.end(), children.begin(), children.end());
        }
    } else {
        // The first layout of a root only records it; nothing under it is cached yet.
        computed_roots_.push_back(root);
    }

    // 2. The available space in device pixels.
    fl::Size<fl::AvailableSpace> available{available_to_device(available_space.width, scale_factor),
                                           available_to_device(available_space.height, scale_factor)};

    // 3. Leaves measure in logical pixels; the answers come back as whole device pixels.
    auto measure = [&](fl::Size<std::optional<float>> known, fl::Size<fl::AvailableSpace> space, fl::NodeId,
                       ErasedMeasure* callback, const fl::Style&) -> fl::Size<float> {
        // Nodes created without a measure callback measure as zero.
        if (!callback)
            return {0.0f, 0.0f};
        Size<Pixels> size = (*callback)(Size<std::optional<Pixels>>{known_to_logical(known.width, scale_factor),
                                                                    known_to_logical(known.height, scale_factor)},
                                        Size<AvailableSpace>{available_to_logical(space.width, scale_factor),
                                                             available_to_logical(space.height, scale_factor)},
                                        window, app);
        // The logical answer is scaled back to device pixels and rounded up.
        return {measured_to_device(size.width, scale_factor), measured_to_device(size.height, scale_factor)};
    };
    // The engine calls measure during this call; window and app are forwarded to callbacks
    // untouched.
    expect_engine(tree_.compute_layout_with_measure(node(root), available, measure));
}

LayoutEngineCore::Absolute* LayoutEngineCore::cached(std::uint64_t key) {
    // The slot is the key's low 32 bits. An entry counts only when its full key matches, so a
    // different node reusing the slot, or a zeroed entry, misses; key 0 itself is never a hit.
    const std::size_t slot = key & 0xffffffffu;
    if (key == 0 || slot >= absolute_.size() || absolute_[slot].key != key)
        return nullptr;
    return &absolute_[slot];
}

Bounds<Pixels> LayoutEngineCore::layout_bounds(LayoutId id, float scale_factor) {
    // A cache hit returns bounds computed earlier this frame, until compute_layout on the same
    // root invalidates them.
    if (const Absolute* entry = cached(id.key))
        return entry->bounds;

    fl::Layout layout = expect_engine(tree_.unrounded_layout(node(id)));
    Point<float> origin{layout.location.x, layout.location.y};
    if (std::optional<fl::NodeId> parent = expect_engine(tree_.parent(node(id))).node) {
        // Computing the parent first guarantees its absolute origin is cached. That origin is
        // unrounded, so rounding errors do not accumulate down the tree.
        layout_bounds(layout_id(*parent), scale_factor);
        const Absolute* parent_entry = cached(parent->key);
        ensure(parent_entry != nullptr, "parent absolute outer origin should be cached");
        origin = origin + parent_entry->origin;
    }

    // Origin and far corner are snapped on their own, so that boxes sharing an edge keep
    // sharing it whatever their sizes.
    Point<float> far{origin.x + layout.size.width, origin.y + layout.size.height};
    Point<float> snapped_origin{round_half_toward_zero(origin.x), round_half_toward_zero(origin.y)};
    Point<float> snapped_far{round_half_toward_zero(far.x), round_half_toward_zero(far.y)};
    // For example, origin.x 10.4 and width 20.4 give a far edge of 30.8, which snaps to 10 and 31,
    // so the width becomes 21 device pixels. At scale 2 that is origin 5 and width 10.5 logical
    // pixels.
    Bounds<Pixels> bounds{
        {Pixels(snapped_origin.x / scale_factor), Pixels(snapped_origin.y / scale_factor)},
        {Pixels((snapped_far.x - snapped_origin.x) / scale_factor),
         Pixels((snapped_far.y - snapped_origin.y) / scale_factor)},
    };
    const std::size_t slot = id.key & 0xffffffffu;
    // absolute_ grows to cover the slot, and fresh entries have key 0, so they read as empty.
    if (slot >= absolute_.size())
        absolute_.resize(slot + 1);
    // The stored origin is the unrounded device position that children add to; bounds are the
    // snapped logical result.
    absolute_[slot] = Absolute{id.key, origin, bounds};
    return bounds;
}

// Fixes each auto width or height at the given size in rounded device pixels. If neither is auto,
// the style is left untouched. Otherwise the node is marked dirty so the next compute_layout uses
// the new size.
void LayoutEngineCore::stretch_auto_size_to_fill(LayoutId id, Size<Pixels> size, float scale_factor) {
    fl::Style style = *expect_engine(tree_.style(node(id)));
    if (!style.size.width.is_auto() && !style.size.height.is_auto())
        return;
    if (style.size.width.is_auto())
        style.size.width = fl::Dimension::length(round_half_toward_zero(size.width.value * scale_factor));
    if (style.size.height.is_auto())
        style.size.height = fl::Dimension::length(round_half_toward_zero(size.height.value * scale_factor));
    expect_engine(tree_.set_style(node(id), std::move(style)));
    expect_engine(tree_.mark_dirty(node(id)));
}

void LayoutEngineCore::clear() {
    // Clearing the tree and both caches together matters: stale absolute_ entries would otherwise
    // match keys of new nodes that reuse old ids.
    tree_.clear();
    absolute_.clear();
    computed_roots_.clear();
}

}  // namespace detail
}  // namespace lumo
