/*
 * Applies partial style overrides to full styles and turns a resolved style into paint data. A
 * refinement holds optional fields: refining a concrete style copies in each value that is set,
 * and refining one refinement with another lets the later one win wherever it sets a field. The
 * field lists come from the LUMO_TEXT_STYLE_FIELDS and LUMO_STYLE_FIELDS macros, so a field added
 * there is picked up here without further edits; box_shadow and text are handled by hand after the
 * lists. The painting helpers clamp corner radii and build background and border quads, returning
 * nothing when nothing would show.
 */
#include "lumo/foundation/style.hpp"

namespace lumo {

// ---- Text styles ----

void TextStyle::refine(const TextStyleRefinement& refinement) {
// Each set field overwrites the style's value with the unwrapped one. An unset field keeps the
// current value, so an empty refinement changes nothing.
#define LUMO_REFINE_FIELD(type, name, ...) \
    if (refinement.name)                   \
        name = *refinement.name;
    LUMO_TEXT_STYLE_FIELDS(LUMO_REFINE_FIELD, LUMO_REFINE_FIELD)
#undef LUMO_REFINE_FIELD
}

// The optional itself is copied, so `other` wins wherever it sets a field and this refinement
// keeps its own value everywhere else.
void TextStyleRefinement::refine(const TextStyleRefinement& other) {
#define LUMO_REFINE_FIELD(type, name, ...) \
    if (other.name)                        \
        name = other.name;
    LUMO_TEXT_STYLE_FIELDS(LUMO_REFINE_FIELD, LUMO_REFINE_FIELD)
#undef LUMO_REFINE_FIELD
}

bool TextStyleRefinement::is_empty() const noexcept {
#define LUMO_FIELD_SET(type, name, ...) || name.has_value()
    // Expands to `false || a.has_value() || b.has_value() ...`; the leading `false` keeps the
    // expression valid for any list, and the result is true only when no field is set.
    return !(false LUMO_TEXT_STYLE_FIELDS(LUMO_FIELD_SET, LUMO_FIELD_SET));
#undef LUMO_FIELD_SET
}

// ---- Styles ----

void Style::refine(const StyleRefinement& refinement) {
#define LUMO_REFINE_FIELD(type, name, ...) \
    if (refinement.name)                   \
        name = *refinement.name;
// Fields listed with a shape are applied through their own apply_to rather than as a single
// optional.
#define LUMO_REFINE_PARTS(shape, type, name, default_value) refinement.name.apply_to(name);
    LUMO_STYLE_FIELDS(LUMO_REFINE_FIELD, LUMO_REFINE_FIELD, LUMO_REFINE_PARTS)
#undef LUMO_REFINE_FIELD
#undef LUMO_REFINE_PARTS
    if (refinement.box_shadow)
        box_shadow = *refinement.box_shadow;
    // The text refinement is applied last, through TextStyle::refine.
    text.refine(refinement.text);
}

void StyleRefinement::refine(const StyleRefinement& other) {
#define LUMO_MERGE_FIELD(type, name, ...) \
    if (other.name)                       \
        name = other.name;
// Shaped fields combine through their own merge, in the same way the plain fields let `other` win.
#define LUMO_MERGE_PARTS(shape, type, name, default_value) name.merge(other.name);
    LUMO_STYLE_FIELDS(LUMO_MERGE_FIELD, LUMO_MERGE_FIELD, LUMO_MERGE_PARTS)
#undef LUMO_MERGE_FIELD
#undef LUMO_MERGE_PARTS
    if (other.box_shadow)
        box_shadow = other.box_shadow;
    text.refine(other.text);
}

Corners<Pixels> Style::corner_radii_in_pixels(Size<Pixels> box_size, Pixels rem_size) const {
    // The limit is half the shorter side, so two radii on one side never exceed that side. For
    // example, a 100x40 box gives a limit of 20, so a radius that comes to 32 pixels is drawn as
    // 20.
    Pixels limit = box_size.width.min(box_size.height) / 2.0f;
    return corner_radii.map([&](FixedLength radius) { return radius.to_pixels(rem_size).min(limit); });
}

namespace {

// A gradient shows when either stop does; every other kind draws in its solid colour.
bool is_transparent(const Background& background) {
    if (background.tag == BackgroundTag::LinearGradient)
        return background.colors[0].color.a == 0.0f && background.colors[1].color.a == 0.0f;
    return background.solid.a == 0.0f;
}

}  // namespace

std::optional<PaintQuad> Style::background_quad(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii) const {
    // With no background, or one that is fully transparent, no quad is returned and nothing is
    // painted.
    if (!background || is_transparent(background->color))
        return std::nullopt;
    const Background& fill = background->color;
    // No border is drawn; its colour is the fill's own made transparent, so no other colour
    // can tint the antialiased edge.
    Hsla edge = fill.tag == BackgroundTag::LinearGradient ? fill.colors[0].color : fill.solid;
    edge.a = 0.0f;
    // The border widths are zero, so this quad paints only the fill.
    return PaintQuad{bounds, radii, fill, Edges<Pixels>{}, edge, border_style};
}

std::optional<PaintQuad> Style::border_quad(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii,
                                            Pixels rem_size) const {
    // A quad is built only for a visible border colour with at least one nonzero width.
    if (!border_color || border_color->a == 0.0f)
        return std::nullopt;
    const auto& widths = border_widths;
    if (widths.top.is_zero() && widths.right.is_zero() && widths.bottom.is_zero() && widths.left.is_zero())
        return std::nullopt;
    // The fill is the border colour at alpha 0, so the interior stays see-through and only the
    // border widths paint.
    Hsla inside = *border_color;
    inside.a = 0.0f;
    return PaintQuad{bounds,
                     radii,
                     Background::solid_color(inside),
                     widths.map([&](FixedLength width) { return width.to_pixels(rem_size); }),
                     *border_color,
                     border_style};
}

}  // namespace lumo
