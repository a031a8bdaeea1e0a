// Block layout: in-flow children stack vertically, each as wide as the content box unless its
// own width says otherwise, with adjoining vertical margins collapsing as CSS 2 describes.

#include <algorithm>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {
namespace {

// A box that lays its children out on its own: its margins never join its children's.
bool establishes_context(const Style& s) {
    return s.display != Display::Block || s.position == Position::Absolute || is_scroll_container(s);
}

class BlockAlgorithm : ContainerFrame {
public:
    BlockAlgorithm(Engine& e, std::uint32_t slot, const LayoutInput& in) : ContainerFrame(e, slot, in) {}

    LayoutOutput run() {
        if (in_.run_mode == RunMode::ComputeSize && node_size_.width && node_size_.height && !in_.in_block_flow &&
            !height_from_ratio_)
            return {{*node_size_.width, *node_size_.height}};
        determine_width();
        if (in_.run_mode == RunMode::ComputeSize && in_.axis == RequestedAxis::Width)
            return {{width_, 0.0f}};
        return stack_children();
    }

private:
    float width_ = 0;

    // The widest in-flow child's outer size under a min- or max-content constraint.
    float intrinsic_content_width(AvailableSpace constraint) {
        float widest = 0;
        for (auto c : e_.children(slot_)) {
            auto child = slot_index(c);
            const Style& s = e_.node(child).style;
            if (s.display == Display::None || s.position == Position::Absolute)
                continue;
            BoxModel cbm = e_.node_box(child, std::nullopt);
            LayoutInput in;
            in.sizing_mode = SizingMode::InherentSize;
            in.available = {constraint, AvailableSpace::max_content()};
            widest = fmax(widest, e_.measure_width(child, in) + cbm.margin_sum().width);
        }
        return widest;
    }

    void determine_width() {
        if (node_size_.width) {
            width_ = *node_size_.width;
            return;
        }
        AvailableSpace space = in_.available.width;
        float content = 0;
        if (space.kind == AvailableSpace::Kind::Definite) {
            // fit-content: the available space, within min- and max-content.
            float room = fmax(0.0f, space.value - bm_.margin_sum().width - pb_.width);
            float max_c = intrinsic_content_width(AvailableSpace::max_content());
            content = max_c <= room ? max_c : fmax(intrinsic_content_width(AvailableSpace::min_content()), room);
        } else {
            content = intrinsic_content_width(space);
        }
        float w = content + pb_.width;
        if (inherent())
            w = clamp_size(w, own_.min.width, own_.max.width);
        if (style_.aspect_ratio && *style_.aspect_ratio > 0 && node_size_.height)
            w = *node_size_.height * *style_.aspect_ratio;
        width_ = fmax(w, pb_.width);
    }

