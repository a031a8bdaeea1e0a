#pragma once
// Core Graphics' geometry: points, sizes and rectangles of CGFloat. Foundation includes it (its
// NSPoint, NSSize and NSRect are these).

#include <CoreGraphics/CGBase.h>

struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
