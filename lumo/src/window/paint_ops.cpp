// The window's paint operations: quads (split into bands around a hollow interior), drop and
// inset shadows, underlines and strikethroughs, glyphs at quarter device pixels, emoji,
// cropped images, and the line height of the current text style.
//
// Sections: snapping rules; quads; shadows; decorations; glyphs and emoji; images; line height.

#include "lumo/window/paint_ops.hpp"

#include <algorithm>
#include <cmath>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "lumo/foundation/render_image.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/float.hpp"
#include "lumo/window/window.hpp"
#include "window/paint_state.hpp"

namespace lumo {

// ---- Snapping rules ----

namespace paint {

// Every snapping rule below rounds through this one function, so quads, lines, glyphs and emoji
// all land on device pixels in the same way.
float round_nearest(float value) noexcept { return round_half_toward_zero(value); }

// Zero stays zero, so a missing border or line adds nothing. Negative input is clamped to zero
// before scaling, and any other value ends up at least one device pixel. For example, 0.2 px at
// scale 2 gives 0.4, which rounds to 0 and is raised to 1; 1.5 px at scale 2 gives 3.
float snap_thickness(Pixels value, float scale) noexcept {
    if (value.value == 0.0f)
        return 0.0f;
    return std::fmax(round_nearest(std::fmax(value.value, 0.0f) * scale), 1.0f);
}

// Each edge is rounded on its own and the size is taken from the rounded edges, so two boxes
// sharing an edge snap to the same device pixel. The fmax keeps the size from going negative. For
// example, origin 10.3 and width 0.4 at scale 1 give x0 10 and x1 round(10.7) = 11, so the width
// is 1.
Bounds<ScaledPixels> nearest_bounds(const Bounds<Pixels>& bounds, float scale) noexcept {
    float x0 = round_nearest(bounds.origin.x.value * scale);
    float y0 = round_nearest(bounds.origin.y.value * scale);
    float x1 = std::fmax(round_nearest(bounds.right().value * scale), x0);
    float y1 = std::fmax(round_nearest(bounds.bottom().value * scale), y0);
    return {{ScaledPixels(x0), ScaledPixels(y0)}, {ScaledPixels(x1 - x0), ScaledPixels(y1 - y0)}};
}

// Floor on the leading edges and ceil on the trailing ones, so the result covers every device
// pixel the bounds touch. For example, 10.3..10.7 becomes 10..11.
Bounds<ScaledPixels> outward_bounds(const Bounds<Pixels>& bounds, float scale) noexcept {
    float x0 = std::floor(bounds.origin.x.value * scale);
    float y0 = std::floor(bounds.origin.y.value * scale);
    float x1 = std::fmax(std::ceil(bounds.right().value * scale), x0);
    float y1 = std::fmax(std::ceil(bounds.bottom().value * scale), y0);
    return {{ScaledPixels(x0), ScaledPixels(y0)}, {ScaledPixels(x1 - x0), ScaledPixels(y1 - y0)}};
}

// x is rounded to quarter device pixels, then split into a whole column and a variant from 0 to 3.
// For example, x 2.3 at scale 1 gives 9.2 quarters, rounded to 9, so 2.25: column 2, variant 1.
// For x -0.3: -1.2 rounds to -1, giving -0.25, so column -1 and variant 3.
GlyphColumn glyph_column(Pixels x, float scale) noexcept {
    float quarters = round_nearest(x.value * scale * 4.0f) / 4.0f;
    // One rounding rule for column and variant: taking the variant from the truncated value
    // and the column from the floor put negative positions 0.75 pixel off.
    float column = std::floor(quarters);
    return {column, saturating_cast<std::uint8_t>((quarters - column) * 4.0f)};
}

// Finds a rectangle inside the borders and rounded corners that can be left undrawn. Two
// candidates are built and the larger one is kept; none is returned when the chosen one has no
// positive width or height. Each candidate stays one extra device pixel inside its limits.
std::optional<Bounds<ScaledPixels>> hollow_interior(const Bounds<ScaledPixels>& bounds,
                                                    const Edges<ScaledPixels>& border_widths,
                                                    const Corners<ScaledPixels>& corner_radii) noexcept {
    float x0 = bounds.origin.x.value, y0 = bounds.origin.y.value;
    float x1 = bounds.right().value, y1 = bounds.bottom().value;
    float bt = border_widths.top.value, br = border_widths.right.value;
    float bb = border_widths.bottom.value, bl = border_widths.left.value;
    float rtl = corner_radii.top_left.value, rtr = corner_radii.top_right.value;
    float rbr = corner_radii.bottom_right.value, rbl = corner_radii.bottom_left.value;
    // area clamps each extent at zero, so a candidate collapsed on both axes cannot score a
    // positive area from two negative extents.
    struct Candidate {
        float left, top, right, bottom;
        float area() const { return std::fmax(right - left, 0.0f) * std::fmax(bottom - top, 0.0f); }
    };
    // The wide candidate is inset sideways only by the side borders, but vertically by the larger
    // of the border and the radii of the corners on that edge. For 0..100 by 0..50 with borders 2
    // and radii 10, it spans 3..97 by 11..39, area 2632.
    Candidate wide{x0 + bl + 1.0f, y0 + std::fmax(std::fmax(bt, rtl), rtr) + 1.0f, x1 - br - 1.0f,
                   y1 - std::fmax(std::fmax(bb, rbl), rbr) - 1.0f};
    // The tall candidate swaps which axis clears the corner radii. In the same example it spans
    // 11..89 by 3..47, area 3432, so it wins.
    Candidate tall{x0 + std::fmax(std::fmax(bl, rtl), rbl) + 1.0f, y0 + bt + 1.0f,
                   x1 - std::fmax(std::fmax(br, rtr), rbr) - 1.0f, y1 - bb - 1.0f};
    // On equal areas the wide candidate is kept.
    const Candidate& chosen = tall.area() > wide.area() ? tall : wide;
    // Written as negated greater-than so that NaN extents also count as empty.
    if (!(chosen.right > chosen.left) || !(chosen.bottom > chosen.top))
        return std::nullopt;
    return Bounds<ScaledPixels>{{ScaledPixels(chosen.left), ScaledPixels(chosen.top)},
                                {ScaledPixels(chosen.right - chosen.left), ScaledPixels(chosen.bottom - chosen.top)}};
}

}  // namespace paint

namespace {

// Limits the element opacity to 0..1 before it is applied to colours.
float clamp_opacity(float opacity) { return std::fmin(std::fmax(opacity, 0.0f), 1.0f); }

// A gradient counts as visible when either of its two stops has any alpha; a solid background
// counts only by its alpha.
bool is_visible(const Background& background) {
    if (background.tag == BackgroundTag::LinearGradient)
        return background.colors[0].color.a != 0.0f || background.colors[1].color.a != 0.0f;
    return background.solid.a != 0.0f;
}

// Builds bounds from edges rather than from origin and size. Nothing is clamped, so callers must
// pass x1 >= x0 and y1 >= y0.
Bounds<ScaledPixels> scaled_corners(float x0, float y0, float x1, float y1) {
    return {{ScaledPixels(x0), ScaledPixels(y0)}, {ScaledPixels(x1 - x0), ScaledPixels(y1 - y0)}};
}

// Message for the case where the atlas reports no tile even though the glyph has non-empty raster
// bounds.
constexpr std::string_view NO_TILE = "Callback above only errors or returns Some";

}  // namespace

// Device-pixel rectangle where the sprite is drawn, with the atlas tile that supplies its pixels.
struct Window::PlacedGlyph {
    Bounds<ScaledPixels> bounds;
    AtlasTile tile;
};

// An empty glyph means there is nothing to draw, as opposed to an error.
struct Window::GlyphPlacement {
    std::optional<PlacedGlyph> glyph;
};

// Outward rounding keeps the clip from cutting off a device pixel that the mask only partly
// covers.
ContentMask<ScaledPixels> Window::scaled_content_mask() const noexcept {
    return {paint::outward_bounds(content_mask().bounds, scale_factor_)};
}

// The layer bounds are rounded outward, then each value is cast to int32 with saturation, so very
// large bounds clamp instead of overflowing.
void Window::push_layer(const Bounds<Pixels>& bounds) {
    Bounds<ScaledPixels> outward = paint::outward_bounds(bounds, scale_factor_);
    Bounds<DevicePixels> device{{DevicePixels(saturating_cast<std::int32_t>(outward.origin.x.value)),
                                 DevicePixels(saturating_cast<std::int32_t>(outward.origin.y.value))},
                                {DevicePixels(saturating_cast<std::int32_t>(outward.size.width.value)),
                                 DevicePixels(saturating_cast<std::int32_t>(outward.size.height.value))}};
    paint_->scene().push_layer(device);
}

// ---- Quads ----

void Window::paint_quad(const PaintQuad& quad) {
    float scale = scale_factor_;
    float opacity = clamp_opacity(paint_->element_opacity());
    Quad primitive;
    primitive.border_style = quad.border_style;
    // Bounds are snapped to the nearest pixel and borders to whole device pixels; corner radii are
    // only scaled, not rounded.
    primitive.bounds = paint::nearest_bounds(quad.bounds, scale);
    primitive.border_widths =
        quad.border_widths.map([scale](Pixels w) { return ScaledPixels(paint::snap_thickness(w, scale)); });
    primitive.content_mask = scaled_content_mask();
    primitive.background = quad.background.opacity(opacity);
    primitive.border_color = quad.border_color.opacity(opacity);
    primitive.corner_radii = quad.corner_radii.map([scale](Pixels r) { return r.scale(scale); });

    // A visible background needs the whole area filled, so the quad goes in as one primitive.
    if (is_visible(primitive.background)) {
        paint_->scene().insert_primitive(primitive);
        return;
    }
    // The interior is computed from the snapped bounds and border widths, so the bands line up
    // with the borders that are actually drawn.
    std::optional<Bounds<ScaledPixels>> interior =
        paint::hollow_interior(primitive.bounds, primitive.border_widths, primitive.corner_radii);
    // When borders and corners leave no usable interior, the quad is drawn whole.
    if (!interior) {
        paint_->scene().insert_primitive(primitive);
        return;
    }
    // The transparent interior is never rasterised: the quad is drawn through four bands.
    float x0 = primitive.bounds.origin.x.value, y0 = primitive.bounds.origin.y.value;
    float x1 = primitive.bounds.right().value, y1 = primitive.bounds.bottom().value;
    float left = interior->origin.x.value, top = interior->origin.y.value;
    float right = interior->right().value, bottom = interior->bottom().value;
    // The bands are a full-width top and bottom strip, plus left and right strips between them,
    // and they do not overlap. With the tall interior above, they are 0..100 by 0..3, 0..100 by
    // 47..50, 0..11 by 3..47 and 89..100 by 3..47.
    const Bounds<ScaledPixels> bands[] = {scaled_corners(x0, y0, x1, top), scaled_corners(x0, bottom, x1, y1),
                                          scaled_corners(x0, top, left, bottom),
                                          scaled_corners(right, top, x1, bottom)};
    ContentMask<ScaledPixels> mask = primitive.content_mask;
    for (const Bounds<ScaledPixels>& band : bands) {
        // Each band is intersected with the original clip so it never widens it. The same full
        // quad is submitted under the narrowed mask, so borders and corners keep their true shape.
        Bounds<ScaledPixels> clipped = mask.bounds.intersect(band);
        if (clipped.is_empty())
            continue;
        primitive.content_mask = {clipped};
        paint_->scene().insert_primitive(primitive);
    }
}

// ---- Shadows ----

void Window::paint_drop_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                                std::span<const BoxShadow> shadows) {
    // Drop and inset shadows share one routine, told apart only by the flag.
    paint_shadows(bounds, corner_radii, shadows, false);
}

