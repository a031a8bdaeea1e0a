// The object model's basic types (<objc/objc.h>) declare no sel_isEqual: the SDK has it in
// <objc/runtime.h>. Were it declared, this variable would clash with it.
#include <objc/objc.h>

int sel_isEqual = 0;
