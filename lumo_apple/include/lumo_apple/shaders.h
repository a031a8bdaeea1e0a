// The renderer's shaders: the GPU layout of every instance record and the vertex and fragment
// functions of the nine pipelines. Written in the common subset of C++ and the Metal shading
// language, so that the text the renderer compiles with Metal is the text the CPU rasteriser
// runs: float literals carry their f, vectors are built by constructors and read by .x .y .z
// .w, and what differs (address spaces, attributes, samplers) goes through the SHADER_ macros
// that each side's prelude defines. Helpers are inline, as a header's functions must be in C++; a fragment's
// input is a reference there, so that dfdx and dfdy can find the rasteriser's varyings.
//
// Sections: records; buffer and texture indices; positions; colour; distances; fills; quads;
// shadows; underlines; sprites; paths; surfaces.

#ifndef SCENE_H
#define SCENE_H

// ---- Records (every field 4 bytes, no padding) ----

typedef struct {
    // Hue is a fraction of a turn: hsla_to_rgba multiplies it by 6 to pick one of six sextants, so
    // 0.5 is cyan-side and values outside 0 to 1 land in the last branch.
    float h;
    float s;
    float l;
    float a;
} Hsla;

typedef struct {
    float x;
    float y;
} Point_ScaledPixels;

typedef struct {
    float width;
    float height;
} Size_ScaledPixels;

// Integer pixel sizes: the viewport, atlas and texture sizes arrive in these and each shader turns
// them into floats before dividing by them.
typedef struct {
    int width;
    int height;
} Size_DevicePixels;

typedef struct {
    int x;
    int y;
} Point_DevicePixels;

typedef struct {
    Point_ScaledPixels origin;
    Size_ScaledPixels size;
} Bounds_ScaledPixels;

typedef struct {
    Point_DevicePixels origin;
    Size_DevicePixels size;
} Bounds_DevicePixels;

// A rectangle in scaled pixels outside which a primitive is cut; clip_distances_of turns it into
// four signed distances.
typedef struct {
    Bounds_ScaledPixels bounds;
} ContentMask_ScaledPixels;

// Corners listed clockwise from the top left; pick_corner_radius chooses one by the quadrant a
// point falls in around the box centre.
typedef struct {
    float top_left;
    float top_right;
    float bottom_right;
    float bottom_left;
} Corners_ScaledPixels;

typedef struct {
    float top;
    float right;
    float bottom;
    float left;
} Edges_ScaledPixels;

typedef struct {
    uint index;
    uint kind;
} AtlasTextureId;

// The shaders read only bounds (through to_tile_position); texture_id, tile_id and padding are
// carried in the record but not read here.
typedef struct {
    AtlasTextureId texture_id;
    uint tile_id;
    uint padding;
    Bounds_DevicePixels bounds;
} AtlasTile;

// Percentage is where the stop sits along the gradient's 0 to 1 axis; linear_gradient_color remaps
// t between the two stops.
typedef struct {
    Hsla color;
    float percentage;
} LinearColorStop;

// Tag 1 is a linear gradient, 2 stripes, 3 a checkerboard, anything else the solid colour;
// color_space 1 makes a linear gradient mix its stops in Oklab. The float field is the angle in
// degrees for gradients, the packed stripe measures for tag 2, and the cell size for tag 3.
typedef struct {
    uint tag;
    uint color_space;
    Hsla solid;
    float gradient_angle_or_pattern_height;
    LinearColorStop colors[2];
    uint pad;
} Background;

// Row-major: transformed_point gives x' = m00 x + m01 y + tx and y' = m10 x + m11 y + ty.
typedef struct {
    float rotation_scale[2][2];
    float translation[2];
} TransformationMatrix;

// border_style 1 draws dashed borders in quad_fragment; any other value draws them solid.
typedef struct {
    uint order;
    uint border_style;
    Bounds_ScaledPixels bounds;
    ContentMask_ScaledPixels content_mask;
    Background background;
    Hsla border_color;
    Corners_ScaledPixels corner_radii;
    Edges_ScaledPixels border_widths;
} Quad;

// blur_radius is the gaussian's sigma; inset 0 draws the shadow around bounds, while inset 1 draws
// it inside element_bounds and element_corner_radii.
typedef struct {
    uint order;
    float blur_radius;
    Bounds_ScaledPixels bounds;
    Corners_ScaledPixels corner_radii;
    ContentMask_ScaledPixels content_mask;
    Hsla color;
    Bounds_ScaledPixels element_bounds;
    Corners_ScaledPixels element_corner_radii;
    uint inset;
    uint pad;
} Shadow;

// wavy 0 fills the bounds with the colour; any other value draws a sine line of the given
// thickness inside them.
typedef struct {
    uint order;
    uint pad;
    Bounds_ScaledPixels bounds;
    ContentMask_ScaledPixels content_mask;
    Hsla color;
    float thickness;
    uint wavy;
} Underline;

typedef struct {
    uint order;
    uint pad;
    Bounds_ScaledPixels bounds;
    ContentMask_ScaledPixels content_mask;
    Hsla color;
    AtlasTile tile;
    TransformationMatrix transformation;
} MonochromeSprite;

// grayscale non-zero replaces the sampled colour by its luminance; opacity scales the result's
// alpha along with the corner mask.
typedef struct {
    uint order;
    uint pad;
    uint grayscale;
    float opacity;
    Bounds_ScaledPixels bounds;
    ContentMask_ScaledPixels content_mask;
    Corners_ScaledPixels corner_radii;
    AtlasTile tile;
} PolychromeSprite;

// One record per vertex, not per instance: each carries the fill and the bounds used both for
// clipping and for placing gradients and patterns.
typedef struct {
    Point_ScaledPixels xy_position;
    Point_ScaledPixels st_position;
    Background color;
    Bounds_ScaledPixels bounds;
} PathRasterizationVertex;

typedef struct {
    Bounds_ScaledPixels bounds;
} PathSprite;

typedef struct {
    Bounds_ScaledPixels bounds;
    ContentMask_ScaledPixels content_mask;
} SurfaceBounds;

typedef struct {
    Point_ScaledPixels xy_position;
    Point_ScaledPixels st_position;
    ContentMask_ScaledPixels content_mask;
} PathVertex_ScaledPixels;

// ---- Buffer and texture indices ----

typedef enum { QuadInputIndex_Vertices = 0, QuadInputIndex_Quads = 1, QuadInputIndex_ViewportSize = 2 } QuadInputIndex;

// Every instanced pipeline binds the shared unit-quad corners at slot 0, its records at slot 1 and
// the viewport size at slot 2.
typedef enum {
    ShadowInputIndex_Vertices = 0,
    ShadowInputIndex_Shadows = 1,
    ShadowInputIndex_ViewportSize = 2
} ShadowInputIndex;

typedef enum {
    UnderlineInputIndex_Vertices = 0,
    UnderlineInputIndex_Underlines = 1,
    UnderlineInputIndex_ViewportSize = 2
} UnderlineInputIndex;

// Path sprites reuse these slots: path_sprite_fragment reads the intermediate texture at the
// AtlasTexture index.
typedef enum {
    SpriteInputIndex_Vertices = 0,
    SpriteInputIndex_Sprites = 1,
    SpriteInputIndex_ViewportSize = 2,
    SpriteInputIndex_AtlasTextureSize = 3,
    SpriteInputIndex_AtlasTexture = 4
} SpriteInputIndex;

// The BGRA surface pipeline binds its single texture at the Y texture slot.
typedef enum {
    SurfaceInputIndex_Vertices = 0,
    SurfaceInputIndex_Surfaces = 1,
    SurfaceInputIndex_ViewportSize = 2,
    SurfaceInputIndex_TextureSize = 3,
    SurfaceInputIndex_YTexture = 4,
    SurfaceInputIndex_CbCrTexture = 5
} SurfaceInputIndex;