    LayoutOutput stack_children() {
        const bool perform = in_.run_mode == RunMode::PerformLayout;
        const float content_width = fmax(0.0f, width_ - pb_.width);
        std::optional<float> content_height;
        if (node_size_.height)
            content_height = fmax(0.0f, *node_size_.height - pb_.height);
        const Size<std::optional<float>> containing{content_width, height_definite_ ? content_height : std::nullopt};
        const Point<float> origin = bm_.content_origin();

        // Our own margins join our first and last children's only when nothing separates them.
        const bool join_top = in_.in_block_flow && bm_.border.top + bm_.padding.top == 0;
        const bool join_bottom = in_.in_block_flow && bm_.border.bottom + bm_.padding.bottom == 0 && !node_size_.height;

        LayoutOutput out;
        out.margin_top = CollapsibleMargin::from(bm_.margin.top);
        out.margin_bottom = CollapsibleMargin::from(bm_.margin.bottom);

        float y = 0;  // from the content box's top
        CollapsibleMargin pending{};
        bool first = true;  // no in-flow child has been placed yet
        std::vector<std::pair<std::uint32_t, float>> absolutes;

        for (auto c : e_.children(slot_)) {
            auto child = slot_index(c);
            const Style& s = e_.node(child).style;
            if (s.display == Display::None) {
                if (perform)
                    e_.hide_subtree(child);
                continue;
            }
            if (s.position == Position::Absolute) {
                absolutes.emplace_back(child, y + (first && join_top ? 0.0f : pending.resolve()));
                continue;
            }
            BoxModel cbm = e_.node_box(child, content_width);
            Size<float> cpb = cbm.padding_border();
            OwnSizes cown = e_.own_sizes(child, containing, cpb);

            // Width: the child's own, else the content box less its margins.
            std::optional<float> w = cown.size.width;
            if (w && s.size.width.is_auto() && s.min_size.width.is_auto() && !is_scroll_container(s)) {
                // A width from the ratio never goes below the content's min-content width.
                LayoutInput content;
                content.sizing_mode = SizingMode::ContentSize;
                content.parent_size = containing;
                content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
                w = fmax(*w, fmin(e_.measure_width(child, content), cown.max.width.value_or(INF)));
            }
            Rect<float> m = cbm.margin;
            if (!w) {
                float fill = content_width - m.left - m.right;
                if (s.aspect_ratio && *s.aspect_ratio > 0 && !cown.size.height) {
                    // The height's min and max limit the width through the ratio.
                    if (cown.max.height)
                        fill = fmin(fill, *cown.max.height * *s.aspect_ratio);
                    if (cown.min.height)
                        fill = fmax(fill, *cown.min.height * *s.aspect_ratio);
                }
                w = fmax(cpb.width, clamp_size(fill, cown.min.width, cown.max.width));
            } else {
                w = fmax(cpb.width, clamp_size(*w, cown.min.width, cown.max.width));
            }
            float free = content_width - *w - m.left - m.right;
            if (cbm.margin_auto.left && cbm.margin_auto.right) {
                m.left += fmax(0.0f, free / 2);
            } else if (cbm.margin_auto.left) {
                m.left += fmax(0.0f, free);
            }

            LayoutInput in;
            in.run_mode = in_.run_mode;
            in.sizing_mode = SizingMode::InherentSize;
            in.known.width = w;
            in.parent_size = containing;
            in.available = {AvailableSpace::definite(content_width),
                            content_height ? AvailableSpace::definite(*content_height) : AvailableSpace::max_content()};
            in.in_block_flow = !establishes_context(s);
            LayoutOutput child_out = e_.compute(child, in);

            CollapsibleMargin top = in.in_block_flow ? child_out.margin_top : CollapsibleMargin::from(m.top);
            CollapsibleMargin bottom = in.in_block_flow ? child_out.margin_bottom : CollapsibleMargin::from(m.bottom);
            float child_y;
            if (in.in_block_flow && child_out.collapses_through) {
                // An empty box's margins join the pending ones; its top border edge sits where
                // it would be were its bottom margin not joined (CSS 2, 8.3.1).
                child_y = y + ((first && join_top) ? 0.0f : pending.with(CollapsibleMargin::from(m.top)).resolve());
                pending = pending.with(top).with(bottom);
            } else {
                pending = pending.with(top);
                if (first && join_top) {
                    out.margin_top = out.margin_top.with(pending);
                } else {
                    y += pending.resolve();
                }
                child_y = y;
                y += child_out.size.height;
                pending = bottom;
                first = false;
            }
            if (perform) {
                if (!out.first_baseline)
                    if (auto b = e_.first_baseline(child, child_out, content_width))
                        out.first_baseline = origin.y + child_y + *b;
                Point<float> rel = e_.relative_offset(child, containing);
                e_.place(child, {origin.x + m.left + rel.x, origin.y + child_y + rel.y}, child_out.size);
            }
        }

        if (first) {
            // No in-flow child: the box may let its own margins collapse through it.
            if (in_.in_block_flow && join_top && join_bottom && !resolve(style_.size.height, in_.parent_size.height) &&
                (!own_.min.height || *own_.min.height == 0)) {
                out.margin_top = out.margin_top.with(pending).with(out.margin_bottom);
                out.margin_bottom = out.margin_top;
                out.collapses_through = true;
            } else if (join_top) {
                out.margin_top = out.margin_top.with(pending);
            } else {
                // Margins collapsed through every child still separate our edges.
                y += pending.resolve();
            }
        } else if (join_bottom) {
            out.margin_bottom = out.margin_bottom.with(pending);
        } else {
            y += pending.resolve();
        }

        float height = node_size_.height.value_or(y + pb_.height);
        if (!node_size_.height && inherent()) {
            // A width found from the content gives the height through the ratio; taller
            // content still grows the box while its min height is auto.
            if (style_.aspect_ratio && *style_.aspect_ratio > 0)
                height = style_.min_size.height.is_auto() ? fmax(height, width_ / *style_.aspect_ratio)
                                                          : width_ / *style_.aspect_ratio;
            height = clamp_size(height, own_.min.height, own_.max.height);
        } else if (height_from_ratio_) {
            height = fmax(height, y + pb_.height);
        }
        height = fmax(height, pb_.height);
        if (out.collapses_through && height > 0)
            out.collapses_through = false;
        out.size = {width_, height};

        if (perform) {
            for (auto [child, static_y] : absolutes) {
                auto static_position = [&, sy = static_y](Size<float>) -> Point<float> {
                    return {origin.x, origin.y + sy};
                };
                e_.layout_absolute_child(child, out.size, bm_, StaticPositionRef(static_position));
            }
        }
        return out;
    }
};

}  // namespace

LayoutOutput Engine::compute_block(std::uint32_t slot, const LayoutInput& input) {
    return BlockAlgorithm(*this, slot, input).run();
}

}  // namespace flex_layout::detail
