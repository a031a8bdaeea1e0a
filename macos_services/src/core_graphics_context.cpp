// Core Graphics' bitmap contexts, colour spaces, data providers and fonts for the stand-in,
// and Core Text's glyph drawing into them with FreeType: outlines rendered unhinted with
// 8-bit coverage at the context's scale and subpixel offset, colour bitmap glyphs (the emoji
// strikes) scaled down by area averaging. Only translations and uniform scales are supported
// in the current transform, which is all glyph drawing uses.
#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

#include <freetype/ftoutln.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core_text_internal.hpp"

namespace macos_services {

namespace {

struct ColorSpacePayload final : CFPayload {
    bool rgb = false;
    CFKind kind() const noexcept override { return CFKind::ColorSpace; }
};

struct DataProviderPayload final : CFPayload {
    void* info = nullptr;
    const void* data = nullptr;
    std::size_t size = 0;
    CGDataProviderReleaseDataCallback release = nullptr;
    ~DataProviderPayload() override {
        if (release)
            release(info, data, size);
    }
    CFKind kind() const noexcept override { return CFKind::DataProvider; }
};

struct ContextPayload final : CFPayload {
    uint8_t* data = nullptr;
    std::size_t width = 0, height = 0, bytes_per_row = 0;
    bool rgb = false;
    CGAffineTransform ctm{1, 0, 0, 1, 0, 0};
    double fill_gray = 0.0, fill_alpha = 1.0;
    bool antialias = true, allows_antialias = true, smooth = false;
    CFKind kind() const noexcept override { return CFKind::Context; }
};

ContextPayload& context(CGContextRef c, const char* function) {
    return cf_get<ContextPayload>(reinterpret_cast<CFTypeRef>(c), function);
}

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Paints coverage (0 to 1) of the fill at a pixel, source over.
void paint_coverage(ContextPayload& c, std::size_t x, std::size_t row, double coverage) {
    double a = coverage * c.fill_alpha;
    if (a <= 0)
        return;
    uint8_t* p = c.data + row * c.bytes_per_row + x * (c.rgb ? 4 : 1);
    if (!c.rgb) {
        p[0] = to_byte(a + p[0] / 255.0 * (1 - a));
        return;
    }
    for (int k = 0; k < 3; ++k)
        p[k] = to_byte(c.fill_gray * a + p[k] / 255.0 * (1 - a));
    p[3] = to_byte(a + p[3] / 255.0 * (1 - a));
}

// Paints a premultiplied colour pixel (r, g, b, a in 0 to 1), source over.
void paint_color(ContextPayload& c, std::size_t x, std::size_t row, const double rgba[4]) {
    if (rgba[3] <= 0)
        return;
    uint8_t* p = c.data + row * c.bytes_per_row + x * (c.rgb ? 4 : 1);
    if (!c.rgb) {
        p[0] = to_byte(rgba[3] + p[0] / 255.0 * (1 - rgba[3]));
        return;
    }
    for (int k = 0; k < 4; ++k)
        p[k] = to_byte(rgba[k] + p[k] / 255.0 * (1 - rgba[3]));
}

// Where FreeType's spans land: outline row y (upward) is the context's row height - oy - 1 - y,
// outline column x its column ox + x.
struct SpanTarget {
    ContextPayload* context;
    long ox, oy;
    bool antialias;
    bool opaque_alpha;
};

// Paints one row's spans of coverage. Each pixel gets what the blend of the glyph's coverage
// gives, as when the glyph was first rendered to a bitmap of its own and then copied.
void paint_spans(int y, int count, const FT_Span* spans, void* user) {
    auto& t = *static_cast<SpanTarget*>(user);
    ContextPayload& c = *t.context;
    const long row = static_cast<long>(c.height) - t.oy - 1 - y;
    if (row < 0 || row >= static_cast<long>(c.height))
        return;
    uint8_t* target = c.data + static_cast<std::size_t>(row) * c.bytes_per_row;
    for (int s = 0; s < count; ++s) {
        const uint8_t value = spans[s].coverage;
        const long first = std::max(0L, t.ox + spans[s].x);
        const long end = std::min(static_cast<long>(c.width), t.ox + spans[s].x + static_cast<long>(spans[s].len));
        if (value == 0 || first >= end)
            continue;
        if (t.opaque_alpha) {
            // An opaque fill into an alpha-only context over an empty pixel leaves the coverage
            // byte itself and full coverage leaves 255, exactly what the blend gives.
            if (value == 255) {
                std::memset(target + first, 255, static_cast<std::size_t>(end - first));
                continue;
            }
            for (long x = first; x < end; ++x) {
                if (target[x] == 0)
                    target[x] = value;
                else
                    paint_coverage(c, static_cast<std::size_t>(x), static_cast<std::size_t>(row), value / 255.0);
            }
            continue;
        }
        double coverage = value / 255.0;
        if (!t.antialias)
            coverage = coverage >= 0.5 ? 1.0 : 0.0;
        for (long x = first; x < end; ++x)
            paint_coverage(c, static_cast<std::size_t>(x), static_cast<std::size_t>(row), coverage);
    }
}

bool all_zero(const uint8_t* bytes, std::size_t count) {
    static constexpr uint8_t ZEROS[1024] = {};
    for (std::size_t done = 0; done < count; done += sizeof ZEROS)
        if (std::memcmp(bytes + done, ZEROS, std::min(sizeof ZEROS, count - done)) != 0)
            return false;
    return true;
}

// Whether the context's pixels in the box (columns from `left`, rows from `top_row` down) are
// all 0. The bytes from the box's first to its last are checked in one go first (a glyph's
// context is its box and a margin), then, if some are not 0, row by row.
bool box_is_empty(const ContextPayload& c, long left, long top_row, long width, long height) {
    const uint8_t* first = c.data + static_cast<std::size_t>(top_row) * c.bytes_per_row + left;
    if (all_zero(first, static_cast<std::size_t>(height - 1) * c.bytes_per_row + static_cast<std::size_t>(width)))
        return true;
    for (long row = 0; row < height; ++row)
        if (!all_zero(first + static_cast<std::size_t>(row) * c.bytes_per_row, static_cast<std::size_t>(width)))
            return false;
    return true;
}

// Copies a glyph FreeType rendered to a bitmap of its own into the context.
void paint_rendered_bitmap(ContextPayload& c, const FT_GlyphSlot slot, long ox, long oy, bool antialias) {
    const FT_Bitmap& bitmap = slot->bitmap;
    long left = ox + slot->bitmap_left;
    long top_row = static_cast<long>(c.height) - (oy + slot->bitmap_top);
    const bool opaque_alpha = !c.rgb && antialias && c.fill_alpha == 1.0;
    const long first_i = std::max(0L, -left);
    const long end_i = std::min(static_cast<long>(bitmap.width), static_cast<long>(c.width) - left);
    for (unsigned j = 0; j < bitmap.rows; ++j) {
        long row = top_row + static_cast<long>(j);
        if (row < 0 || row >= static_cast<long>(c.height))
            continue;
        const uint8_t* source = bitmap.buffer + j * static_cast<unsigned>(bitmap.pitch);
        uint8_t* target = c.data + static_cast<std::size_t>(row) * c.bytes_per_row;
        for (long i = first_i; i < end_i; ++i) {
            const auto x = static_cast<std::size_t>(left + i);
            const uint8_t value = source[i];
            if (opaque_alpha && (target[x] == 0 || value == 0 || value == 255)) {
                target[x] = std::max(target[x], value);
                continue;
            }
            double coverage = value / 255.0;
            if (!antialias)
                coverage = coverage >= 0.5 ? 1.0 : 0.0;
            paint_coverage(c, x, static_cast<std::size_t>(row), coverage);
        }
    }
}

void draw_outline_glyph(ContextPayload& c, Face& face, CGGlyph glyph, double pixel_size, double dx, double dy) {
    FT_Face ft = face.ft_face();
    face.set_char_size(static_cast<FT_F26Dot6>(std::lround(pixel_size * 64)));
    double ox = std::floor(dx), oy = std::floor(dy);
    FT_Vector delta{static_cast<FT_Pos>(std::lround((dx - ox) * 64)), static_cast<FT_Pos>(std::lround((dy - oy) * 64))};
    FT_Set_Transform(ft, nullptr, &delta);
    FT_Error error = FT_Load_Glyph(ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    FT_Set_Transform(ft, nullptr, nullptr);
    if (error != 0 || ft->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return;
    FT_Outline& outline = ft->glyph->outline;
    // The pixels the outline touches, as FreeType sizes a glyph's own bitmap: loading presets
    // them, and widening the strokes moves them.
    FT_Pos box_left = ft->glyph->bitmap_left, box_width = ft->glyph->bitmap.width;
    FT_Pos box_height = ft->glyph->bitmap.rows, box_bottom = ft->glyph->bitmap_top - box_height;
    if (c.smooth && c.fill_gray > 0) {  // smoothing widens the strokes of lighter text, up to half a pixel
        FT_Outline_Embolden(&outline, static_cast<FT_Pos>(std::lround(c.fill_gray * 32)));
        FT_BBox box;
        FT_Outline_Get_CBox(&outline, &box);
        box_left = box.xMin >> 6, box_bottom = box.yMin >> 6;
        box_width = ((box.xMax + 63) >> 6) - box_left, box_height = ((box.yMax + 63) >> 6) - box_bottom;
    }
    const bool antialias = c.allows_antialias && c.antialias;
    const auto left = static_cast<long>(ox), bottom = static_cast<long>(oy);
    // Outlines whose contours overlap are rendered oversampled by FreeType's own renderer, and
    // huge ones are left to its checks; any other is scan-converted straight into the context:
    // the same coverage without a bitmap of its own to allocate, clear and copy.
    constexpr FT_Pos DIRECT_LIMIT = 1 << 14;
    if ((outline.flags & FT_OUTLINE_OVERLAP) || box_width >= DIRECT_LIMIT || box_height >= DIRECT_LIMIT) {
        if (FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0)
            paint_rendered_bitmap(c, ft->glyph, left, bottom, antialias);
        return;
    }
    // The scan converter's coverage depends on where the outline lies, not only on its shape:
    // it is moved to where FreeType would render it into the glyph's own bitmap (that bitmap's
    // lower left corner at the origin), so every byte comes out as that bitmap's.
    SpanTarget target{&c, left + box_left, bottom + box_bottom, antialias, !c.rgb && antialias && c.fill_alpha == 1.0};
    const FT_BBox clip{std::max<FT_Pos>(0, -target.ox), std::max<FT_Pos>(0, -target.oy),
                       std::min<FT_Pos>(box_width, static_cast<FT_Pos>(c.width) - target.ox),
                       std::min<FT_Pos>(box_height, static_cast<FT_Pos>(c.height) - target.oy)};
    if (clip.xMin >= clip.xMax || clip.yMin >= clip.yMax)
        return;
    FT_Outline_Translate(&outline, -box_left * 64, -box_bottom * 64);
    FT_Raster_Params params{};
    // The usual glyph: an opaque fill into an alpha-only context, the whole box inside it and
    // still empty. FreeType then writes its coverage bytes straight into the context, which is
    // what the blend over nothing gives.
    const bool whole = clip.xMin == 0 && clip.yMin == 0 && clip.xMax == box_width && clip.yMax == box_height;
    const long top_row = static_cast<long>(c.height) - target.oy - box_height;
    if (target.opaque_alpha && whole && box_is_empty(c, target.ox, top_row, box_width, box_height)) {
        FT_Bitmap bitmap{};
        bitmap.rows = static_cast<unsigned>(box_height);
        bitmap.width = static_cast<unsigned>(box_width);
        bitmap.pitch = static_cast<int>(c.bytes_per_row);
        bitmap.buffer = c.data + static_cast<std::size_t>(top_row) * c.bytes_per_row + target.ox;
        bitmap.num_grays = 256;
        bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
        params.target = &bitmap;
        params.source = &outline;
        params.flags = FT_RASTER_FLAG_AA;
        FT_Outline_Render(ft->glyph->library, &outline, &params);
        return;
    }
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = paint_spans;
    params.user = &target;
    params.clip_box = clip;
    FT_Outline_Render(ft->glyph->library, &outline, &params);
}

void draw_bitmap_glyph(ContextPayload& c, Face& face, CGGlyph glyph, double pixel_size, double dx, double dy) {
    FT_Face ft = face.ft_face();
    if (face.select_first_strike() != 0 || FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0)
        return;
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0)
        return;
    double k = pixel_size / ft->size->metrics.y_ppem;  // destination pixels per strike pixel
    double x0 = dx + ft->glyph->bitmap_left * k;
    double top = dy + ft->glyph->bitmap_top * k;  // y upward
    double w = bitmap.width * k, h = bitmap.rows * k;
    auto first_x = static_cast<long>(std::floor(x0)), last_x = static_cast<long>(std::ceil(x0 + w));
    auto first_row = static_cast<long>(std::floor(c.height - top)),
         last_row = static_cast<long>(std::ceil(c.height - top + h));
    for (long row = std::max(first_row, 0L); row < std::min(last_row, static_cast<long>(c.height)); ++row) {
        for (long x = std::max(first_x, 0L); x < std::min(last_x, static_cast<long>(c.width)); ++x) {
            // The destination pixel's square in strike pixels, averaged by overlap.
            double sx0 = (x - x0) / k, sx1 = (x + 1 - x0) / k;
            double sy0 = (row - (c.height - top)) / k, sy1 = (row + 1 - (c.height - top)) / k;
            double sum[4] = {0, 0, 0, 0};
            for (long sy = std::max(0L, static_cast<long>(std::floor(sy0)));
                 sy < std::min<long>(bitmap.rows, static_cast<long>(std::ceil(sy1))); ++sy) {
                double wy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
                for (long sx = std::max(0L, static_cast<long>(std::floor(sx0)));
                     sx < std::min<long>(bitmap.width, static_cast<long>(std::ceil(sx1))); ++sx) {
                    double wx = std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0);
                    const uint8_t* s = bitmap.buffer + sy * bitmap.pitch + sx * 4;  // B G R A, premultiplied
                    double weight = wx * wy / ((sx1 - sx0) * (sy1 - sy0));
                    sum[0] += s[2] / 255.0 * weight;
                    sum[1] += s[1] / 255.0 * weight;
                    sum[2] += s[0] / 255.0 * weight;
                    sum[3] += s[3] / 255.0 * weight;
                }
            }
            paint_color(c, static_cast<std::size_t>(x), static_cast<std::size_t>(row), sum);
        }
    }
}

}  // namespace

}  // namespace macos_services

