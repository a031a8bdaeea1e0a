/*
 * Defines the chainable style setters mixed into elements through the curiously recurring template
 * pattern: each setter writes fields of the element's base StyleRefinement and hands the same
 * element back. One macro stamps out every setter as a pair of overloads. The lvalue one borrows
 * the refinement, runs the body and returns T&. The rvalue one calls the lvalue one and returns
 * T&&, so a temporary built inline can still be moved into its parent. Setters only write fields;
 * nothing here reads them back or lays anything out, and the macro is undefined at the end so its
 * name never reaches includers.
 */
#pragma once
// Styled<T>: the fluent style builders a view is written with, mixed into every element that
// carries an Interactivity (Div, Stateful<Div>, Img). Each builder refines the element's base
// style and returns the element, on an lvalue or an rvalue alike; T exposes
// `interactivity_mut()`.
//
// Sections: box and display; size; spacing; flex and alignment; position; border, corners,
// background and shadow; overflow; text; the rest.

#include <cstddef>
#include <utility>

#include "lumo/foundation/color.hpp"
#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

// One builder: `name(params)` runs `body` on the refinement `s`, on lvalues and rvalues.
#define LUMO_STYLE_BUILDER(name, params, args, ...) \
    T& name params& {                               \
        StyleRefinement& s = style();               \
        (void)s;                                    \
        __VA_ARGS__;                                \
        return self();                              \
    }                                               \
    T&& name params&& { return std::move(name args); }

// All setters write into the single refinement that style() returns, which dereferences
// interactivity_mut().base_style, so that pointer must be non-null before any setter runs. Calls
// apply in order and a later one overwrites any field an earlier one set: p(a).pt(b) leaves top
// padding b and the other three sides a, while pt(b).p(a) leaves all four a. Compound setters such
// as border_1 and rounded_full call other setters on the lvalue path instead of touching s, which
// is why the macro voids s to keep the unused variable quiet.
template <class T>
class Styled {
public:
    // The base style the builders refine.
    StyleRefinement& style() { return *self().interactivity_mut().base_style; }

    // Every property the refinement sets replaces the element's.
    LUMO_STYLE_BUILDER(refine_style, (const StyleRefinement& refinement), (refinement), s.refine(refinement))

    // ---- Box and display ----
    LUMO_STYLE_BUILDER(block, (), (), s.display = Display::Block)
    LUMO_STYLE_BUILDER(flex, (), (), s.display = Display::Flex)
    LUMO_STYLE_BUILDER(grid, (), (), s.display = Display::Grid)
    // Not laid out as shown: no children prepainted or painted.
    LUMO_STYLE_BUILDER(hidden, (), (), s.display = Display::None)
    LUMO_STYLE_BUILDER(visible, (), (), s.visibility = Visibility::Visible)
    // Laid out and hit-tested, but nothing painted.
    LUMO_STYLE_BUILDER(invisible, (), (), s.visibility = Visibility::Hidden)

    // ---- Size ----
    LUMO_STYLE_BUILDER(w, (Length width), (width), s.size.width = width)
    LUMO_STYLE_BUILDER(h, (Length height), (height), s.size.height = height)
    LUMO_STYLE_BUILDER(size, (Length length), (length), s.size.width = length; s.size.height = length)
    LUMO_STYLE_BUILDER(w_full, (), (), s.size.width = Length(DefiniteLength::fraction(1.0f)))
    LUMO_STYLE_BUILDER(h_full, (), (), s.size.height = Length(DefiniteLength::fraction(1.0f)))
    LUMO_STYLE_BUILDER(size_full, (), (), s.size.width = Length(DefiniteLength::fraction(1.0f));
                       s.size.height = Length(DefiniteLength::fraction(1.0f)))
    LUMO_STYLE_BUILDER(min_w, (Length width), (width), s.min_size.width = width)
    LUMO_STYLE_BUILDER(min_h, (Length height), (height), s.min_size.height = height)
    LUMO_STYLE_BUILDER(max_w, (Length width), (width), s.max_size.width = width)
    LUMO_STYLE_BUILDER(max_h, (Length height), (height), s.max_size.height = height)
    LUMO_STYLE_BUILDER(aspect_ratio, (float ratio), (ratio), s.aspect_ratio = ratio)