// No unit vertices here: slot 0 holds the path's own vertex records, read by vertex_id.
typedef enum {
    PathRasterizationInputIndex_Vertices = 0,
    PathRasterizationInputIndex_ViewportSize = 1
} PathRasterizationInputIndex;

#endif  // SCENE_H

SHADER_GLOBAL float SHADER_PI = 3.14159265358979f;
// Edge coverage is saturate(0.5 - distance): a pixel centre on the edge gets 0.5, one a pixel
// inside gets 1, one half a pixel outside gets 0.
SHADER_GLOBAL float ANTIALIAS_THRESHOLD = 0.5f;

// ---- Positions ----

inline float4 to_device_position(float2 unit_vertex, Bounds_ScaledPixels bounds,
                                 SHADER_CONSTANT Size_DevicePixels* viewport) {
    // Scaled pixels to clip space with y flipped. Example: viewport 800x600 and a point at (200,
    // 150) give (200/800*2 - 1, 150/600*-2 + 1) = (-0.5, 0.5).
    float2 position =
        unit_vertex * float2(bounds.size.width, bounds.size.height) + float2(bounds.origin.x, bounds.origin.y);
    float2 viewport_size = float2(float(viewport->width), float(viewport->height));
    float2 device = position / viewport_size * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f);
    return float4(device.x, device.y, 0.0f, 1.0f);
}

// Applied after the unit vertex is placed in the sprite's bounds, so the matrix works in scaled
// pixels.
inline float2 transformed_point(float2 p, TransformationMatrix m) {
    return float2(p.x * m.rotation_scale[0][0] + p.y * m.rotation_scale[0][1] + m.translation[0],
                  p.x * m.rotation_scale[1][0] + p.y * m.rotation_scale[1][1] + m.translation[1]);
}

// The same placement as to_device_position without the viewport step, for computing clip distances
// in scaled pixels.
inline float2 unit_point_in(float2 unit_vertex, Bounds_ScaledPixels bounds) {
    return unit_vertex * float2(bounds.size.width, bounds.size.height) + float2(bounds.origin.x, bounds.origin.y);
}

// Left, right, top and bottom distances, positive inside the mask. Example: mask origin (10, 10)
// size 100x50 and p = (5, 20) give (-5, 105, 10, 40); the negative first value puts p outside.
inline float4 clip_distances_of(float2 p, ContentMask_ScaledPixels mask) {
    return float4(p.x - mask.bounds.origin.x, mask.bounds.origin.x + mask.bounds.size.width - p.x,
                  p.y - mask.bounds.origin.y, mask.bounds.origin.y + mask.bounds.size.height - p.y);
}

// Normalised atlas coordinates. Example: tile origin (64, 0) size 16x16 in a 1024x1024 atlas maps
// unit vertex (1, 1) to (80/1024, 16/1024).
inline float2 to_tile_position(float2 unit_vertex, AtlasTile tile, SHADER_CONSTANT Size_DevicePixels* atlas_size) {
    float2 origin = float2(float(tile.bounds.origin.x), float(tile.bounds.origin.y));
    float2 size = float2(float(tile.bounds.size.width), float(tile.bounds.size.height));
    return (origin + unit_vertex * size) / float2(float(atlas_size->width), float(atlas_size->height));
}

// ---- Colour ----

inline float4 hsla_to_rgba(Hsla hsla) {
    // Example: hsla (1/3, 1, 0.5, 1) gives h = 2, c = 1, x = 1 * (1 - |fmod(2, 2) - 1|) = 0 and m
    // = 0, so the third branch yields (0, 1, 0, 1).
    float h = hsla.h * 6.0f;
    float s = hsla.s;
    float l = hsla.l;
    float c = (1.0f - abs(2.0f * l - 1.0f)) * s;
    float x = c * (1.0f - abs(fmod(h, 2.0f) - 1.0f));
    float m = l - c / 2.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    if (h >= 0.0f && h < 1.0f) {
        r = c;
        g = x;
    } else if (h >= 1.0f && h < 2.0f) {
        r = x;
        g = c;
    } else if (h >= 2.0f && h < 3.0f) {
        g = c;
        b = x;
    } else if (h >= 3.0f && h < 4.0f) {
        g = x;
        b = c;
    } else if (h >= 4.0f && h < 5.0f) {
        r = x;
        b = c;
    } else {
        r = c;
        b = x;
    }
    return float4(r + m, g + m, b + m, hsla.a);
}

// A pure 2.2 power, not the piecewise sRGB curve; the inverse below uses 1 / 2.2 so the two
// round-trip.
inline float srgb_to_linear_component(float c) { return pow(c, 2.2f); }
inline float linear_to_srgb_component(float c) { return pow(c, 1.0f / 2.2f); }

// The sign is kept so that out-of-gamut values round-trip.
inline float signed_cube_root(float v) { return sign(v) * pow(abs(v), 1.0f / 3.0f); }

