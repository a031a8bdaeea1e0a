#pragma once
// The grid algorithm, cut by its phases: placement (grid_placement.cpp), track sizing
// (grid_track_sizing.cpp), the grid's width and height from its tracks and the columns sized again
// at the rows' heights (grid_container_size.cpp), item layout (grid_item_layout.cpp) and alignment
// (grid_alignment.cpp); grid.cpp holds the entry point and the order of the phases. It follows the
// placement and track sizing algorithms of CSS Grid Layout (sections 8 and 11) for the subset the
// framework emits: templates of n repeated tracks, implicit auto tracks, items placed by line, span
// or automatic placement (row flow, sparse).

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "engine.hpp"

namespace flex_layout::detail::grid {

struct Track {
    TrackSizing sizing{};
    float base = 0;
    float limit = INF;
    bool infinitely_growable = false;
    // The first of a run of tracks of one repeat (or of the implicit tracks on one side) that no
    // in-flow item's edge separates: free space is shared out to such a run as one (see
    // TrackGroupsOrderFreeSpace).
    bool group_start = true;

    bool flexible() const { return sizing.max == MaxTrack::Fraction; }
    bool intrinsic_min() const { return sizing.min != MinTrack::Zero; }
    bool intrinsic_max() const { return sizing.max != MaxTrack::Fraction; }
};

struct Span {
    int start = 0;  // track index
    int count = 1;
    int end() const { return start + count; }
};

struct GridItem {
    std::uint32_t slot = 0;
    std::uint8_t traits = 0;  // its node's (see StyleTrait), read here without its node
    const Style* style = nullptr;
    BoxModel box_model{};
    Size<float> padding_border{};
    OwnSizes own{};
    Span column{};
    Span row{};
    bool row_set = false;
    bool box_resolved = false;  // box_model, padding_border and own hold its box (see resolve_item_box)
    float width = 0;            // border box, once the columns are sized
    float height = 0;
    // Its containing block is its grid area: percentages resolve against the area's width once
    // the columns are sized (before, they count as indefinite).
    std::optional<float> area_width;
    // Set for a second column pass: the row area's height and the height stretched to it.
    std::optional<float> area_height, stretched_height;
    // Its width before the columns were sized again at the rows' heights.
    std::optional<float> first_width;
    // Held from its column by an auto margin, its height stretched to its first row: its content's
    // percentages resolve against it when the rows are sized again, which take the contributions
    // they first found of it (not its content at its new width), or else that height.
    std::optional<float> held_row_height;
    // Its max-content width, where its columns took it narrower through a held height (see
    // RatioMaxContentThroughHeldHeight), and that narrower width: at that width its rows take
    // its height at the max-content width.
    float held_max_content = 0, held_width = 0;
    // Its contributions to its rows (by Contribution) before they are sized again.
    std::array<std::optional<float>, 3> first_row_contributions{};
    // Aligned by baseline: how far the row's shared baseline moves it down, which its row
    // holds as if it were a margin.
    float baseline_shim = 0;
};

// What the children ask of the steps that walk every item, found once at placement: a step
// that concerns none of them skips the walk (over 10,000 items, each walk is memory traffic).
struct ItemsSummary {
    bool ratio_or_container = false;    // an item with a ratio or children: its width may follow its row
    bool inline_auto_margin = false;    // an item with an auto left or right margin
    bool baseline = false;              // an item aligned by baseline
    bool absolute = false;              // an absolutely positioned child
    bool hidden = false;                // a child with display: none
    int column_span = 1, row_span = 1;  // the longest spans
};

// Lines and spans beyond this many tracks are held to it, so that a stray value cannot make
// the grid allocate without bound.
constexpr int MAX_TRACKS = 1000;

enum class Axis { Column, Row };

// An item laid out and placed at its area's start, aligned by baseline: moved once its row's
// shared baseline is known.
struct PlacedItem {
    std::size_t item;
    Point<float> location;
    Size<float> size;
    float baseline;  // from the area's top
    float area_top;
};

class GridAlgorithm : ContainerFrame {
public:
    GridAlgorithm(Engine& engine, std::uint32_t slot, const LayoutInput& input) : ContainerFrame(engine, slot, input) {}

    LayoutOutput run();

private:
    void find_width_from_rows();
    void size_columns_again_at_row_heights(bool height_given);

private:
    std::vector<GridItem> items_;
    ItemsSummary summary_;
    std::vector<Track> columns_, rows_;
    std::vector<float> column_pos_, row_pos_;  // start of each track in the content box
    float column_gap_ = 0, row_gap_ = 0;
    // An auto height's rows sized by their content before a percentage row gap resolves
    // against it: the columns sized again may take the items' rows from these.
    std::vector<Track> content_rows_;
    // A percentage row gap as resolved against the height the grid's own ratio gives: the
    // columns sized again may find the items' rows apart by it.
    std::optional<float> ratio_row_gap_;
    // A width from the content: the columns' total before the grid's min width holds it.
    std::optional<float> content_width_;
    bool rows_at_minimums_ = false;       // rows with an auto minimum take the items' minimum contributions
    bool height_given_ = false;           // the box's height did not come from its rows
    bool rows_resized_ = false;           // the rows are sized again at the items' new widths
    bool widths_at_row_heights_ = false;  // and they are known to the items' widths
    bool fraction_unbounded_ = false;     // the box's min and max size do not bound a flexible track's fraction
    bool column_groups_marked_ = false, row_groups_marked_ = false;  // see Track::group_start
    int column_shift_ = 0, row_shift_ = 0;                           // tracks before the explicit grid's first line
    // The first item (in row-major order) of the first row's: our baseline.
    std::optional<float> first_baseline_;
    Span baseline_row_{}, baseline_column_{};

