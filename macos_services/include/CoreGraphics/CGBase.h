#pragma once
// Core Graphics' scalar: a double, as on every 64-bit Mac.

typedef double CGFloat;
