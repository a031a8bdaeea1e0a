#pragma once
// The resolved look and box model of one element. Element code accumulates
// StyleRefinements (every field optional); an element's Style is a default Style refined by
// them in order, later ones winning. `Style::paint` draws the box: drop shadows, background,
// inset shadows, the children (under the style's text refinement), then the border above
// them.
//
// The fields are listed once, in LUMO_STYLE_FIELDS, which generates the style, its refinement
// and `refine`.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/scene.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/block_pool.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

enum class Display : std::uint8_t { Block = 0, Flex = 1, Grid = 2, None = 3 };
enum class Visibility : std::uint8_t { Visible = 0, Hidden = 1 };
enum class Overflow : std::uint8_t { Visible = 0, Clip = 1, Hidden = 2, Scroll = 3 };
enum class Position : std::uint8_t { Relative = 0, Absolute = 1 };
enum class FlexDirection : std::uint8_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class FlexWrap : std::uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };

// CSS box alignment of items (align-items, align-self).
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
using AlignSelf = AlignItems;
// CSS box alignment of content (align-content, justify-content).
enum class AlignContent : std::uint8_t {
    Start,
    End,
    FlexStart,
    FlexEnd,
    Center,
    Stretch,
    SpaceBetween,
    SpaceEvenly,
    SpaceAround
};
using JustifyContent = AlignContent;

// `repeat` equal tracks; the layout bridge turns the kind into the tracks' sizing.
struct GridTemplate {
    enum class TrackKind : std::uint8_t { Zero = 0, MinContent = 1, MaxContent = 2 };
    std::uint16_t repeat = 0;
    TrackKind kind = TrackKind::Zero;
    friend constexpr bool operator==(const GridTemplate&, const GridTemplate&) noexcept = default;
};

// A grid line, a span of tracks, or auto.
struct GridPlacement {
    enum class Kind : std::uint8_t { Auto = 0, Line = 1, Span = 2 };
    Kind kind = Kind::Auto;
    std::int16_t line = 0;   // when Line
    std::uint16_t span = 0;  // when Span

    static constexpr GridPlacement auto_() noexcept { return {}; }
    static constexpr GridPlacement at_line(std::int16_t number) noexcept { return {Kind::Line, number, 0}; }
    static constexpr GridPlacement spanning(std::uint16_t count) noexcept { return {Kind::Span, 0, count}; }
    friend constexpr bool operator==(const GridPlacement&, const GridPlacement&) noexcept = default;
};

struct GridLocation {
    GridPlacement row_start, row_end, column_start, column_end;
    friend constexpr bool operator==(const GridLocation&, const GridLocation&) noexcept = default;
};

struct BoxShadow {
    Hsla color{};
    Point<Pixels> offset{};
    Pixels blur_radius{};
    Pixels spread_radius{};
    bool inset = false;  // false: drawn outside the box; true: inside it
    friend bool operator==(const BoxShadow&, const BoxShadow&) = default;
};

// Most boxes have at most two shadows; keeping them inline spares an allocation per element
// and frame.
using BoxShadows = SmallVec<BoxShadow, 2>;

// Refinements of the composite fields: each part is optional on its own, so a refinement can
// set the left margin alone.
template <class T>
struct EdgesRefinement {
    std::optional<T> top, right, bottom, left;
    void apply_to(Edges<T>& edges) const {
        if (top)
            edges.top = *top;
        if (right)
            edges.right = *right;
        if (bottom)
            edges.bottom = *bottom;
        if (left)
            edges.left = *left;
    }
    // The parts the other sets replace these.
    void merge(const EdgesRefinement& other) {
        if (other.top)
            top = other.top;
        if (other.right)
            right = other.right;
        if (other.bottom)
            bottom = other.bottom;
        if (other.left)
            left = other.left;
    }
    friend bool operator==(const EdgesRefinement&, const EdgesRefinement&) = default;
};

template <class T>
struct SizeRefinement {
    std::optional<T> width, height;
    void apply_to(Size<T>& size) const {
        if (width)
            size.width = *width;
        if (height)
            size.height = *height;
    }
    void merge(const SizeRefinement& other) {
        if (other.width)
            width = other.width;
        if (other.height)
            height = other.height;
    }
    friend bool operator==(const SizeRefinement&, const SizeRefinement&) = default;
};

// Per axis, so that a refinement can set the overflow of one axis alone.
template <class T>
struct PointRefinement {
    std::optional<T> x, y;
    void apply_to(Point<T>& point) const {
        if (x)
            point.x = *x;
        if (y)
            point.y = *y;
    }
    void merge(const PointRefinement& other) {
        if (other.x)
            x = other.x;
        if (other.y)
            y = other.y;
    }
    friend bool operator==(const PointRefinement&, const PointRefinement&) = default;
};