    // ---- Placement (grid_placement.cpp) ----
    void place_items();
    std::pair<float, float> absolute_span(const Line<GridPlacement>& placement, int explicit_count, int shift,
                                          const std::vector<Track>& tracks, const std::vector<float>& pos,
                                          float content_origin, float padding_start, float padding_end) const;
    void place_absolute_children();

    // ---- Track sizing (grid_track_sizing.cpp) ----
    // The least an item's border box can be (see least_size).
    static Size<float> least(const GridItem& item) { return least_size(item.padding_border, *item.style); }
    float gaps(std::size_t tracks, float gap) const { return tracks > 1 ? gap * static_cast<float>(tracks - 1) : 0.0f; }
    float span_size(const std::vector<Track>& tracks, Span span, float gap) const;
    float track_total(const std::vector<Track>& tracks, float gap) const;
    // Contribution of an item to the tracks it spans: its outer size under a constraint.
    enum class Contribution { Minimum, MinContent, MaxContent };
    float contribution(GridItem& item, Axis axis, Contribution kind);
    static bool minimum_from_style(const GridItem& item, Axis axis, Contribution kind);
    float own_contribution(GridItem& item, Axis axis, Contribution kind);
    const Size<float>* plain_leaf_answer(const GridItem& item, Axis axis, AvailableSpace constraint);
    float minimum_contribution(GridItem& item, Axis axis);
    float content_based_minimum(GridItem& item, Axis axis);
    bool ratio_capped_by_percent_max_height(const GridItem& item) const;
    bool held_ratio_max_content(const GridItem& item) const;
    float max_content_through_held_height(GridItem& item, float max_content);
    float width_for_rows(const GridItem& item) const;
    float height_at_width(const GridItem& item, float height) const;
    void distribute_extra(std::vector<Track>& tracks, Span span, float gap, float size, bool limits,
                          bool (*affected)(const Track&), std::vector<float>& planned);
    [[gnu::noinline]] void distribute_across(std::vector<Track>& tracks, Span span, float gap, float size, bool limits,
                                             bool (*affected)(const Track&), std::vector<float>& planned);
    // What one run of the track sizing algorithm along an axis reads and never changes.
    struct TrackSizingPass {
        Axis axis;
        AvailableSpace space;
        float gap;
        bool min_constraint, max_constraint;
        Contribution auto_minimum;  // what an item gives a track with an auto minimum
        bool auto_rows_at_minimums;
    };
    void size_tracks(Axis axis, AvailableSpace space);
    TrackSizingPass track_sizing_pass(Axis axis, AvailableSpace space) const;
    Contribution auto_minimum_of(const GridItem& item, const TrackSizingPass& pass) const;
    static bool spans_flexible(const std::vector<Track>& tracks, Span span);
    void size_to_single_span_items(std::vector<Track>& tracks, const TrackSizingPass& pass);
    void size_to_spanning_items(std::vector<Track>& tracks, const TrackSizingPass& pass);
    void grow_for_span_group(std::vector<Track>& tracks, const TrackSizingPass& pass, int span, bool limits,
                             bool (*affected)(const Track&), Contribution kind);
    void grow_flexible_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass, bool (*affected)(const Track&),
                              Contribution kind);
    void maximize_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass);
    void mark_track_groups(std::vector<Track>& tracks, Axis axis);
    static float share_free_space(std::vector<Track>& tracks, float free, bool by_group, bool auto_only);
    bool expand_flexible_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass);
    std::optional<float> fraction_in_indefinite_space(std::vector<Track>& tracks, const TrackSizingPass& pass);
    static bool auto_tracks_stretch(const std::vector<Track>& tracks, std::optional<AlignContent> distribution);
    void stretch_auto_tracks(std::vector<Track>& tracks, float gap, float space,
                             std::optional<AlignContent> distribution) const;
    static float find_fraction(const std::vector<Track>& tracks, int begin, int end, float space);
    float width_within_limits(float border) const;
    static float content_held_by_min(float border, const Dimension& min, std::optional<float> basis,
                                     const std::vector<Track>& tracks, std::optional<AlignContent> distribution);

    // ---- The grid's width and height, and the columns sized again at the rows' heights (grid_container_size.cpp) ----
    void determine_width();
    void determine_height();
    void size_rows_in_known_height();
    void size_rows_for_auto_height();
    float height_from_ratio_floored_by_rows();
    void keep_rows_at_content_height();
    bool content_height_known() const;
    // Whether the known height is the box's auto height as its parent measured it (a flex
    // column's item of an auto height): its own limits held it as they hold an auto height.
    bool auto_height_measured() const { return input_.height_indefinite && !own_.size.height && !height_from_ratio_; }
    bool columns_follow_content_rows() const;
    bool rows_laid_out_twice() const;
    bool intrinsic_width_held_by_max() const;
    bool rows_held_by_own_limits() const;
    void unhold_rows_for_columns();
    void widen_to_columns_at_row_heights(bool rows_from_content);
    bool resize_columns_at_row_heights(std::optional<AvailableSpace> space = std::nullopt);
    // How an item's width follows its row's height (see row_following).
    struct RowFollowing {
        bool again = false;      // it gives the columns sized again its width at its row's height
        bool stretched = false;  // at the height stretched to its row
        bool content = false;    // its content takes its width from that stretched height
    };
    RowFollowing row_following(const GridItem& item, std::optional<AvailableSpace> space) const;
    RowFollowing ratio_row_following(const GridItem& item, std::optional<AvailableSpace> space,
                                     bool columns_take_width) const;
    bool content_follows_percent_of_row(const GridItem& item, bool columns_take_width) const;
    void take_row_height(GridItem& item, const RowFollowing& how);
    static bool breaks_lines_at_percent_max_height_alone(const Style& style);
    void find_baseline_shims();

    // ---- Item layout (grid_item_layout.cpp) ----
    // Inline: most calls find the box already resolved, and pass no area on.
    void resolve_item_box(GridItem& item, const Size<std::optional<float>>& area) {
        if (item.box_resolved && !(item.traits & USES_CONTAINING))
            return;
        resolve_box_in_area(item, area);
    }
    void resolve_box_in_area(GridItem& item, const Size<std::optional<float>>& area);
    // ---- Item sizes ----
    enum class Alignment { Start, End, Center, Stretch };
    Alignment self_alignment(std::optional<AlignItems> align, bool has_preferred) const;
    bool ratio_unsized(const GridItem& item) const;
    bool aligned_explicitly(const GridItem& item) const;
    bool ratio_stretches(const GridItem& item) const;
    bool stretches_to_row(const GridItem& item) const;
    std::optional<float> earlier_width_filling_one_column(const GridItem& item) const;
    bool is_own_auto_height(const GridItem& item, float height, Size<float> area);
    float stretched_height(const GridItem& item, float area) const;
    static float carried_max_height(const GridItem& item);
    float width_through_ratio(const GridItem& item, float height) const;
    float floored_at_min_content(const GridItem& item, float width, Size<float> area,
                                 std::optional<float> height = std::nullopt, bool through_ratio = false);
    void size_item_widths();
    bool widths_follow_stretched_rows() const;
    bool width_follows_row_height(const GridItem& item) const;
    bool width_follows_stretched_row(const GridItem& item) const;
    void break_lines_at_row(GridItem& item, LayoutInput& child_input);
    bool spans_only_zero_flexible_columns(const GridItem& item) const;
    bool spans_intrinsic_minimum_column(const GridItem& item) const;
    bool spans_only_fixed_minimum_flexible_columns(const GridItem& item) const;
    bool spans_flexible_column(const GridItem& item) const;
    bool widths_follow_rows() const;
    static bool percent_height_ratio(const GridItem& item);
    static bool has_percent_padding(const Style& style);
    bool content_width_follows_height(const GridItem& item) const;
    bool lines_follow_percent_height(std::uint32_t slot) const;
    bool content_follows_height(std::uint32_t slot, int depth) const;
    // Whether an item takes part in its start row's baseline alignment (one spanning rows does
    // too). One whose height depends on its row's (a percentage) keeps its place, though it may
    // join by the baseline its content gives it (see PercentHeightItemJoinsBaselineByContent).
    bool shares_baseline(const GridItem& item) const { return aligned_by_baseline(item) && !height_follows_row(item); }
    bool aligned_by_baseline(const GridItem& item) const;
    static bool height_follows_row(const GridItem& item);
    bool rows_sized_by_content(const GridItem& item) const;
    Rect<float> area_of(const GridItem& item) const;
    void lay_out_items();
    std::optional<float> height_in_area(GridItem& item, Size<float> area, Alignment align);
    std::optional<float> ratio_stretched_height(GridItem& item, Size<float> area);
    static bool grows_with_content(const Style& style);
    LayoutInput item_input(const GridItem& item, Size<float> area, std::optional<float> height) const;

    // ---- Alignment (grid_alignment.cpp) ----
    static bool distributes_space(AlignContent mode);
    static std::vector<float> track_positions(const std::vector<Track>& tracks, float gap, float size,
                                              std::optional<AlignContent> mode);
    void align_tracks();
    void place_in_area(const GridItem& item, const Rect<float>& area, const LayoutOutput& out, Alignment align,
                       Point<float> origin, std::vector<PlacedItem>& baseline_items, std::size_t& first_baseline_item);
    static float offset_in_area(Alignment alignment, float free, bool auto_start, bool auto_end, float margin_start);
    void share_row_baselines(const std::vector<PlacedItem>& baseline_items, std::size_t first_baseline_item);
};

}  // namespace flex_layout::detail::grid