// Linearises with the 2.2 power, mixes into three cone-like responses, takes signed cube roots and
// mixes again into lightness and two opponent axes; alpha passes through untouched.
inline float4 srgb_to_oklab(float4 color) {
    float r = srgb_to_linear_component(color.x);
    float g = srgb_to_linear_component(color.y);
    float b = srgb_to_linear_component(color.z);
    float l = signed_cube_root(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
    float m = signed_cube_root(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
    float s = signed_cube_root(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
    return float4(0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                  1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                  0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s, color.w);
}

// The inverse of srgb_to_oklab: cubing undoes the cube roots before the linear matrix and the 1 /
// 2.2 power return gamma-encoded components.
inline float4 oklab_to_srgb(float4 lab) {
    float l_ = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
    float m_ = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
    float s_ = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
    float l = l_ * l_ * l_;
    float m = m_ * m_ * m_;
    float s = s_ * s_ * s_;
    float r = 4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s;
    float g = -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s;
    float b = -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s;
    return float4(linear_to_srgb_component(r), linear_to_srgb_component(g), linear_to_srgb_component(b), lab.w);
}

// `above` drawn over `below`. Two transparent colours stay transparent (the division would be
// 0 / 0).
inline float4 over(float4 below, float4 above) {
    // Straight-alpha blend, the result not premultiplied. Example: below (1, 0, 0, 1) and above
    // (0, 0, 1, 0.5) give alpha 0.5 + 0.5 = 1 and colour ((0, 0, 0.5) + (0.5, 0, 0)) / 1 = (0.5,
    // 0, 0.5, 1).
    float alpha = above.w + below.w * (1.0f - above.w);
    if (alpha <= 0.0f) {
        return float4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    float4 color = (above * above.w + below * below.w * (1.0f - above.w)) / alpha;
    return float4(color.x, color.y, color.z, alpha);
}

// ---- Distances ----

inline float pick_corner_radius(float2 center_to_point, Corners_ScaledPixels radii) {
    // y grows downward, so a negative y offset is the top half; an offset of exactly zero on an
    // axis counts as right or bottom.
    if (center_to_point.x < 0.0f) {
        if (center_to_point.y < 0.0f) {
            return radii.top_left;
        }
        return radii.bottom_left;
    }
    if (center_to_point.y < 0.0f) {
        return radii.top_right;
    }
    return radii.bottom_right;
}

// A zero radius takes the exact box distance from the larger axis; otherwise the distance to the
// box shrunk by the radius, minus the radius. Example: offset (3, 4) and radius 2 give 5 + min(0,
// 4) - 2 = 3, three pixels outside.
inline float quad_sdf_impl(float2 corner_center_to_point, float corner_radius) {
    if (corner_radius == 0.0f) {
        return max(corner_center_to_point.x, corner_center_to_point.y);
    }
    float signed_distance_to_inset_quad = length(max(float2(0.0f, 0.0f), corner_center_to_point)) +
                                          min(0.0f, max(corner_center_to_point.x, corner_center_to_point.y));
    return signed_distance_to_inset_quad - corner_radius;
}

// Negative inside the rounded box.
inline float quad_sdf(float2 point, Bounds_ScaledPixels bounds, Corners_ScaledPixels corner_radii) {
    // Example: bounds (0, 0, 100, 50) and the centre point (50, 25) give center_to_point (0, 0),
    // the bottom-right radius, and with radius 0 a distance of max(-50, -25) = -25.
    float2 half_size = float2(bounds.size.width, bounds.size.height) / 2.0f;
    float2 center = float2(bounds.origin.x, bounds.origin.y) + half_size;
    float2 center_to_point = point - center;
    float corner_radius = pick_corner_radius(center_to_point, corner_radii);
    float2 corner_to_point = abs(center_to_point) - half_size;
    float2 corner_center_to_point = corner_to_point + float2(corner_radius, corner_radius);
    return quad_sdf_impl(corner_center_to_point, corner_radius);
}

// Scales the unit circle's distance by the mean radius, an approximation of the ellipse distance,
// and negates it so the value is positive inside the ellipse, as quad_fragment's inner distance
// expects.
inline float quarter_ellipse_sdf(float2 point, float2 radii) {
    float2 circle_vec = point / radii;
    float unit_circle_sdf = length(circle_vec) - 1.0f;
    return unit_circle_sdf * (radii.x + radii.y) * -0.5f;
}

inline float gaussian(float x, float sigma) {
    // The normalised gaussian, so its integral over all x is 1; shadow_blur_row multiplies it by
    // the sample step to integrate along y.
    return exp(-(x * x) / (2.0f * sigma * sigma)) / (sqrt(2.0f * SHADER_PI) * sigma);
}

// Per-pixel helpers are templates over the pixel's float, so that the CPU can run them on
// several pixels of a row at once; a GPU instantiates them with float.
template <typename T>
inline T erf_approx(T x) {
    // Odd in x: sign(x) * (1 - 1/r^4), giving 0 at 0 and approaching ±1 as |x| grows; the same
    // expressions serve float and float_lanes.
    T s = sign(x);
    T a = abs(x);
    T r = 1.0f + (0.278393f + (0.230389f + (0.000972f + 0.078108f * a) * a) * a) * a;
    T r2 = r * r;
    return s - s / (r2 * r2);
}

// The half width of a rounded box at y from its centre: narrower where a corner curves.
inline float rounded_box_half_width(float y, float corner, float2 half_size) {
    // Example: half_size (50, 25) and corner 10 give 50 at y = 0 (delta 0, sqrt(100) = 10) and 40
    // at y = 25 (delta -10); beyond the box delta keeps falling and the width stays at 40.
    float delta = min(half_size.y - corner - abs(y), 0.0f);
    return half_size.x - corner + sqrt(max(0.0f, corner * corner - delta * delta));
}

// The blur along x of a row of the box `half_width` wide each side of 0, `scale` being
// sqrt(0.5) / sigma.
template <typename T>
inline T box_blur_along_x(T x, T half_width, float scale) {
    // Each term is a gaussian's cumulative value, so the difference is the gaussian mass centred
    // at x that lies within [-half_width, half_width]: near 1 well inside a wide box, 0.5 on its
    // edge.
    T low = 0.5f + 0.5f * erf_approx((x + half_width) * scale);
    T high = 0.5f + 0.5f * erf_approx((x - half_width) * scale);
    return low - high;
}

inline float blur_along_x(float x, float y, float sigma, float corner, float2 half_size) {
    return box_blur_along_x(x, rounded_box_half_width(y, corner, half_size), sqrt(0.5f) / sigma);
}

// ---- Fills ----

// The colours a background needs, converted once per primitive: solid, first and second stop.
struct PreparedFill {
    float4 solid;
    float4 color0;
    float4 color1;
};

// All three colours are converted whatever the tag, so one call serves every fill kind; only a
// linear gradient in colour space 1 moves its two stops into Oklab, where mix then interpolates
// them.
inline PreparedFill prepare_fill(Background background) {
    PreparedFill fill;
    fill.solid = hsla_to_rgba(background.solid);
    fill.color0 = hsla_to_rgba(background.colors[0].color);
    fill.color1 = hsla_to_rgba(background.colors[1].color);
    if (background.tag == 1u && background.color_space == 1u) {
        fill.color0 = srgb_to_oklab(fill.color0);
        fill.color1 = srgb_to_oklab(fill.color1);
    }
    return fill;
}

// A linear gradient's direction: the same for every pixel of a primitive.
inline float2 gradient_direction(Background background, float2 size) {
    // Angle 0 points up and 90 to the right in the y-down space. The shorter axis is scaled by the
    // aspect ratio: 45 degrees over 200x100 gives (0.707, -0.707) squeezed to (0.707, -0.354).
    float angle = background.gradient_angle_or_pattern_height;
    float radians = (fmod(angle, 360.0f) - 90.0f) * (SHADER_PI / 180.0f);
    float2 direction = float2(cos(radians), sin(radians));
    if (size.x > size.y) {
        direction.y = direction.y * (size.y / size.x);
    } else {
        direction.x = direction.x * (size.x / size.y);
    }
    return direction;
}

// The dither against banding: a function of the pixel's position alone.
inline float gradient_dither(float2 position) {
    // Each of r1 and r2 is a fraction below 1 from fract, so the sum less 1 lies between -1 and 1
    // and depends on position only, giving a steady pattern across frames.
    float2 seed = position * 0.6180339887f;
    float r1 = fract(sin(dot(seed, float2(12.9898f, 78.233f))) * 43758.5453f);
    float r2 = fract(sin(dot(seed, float2(39.3460f, 11.135f))) * 24634.6345f);
    return r1 + r2 - 1.0f;
}

inline float4 linear_gradient_color(Background background, float2 position, float2 origin, float2 size,
                                    float2 direction, float4 color0, float4 color1, float noise) {
    // t is the projection on the direction, offset and divided by the dominant axis's size.
    // Example: direction (1, 0), bounds origin 0 size 200x100 and position (150, 50) give 50, then
    // (50 + 100) / 200 = 0.75.
    float2 half_size = size / 2.0f;
    float2 center_to_point = position - (origin + half_size);
    float t = dot(center_to_point, direction) / length(direction);
    if (abs(direction.x) > abs(direction.y)) {
        t = (t + half_size.x) / size.x;
    } else {
        t = (t + half_size.y) / size.y;
    }
    float p0 = background.colors[0].percentage;
    float p1 = background.colors[1].percentage;
    t = clamp((t - p0) / (p1 - p0), 0.0f, 1.0f);
    float4 color = mix(color0, color1, t);
    // The mix ran in Oklab when color_space is 1, so the blended colour goes back to gamma-encoded
    // RGB before the dither.
    if (background.color_space == 1u) {
        color = oklab_to_srgb(color);
    }
    // The dither adds at most two 255ths to each colour channel and three to alpha, either sign,
    // after any colour space conversion.
    return color +
           float4(noise * (2.0f / 255.0f), noise * (2.0f / 255.0f), noise * (2.0f / 255.0f), noise * (3.0f / 255.0f));
}

inline float4 fill_color(Background background, float2 position, Bounds_ScaledPixels bounds, float4 solid,
                         float4 color0, float4 color1) {
    float2 origin = float2(bounds.origin.x, bounds.origin.y);
    float2 size = float2(bounds.size.width, bounds.size.height);
    // Gradients recompute direction and dither per pixel; only the stop colours were prepared per
    // vertex.
    if (background.tag == 1u) {
        return linear_gradient_color(background, position, origin, size, gradient_direction(background, size), color0,
                                     color1, gradient_dither(position));
    }
    if (background.tag == 2u) {
        // The float packs two measures. Example: v = 65535 * 255 + 510 = 16711935 (exact in a
        // float) gives stripe_width = (v / 65535) / 255 ≈ 1.00003 and interval = 510 / 255 = 2, so
        // stripe_height ≈ 3.
        float v = background.gradient_angle_or_pattern_height;
        float stripe_width = (v / 65535.0f) / 255.0f;
        float interval = fmod(v, 65535.0f) / 255.0f;
        float stripe_height = stripe_width + interval;
        // Stripes run at 45 degrees, so the repeat measured across them is the stripe height times
        // sin 45°.
        float period = stripe_height * sin(SHADER_PI / 4.0f);
        float2 relative = position - origin;
        float c = cos(SHADER_PI / 4.0f);
        float s = sin(SHADER_PI / 4.0f);
        // Columns (cos, -sin) and (sin, cos): x' = cos x + sin y.
        float rotated_x = c * relative.x + s * relative.y;
        // k is the position inside the current period; min(k, period - k) is the distance to the
        // nearer period boundary, and subtracting half the stripe share makes distance negative
        // inside a stripe.
        float k = fmod(rotated_x, period);
        float distance = min(k, period - k) - period * (stripe_width / stripe_height) / 2.0f;
        return float4(solid.x, solid.y, solid.z, solid.w * saturate(0.5f - distance));
    }
    if (background.tag == 3u) {
        // Cells whose x and y indices sum to an odd number take the solid colour, even ones are
        // transparent; left of or above the origin fmod gives -1 for odd sums, which saturate
        // turns into 0.
        float cell_size = background.gradient_angle_or_pattern_height;
        float2 cell = floor((position - origin) / cell_size);
        return float4(solid.x, solid.y, solid.z, solid.w * saturate(fmod(cell.x + cell.y, 2.0f)));
    }
    // Tag 0 and any tag not handled above.
    return solid;
}

// ---- Quads ----

struct QuadVertexOutput {
    // The four clip distances go to the hardware clipper, so fragments outside the content mask
    // are never shaded; the colours are flat, worked out once per vertex rather than per pixel.
    float4 position SHADER_ATTR(position);
    float clip_distance SHADER_ATTR(clip_distance)[4];
    uint quad_id SHADER_ATTR(flat);
    float4 border_color SHADER_ATTR(flat);
    float4 background_solid SHADER_ATTR(flat);
    float4 background_color0 SHADER_ATTR(flat);
    float4 background_color1 SHADER_ATTR(flat);
};

// The vertex output without the clip distances, matched field by field through the stage_in
// attributes.
struct QuadFragmentInput {
    float4 position SHADER_ATTR(position);
    uint quad_id SHADER_ATTR(flat);
    float4 border_color SHADER_ATTR(flat);
    float4 background_solid SHADER_ATTR(flat);
    float4 background_color0 SHADER_ATTR(flat);
    float4 background_color1 SHADER_ATTR(flat);
};

SHADER_VERTEX QuadVertexOutput
quad_vertex(uint unit_vertex_id SHADER_ATTR(vertex_id), uint quad_id SHADER_ATTR(instance_id),
            SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(QuadInputIndex_Vertices)),
            SHADER_CONSTANT Quad* quads SHADER_ATTR(buffer(QuadInputIndex_Quads)),
            SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(QuadInputIndex_ViewportSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    Quad quad = quads[quad_id];
    float4 clip = clip_distances_of(unit_point_in(unit_vertex, quad.bounds), quad.content_mask);
    // Done per vertex so the fragment never converts HSLA or Oklab stops per pixel; all four
    // vertices of an instance compute the same values.
    PreparedFill fill = prepare_fill(quad.background);
    QuadVertexOutput output;
    output.position = to_device_position(unit_vertex, quad.bounds, viewport_size);
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    output.quad_id = quad_id;
    output.border_color = hsla_to_rgba(quad.border_color);
    output.background_solid = fill.solid;
    output.background_color0 = fill.color0;
    output.background_color1 = fill.color1;
    return output;
}

// Coverage of a dash centred half its length past each period start. Example: period 1 and length
// 2/3 place a dash over t 0 to 2/3; t = 0 gives centered = -1/3, distance 0 and coverage 0.5.
inline float dash_alpha(float t, float period, float length, float dash_velocity) {
    float half_period = period / 2.0f;
    float half_length = length / 2.0f;
    float centered = fmod(t + half_period - half_length, period) - half_period;
    float distance = abs(centered) - half_length;
    return saturate(ANTIALIAS_THRESHOLD - distance / dash_velocity);
}

// Of two sides' velocities, the smaller one that is not zero.
inline float corner_dash_velocity(float a, float b) {
    // A zero velocity marks a side without a border, so a corner next to one takes the other
    // side's velocity.
    if (a == 0.0f) {
        return b;
    }
    if (b == 0.0f) {
        return a;
    }
    return min(a, b);
}

SHADER_FRAGMENT float4 quad_fragment(SHADER_STAGE_IN(QuadFragmentInput) input SHADER_ATTR(stage_in),
                                     SHADER_CONSTANT Quad* quads SHADER_ATTR(buffer(QuadInputIndex_Quads))) {
    SHADER_CONSTANT Quad& quad = quads[input.quad_id];
    float2 position = float2(input.position.x, input.position.y);
    float4 background_color = fill_color(quad.background, position, quad.bounds, input.background_solid,
                                         input.background_color0, input.background_color1);
    // Decided once here; both the plain-quad shortcut and the dash layout branch on it.
    bool unrounded = quad.corner_radii.top_left == 0.0f && quad.corner_radii.top_right == 0.0f &&
                     quad.corner_radii.bottom_right == 0.0f && quad.corner_radii.bottom_left == 0.0f;
    // A quad with no border and square corners takes its fill as is, with no edge coverage
    // computed; clipping and rasterisation of its bounds give its edges.
    if (quad.border_widths.top == 0.0f && quad.border_widths.right == 0.0f && quad.border_widths.bottom == 0.0f &&
        quad.border_widths.left == 0.0f && unrounded) {
        return background_color;
    }

    float2 size = float2(quad.bounds.size.width, quad.bounds.size.height);
    float2 half_size = size / 2.0f;
    // Relative to the quad's origin; the dash layout measures positions along the sides from here.
    float2 point = position - float2(quad.bounds.origin.x, quad.bounds.origin.y);
    float2 center_to_point = point - half_size;
    float corner_radius = pick_corner_radius(center_to_point, quad.corner_radii);
    // The border widths of the two sides nearest the point: left or right by x, top or bottom by
    // y.
    float2 border = float2(center_to_point.x < 0.0f ? quad.border_widths.left : quad.border_widths.right,
                           center_to_point.y < 0.0f ? quad.border_widths.top : quad.border_widths.bottom);
    // A side without a border is taken as -0.5 wide, so no fringe shows on it.
    float2 reduced_border = float2(border.x == 0.0f ? -0.5f : border.x, border.y == 0.0f ? -0.5f : border.y);

    // Per axis, the signed distance to the nearer side, negative inside. Example: bounds 100x50
    // and point (95, 25) give center_to_point (45, 0) and corner_to_point (-5, -25).
    float2 corner_to_point = abs(center_to_point) - half_size;
    float2 corner_center_to_point = corner_to_point + float2(corner_radius, corner_radius);
    // True inside the corner's radius square; with radius 0 it needs both components non-negative,
    // which only points on or past the corner reach.
    bool is_near_rounded_corner = corner_center_to_point.x >= 0.0f && corner_center_to_point.y >= 0.0f;
    // Positive on an axis when the point lies within that side's border band. Continuing the
    // example with a right border of 10, x becomes -5 + 10 = 5, inside the band.
    float2 straight_border_inner_corner_to_point = corner_to_point + reduced_border;
    bool is_beyond_inner_straight_border =
        straight_border_inner_corner_to_point.x > 0.0f || straight_border_inner_corner_to_point.y > 0.0f;
    // At least half a pixel inside the inner edge on both axes: pure background, unless a rounded
    // corner still needs its curve.
    bool is_within_inner_straight_border = straight_border_inner_corner_to_point.x < -ANTIALIAS_THRESHOLD &&
                                           straight_border_inner_corner_to_point.y < -ANTIALIAS_THRESHOLD;
    if (is_within_inner_straight_border && !is_near_rounded_corner) {
        return background_color;
    }

    // Negative inside the outer rounded edge; it later scales the alpha so the quad's outside edge
    // is antialiased.
    float outer_sdf = quad_sdf_impl(corner_center_to_point, corner_radius);
    float inner_sdf = 0.0f;
    // Along a straight stretch the inner edge is straight: the distance past the band on the
    // nearer axis, positive toward the centre.
    if (corner_center_to_point.x <= 0.0f || corner_center_to_point.y <= 0.0f) {
        inner_sdf = -max(straight_border_inner_corner_to_point.x, straight_border_inner_corner_to_point.y);
    } else if (is_beyond_inner_straight_border) {
        inner_sdf = -1.0f;
    } else if (reduced_border.x == reduced_border.y) {
        inner_sdf = -(outer_sdf + reduced_border.x);
    } else {
        float2 ellipse_radii = max(float2(0.0f, 0.0f), float2(corner_radius, corner_radius) - reduced_border);
        inner_sdf = quarter_ellipse_sdf(corner_center_to_point, ellipse_radii);
    }
    // Negative only inside the border ring; it decides whether the border colour has to be blended
    // at all.
    float border_sdf = max(inner_sdf, outer_sdf);

    float4 color = background_color;
    if (border_sdf < ANTIALIAS_THRESHOLD) {
        float4 border_color = input.border_color;
        if (quad.border_style == 1u) {
            // Dashes 2 widths long, gaps 1 width: t counts dash periods along the border.
            float dash_length = 2.0f / 3.0f;
            float t = 0.0f;
            float max_t = 0.0f;
            float dash_velocity = 0.0f;
            if (unrounded) {
                // With square corners corner_center_to_point is corner_to_point, so a larger y
                // component means the point is nearer the top or bottom side.
                bool is_horizontal = corner_center_to_point.x < corner_center_to_point.y;
                float border_width = is_horizontal ? max(quad.border_widths.bottom, quad.border_widths.top)
                                                   : max(quad.border_widths.right, quad.border_widths.left);
                // One dash period spans three border widths: a dash of two and a gap of one.
                // Example: width 2 gives velocity 1/6 per pixel, a 6 pixel period and 4 pixel
                // dashes.
                dash_velocity = (1.0f / 3.0f) / border_width;
                t = (is_horizontal ? point.x : point.y) * dash_velocity;
                // So that each side starts and ends with a dash.
                max_t = (is_horizontal ? size.x : size.y) * dash_velocity - dash_length;
            } else {
                // Rounded quads lay one t around the whole perimeter, clockwise: top side,
                // top-right arc, right side, bottom-right arc, bottom, bottom-left arc, left,
                // top-left arc.
                float r_tl = quad.corner_radii.top_left;
                float r_tr = quad.corner_radii.top_right;
                float r_br = quad.corner_radii.bottom_right;
                float r_bl = quad.corner_radii.bottom_left;
                // A zero-width side gets velocity 0, so it contributes no length and its corners
                // take the neighbour's velocity.
                float dv_t = quad.border_widths.top == 0.0f ? 0.0f : (1.0f / 3.0f) / quad.border_widths.top;
                float dv_r = quad.border_widths.right == 0.0f ? 0.0f : (1.0f / 3.0f) / quad.border_widths.right;
                float dv_b = quad.border_widths.bottom == 0.0f ? 0.0f : (1.0f / 3.0f) / quad.border_widths.bottom;
                float dv_l = quad.border_widths.left == 0.0f ? 0.0f : (1.0f / 3.0f) / quad.border_widths.left;
                float v_tr = corner_dash_velocity(dv_t, dv_r);
                float v_br = corner_dash_velocity(dv_b, dv_r);
                float v_bl = corner_dash_velocity(dv_b, dv_l);
                float v_tl = corner_dash_velocity(dv_t, dv_l);
                // Straight lengths in dash units, the corner radii taken off both ends of each
                // side.
                float top_length = (size.x - r_tl - r_tr) * dv_t;
                float right_length = (size.y - r_tr - r_br) * dv_r;
                float bottom_length = (size.x - r_br - r_bl) * dv_b;
                float left_length = (size.y - r_bl - r_tl) * dv_l;
                float quarter = SHADER_PI / 2.0f;
                float top_right_start = top_length;
                // Each arc is a quarter circle, radius times pi/2 long, counted at its corner's
                // velocity.
                float right_start = top_right_start + r_tr * quarter * v_tr;
                float bottom_right_start = right_start + right_length;
                float bottom_start = bottom_right_start + r_br * quarter * v_br;
                float bottom_left_start = bottom_start + bottom_length;
                float left_start = bottom_left_start + r_bl * quarter * v_bl;
                float top_left_start = left_start + left_length;
                max_t = top_left_start + r_tl * quarter * v_tl;
                if (is_near_rounded_corner) {
                    // The angle from the corner centre's x axis, 0 to pi/2 since both components
                    // are non-negative, times the radius gives the arc length from the horizontal
                    // end of the arc.
                    float arc = atan2(corner_center_to_point.y, corner_center_to_point.x) * corner_radius;
                    if (center_to_point.x >= 0.0f && center_to_point.y < 0.0f) {
                        // In the top-right arc, t falls from right_start at the arc's horizontal
                        // end back to top_right_start at its top.
                        t = right_start - arc * v_tr;
                        dash_velocity = v_tr;
                    } else if (center_to_point.x >= 0.0f) {
                        t = bottom_right_start + arc * v_br;
                        dash_velocity = v_br;
                    } else if (center_to_point.y >= 0.0f) {
                        t = left_start - arc * v_bl;
                        dash_velocity = v_bl;
                    } else {
                        t = top_left_start + arc * v_tl;
                        dash_velocity = v_tl;
                    }
                } else if (corner_center_to_point.x < corner_center_to_point.y) {
                    if (center_to_point.y < 0.0f) {
                        // The top runs left to right from the end of the top-left arc.
                        t = (point.x - r_tl) * dv_t;
                        dash_velocity = dv_t;
                    } else {
                        // The bottom runs right to left, so t grows as x falls.
                        t = bottom_left_start - (point.x - r_bl) * dv_b;
                        dash_velocity = dv_b;
                    }
                } else {
                    if (center_to_point.x < 0.0f) {
                        // The left side runs bottom to top, closing the perimeter at the top-left
                        // arc.
                        t = top_left_start - (point.y - r_tl) * dv_l;
                        dash_velocity = dv_l;
                    } else {
                        // The right side runs top to bottom from the end of the top-right arc.
                        t = right_start + (point.y - r_tr) * dv_r;
                        dash_velocity = dv_r;
                    }
                }
            }
            // The period is stretched so a whole number of periods fills max_t. Example: max_t 7.5
            // gives 7 periods of about 1.071.
            if (max_t >= 1.0f) {
                float dash_period = max_t / floor(max_t);
                border_color.w = border_color.w * dash_alpha(t, dash_period, dash_length, dash_velocity);
            } else if (unrounded) {
                float dash_gap = max_t - dash_length;
                if (dash_gap > 0.0f) {
                    float dash_period = dash_length + dash_gap;
                    border_color.w = border_color.w * dash_alpha(t, dash_period, dash_length, dash_velocity);
                }
            }
        }
        // Border over background, then the inner coverage fades from the background inside the
        // inner edge to the blended border.
        float4 blended_border = over(background_color, border_color);
        color = mix(background_color, blended_border, saturate(ANTIALIAS_THRESHOLD - inner_sdf));
    }
    // Outer coverage scales only alpha; the colour channels stay unpremultiplied.
    return color * float4(1.0f, 1.0f, 1.0f, saturate(ANTIALIAS_THRESHOLD - outer_sdf));
}

// ---- Shadows ----

struct ShadowVertexOutput {
    float4 position SHADER_ATTR(position);
    float clip_distance SHADER_ATTR(clip_distance)[4];
    float4 color SHADER_ATTR(flat);
    uint shadow_id SHADER_ATTR(flat);
};

struct ShadowFragmentInput {
    float4 position SHADER_ATTR(position);
    float4 color SHADER_ATTR(flat);
    uint shadow_id SHADER_ATTR(flat);
};

SHADER_VERTEX ShadowVertexOutput
shadow_vertex(uint unit_vertex_id SHADER_ATTR(vertex_id), uint shadow_id SHADER_ATTR(instance_id),
              SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(ShadowInputIndex_Vertices)),
              SHADER_CONSTANT Shadow* shadows SHADER_ATTR(buffer(ShadowInputIndex_Shadows)),
              SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(ShadowInputIndex_ViewportSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    Shadow shadow = shadows[shadow_id];
    // An inset shadow covers the element it darkens, using element_bounds as given.
    Bounds_ScaledPixels bounds = shadow.element_bounds;
    if (shadow.inset == 0u) {
        // Beyond three sigma the gaussian is negligible, so the drawn rectangle grows by that much
        // on each side. Example: bounds (0, 0, 100, 50) and blur 4 give (-12, -12, 124x74).
        float margin = 3.0f * shadow.blur_radius;
        bounds = shadow.bounds;
        bounds.origin.x = bounds.origin.x - margin;
        bounds.origin.y = bounds.origin.y - margin;
        bounds.size.width = bounds.size.width + 2.0f * margin;
        bounds.size.height = bounds.size.height + 2.0f * margin;
    }
    float4 clip = clip_distances_of(unit_point_in(unit_vertex, bounds), shadow.content_mask);
    ShadowVertexOutput output;
    output.position = to_device_position(unit_vertex, bounds, viewport_size);
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    output.color = hsla_to_rgba(shadow.color);
    output.shadow_id = shadow_id;
    return output;
}

// A soft shadow's terms that depend only on the pixel's row: the four samples of the blur
// along y, each with its gaussian weight and the box's half width there under the left and the
// right corner. Every pixel of a row shares them, which lets the CPU compute them once a row.
struct ShadowBlurRow {
    float center_x;
    float scale;
    // The width of each of the four y samples; shadow_blur_alpha multiplies by it to turn weights
    // into an integral.
    float step;
    float weight[4];
    float left_half_width[4];
    float right_half_width[4];
};

// The blur along y integrates from -3 sigma to 3 sigma, clamped to the box's rows seen from this
// pixel, by the midpoint rule with four samples. Example: sigma 4, half height 25, pixel at the
// centre row: start -12, end 12, step 6, samples at -9, -3, 3 and 9.
inline ShadowBlurRow shadow_blur_row(float position_y, Shadow shadow) {
    float2 half_size = float2(shadow.bounds.size.width, shadow.bounds.size.height) / 2.0f;
    float2 center = float2(shadow.bounds.origin.x, shadow.bounds.origin.y) + half_size;
    float center_to_point_y = position_y - center.y;
    // The row's half picks the corners: top corners above the centre, bottom ones from the centre
    // down.
    float left_corner = center_to_point_y < 0.0f ? shadow.corner_radii.top_left : shadow.corner_radii.bottom_left;
    float right_corner = center_to_point_y < 0.0f ? shadow.corner_radii.top_right : shadow.corner_radii.bottom_right;
    float sigma = shadow.blur_radius;
    float low = center_to_point_y - half_size.y;
    float high = center_to_point_y + half_size.y;
    float start = clamp(-3.0f * sigma, low, high);
    float end = clamp(3.0f * sigma, low, high);
    ShadowBlurRow row;
    row.center_x = center.x;
    row.scale = sqrt(0.5f) / sigma;
    row.step = (end - start) / 4.0f;
    float y = start + row.step * 0.5f;
    for (int i = 0; i < 4; i++) {
        row.weight[i] = gaussian(y, sigma);
        // The box's half width at the row the sample covers, which narrows near the corners.
        row.left_half_width[i] = rounded_box_half_width(center_to_point_y - y, left_corner, half_size);
        row.right_half_width[i] = rounded_box_half_width(center_to_point_y - y, right_corner, half_size);
        y = y + row.step;
    }
    return row;
}

// Four samples of the blur along y, each a closed form along x.
template <typename T>
inline T shadow_blur_alpha(T position_x, ShadowBlurRow row) {
    T x = position_x - row.center_x;
    T alpha = T(0.0f);
    for (int i = 0; i < 4; i++) {
        // Pixels left of centre take the left corner's half width, the rest the right one's.
        T half_width = select(row.right_half_width[i], row.left_half_width[i], x < 0.0f);
        alpha = alpha + box_blur_along_x(x, half_width, row.scale) * row.weight[i] * row.step;
    }
    return alpha;
}

SHADER_FRAGMENT float4 shadow_fragment(SHADER_STAGE_IN(ShadowFragmentInput) input SHADER_ATTR(stage_in),
                                       SHADER_CONSTANT Shadow* shadows SHADER_ATTR(buffer(ShadowInputIndex_Shadows))) {
    SHADER_CONSTANT Shadow& shadow = shadows[input.shadow_id];
    float2 position = float2(input.position.x, input.position.y);
    float alpha = 0.0f;
    // blur_radius 0 takes the sharp coverage from the box distance; the blur path divides by
    // sigma.
    if (shadow.blur_radius == 0.0f) {
        alpha = saturate(ANTIALIAS_THRESHOLD - quad_sdf(position, shadow.bounds, shadow.corner_radii));
    } else {
        alpha = shadow_blur_alpha(position.x, shadow_blur_row(position.y, shadow));
    }
    // An inset shadow shows where the blurred box does not, limited to the element's rounded
    // shape.
    if (shadow.inset == 1u) {
        alpha = (1.0f - alpha) *
                saturate(ANTIALIAS_THRESHOLD - quad_sdf(position, shadow.element_bounds, shadow.element_corner_radii));
    }
    return input.color * float4(1.0f, 1.0f, 1.0f, alpha);
}

// ---- Underlines ----

struct UnderlineVertexOutput {
    float4 position SHADER_ATTR(position);
    float clip_distance SHADER_ATTR(clip_distance)[4];
    float4 color SHADER_ATTR(flat);
    uint underline_id SHADER_ATTR(flat);
};

struct UnderlineFragmentInput {
    float4 position SHADER_ATTR(position);
    float4 color SHADER_ATTR(flat);
    uint underline_id SHADER_ATTR(flat);
};

SHADER_VERTEX UnderlineVertexOutput underline_vertex(
    uint unit_vertex_id SHADER_ATTR(vertex_id), uint underline_id SHADER_ATTR(instance_id),
    SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(UnderlineInputIndex_Vertices)),
    SHADER_CONSTANT Underline* underlines SHADER_ATTR(buffer(UnderlineInputIndex_Underlines)),
    SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(UnderlineInputIndex_ViewportSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    Underline underline = underlines[underline_id];
    float4 clip = clip_distances_of(unit_point_in(unit_vertex, underline.bounds), underline.content_mask);
    UnderlineVertexOutput output;
    output.position = to_device_position(unit_vertex, underline.bounds, viewport_size);
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    output.color = hsla_to_rgba(underline.color);
    output.underline_id = underline_id;
    return output;
}

SHADER_FRAGMENT float4
underline_fragment(SHADER_STAGE_IN(UnderlineFragmentInput) input SHADER_ATTR(stage_in),
                   SHADER_CONSTANT Underline* underlines SHADER_ATTR(buffer(UnderlineInputIndex_Underlines))) {
    SHADER_CONSTANT Underline& underline = underlines[input.underline_id];
    // A straight underline fills its whole bounds with the colour; the rectangle is the line.
    if (underline.wavy == 0u) {
        return input.color;
    }
    float half_thickness = underline.thickness * 0.5f;
    float2 origin = float2(underline.bounds.origin.x, underline.bounds.origin.y);
    float height = underline.bounds.size.height;
    // Coordinates in units of the bounds' height, y centred so the middle of the bounds is 0.
    float2 st = (float2(input.position.x, input.position.y) - origin) / height - float2(0.0f, 0.5f);
    // One wave spans height / thickness of those units. Example: height 8 and thickness 2 give a 4
    // unit, 32 pixel wave and an amplitude of 0.2 units, 1.6 pixels.
    float frequency = (SHADER_PI * 2.0f * underline.thickness) / height;
    float amplitude = (underline.thickness * 0.8f) / height;
    float sine = sin(st.x * frequency) * amplitude;
    float d_sine = cos(st.x * frequency) * amplitude * frequency;
    // The vertical offset divided by the slope's length: a first-order distance to the curve, so
    // steep parts are not drawn thicker.
    float distance = (st.y - sine) / sqrt(1.0f + d_sine * d_sine);
    float distance_in_pixels = distance * height;
    float distance_from_top_border = distance_in_pixels - half_thickness;
    float distance_from_bottom_border = distance_in_pixels + half_thickness;
    // Inside the band when the distance lies within half the thickness either side of the curve.
    float alpha = saturate(ANTIALIAS_THRESHOLD - max(-distance_from_bottom_border, distance_from_top_border));
    return input.color * float4(1.0f, 1.0f, 1.0f, alpha);
}

// ---- Sprites ----

struct MonochromeSpriteVertexOutput {
    float4 position SHADER_ATTR(position);
    float2 tile_position;
    // An ordinary varying, not a hardware clip distance: the fragment tests it itself.
    float4 clip_distance;
    float4 color SHADER_ATTR(flat);
};

struct MonochromeSpriteFragmentInput {
    float4 position SHADER_ATTR(position);
    float2 tile_position;
    float4 clip_distance;
    float4 color SHADER_ATTR(flat);
};

SHADER_VERTEX MonochromeSpriteVertexOutput monochrome_sprite_vertex(
    uint unit_vertex_id SHADER_ATTR(vertex_id), uint sprite_id SHADER_ATTR(instance_id),
    SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(SpriteInputIndex_Vertices)),
    SHADER_CONSTANT MonochromeSprite* sprites SHADER_ATTR(buffer(SpriteInputIndex_Sprites)),
    SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(SpriteInputIndex_ViewportSize)),
    SHADER_CONSTANT Size_DevicePixels* atlas_size SHADER_ATTR(buffer(SpriteInputIndex_AtlasTextureSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    MonochromeSprite sprite = sprites[sprite_id];
    // The transformation acts on the scaled-pixel position before the viewport step, and the clip
    // test uses the transformed point.
    float2 p = transformed_point(unit_point_in(unit_vertex, sprite.bounds), sprite.transformation);
    float2 viewport = float2(float(viewport_size->width), float(viewport_size->height));
    float2 device = p / viewport * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f);
    MonochromeSpriteVertexOutput output;
    output.position = float4(device.x, device.y, 0.0f, 1.0f);
    output.tile_position = to_tile_position(unit_vertex, sprite.tile, atlas_size);
    output.clip_distance = clip_distances_of(p, sprite.content_mask);
    output.color = hsla_to_rgba(sprite.color);
    return output;
}

SHADER_FRAGMENT float4
monochrome_sprite_fragment(SHADER_STAGE_IN(MonochromeSpriteFragmentInput) input SHADER_ATTR(stage_in),
                           SHADER_CONSTANT MonochromeSprite* sprites SHADER_ATTR(buffer(SpriteInputIndex_Sprites)),
                           SHADER_TEXTURE atlas_texture SHADER_ATTR(texture(SpriteInputIndex_AtlasTexture))) {
    (void)sprites;
    // Any negative distance means outside the content mask, where the fragment returns transparent
    // black.
    if (input.clip_distance.x < 0.0f || input.clip_distance.y < 0.0f || input.clip_distance.z < 0.0f ||
        input.clip_distance.w < 0.0f) {
        return float4(0.0f, 0.0f, 0.0f, 0.0f);
    }
    SHADER_LINEAR_SAMPLER(atlas_sampler);
    float4 sample = atlas_texture.sample(atlas_sampler, input.tile_position);
    float4 color = input.color;
    // Only the sample's alpha is used; the sprite colour supplies RGB.
    color.w = color.w * sample.w;
    return color;
}

struct PolychromeSpriteVertexOutput {
    float4 position SHADER_ATTR(position);
    float2 tile_position;
    float clip_distance SHADER_ATTR(clip_distance)[4];
    uint sprite_id SHADER_ATTR(flat);
};

struct PolychromeSpriteFragmentInput {
    float4 position SHADER_ATTR(position);
    float2 tile_position;
    uint sprite_id SHADER_ATTR(flat);
};

SHADER_VERTEX PolychromeSpriteVertexOutput polychrome_sprite_vertex(
    uint unit_vertex_id SHADER_ATTR(vertex_id), uint sprite_id SHADER_ATTR(instance_id),
    SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(SpriteInputIndex_Vertices)),
    SHADER_CONSTANT PolychromeSprite* sprites SHADER_ATTR(buffer(SpriteInputIndex_Sprites)),
    SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(SpriteInputIndex_ViewportSize)),
    SHADER_CONSTANT Size_DevicePixels* atlas_size SHADER_ATTR(buffer(SpriteInputIndex_AtlasTextureSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    PolychromeSprite sprite = sprites[sprite_id];
    // Unlike monochrome sprites these are not transformed, so the hardware clip distances use the
    // bounds directly.
    float4 clip = clip_distances_of(unit_point_in(unit_vertex, sprite.bounds), sprite.content_mask);
    PolychromeSpriteVertexOutput output;
    output.position = to_device_position(unit_vertex, sprite.bounds, viewport_size);
    output.tile_position = to_tile_position(unit_vertex, sprite.tile, atlas_size);
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    output.sprite_id = sprite_id;
    return output;
}

SHADER_FRAGMENT float4
polychrome_sprite_fragment(SHADER_STAGE_IN(PolychromeSpriteFragmentInput) input SHADER_ATTR(stage_in),
                           SHADER_CONSTANT PolychromeSprite* sprites SHADER_ATTR(buffer(SpriteInputIndex_Sprites)),
                           SHADER_TEXTURE atlas_texture SHADER_ATTR(texture(SpriteInputIndex_AtlasTexture))) {
    SHADER_CONSTANT PolychromeSprite& sprite = sprites[input.sprite_id];
    SHADER_LINEAR_SAMPLER(atlas_sampler);
    float4 sample = atlas_texture.sample(atlas_sampler, input.tile_position);
    // Rounds the sprite's corners with the same box distance that quads use.
    float mask = saturate(ANTIALIAS_THRESHOLD -
                          quad_sdf(float2(input.position.x, input.position.y), sprite.bounds, sprite.corner_radii));
    float4 color = sample;
    if (sprite.grayscale != 0u) {
        // The weights sum to 1, so a grey input keeps its value.
        float luminance = 0.2126f * color.x + 0.7152f * color.y + 0.0722f * color.z;
        color.x = luminance;
        color.y = luminance;
        color.z = luminance;
    }
    // Opacity and corner coverage multiply alpha only; the colour is not premultiplied.
    color.w = color.w * sprite.opacity * mask;
    return color;
}

// ---- Paths ----

struct PathRasterizationVertexOutput {
    float4 position SHADER_ATTR(position);
    float2 st_position;
    float clip_distance SHADER_ATTR(clip_distance)[4];
    uint vertex_id SHADER_ATTR(flat);
};

struct PathRasterizationFragmentInput {
    float4 position SHADER_ATTR(position);
    float2 st_position;
    uint vertex_id SHADER_ATTR(flat);
};

SHADER_VERTEX PathRasterizationVertexOutput path_rasterization_vertex(
    uint vertex_id SHADER_ATTR(vertex_id),
    SHADER_CONSTANT PathRasterizationVertex* vertices SHADER_ATTR(buffer(PathRasterizationInputIndex_Vertices)),
    SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(PathRasterizationInputIndex_ViewportSize))) {
    // Positions are already in scaled pixels and are mapped straight to clip space; each vertex
    // clips against its own bounds.
    PathRasterizationVertex v = vertices[vertex_id];
    float2 xy = float2(v.xy_position.x, v.xy_position.y);
    float2 scale = float2(2.0f / float(viewport_size->width), -2.0f / float(viewport_size->height));
    float2 device = xy * scale + float2(-1.0f, 1.0f);
    PathRasterizationVertexOutput output;
    output.position = float4(device.x, device.y, 0.0f, 1.0f);
    output.st_position = float2(v.st_position.x, v.st_position.y);
    ContentMask_ScaledPixels mask;
    mask.bounds = v.bounds;
    float4 clip = clip_distances_of(xy, mask);
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    // Flat, so every fragment of a triangle reads one vertex's record for its fill and bounds.
    output.vertex_id = vertex_id;
    return output;
}

SHADER_FRAGMENT float4 path_rasterization_fragment(
    SHADER_STAGE_IN(PathRasterizationFragmentInput) input SHADER_ATTR(stage_in),
    SHADER_CONSTANT PathRasterizationVertex* vertices SHADER_ATTR(buffer(PathRasterizationInputIndex_Vertices))) {
    // On the CPU these come from current_derivatives, which the rasteriser sets per triangle since
    // varyings are linear across it.
    float2 dx = dfdx(input.st_position);
    float2 dy = dfdy(input.st_position);
    SHADER_CONSTANT PathRasterizationVertex& v = vertices[input.vertex_id];
    float alpha = 1.0f;
    // If s does not change across the pixel the triangle is interior, fully covered; a changing s
    // marks a curve triangle.
    if (length(float2(dx.x, dy.x)) >= 0.001f) {
        // A quadratic curve edge: inside where s * s < t.
        float s = input.st_position.x;
        float t = input.st_position.y;
        // The screen gradient of f = s*s - t by the chain rule, so f divided by its length
        // approximates the distance in pixels to the curve.
        float2 gradient = float2(2.0f * s * dx.x - dx.y, 2.0f * s * dy.x - dy.y);
        float f = s * s - t;
        // Half coverage on the curve itself, full coverage half a pixel inside it.
        alpha = saturate(0.5f - f / length(gradient));
    }
    PreparedFill fill = prepare_fill(v.color);
    float4 color =
        fill_color(v.color, float2(input.position.x, input.position.y), v.bounds, fill.solid, fill.color0, fill.color1);
    // Premultiplied output, so overlapping triangles in the intermediate texture add up as
    // premultiplied colour.
    float coverage = color.w * alpha;
    return float4(color.x * coverage, color.y * coverage, color.z * coverage, coverage);
}

struct PathSpriteVertexOutput {
    float4 position SHADER_ATTR(position);
    float2 texture_position;
};

SHADER_VERTEX PathSpriteVertexOutput path_sprite_vertex(
    uint unit_vertex_id SHADER_ATTR(vertex_id), uint sprite_id SHADER_ATTR(instance_id),
    SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(SpriteInputIndex_Vertices)),
    SHADER_CONSTANT PathSprite* sprites SHADER_ATTR(buffer(SpriteInputIndex_Sprites)),
    SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(SpriteInputIndex_ViewportSize))) {
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    PathSprite sprite = sprites[sprite_id];
    float2 p = unit_point_in(unit_vertex, sprite.bounds);
    PathSpriteVertexOutput output;
    output.position = to_device_position(unit_vertex, sprite.bounds, viewport_size);
    // The intermediate texture covers the whole viewport, so dividing by the viewport size gives
    // the matching texture coordinate.
    output.texture_position = p / float2(float(viewport_size->width), float(viewport_size->height));
    return output;
}