void Window::paint_inset_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                                 std::span<const BoxShadow> shadows) {
    paint_shadows(bounds, corner_radii, shadows, true);
}

// Each shadow whose inset flag differs from the requested kind is skipped, so one shadow list can
// be passed to both entry points.
void Window::paint_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                           std::span<const BoxShadow> shadows, bool inset) {
    float scale = scale_factor_;
    ContentMask<ScaledPixels> mask = scaled_content_mask();
    Corners<ScaledPixels> element_radii = corner_radii.map([scale](Pixels r) { return r.scale(scale); });
    Bounds<ScaledPixels> element_bounds = paint::outward_bounds(bounds, scale);
    for (const BoxShadow& shadow : shadows) {
        if (shadow.inset != inset)
            continue;
        // A drop shadow grows by its spread, an inset one shrinks by it.
        Pixels spread = inset ? Pixels(-shadow.spread_radius.value) : shadow.spread_radius;
        // For bounds 10,10 of size 100x50 with offset (2,3) and spread 4, a drop shadow covers 8,9
        // at 108x58; an inset one, with the spread negated, covers 16,17 at 92x42.
        Bounds<Pixels> shadow_bounds{
            {bounds.origin.x + shadow.offset.x - spread, bounds.origin.y + shadow.offset.y - spread},
            {bounds.size.width + spread * 2.0f, bounds.size.height + spread * 2.0f}};
        Shadow primitive;
        primitive.blur_radius = shadow.blur_radius.scale(scale);
        primitive.bounds = paint::outward_bounds(shadow_bounds, scale);
        if (inset) {
            // Inset corners shrink by the spread and stop at zero.
            primitive.corner_radii = corner_radii.map([&](Pixels r) {
                float inner = r.value - shadow.spread_radius.value;
                return ScaledPixels((inner > 0.0f ? inner : 0.0f) * scale);
            });
        } else {
            // Drop shadows keep the element's radii whatever the spread.
            primitive.corner_radii = element_radii;
        }
        primitive.content_mask = mask;
        primitive.color = shadow.color.opacity(clamp_opacity(paint_->element_opacity()));
        // Every shadow also carries the element's own outward bounds and scaled radii alongside
        // its own.
        primitive.element_bounds = element_bounds;
        primitive.element_corner_radii = element_radii;
        primitive.inset = inset ? 1 : 0;
        paint_->scene().insert_primitive(primitive);
    }
}

