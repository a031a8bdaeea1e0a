// AppKit's umbrella brings no runtime calls (<objc/runtime.h>): a source that calls them includes
// them. Were they brought, this variable would clash with the function of that name.
#include <AppKit/AppKit.h>

int objc_getClass = 0;
