// Properties of the layout engine's caches on trees built from the input: every box is finite;
// laying out twice gives the same boxes; laying out at another available size and back gives the first boxes again;
// a tree restyled (or marked dirty) after a layout lays out as a fresh tree of its final styles; and another tree
// laid out in between changes nothing (the engine's per-thread scratch storage outlives a layout).
// Boxes are compared bit for bit: a cache must give the answer a computation would.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "flex_layout/tree.hpp"

namespace {

using namespace flex_layout;

// Reads the input a field at a time; past its end every field reads as 0.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0u; }
    unsigned below(unsigned n) { return byte() % n; }
    bool chance(unsigned in) { return below(in) == 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

float length(Bytes& in, float scale) { return static_cast<float>(in.byte()) * scale; }

Dimension dimension(Bytes& in) {
    switch (in.below(4)) {
        case 0:
            return Dimension::auto_();
        case 1:
            return Dimension::percent(static_cast<float>(in.below(101)) / 100.0f);
        default:
            return Dimension::length(length(in, 0.75f));
    }
}

LengthPercentage length_percentage(Bytes& in) {
    if (in.chance(3))
        return LengthPercentage::percent(static_cast<float>(in.below(21)) / 100.0f);
    return LengthPercentage::length(length(in, 0.0625f));
}

LengthPercentageAuto margin(Bytes& in) {
    switch (in.below(5)) {
        case 0:
            return LengthPercentageAuto::auto_();
        case 1:
            return LengthPercentageAuto::percent(static_cast<float>(in.below(21)) / 100.0f);
        case 2:
            return LengthPercentageAuto::length(-length(in, 0.0625f));
        default:
            return LengthPercentageAuto::length(length(in, 0.0625f));
    }
}

std::optional<AlignItems> align_items(Bytes& in) {
    unsigned v = in.below(8);
    if (v == 7)
        return std::nullopt;
    return static_cast<AlignItems>(v);
}

std::optional<AlignContent> align_content(Bytes& in) {
    unsigned v = in.below(10);
    if (v == 9)
        return std::nullopt;
    return static_cast<AlignContent>(v);
}

GridPlacement placement(Bytes& in) {
    switch (in.below(3)) {
        case 0:
            return GridPlacement::auto_();
        case 1:
            return GridPlacement::at_line(static_cast<std::int16_t>(static_cast<int>(in.below(9)) - 4));
        default:
            return GridPlacement::spanning(static_cast<std::uint16_t>(1 + in.below(3)));
    }
}

GridTemplate track_template(Bytes& in) {
    return {static_cast<std::uint16_t>(in.below(4)),
            {static_cast<MinTrack>(in.below(3)), static_cast<MaxTrack>(in.below(3))}};
}

Style style(Bytes& in) {
    Style s;
    const unsigned flags = in.byte() | in.byte() << 8 | in.byte() << 16;
    auto has = [&](unsigned bit) { return (flags >> bit) & 1u; };
    s.display = static_cast<Display>(in.below(in.chance(16) ? 4 : 3));
    if (has(0))
        s.position = Position::Absolute;
    if (has(1))
        s.overflow = {static_cast<Overflow>(in.below(4)), static_cast<Overflow>(in.below(4))};
    if (has(2))
        s.inset = {margin(in), margin(in), margin(in), margin(in)};
    if (has(3))
        s.size = {dimension(in), dimension(in)};
    if (has(4))
        s.min_size = {dimension(in), dimension(in)};
    if (has(5))
        s.max_size = {dimension(in), dimension(in)};
    if (has(6))
        s.aspect_ratio = 0.25f + static_cast<float>(in.below(16)) / 4.0f;
    if (has(7))
        s.margin = {margin(in), margin(in), margin(in), margin(in)};
    if (has(8))
        s.padding = {length_percentage(in), length_percentage(in), length_percentage(in), length_percentage(in)};
    if (has(9))
        s.border = {static_cast<float>(in.below(6)), static_cast<float>(in.below(6)), static_cast<float>(in.below(6)),
                    static_cast<float>(in.below(6))};
    if (has(10))
        s.gap = {length_percentage(in), length_percentage(in)};
    if (has(11)) {
        s.align_items = align_items(in);
        s.align_self = align_items(in);
    }
    if (has(12)) {
        s.align_content = align_content(in);
        s.justify_content = align_content(in);
    }
    if (has(13)) {
        s.flex_direction = static_cast<FlexDirection>(in.below(4));
        s.flex_wrap = static_cast<FlexWrap>(in.below(3));
    }
    if (has(14)) {
        s.flex_basis = dimension(in);
        s.flex_grow = static_cast<float>(in.below(9)) / 4.0f;
        s.flex_shrink = static_cast<float>(in.below(9)) / 4.0f;
    }
    if (has(15)) {
        s.grid_template_columns = track_template(in);
        s.grid_template_rows = track_template(in);
    }
    if (has(16)) {
        s.grid_column = {placement(in), placement(in)};
        s.grid_row = {placement(in), placement(in)};
    }
    if (has(17) && s.overflow.y == Overflow::Scroll)
        s.scrollbar_width = static_cast<float>(in.below(16));
    return s;
}

AvailableSpace space(Bytes& in) {
    switch (in.below(4)) {
        case 0:
            return AvailableSpace::min_content();
        case 1:
            return AvailableSpace::max_content();
        default:
            return AvailableSpace::definite(length(in, 2.0f));
    }
}

// Text-like content: `words` words of 10 by 10 that wrap at the width they are given.
Size<float> measure_words(Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId, const int* words,
                          const Style&) {
    if (!words || *words == 0)
        return {};
    const float widest = 10.0f * static_cast<float>(*words);
    float w = known.width                                                ? *known.width
              : available.width.kind == AvailableSpace::Kind::MinContent ? 10.0f
              : available.width.kind == AvailableSpace::Kind::MaxContent ? widest
              : available.width.value < 10.0f                            ? 10.0f
              : available.width.value > widest                           ? widest
                                                                         : available.width.value;
    int per_line = w >= 10.0f ? static_cast<int>(w / 10.0f) : 1;
    int lines = (*words + per_line - 1) / per_line;
    return {w, known.height.value_or(10.0f * static_cast<float>(lines))};
}

struct Shape {
    std::vector<std::uint32_t> parent;  // the root's is itself
    std::vector<int> words;             // a leaf's content, 0 for none
};

struct Built {
    LayoutTree<int> tree;
    std::vector<NodeId> ids;
};

// Children have higher indices than their parents: built from the last node to the first.
void build(Built& b, const Shape& shape, const std::vector<Style>& styles, bool rounding) {
    const std::size_t n = styles.size();
    b.ids.assign(n, NodeId{});
    b.tree.set_rounding(rounding);
    std::vector<std::vector<NodeId>> kids(n);
    for (std::size_t k = n; k-- > 0;) {
        if (!kids[k].empty()) {
            std::vector<NodeId> in_order(kids[k].rbegin(), kids[k].rend());
            b.ids[k] = b.tree.new_with_children(styles[k], in_order).value();
        } else if (shape.words[k]) {
            b.ids[k] = b.tree.new_leaf_with_context(styles[k], shape.words[k]);
        } else {
            b.ids[k] = b.tree.new_leaf(styles[k]);
        }
        if (k)
            kids[shape.parent[k]].push_back(b.ids[k]);
    }
}

std::vector<Layout> lay_out(Built& b, Size<AvailableSpace> available) {
    if (!b.tree.compute_layout_with_measure(b.ids[0], available, measure_words))
        __builtin_trap();
    std::vector<Layout> boxes;
    for (NodeId id : b.ids) {
        boxes.push_back(b.tree.unrounded_layout(id).value());
        boxes.push_back(b.tree.layout(id).value());
    }
    // Every box is a place on the screen: no NaN, no infinity.
    for (const Layout& l : boxes)
        if (!std::isfinite(l.location.x) || !std::isfinite(l.location.y) || !std::isfinite(l.size.width) ||
            !std::isfinite(l.size.height))
            __builtin_trap();
    return boxes;
}

void expect_same(const std::vector<Layout>& a, const std::vector<Layout>& b) {
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Layout)) != 0)
        __builtin_trap();
}

