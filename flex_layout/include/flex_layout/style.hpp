#pragma once
// The style record of a layout node: the CSS properties the engine understands. Every box
// is sized border-box: a width or height includes padding and border. A value that is not
// finite (infinite or NaN) counts as the property's initial value: auto for an inset, a size,
// a min or max size and a flex basis, none for an aspect ratio, 0 for a margin, padding,
// border, gap, scrollbar width and flex grow factor, 1 for a flex shrink factor.

#include <cstdint>
#include <optional>

#include "flex_layout/geometry.hpp"

namespace flex_layout {

enum class Display : std::uint8_t { Block, Flex, Grid, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Clip, Hidden, Scroll };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap, WrapReverse };

// align-items / align-self. Absent means CSS `normal` (stretch for flex and grid items), or
// `auto` for align-self. An explicit `Normal` differs only as an absolutely positioned box's own
// align-self, which then stretches like `Stretch` but keeps no overflowing box inside its
// containing block, and as a ratio box's, which a grid then does not stretch to its row; the tree
// stores it as `Stretch` on other boxes and as absent in align-items.
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch, Normal };
using AlignSelf = AlignItems;

// align-content / justify-content. Absent means CSS `normal`.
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

// Grid track sizing: minmax(min, max). Zero is a fixed 0; Fraction is 1fr; Auto is the
// sizing of implicit tracks.
enum class MinTrack : std::uint8_t { Zero, MinContent, Auto };
enum class MaxTrack : std::uint8_t { Fraction, MaxContent, Auto };

struct TrackSizing {
    MinTrack min = MinTrack::Auto;
    MaxTrack max = MaxTrack::Auto;
    friend bool operator==(const TrackSizing&, const TrackSizing&) = default;
};

// repeat(count, minmax(min, max)); a count of 0 is an empty template (only implicit tracks).
struct GridTemplate {
    std::uint16_t count = 0;
    TrackSizing track{};
    friend bool operator==(const GridTemplate&, const GridTemplate&) = default;
};

// One end of a grid item's placement: a line number (negative counts from the end of the
// explicit grid; 0 is treated as auto), a span, or auto.
struct GridPlacement {
    enum class Kind : std::uint8_t { Auto, Line, Span };
    Kind kind = Kind::Auto;
    std::int16_t line = 0;
    std::uint16_t span = 1;

    static constexpr GridPlacement auto_() { return {}; }
    static constexpr GridPlacement at_line(std::int16_t n) { return {Kind::Line, n, 1}; }
    static constexpr GridPlacement spanning(std::uint16_t n) { return {Kind::Span, 0, n}; }
    friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

struct Style {
    Display display = Display::Block;
    Position position = Position::Relative;
    Point<Overflow> overflow{Overflow::Visible, Overflow::Visible};
    // Room taken by a scrollbar along an axis whose overflow is `scroll`.
    float scrollbar_width = 0.0f;

    Rect<LengthPercentageAuto> inset{};  // auto on all sides
    Size<Dimension> size{};
    Size<Dimension> min_size{};
    Size<Dimension> max_size{};         // auto is `none`
    std::optional<float> aspect_ratio;  // width / height of the border box

    Rect<LengthPercentageAuto> margin{LengthPercentageAuto::length(0), LengthPercentageAuto::length(0),
                                      LengthPercentageAuto::length(0), LengthPercentageAuto::length(0)};
    Rect<LengthPercentage> padding{};
    Rect<float> border{};
    Size<LengthPercentage> gap{};  // width: column gap, height: row gap

    std::optional<AlignItems> align_items;
    std::optional<AlignSelf> align_self;
    std::optional<AlignContent> align_content;
    std::optional<JustifyContent> justify_content;

    FlexDirection flex_direction = FlexDirection::Row;
    FlexWrap flex_wrap = FlexWrap::NoWrap;
    Dimension flex_basis{};
    float flex_grow = 0.0f;
    float flex_shrink = 1.0f;

    GridTemplate grid_template_rows{};
    GridTemplate grid_template_columns{};
    Line<GridPlacement> grid_row{};
    Line<GridPlacement> grid_column{};

    friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace flex_layout
