#pragma once
// Message sending. objc_msgSend has no prototype of its own: cast it to the method's exact
// type, receiver and selector first, and call that:
//     reinterpret_cast<id (*)(Class, SEL, const char*)>(objc_msgSend)(cls, sel, "text")
// A message to nil answers zero (and leaves a struct result in memory untouched); a selector
// no class of the chain implements stops the process with "unrecognized selector sent to".

#include <objc/objc.h>

// The receiver, and the class the method search starts from (the superclass of the class
// whose method sends the message).
struct objc_super {
    id receiver;
    Class super_class;
};

#ifdef __cplusplus
extern "C" {
#endif

void objc_msgSend(void);
// First argument a struct objc_super*, then the selector and the method's arguments.
void objc_msgSendSuper(void);

#ifdef __cplusplus
}
#endif