SHADER_FRAGMENT float4
path_sprite_fragment(SHADER_STAGE_IN(PathSpriteVertexOutput) input SHADER_ATTR(stage_in),
                     SHADER_TEXTURE intermediate_texture SHADER_ATTR(texture(SpriteInputIndex_AtlasTexture))) {
    SHADER_LINEAR_SAMPLER(intermediate_sampler);
    // Returns the premultiplied texel unchanged.
    return intermediate_texture.sample(intermediate_sampler, input.texture_position);
}

// ---- Surfaces ----

struct SurfaceVertexOutput {
    float4 position SHADER_ATTR(position);
    float2 texture_position;
    float clip_distance SHADER_ATTR(clip_distance)[4];
};

struct SurfaceFragmentInput {
    float4 position SHADER_ATTR(position);
    float2 texture_position;
};

SHADER_VERTEX SurfaceVertexOutput
surface_vertex(uint unit_vertex_id SHADER_ATTR(vertex_id), uint surface_id SHADER_ATTR(instance_id),
               SHADER_CONSTANT float2* unit_vertices SHADER_ATTR(buffer(SurfaceInputIndex_Vertices)),
               SHADER_CONSTANT SurfaceBounds* surfaces SHADER_ATTR(buffer(SurfaceInputIndex_Surfaces)),
               SHADER_CONSTANT Size_DevicePixels* viewport_size SHADER_ATTR(buffer(SurfaceInputIndex_ViewportSize)),
               SHADER_CONSTANT Size_DevicePixels* texture_size SHADER_ATTR(buffer(SurfaceInputIndex_TextureSize))) {
    (void)texture_size;
    float2 unit_vertex = unit_vertices[unit_vertex_id];
    SurfaceBounds surface = surfaces[surface_id];
    float4 clip = clip_distances_of(unit_point_in(unit_vertex, surface.bounds), surface.content_mask);
    SurfaceVertexOutput output;
    output.position = to_device_position(unit_vertex, surface.bounds, viewport_size);
    // The unit vertex itself is the texture coordinate: the whole frame is stretched over the
    // bounds.
    output.texture_position = unit_vertex;
    output.clip_distance[0] = clip.x;
    output.clip_distance[1] = clip.y;
    output.clip_distance[2] = clip.z;
    output.clip_distance[3] = clip.w;
    return output;
}

