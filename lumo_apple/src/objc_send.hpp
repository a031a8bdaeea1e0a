#pragma once
// Objective-C messages from C++: objc_msgSend cast to each message's exact type, as the
// runtime requires.
#include <objc/message.h>
#include <objc/runtime.h>

namespace lumo_apple {

inline SEL sel(const char* name) { return sel_registerName(name); }

template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel(selector), args...);
}

}  // namespace lumo_apple