    // ---- Spacing ----
    LUMO_STYLE_BUILDER(p, (DefiniteLength length), (length), s.padding.top = length; s.padding.right = length;
                       s.padding.bottom = length; s.padding.left = length)
    LUMO_STYLE_BUILDER(px, (DefiniteLength length), (length), s.padding.left = length; s.padding.right = length)
    LUMO_STYLE_BUILDER(py, (DefiniteLength length), (length), s.padding.top = length; s.padding.bottom = length)
    LUMO_STYLE_BUILDER(pt, (DefiniteLength length), (length), s.padding.top = length)
    LUMO_STYLE_BUILDER(pr, (DefiniteLength length), (length), s.padding.right = length)
    LUMO_STYLE_BUILDER(pb, (DefiniteLength length), (length), s.padding.bottom = length)
    LUMO_STYLE_BUILDER(pl, (DefiniteLength length), (length), s.padding.left = length)
    LUMO_STYLE_BUILDER(m, (Length length), (length), s.margin.top = length; s.margin.right = length;
                       s.margin.bottom = length; s.margin.left = length)
    LUMO_STYLE_BUILDER(mx, (Length length), (length), s.margin.left = length; s.margin.right = length)
    LUMO_STYLE_BUILDER(my, (Length length), (length), s.margin.top = length; s.margin.bottom = length)
    LUMO_STYLE_BUILDER(mt, (Length length), (length), s.margin.top = length)
    LUMO_STYLE_BUILDER(mr, (Length length), (length), s.margin.right = length)
    LUMO_STYLE_BUILDER(mb, (Length length), (length), s.margin.bottom = length)
    LUMO_STYLE_BUILDER(ml, (Length length), (length), s.margin.left = length)
    LUMO_STYLE_BUILDER(gap, (DefiniteLength length), (length), s.gap.width = length; s.gap.height = length)
    LUMO_STYLE_BUILDER(gap_x, (DefiniteLength length), (length), s.gap.width = length)
    LUMO_STYLE_BUILDER(gap_y, (DefiniteLength length), (length), s.gap.height = length)

    // ---- Flex and alignment ----
    LUMO_STYLE_BUILDER(flex_row, (), (), s.flex_direction = FlexDirection::Row)
    LUMO_STYLE_BUILDER(flex_col, (), (), s.flex_direction = FlexDirection::Column)
    LUMO_STYLE_BUILDER(flex_row_reverse, (), (), s.flex_direction = FlexDirection::RowReverse)
    LUMO_STYLE_BUILDER(flex_col_reverse, (), (), s.flex_direction = FlexDirection::ColumnReverse)
    LUMO_STYLE_BUILDER(flex_wrap, (), (), s.flex_wrap = FlexWrap::Wrap)
    // flex: 1 1 0%, filling the line.
    LUMO_STYLE_BUILDER(flex_1, (), (), s.flex_grow = 1.0f; s.flex_shrink = 1.0f;
                       s.flex_basis = Length(DefiniteLength::fraction(0.0f)))
    // Neither grows nor shrinks.
    LUMO_STYLE_BUILDER(flex_none, (), (), s.flex_grow = 0.0f; s.flex_shrink = 0.0f)
    LUMO_STYLE_BUILDER(flex_grow, (float factor = 1.0f), (factor), s.flex_grow = factor)
    LUMO_STYLE_BUILDER(flex_shrink, (float factor = 1.0f), (factor), s.flex_shrink = factor)
    LUMO_STYLE_BUILDER(flex_shrink_0, (), (), s.flex_shrink = 0.0f)
    LUMO_STYLE_BUILDER(flex_basis, (Length basis), (basis), s.flex_basis = basis)
    LUMO_STYLE_BUILDER(items_start, (), (), s.align_items = AlignItems::FlexStart)
    LUMO_STYLE_BUILDER(items_end, (), (), s.align_items = AlignItems::FlexEnd)
    LUMO_STYLE_BUILDER(items_center, (), (), s.align_items = AlignItems::Center)
    LUMO_STYLE_BUILDER(items_baseline, (), (), s.align_items = AlignItems::Baseline)
    LUMO_STYLE_BUILDER(items_stretch, (), (), s.align_items = AlignItems::Stretch)
    LUMO_STYLE_BUILDER(self_start, (), (), s.align_self = AlignSelf::FlexStart)
    LUMO_STYLE_BUILDER(self_end, (), (), s.align_self = AlignSelf::FlexEnd)
    LUMO_STYLE_BUILDER(self_center, (), (), s.align_self = AlignSelf::Center)
    LUMO_STYLE_BUILDER(justify_start, (), (), s.justify_content = JustifyContent::FlexStart)
    LUMO_STYLE_BUILDER(justify_end, (), (), s.justify_content = JustifyContent::FlexEnd)
    LUMO_STYLE_BUILDER(justify_center, (), (), s.justify_content = JustifyContent::Center)
    LUMO_STYLE_BUILDER(justify_between, (), (), s.justify_content = JustifyContent::SpaceBetween)
    LUMO_STYLE_BUILDER(justify_around, (), (), s.justify_content = JustifyContent::SpaceAround)
    LUMO_STYLE_BUILDER(justify_evenly, (), (), s.justify_content = JustifyContent::SpaceEvenly)