// Full-range BT.601 YCbCr to RGB.
inline float4 ycbcr_to_rgb(float y, float cb, float cr) {
    // The 0.5 chroma offset is folded into the constants: 1.402 * 0.5 = 0.701, 1.772 * 0.5 = 0.886
    // and (0.3441 + 0.7141) * 0.5 = 0.5291.
    return float4(y + 1.4020f * cr - 0.7010f, y - 0.3441f * cb - 0.7141f * cr + 0.5291f, y + 1.7720f * cb - 0.8860f,
                  1.0f);
}

SHADER_FRAGMENT float4
surface_fragment(SHADER_STAGE_IN(SurfaceFragmentInput) input SHADER_ATTR(stage_in),
                 SHADER_TEXTURE y_texture SHADER_ATTR(texture(SurfaceInputIndex_YTexture)),
                 SHADER_TEXTURE cb_cr_texture SHADER_ATTR(texture(SurfaceInputIndex_CbCrTexture))) {
    SHADER_LINEAR_SAMPLER(texture_sampler);
    // Luma from the first plane's first channel; Cb and Cr from the two-channel second plane's x
    // and y.
    float y = y_texture.sample(texture_sampler, input.texture_position).x;
    float4 cb_cr = cb_cr_texture.sample(texture_sampler, input.texture_position);
    return ycbcr_to_rgb(y, cb_cr.x, cb_cr.y);
}

SHADER_FRAGMENT float4
bgra_surface_fragment(SHADER_STAGE_IN(SurfaceFragmentInput) input SHADER_ATTR(stage_in),
                      SHADER_TEXTURE bgra_texture SHADER_ATTR(texture(SurfaceInputIndex_YTexture))) {
    SHADER_LINEAR_SAMPLER(texture_sampler);
    // The texture read already gives RGBA order; the CPU sampler swaps the BGRA bytes itself.
    return bgra_texture.sample(texture_sampler, input.texture_position);
}