template <class T>
struct CornersRefinement {
    std::optional<T> top_left, top_right, bottom_right, bottom_left;
    void apply_to(Corners<T>& corners) const {
        if (top_left)
            corners.top_left = *top_left;
        if (top_right)
            corners.top_right = *top_right;
        if (bottom_right)
            corners.bottom_right = *bottom_right;
        if (bottom_left)
            corners.bottom_left = *bottom_left;
    }
    void merge(const CornersRefinement& other) {
        if (other.top_left)
            top_left = other.top_left;
        if (other.top_right)
            top_right = other.top_right;
        if (other.bottom_right)
            bottom_right = other.bottom_right;
        if (other.bottom_left)
            bottom_left = other.bottom_left;
    }
    friend bool operator==(const CornersRefinement&, const CornersRefinement&) = default;
};

// X(type, name, default): a field the style always has; the refinement may set it.
// O(type, name): optional in the style too; a refinement can set it but not clear it.
// P(shape, type, name, default): an Edges, Size, Point or Corners refined part by part; `default` is
// each part's default.
// The text refinement and the box-shadow list have their own rules and are written out.
#define LUMO_STYLE_FIELDS(X, O, P)                                       \
    X(Display, display, Display::Block)                                  \
    X(Visibility, visibility, Visibility::Visible)                       \
    P(Point, Overflow, overflow, Overflow::Visible)                      \
    X(bool, allow_concurrent_scroll, false)                              \
    X(bool, restrict_scroll_to_axis, false)                              \
    X(FixedLength, scrollbar_width, FixedLength::px(Pixels(0.0f)))       \
    O(float, aspect_ratio)                                               \
    X(Position, position, Position::Relative)                            \
    P(Edges, Length, inset, Length::auto_())                             \
    P(Size, Length, size, Length::auto_())                               \
    P(Size, Length, min_size, Length::auto_())                           \
    P(Size, Length, max_size, Length::auto_())                           \
    P(Edges, Length, margin, Length(Pixels(0.0f)))                       \
    P(Edges, DefiniteLength, padding, DefiniteLength(Pixels(0.0f)))      \
    P(Edges, FixedLength, border_widths, FixedLength::px(Pixels(0.0f)))  \
    P(Size, DefiniteLength, gap, DefiniteLength(Pixels(0.0f)))           \
    O(AlignItems, align_items)                                           \
    O(AlignSelf, align_self)                                             \
    O(AlignContent, align_content)                                       \
    O(JustifyContent, justify_content)                                   \
    X(FlexDirection, flex_direction, FlexDirection::Row)                 \
    X(FlexWrap, flex_wrap, FlexWrap::NoWrap)                             \
    X(Length, flex_basis, Length::auto_())                               \
    X(float, flex_grow, 0.0f)                                            \
    X(float, flex_shrink, 1.0f)                                          \
    O(GridTemplate, grid_columns)                                        \
    O(GridTemplate, grid_rows)                                           \
    O(GridLocation, grid_location)                                       \
    O(Fill, background)                                                  \
    O(Hsla, border_color)                                                \
    X(BorderStyle, border_style, BorderStyle::Solid)                     \
    P(Corners, FixedLength, corner_radii, FixedLength::px(Pixels(0.0f))) \
    O(CursorStyle, mouse_cursor)                                         \
    O(float, opacity)

// What `Style::paint` hands the window for one quad: bounds, radii, background and border in
// logical pixels. The window scales it into a scene `Quad`.
struct PaintQuad {
    Bounds<Pixels> bounds{};
    Corners<Pixels> corner_radii{};
    Background background{};
    Edges<Pixels> border_widths{};
    Hsla border_color{};
    BorderStyle border_style = BorderStyle::Solid;
};

namespace detail {
// A shape (Edges, Size or Corners) with every part equal.
template <template <class> class Shape, class T>
constexpr Shape<T> uniform(T value) {
    if constexpr (std::is_same_v<Shape<T>, Size<T>> || std::is_same_v<Shape<T>, Point<T>>)
        return {value, value};
    else
        return {value, value, value, value};
}

// Stands for the children callback when checking a painter's `with_text_style`.
struct ChildrenProbe {
    void operator()() const {}
};
}  // namespace detail