using namespace macos_services;

extern "C" {

CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData) {
    auto payload = std::make_unique<DataProviderPayload>();
    payload->info = info;
    payload->data = data;
    payload->size = size;
    payload->release = releaseData;
    return reinterpret_cast<CGDataProviderRef>(const_cast<void*>(cf_make(std::move(payload))));
}

CGFontRef CGFontCreateWithDataProvider(CGDataProviderRef provider) {
    auto& p = cf_get<DataProviderPayload>(reinterpret_cast<CFTypeRef>(provider), "CGFontCreateWithDataProvider");
    // The face reads the provider's bytes where they are; the provider is kept with it.
    auto keep = std::make_shared<CFHolder>(CFHolder::retain(reinterpret_cast<CFTypeRef>(provider)));
    auto face = Face::open_memory(static_cast<const uint8_t*>(p.data), p.size, std::move(keep), 0);
    if (!face)
        return nullptr;
    auto payload = std::make_unique<GraphicsFontPayload>();
    payload->face = std::move(face);
    return reinterpret_cast<CGFontRef>(const_cast<void*>(cf_make(std::move(payload))));
}

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void) {
    auto payload = std::make_unique<ColorSpacePayload>();
    payload->rgb = true;
    return reinterpret_cast<CGColorSpaceRef>(const_cast<void*>(cf_make(std::move(payload))));
}

