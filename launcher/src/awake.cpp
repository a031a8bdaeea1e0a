#include "launcher/awake.hpp"

#include <Foundation/Foundation.h>

#include <utility>

namespace launcher {

namespace {

id process_info() {
    Class process_info = objc_getClass("NSProcessInfo");
    if (!process_info)
        return nil;
    return reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(process_info, sel_registerName("processInfo"));
}

void send(id receiver, const char* selector) {
    reinterpret_cast<void (*)(id, SEL)>(objc_msgSend)(receiver, sel_registerName(selector));
}

}  // namespace

std::optional<Awake> Awake::hold() {
    // The reason text is autoreleased; the job threads that call this have no pool of their own.
    Class pool_class = objc_getClass("NSAutoreleasePool");
    id pool = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(
        reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(pool_class, sel_registerName("alloc")),
        sel_registerName("init"));
    id token = nil;
    if (id info = process_info()) {
        Class string = objc_getClass("NSString");
        id reason = string ? reinterpret_cast<id (*)(Class, SEL, const char*)>(objc_msgSend)(
                                 string, sel_registerName("stringWithUTF8String:"), REASON)
                           : nil;
        if (reason)
            token = reinterpret_cast<id (*)(id, SEL, NSActivityOptions, id)>(objc_msgSend)(
                info, sel_registerName("beginActivityWithOptions:reason:"), OPTIONS, reason);
    }
    send(token, "retain");
    send(pool, "drain");
    if (!token)
        return std::nullopt;
    return Awake(token);
}

Awake::Awake(Awake&& other) noexcept : token_(std::exchange(other.token_, nil)) {}

Awake& Awake::operator=(Awake&& other) noexcept {
    if (this != &other) {
        end();
        token_ = std::exchange(other.token_, nil);
    }
    return *this;
}

Awake::~Awake() { end(); }

void Awake::end() {
    if (!token_)
        return;
    if (id info = process_info())
        reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(info, sel_registerName("endActivity:"), token_);
    send(std::exchange(token_, nil), "release");
}

}  // namespace launcher