// The painting services `Style::paint` uses, as the window provides them:
// - rem_size(): the rem size in force (the innermost override, else the window's);
// - paint_drop_shadows / paint_inset_shadows(bounds, radii, shadows): a Shadow primitive for
//   each shadow of the list that is (not) inset;
// - paint_quad(quad): the quad scaled, masked and added to the scene;
// - with_text_style(refinement or none, callback): runs the callback with the refinement
//   pushed on the text-style stack.
template <class W>
concept StylePainter = requires(W& window, const Bounds<Pixels>& bounds, const Corners<Pixels>& radii,
                                std::span<const BoxShadow> shadows, const PaintQuad& quad) {
    { window.rem_size() } -> std::convertible_to<Pixels>;
    window.paint_drop_shadows(bounds, radii, shadows);
    window.paint_quad(quad);
    window.paint_inset_shadows(bounds, radii, shadows);
    window.with_text_style(std::optional<TextStyleRefinement>(), detail::ChildrenProbe());
};

struct StyleRefinement;

struct Style {
#define LUMO_STYLE_FIELD(type, name, default_value) type name = default_value;
#define LUMO_OPTIONAL_FIELD(type, name) std::optional<type> name;
#define LUMO_PARTS_FIELD(shape, type, name, default_value) \
    shape<type> name = detail::uniform<shape, type>(default_value);
    LUMO_STYLE_FIELDS(LUMO_STYLE_FIELD, LUMO_OPTIONAL_FIELD, LUMO_PARTS_FIELD)
#undef LUMO_STYLE_FIELD
#undef LUMO_OPTIONAL_FIELD
#undef LUMO_PARTS_FIELD
    BoxShadows box_shadow;
    TextStyleRefinement text;  // inherited by the children

    // Every field the refinement sets replaces this one's; composite fields part by part,
    // the text refinement field by field, and a set shadow list replaces the whole list.
    void refine(const StyleRefinement& refinement);

    // The region the content is clipped to, or none when both axes overflow visibly: the
    // bounds less the border (counted only when its colour shows) on each clipped axis, and
    // the full bounds across the other (style_overflow.cpp).
    std::optional<ContentMask<Pixels>> overflow_mask(const Bounds<Pixels>& bounds, Pixels rem_size) const;

    // Each corner radius in pixels, at most half the shorter side of `size`.
    Corners<Pixels> corner_radii_in_pixels(Size<Pixels> size, Pixels rem_size) const;

    // Draws the box into `window`; `children(window, app)` paints the content, between the
    // inset shadows and the border.
    template <StylePainter W, class A, class Children>
    requires std::invocable<Children&, W&, A&>
    void paint(const Bounds<Pixels>& bounds, W& window, A& app, Children&& children) const;

private:
    std::optional<PaintQuad> background_quad(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii) const;
    std::optional<PaintQuad> border_quad(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii,
                                         Pixels rem_size) const;
};

struct StyleRefinement {
    // Boxed in every element with an Interactivity and dropped with it each frame.
    LUMO_POOLED_ALLOCATION
#define LUMO_REFINEMENT_FIELD(type, name, ...) std::optional<type> name;
#define LUMO_PARTS_REFINEMENT(shape, type, name, default_value) shape##Refinement<type> name;
    LUMO_STYLE_FIELDS(LUMO_REFINEMENT_FIELD, LUMO_REFINEMENT_FIELD, LUMO_PARTS_REFINEMENT)
#undef LUMO_REFINEMENT_FIELD
#undef LUMO_PARTS_REFINEMENT
    std::optional<BoxShadows> box_shadow;
    TextStyleRefinement text;

    // Every field the other sets replaces this one's, part by part for the composite fields
    // and field by field for the text; a set shadow list replaces the whole list.
    void refine(const StyleRefinement& other);
    // A copy refined by the other.
    StyleRefinement refined(const StyleRefinement& other) const {
        StyleRefinement result = *this;
        result.refine(other);
        return result;
    }
};

template <StylePainter W, class A, class Children>
requires std::invocable<Children&, W&, A&>
void Style::paint(const Bounds<Pixels>& bounds, W& window, A& app, Children&& children) const {
    Pixels rem_size = window.rem_size();
    Corners<Pixels> radii = corner_radii_in_pixels(bounds.size, rem_size);
    std::span<const BoxShadow> shadows(box_shadow.data(), box_shadow.size());

    window.paint_drop_shadows(bounds, radii, shadows);
    if (auto quad = background_quad(bounds, radii))
        window.paint_quad(*quad);
    window.paint_inset_shadows(bounds, radii, shadows);

    if (text.is_empty()) {
        children(window, app);
    } else {
        window.with_text_style(std::optional<TextStyleRefinement>(text), [&] { children(window, app); });
    }

    // Last, so the border lies above the children.
    if (auto quad = border_quad(bounds, radii, rem_size))
        window.paint_quad(*quad);
}

}  // namespace lumo