// ---- Decorations ----

void Window::paint_underline(Point<Pixels> origin, Pixels width, const UnderlineStyle& style) {
    // Underlines take their wave from the style; strikethroughs are always straight.
    paint_line_decoration(origin, width, style.thickness, style.wavy, style.color);
}

void Window::paint_strikethrough(Point<Pixels> origin, Pixels width, const StrikethroughStyle& style) {
    paint_line_decoration(origin, width, style.thickness, false, style.color);
}

void Window::paint_line_decoration(Point<Pixels> origin, Pixels width, Pixels thickness, bool wavy,
                                   std::optional<Hsla> color) {
    float scale = scale_factor_;
    // Width goes through the same snapping as thickness: zero stays zero, and any other width
    // becomes at least one device pixel.
    float snapped_thickness = paint::snap_thickness(thickness, scale);
    float snapped_width = paint::snap_thickness(width, scale);
    // A wave needs room above and below its centre line.
    float height = wavy ? snapped_thickness * 3.0f : snapped_thickness;
    Underline primitive;
    // The origin is snapped at the top-left corner of the line; the line is not centred on it.
    primitive.bounds = {{ScaledPixels(paint::round_nearest(origin.x.value * scale)),
                         ScaledPixels(paint::round_nearest(origin.y.value * scale))},
                        {ScaledPixels(snapped_width), ScaledPixels(height)}};
    primitive.content_mask = scaled_content_mask();
    // Without a colour, transparent black is used and the primitive is still inserted.
    primitive.color = color.value_or(transparent_black()).opacity(clamp_opacity(paint_->element_opacity()));
    primitive.thickness = ScaledPixels(snapped_thickness);
    primitive.wavy = wavy ? 1 : 0;
    paint_->scene().insert_primitive(primitive);
}