    // ---- Position ----
    LUMO_STYLE_BUILDER(relative, (), (), s.position = Position::Relative)
    LUMO_STYLE_BUILDER(absolute, (), (), s.position = Position::Absolute)
    LUMO_STYLE_BUILDER(top, (Length length), (length), s.inset.top = length)
    LUMO_STYLE_BUILDER(right, (Length length), (length), s.inset.right = length)
    LUMO_STYLE_BUILDER(bottom, (Length length), (length), s.inset.bottom = length)
    LUMO_STYLE_BUILDER(left, (Length length), (length), s.inset.left = length)
    LUMO_STYLE_BUILDER(inset, (Length length), (length), s.inset.top = length; s.inset.right = length;
                       s.inset.bottom = length; s.inset.left = length)

    // ---- Border, corners, background and shadow ----
    LUMO_STYLE_BUILDER(border_w, (FixedLength width), (width), s.border_widths.top = width;
                       s.border_widths.right = width; s.border_widths.bottom = width; s.border_widths.left = width)
    LUMO_STYLE_BUILDER(border_0, (), (), border_w(FixedLength::px(Pixels(0.0f))))
    LUMO_STYLE_BUILDER(border_1, (), (), border_w(FixedLength::px(Pixels(1.0f))))
    LUMO_STYLE_BUILDER(border_2, (), (), border_w(FixedLength::px(Pixels(2.0f))))
    LUMO_STYLE_BUILDER(border_t_1, (), (), s.border_widths.top = FixedLength::px(Pixels(1.0f)))
    LUMO_STYLE_BUILDER(border_r_1, (), (), s.border_widths.right = FixedLength::px(Pixels(1.0f)))
    LUMO_STYLE_BUILDER(border_b_1, (), (), s.border_widths.bottom = FixedLength::px(Pixels(1.0f)))
    LUMO_STYLE_BUILDER(border_l_1, (), (), s.border_widths.left = FixedLength::px(Pixels(1.0f)))
    LUMO_STYLE_BUILDER(border_color, (Hsla color), (color), s.border_color = color)
    LUMO_STYLE_BUILDER(border_dashed, (), (), s.border_style = BorderStyle::Dashed)
    LUMO_STYLE_BUILDER(rounded, (FixedLength radius), (radius), s.corner_radii.top_left = radius;
                       s.corner_radii.top_right = radius; s.corner_radii.bottom_right = radius;
                       s.corner_radii.bottom_left = radius)
    // Radii larger than any box: the shorter side becomes a half circle.
    LUMO_STYLE_BUILDER(rounded_full, (), (), rounded(FixedLength::px(Pixels(9999.0f))))
    LUMO_STYLE_BUILDER(bg, (Fill fill), (fill), s.background = fill)
    // Copied element by element: moving the small vector whole makes GCC 12 warn, wrongly, of a
    // read past its inline storage.
    LUMO_STYLE_BUILDER(shadow, (const BoxShadows& shadows), (shadows),
                       s.box_shadow.emplace(shadows.begin(), shadows.end()))
    LUMO_STYLE_BUILDER(opacity, (float factor), (factor), s.opacity = factor)