// A tree of 1 to 32 boxes: its shape and styles.
void draw(Bytes& in, Shape& shape, std::vector<Style>& styles) {
    const std::size_t n = 1 + in.below(32);
    shape.parent.resize(n);
    shape.words.resize(n);
    styles.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        shape.parent[k] = k ? in.below(static_cast<unsigned>(k)) : 0;
        styles[k] = style(in);
        shape.words[k] = in.chance(3) ? static_cast<int>(in.below(8)) : 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Shape shape;
    std::vector<Style> styles;
    draw(in, shape, styles);
    const std::size_t n = styles.size();
    const bool rounding = in.chance(4);
    const Size<AvailableSpace> first{space(in), space(in)};
    const Size<AvailableSpace> second{space(in), space(in)};

    Built tree;
    build(tree, shape, styles, rounding);
    const std::vector<Layout> fresh = lay_out(tree, first);
    expect_same(lay_out(tree, first), fresh);
    lay_out(tree, second);
    expect_same(lay_out(tree, first), fresh);

    // Restyle some nodes and mark others dirty (which changes nothing but the caches).
    for (unsigned edits = in.below(4); edits-- > 0;) {
        const std::size_t k = in.below(static_cast<unsigned>(n));
        if (in.chance(2)) {
            styles[k] = style(in);
            tree.tree.set_style(tree.ids[k], styles[k]).value();
        } else {
            tree.tree.mark_dirty(tree.ids[k]).value();
        }
    }
    const std::vector<Layout> restyled = lay_out(tree, first);
    Built again;
    build(again, shape, styles, rounding);
    expect_same(restyled, lay_out(again, first));

    // Another tree laid out in between leaves nothing behind that changes this one's boxes.
    Shape other_shape;
    std::vector<Style> other_styles;
    draw(in, other_shape, other_styles);
    Built other;
    build(other, other_shape, other_styles, in.chance(4));
    lay_out(other, second);
    Built after_other;
    build(after_other, shape, styles, rounding);
    expect_same(restyled, lay_out(after_other, first));
    return 0;
}