// ---- Glyphs and emoji ----

bool Window::uses_subpixel_text(FontId font_id, Pixels font_size) {
    // Subpixel text is used only on an opaque window background that the platform window allows it
    // on. These window checks come before the rendering mode is looked up.
    if (platform_window_->background_appearance() != WindowBackgroundAppearance::Opaque)
        return false;
    if (!platform_window_->allows_subpixel_text())
        return false;
    TextRenderingMode mode = paint_->text_rendering_mode();
    // PlatformDefault defers to what the platform text system recommends for this font and size.
    if (mode == TextRenderingMode::PlatformDefault)
        mode =
            paint_->text_system().text_system()->platform_text_system()->recommended_rendering_mode(font_id, font_size);
    return mode == TextRenderingMode::Subpixel;
}

Result<void> Window::paint_glyph(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size, Hsla color) {
    float scale = scale_factor_;
    // Horizontally the glyph gets a whole column plus a quarter-pixel variant; vertically it is
    // snapped to a whole pixel, and its vertical variant is always 0.
    paint::GlyphColumn column = paint::glyph_column(origin.x, scale);
    float y = paint::round_nearest(origin.y.value * scale);
    RenderGlyphParams params;
    params.font_id = font_id;
    params.glyph_id = glyph_id;
    params.font_size = font_size;
    params.scale_factor = scale;
    params.subpixel_variant = {column.variant, 0};
    params.subpixel_rendering = uses_subpixel_text(font_id, font_size);
    // Dilation is chosen from the text colour by the platform text system.
    params.dilation = paint_->text_system().text_system()->platform_text_system()->glyph_dilation_for_color(color);
    params.is_emoji = false;

    Result<GlyphPlacement> placement = place_glyph(params, column.column, y);
    if (!placement)
        return std::unexpected(std::move(placement.error()));
    const std::optional<PlacedGlyph>& placed = placement->glyph;
    // A glyph with no pixels, for example a space, succeeds without drawing anything.
    if (!placed)
        return {};
    Hsla ink = color.opacity(clamp_opacity(paint_->element_opacity()));
    // Both sprite kinds get identical fields; only the primitive type follows the rendering mode
    // chosen above.
    if (params.subpixel_rendering) {
        SubpixelSprite sprite;
        sprite.bounds = placed->bounds;
        sprite.content_mask = scaled_content_mask();
        sprite.color = ink;
        sprite.tile = placed->tile;
        paint_->scene().insert_primitive(sprite);
    } else {
        MonochromeSprite sprite;
        sprite.bounds = placed->bounds;
        sprite.content_mask = scaled_content_mask();
        sprite.color = ink;
        sprite.tile = placed->tile;
        paint_->scene().insert_primitive(sprite);
    }
    return {};
}