CGColorSpaceRef CGColorSpaceCreateDeviceGray(void) {
    return reinterpret_cast<CGColorSpaceRef>(const_cast<void*>(cf_make(std::make_unique<ColorSpacePayload>())));
}

CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo) {
    auto& s = cf_get<ColorSpacePayload>(reinterpret_cast<CFTypeRef>(space), "CGBitmapContextCreate");
    bool ok = bitsPerComponent == 8 && data &&
              ((s.rgb && bitmapInfo == kCGImageAlphaPremultipliedLast && bytesPerRow >= width * 4) ||
               (!s.rgb && bitmapInfo == kCGImageAlphaOnly && bytesPerRow >= width));
    if (!ok)
        return nullptr;
    auto payload = std::make_unique<ContextPayload>();
    payload->data = static_cast<uint8_t*>(data);
    payload->width = width;
    payload->height = height;
    payload->bytes_per_row = bytesPerRow;
    payload->rgb = s.rgb;
    return reinterpret_cast<CGContextRef>(const_cast<void*>(cf_make(std::move(payload))));
}

void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty) {
    auto& m = context(c, "CGContextTranslateCTM").ctm;
    m.tx += m.a * tx + m.c * ty;
    m.ty += m.b * tx + m.d * ty;
}

void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy) {
    auto& m = context(c, "CGContextScaleCTM").ctm;
    m.a *= sx, m.b *= sx, m.c *= sy, m.d *= sy;
}

