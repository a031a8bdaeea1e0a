// Names whose type the SDK fixes, as it declares them; and Core Foundation's headers by the SDK's
// own names (there is no CFValues.h).
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#include <CoreText/CoreText.h>

#include <type_traits>

#if __has_include(<CoreFoundation/CFValues.h>)
#error "no SDK header is named CoreFoundation/CFValues.h"
#endif

static_assert(std::is_same_v<decltype(kCGSessionOnConsoleKey), const CFStringRef>);
static_assert(std::is_same_v<decltype(&CTFontDescriptorCreateMatchingFontDescriptors),
                             CFArrayRef (*)(CTFontDescriptorRef, CFSetRef)>);