// Emoji get no subpixel variant: both axes snap to whole device pixels, and no colour is applied.
Result<void> Window::paint_emoji(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size) {
    float scale = scale_factor_;
    RenderGlyphParams params;
    params.font_id = font_id;
    params.glyph_id = glyph_id;
    params.font_size = font_size;
    params.scale_factor = scale;
    params.is_emoji = true;
    Result<GlyphPlacement> placement =
        place_glyph(params, paint::round_nearest(origin.x.value * scale), paint::round_nearest(origin.y.value * scale));
    if (!placement)
        return std::unexpected(std::move(placement.error()));
    const std::optional<PlacedGlyph>& placed = placement->glyph;
    if (!placed)
        return {};
    PolychromeSprite sprite;
    // Sprites carry the opacity as it is; the shader multiplies it in.
    sprite.opacity = paint_->element_opacity();
    sprite.bounds = placed->bounds;
    sprite.content_mask = scaled_content_mask();
    sprite.tile = placed->tile;
    paint_->scene().insert_primitive(sprite);
    return {};
}

// The glyph's atlas tile and its sprite bounds at the given device pixel; none when the glyph
// has no pixels.
Result<Window::GlyphPlacement> Window::place_glyph(const RenderGlyphParams& params, float x, float y) {
    // Whatever it returns, Result's flag lies past it (base/expected.hpp).
    static_assert(base::FlagOutsideValues<GlyphPlacement, Error>);
    // Raster bounds are computed here to place the sprite, and again inside the callback, which
    // the atlas calls to produce the raster.
    const std::shared_ptr<TextSystem>& text_system = paint_->text_system().text_system();
    Result<Bounds<DevicePixels>> raster_bounds = text_system->raster_bounds(params);
    if (!raster_bounds)
        return std::unexpected(std::move(raster_bounds.error()));
    // Empty raster bounds return no glyph before the atlas is touched.
    if (raster_bounds->is_empty())
        return GlyphPlacement{};
    Bounds<DevicePixels> raster = *raster_bounds;
    Result<std::optional<AtlasTile>> tile =
        paint_->atlas().get_or_insert_with(AtlasKey{params}, [&]() -> Result<std::optional<AtlasRaster>> {
            Result<Bounds<DevicePixels>> bounds = text_system->raster_bounds(params);
            if (!bounds)
                return std::unexpected(std::move(bounds.error()));
            Result<GlyphRaster> glyph = text_system->platform_text_system()->rasterize_glyph(params, *bounds);
            if (!glyph)
                return std::unexpected(std::move(glyph.error()));
            return AtlasRaster{glyph->size, std::move(glyph->bytes)};
        });
    if (!tile)
        return std::unexpected(std::move(tile.error()));
    if (!*tile)
        fatal(NO_TILE);
    const AtlasTile& found = **tile;
    // The sprite's origin is the snapped pen position plus the raster origin, and its size is the
    // tile's. For example, x 2 with a raster origin of -1 puts the sprite at 1.
    return GlyphPlacement{PlacedGlyph{{{ScaledPixels(x + static_cast<float>(raster.origin.x.value)),
                                        ScaledPixels(y + static_cast<float>(raster.origin.y.value))},
                                       {ScaledPixels(static_cast<float>(found.bounds.size.width.value)),
                                        ScaledPixels(static_cast<float>(found.bounds.size.height.value))}},
                                      found}};
}

// ---- Images ----