    // ---- Overflow ----
    LUMO_STYLE_BUILDER(overflow_hidden, (), (), s.overflow.x = Overflow::Hidden; s.overflow.y = Overflow::Hidden)
    LUMO_STYLE_BUILDER(overflow_x_hidden, (), (), s.overflow.x = Overflow::Hidden)
    LUMO_STYLE_BUILDER(overflow_y_hidden, (), (), s.overflow.y = Overflow::Hidden)
    LUMO_STYLE_BUILDER(overflow_scroll, (), (), s.overflow.x = Overflow::Scroll; s.overflow.y = Overflow::Scroll)
    LUMO_STYLE_BUILDER(overflow_x_scroll, (), (), s.overflow.x = Overflow::Scroll)
    LUMO_STYLE_BUILDER(overflow_y_scroll, (), (), s.overflow.y = Overflow::Scroll)

    // ---- Text ----
    LUMO_STYLE_BUILDER(text_color, (Hsla color), (color), s.text.color = color)
    LUMO_STYLE_BUILDER(text_size, (FixedLength size), (size), s.text.font_size = size)
    LUMO_STYLE_BUILDER(text_bg, (Hsla color), (color), s.text.background_color = color)
    LUMO_STYLE_BUILDER(text_left, (), (), s.text.text_align = TextAlign::Left)
    LUMO_STYLE_BUILDER(text_center, (), (), s.text.text_align = TextAlign::Center)
    LUMO_STYLE_BUILDER(text_right, (), (), s.text.text_align = TextAlign::Right)
    LUMO_STYLE_BUILDER(text_ellipsis, (), (), s.text.text_overflow = TextOverflow{TextOverflow::Kind::Truncate, "…"})
    LUMO_STYLE_BUILDER(font_family, (SharedText family), (family), s.text.font_family = std::move(family))
    LUMO_STYLE_BUILDER(font_weight, (float weight), (weight), s.text.font_weight = weight)
    LUMO_STYLE_BUILDER(italic, (), (), s.text.font_style = FontStyle::Italic)
    LUMO_STYLE_BUILDER(line_height, (DefiniteLength height), (height), s.text.line_height = height)
    LUMO_STYLE_BUILDER(whitespace_normal, (), (), s.text.white_space = WhiteSpace::Normal)
    LUMO_STYLE_BUILDER(whitespace_nowrap, (), (), s.text.white_space = WhiteSpace::Nowrap)
    // One line, cut with an ellipsis.
    LUMO_STYLE_BUILDER(truncate, (), (), s.overflow.x = Overflow::Hidden; s.text.white_space = WhiteSpace::Nowrap;
                       s.text.text_overflow = TextOverflow{TextOverflow::Kind::Truncate, "…"})
    LUMO_STYLE_BUILDER(line_clamp, (std::size_t lines), (lines), s.text.line_clamp = lines)

    // ---- The rest ----
    LUMO_STYLE_BUILDER(cursor, (CursorStyle shape), (shape), s.mouse_cursor = shape)
    LUMO_STYLE_BUILDER(cursor_pointer, (), (), s.mouse_cursor = CursorStyle::PointingHand)
    LUMO_STYLE_BUILDER(cursor_default, (), (), s.mouse_cursor = CursorStyle::Arrow)

private:
    // Downcast to the derived element, valid only when the object really is a T that inherits
    // Styled<T>, as the pattern requires. Every lvalue setter returns this reference and the
    // rvalue overload moves it, so on a temporary the chain stays an rvalue: x.w(a).h(b) on a
    // temporary goes through the && overload of w, which calls the & overload and returns
    // std::move of its T&, and then h takes the && overload again.
    T& self() { return static_cast<T&>(*this); }
};

#undef LUMO_STYLE_BUILDER

}  // namespace lumo
