/*
 * Holds an activity on the process through the Objective-C runtime, messaging NSProcessInfo by
 * selector name with objc_msgSend cast to each call's exact signature. hold opens a temporary
 * autorelease pool, begins the activity, and retains the returned token so it survives the pool's
 * drain. It then wraps that token in an Awake. end, called by the destructor and by move
 * assignment, ends the activity and releases the token. hold_for_life clears the wrapper's
 * pointer, so the retained activity is never ended.
 */
#include "launcher/awake.hpp"

#include <Foundation/Foundation.h>
#include <objc/message.h>
#include <objc/runtime.h>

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

std::optional<Awake> Awake::hold(std::uint64_t options, const char* reason) {
    // The reason text is autoreleased; the job threads that call this have no pool of their own.
    Class pool_class = objc_getClass("NSAutoreleasePool");
    // alloc then init on NSAutoreleasePool gives a pool that collects the autoreleased string made
    // below, until the drain.
    id pool = reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(
        reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(pool_class, sel_registerName("alloc")),
        sel_registerName("init"));
    id token = nil;
    if (id info = process_info()) {
        Class string = objc_getClass("NSString");
        id text = string ? reinterpret_cast<id (*)(Class, SEL, const char*)>(objc_msgSend)(
                               string, sel_registerName("stringWithUTF8String:"), reason)
                         : nil;
        if (text)
            token = reinterpret_cast<id (*)(id, SEL, NSActivityOptions, id)>(objc_msgSend)(
                info, sel_registerName("beginActivityWithOptions:reason:"), options, text);
    }
    // The token is retained before the drain so it outlives the pool. When no activity began, it
    // is nil and the retain does nothing.
    send(token, "retain");
    send(pool, "drain");
    if (!token)
        return std::nullopt;
    return Awake(token);
}

bool Awake::hold_for_life(std::uint64_t options, const char* reason) {
    std::optional<Awake> held = hold(options, reason);
    if (!held)
        return false;
    // Our reference stays with the token, so the activity outlives every Awake.
    held->token_ = nil;
    return true;
}

// The source is left holding nil, so its destructor's end returns at once.
Awake::Awake(Awake&& other) noexcept : token_(std::exchange(other.token_, nil)) {}

Awake& Awake::operator=(Awake&& other) noexcept {
    // Without this check, a self-move would end and release its own token, then take back nil.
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
    // token_ is cleared before the release, so a second end returns early instead of releasing
    // twice.
    send(std::exchange(token_, nil), "release");
}

}  // namespace launcher