namespace {

// The tile narrowed along one axis to what the visible part shows of the fitted image.
void crop_axis(std::int32_t& origin, std::int32_t& size, float visible_origin, float visible_size, float fitted_origin,
               float fitted_size) {
    // The arithmetic is done in 64 bits. For a tile at 0 of size 200, fitted 0..100 and visible
    // 25..75: start is round(25/100*200) = 50 and length is round(50/100*200) = 100, so the tile
    // becomes 50..150.
    std::int64_t p = origin, n = size;
    std::int64_t start = p + static_cast<std::int64_t>(
                                 std::round((visible_origin - fitted_origin) / fitted_size * static_cast<float>(n)));
    // start is held within the original tile.
    start = std::clamp(start, p, p + n);
    std::int64_t length = static_cast<std::int64_t>(std::round(visible_size / fitted_size * static_cast<float>(n)));
    // length is cut to what remains of the tile after start, and never drops below zero.
    length = std::max<std::int64_t>(std::min(length, p + n - start), 0);
    origin = static_cast<std::int32_t>(start);
    size = static_cast<std::int32_t>(length);
}

}  // namespace

Result<void> Window::paint_image(const Bounds<Pixels>& bounds, const Bounds<Pixels>& fitted_bounds,
                                 const Corners<Pixels>& corner_radii, const std::shared_ptr<RenderImage>& image,
                                 std::size_t frame_index, bool grayscale) {
    // Only the part of the fitted image inside the element's bounds is drawn.
    Bounds<Pixels> visible = bounds.intersect(fitted_bounds);
    // Besides skipping invisible images, this keeps an empty fitted size from being used as the
    // divisor in crop_axis.
    if (visible.is_empty() || fitted_bounds.is_empty())
        return {};
    Result<std::optional<AtlasTile>> tile = paint_->atlas().get_or_insert_with(
        AtlasKey{ImageAtlasKey{image->id(), frame_index}}, [&]() -> Result<std::optional<AtlasRaster>> {
            // The frame index is checked inside the callback, so the check runs only when the
            // atlas calls it.
            if (frame_index >= image->frame_count())
                fatal("It's the caller's job to pass a valid frame index");
            const ImageFrame& frame = image->frame(frame_index);
            return AtlasRaster{{DevicePixels(static_cast<std::int32_t>(frame.width)),
                                DevicePixels(static_cast<std::int32_t>(frame.height))},
                               frame.pixels};
        });
    if (!tile)
        return std::unexpected(std::move(tile.error()));
    if (!*tile)
        fatal("Callback above only returns Some");
    AtlasTile sprite_tile = **tile;
    // The tile is cropped only when part of the fitted image is hidden, so the sprite shows the
    // matching part of the image.
    if (visible != fitted_bounds) {
        Bounds<DevicePixels>& rect = sprite_tile.bounds;
        crop_axis(rect.origin.x.value, rect.size.width.value, visible.origin.x.value, visible.size.width.value,
                  fitted_bounds.origin.x.value, fitted_bounds.size.width.value);
        crop_axis(rect.origin.y.value, rect.size.height.value, visible.origin.y.value, visible.size.height.value,
                  fitted_bounds.origin.y.value, fitted_bounds.size.height.value);
    }
    float scale = scale_factor_;
    // Radii are capped at half the shorter visible side, so opposite corners never overlap.
    float radius_limit = std::fmin(visible.size.width.value, visible.size.height.value) / 2.0f;
    PolychromeSprite sprite;
    sprite.grayscale = grayscale ? 1 : 0;
    sprite.opacity = paint_->element_opacity();
    // The sprite covers only the visible part, snapped to the nearest pixel like quads.
    sprite.bounds = paint::nearest_bounds(visible, scale);
    sprite.content_mask = scaled_content_mask();
    sprite.corner_radii =
        corner_radii.map([&](Pixels r) { return ScaledPixels(std::fmin(r.value, radius_limit) * scale); });
    sprite.tile = sprite_tile;
    paint_->scene().insert_primitive(sprite);
    return {};
}

// ---- Line height ----

Pixels Window::line_height() const {
    // The font size is resolved against the rem size first, because a relative line height is
    // measured from it. The result is rounded to whole logical pixels: 14 px at 1.5 gives 21, and
    // at 1.3 gives 18.2, rounded to 18.
    TextStyle style = text_style();
    Pixels rem = rem_size();
    Pixels font_size = style.font_size.to_pixels(rem);
    return Pixels(std::round(style.line_height.to_pixels(font_size, rem).value));
}

}  // namespace lumo