void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode) { context(c, "CGContextSetTextDrawingMode"); }
void CGContextSetAllowsAntialiasing(CGContextRef c, bool allows) {
    context(c, "CGContextSetAllowsAntialiasing").allows_antialias = allows;
}
void CGContextSetShouldAntialias(CGContextRef c, bool should) {
    context(c, "CGContextSetShouldAntialias").antialias = should;
}
// Glyph positions are always kept to the subpixel here, and never quantised.
void CGContextSetAllowsFontSubpixelPositioning(CGContextRef c, bool) {
    context(c, "CGContextSetAllowsFontSubpixelPositioning");
}
void CGContextSetShouldSubpixelPositionFonts(CGContextRef c, bool) {
    context(c, "CGContextSetShouldSubpixelPositionFonts");
}
void CGContextSetAllowsFontSubpixelQuantization(CGContextRef c, bool) {
    context(c, "CGContextSetAllowsFontSubpixelQuantization");
}
void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef c, bool) {
    context(c, "CGContextSetShouldSubpixelQuantizeFonts");
}
void CGContextSetShouldSmoothFonts(CGContextRef c, bool should) {
    context(c, "CGContextSetShouldSmoothFonts").smooth = should;
}

void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha) {
    auto& p = context(c, "CGContextSetGrayFillColor");
    p.fill_gray = std::clamp(gray, 0.0, 1.0);
    p.fill_alpha = std::clamp(alpha, 0.0, 1.0);
}

void CTFontDrawGlyphs(CTFontRef font, const CGGlyph* glyphs, const CGPoint* positions, size_t count, CGContextRef ctx) {
    auto& f = cf_get<FontPayload>(font, "CTFontDrawGlyphs");
    auto& c = context(ctx, "CTFontDrawGlyphs");
    double pixel_size = f.size * std::sqrt(std::fabs(c.ctm.a * c.ctm.d));
    if (pixel_size <= 0)
        return;
    std::lock_guard lock(f.face->mutex());
    for (std::size_t i = 0; i < count; ++i) {
        double dx = c.ctm.a * positions[i].x + c.ctm.c * positions[i].y + c.ctm.tx;
        double dy = c.ctm.b * positions[i].x + c.ctm.d * positions[i].y + c.ctm.ty;
        if (f.face->is_bitmap_only())
            draw_bitmap_glyph(c, *f.face, glyphs[i], pixel_size, dx, dy);
        else
            draw_outline_glyph(c, *f.face, glyphs[i], pixel_size, dx, dy);
    }
}

}  // extern "C"
