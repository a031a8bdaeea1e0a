// Core Video's umbrella brings Metal's pixel formats and no more of Metal. Were Metal.h brought,
// these would clash with its names.
#include <CoreVideo/CoreVideo.h>

int MTLCreateSystemDefaultDevice = 0;
struct MTLClearColor {};
static_assert(MTLPixelFormatBGRA8Unorm == 80);
