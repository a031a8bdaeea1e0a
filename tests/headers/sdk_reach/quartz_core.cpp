// Quartz Core's umbrella brings Metal's pixel formats and no more of Metal: a source that uses
// Metal includes it. Were Metal.h brought, these would clash with its names.
#include <QuartzCore/QuartzCore.h>

#include <type_traits>

int MTLCreateSystemDefaultDevice = 0;
struct MTLClearColor {};
static_assert(MTLPixelFormatBGRA8Unorm == 80);
// 32 bits, as the SDK declares it: a message sends it as an unsigned int.
static_assert(std::is_same_v<CAAutoresizingMask, unsigned int>);
