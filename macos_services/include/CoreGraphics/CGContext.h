#pragma once
// Core Graphics' bitmap contexts, colour spaces, data providers and fonts, as far as glyph
// drawing uses them. A bitmap context draws into the caller's memory: 8 bits per component,
// device gray with alpha only (one byte a pixel) or device RGB with premultiplied alpha last
// (four bytes a pixel, R G B A), rows from the top.

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGBase.h>
#include <stddef.h>
#include <stdint.h>

typedef uint16_t CGGlyph;
typedef struct CGContext* CGContextRef;
typedef struct CGColorSpace* CGColorSpaceRef;
typedef struct CGDataProvider* CGDataProviderRef;
typedef struct CGFont* CGFontRef;

struct CGAffineTransform {
    CGFloat a, b, c, d, tx, ty;
};

// Bitmap contexts take a uint32_t: these with a byte order (none here) in a CGBitmapInfo.
typedef CF_ENUM(uint32_t, CGImageAlphaInfo) {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaOnly = 7,
};

typedef CF_ENUM(int32_t, CGTextDrawingMode) { kCGTextFill = 0, kCGTextStroke = 1, kCGTextInvisible = 3 };

typedef void (*CGDataProviderReleaseDataCallback)(void* info, const void* data, size_t size);

extern "C" {

// Borrows the bytes until the provider is released (then the callback, when given, is called).
CGDataProviderRef CGDataProviderCreateWithData(void* info, const void* data, size_t size,
                                               CGDataProviderReleaseDataCallback releaseData);
// NULL when the bytes are not a font.
CGFontRef CGFontCreateWithDataProvider(CGDataProviderRef provider);

CGColorSpaceRef CGColorSpaceCreateDeviceRGB(void);
CGColorSpaceRef CGColorSpaceCreateDeviceGray(void);

// NULL for a combination other than gray + alpha only or RGB + premultiplied last at 8 bits,
// for a row shorter than the width, or for no memory.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bitsPerComponent, size_t bytesPerRow,
                                   CGColorSpaceRef space, uint32_t bitmapInfo);
void CGContextTranslateCTM(CGContextRef c, CGFloat tx, CGFloat ty);
void CGContextScaleCTM(CGContextRef c, CGFloat sx, CGFloat sy);
void CGContextSetTextDrawingMode(CGContextRef c, CGTextDrawingMode mode);
void CGContextSetAllowsAntialiasing(CGContextRef c, bool allowsAntialiasing);
void CGContextSetShouldAntialias(CGContextRef c, bool shouldAntialias);
void CGContextSetAllowsFontSubpixelPositioning(CGContextRef c, bool allows);
void CGContextSetShouldSubpixelPositionFonts(CGContextRef c, bool should);
void CGContextSetAllowsFontSubpixelQuantization(CGContextRef c, bool allows);
void CGContextSetShouldSubpixelQuantizeFonts(CGContextRef c, bool should);
// Smoothing thickens glyph outlines in proportion to the fill's lightness (off by default).
void CGContextSetShouldSmoothFonts(CGContextRef c, bool shouldSmoothFonts);
void CGContextSetGrayFillColor(CGContextRef c, CGFloat gray, CGFloat alpha);
}
