#include "launcher/sparkle.hpp"

#include <Foundation/Foundation.h>
#include <dlfcn.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <string>
#include <utility>

namespace launcher {

namespace {

SEL sel(const char* name) { return sel_registerName(name); }

id send(id receiver, const char* selector) {
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(receiver, sel(selector));
}

// An autorelease pool for the scope, so that what the framework autoreleases is freed here.
class ScopedPool {
public:
    ScopedPool() : pool_(send(send(reinterpret_cast<id>(objc_getClass("NSAutoreleasePool")), "alloc"), "init")) {}
    ~ScopedPool() { send(pool_, "drain"); }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;

private:
    id pool_;
};

}  // namespace

std::optional<Sparkle> Sparkle::start_from(std::string_view framework) {
    // Never closed: its classes stay registered for the life of the process.
    if (!dlopen(std::string(framework).c_str(), RTLD_NOW))
        return std::nullopt;
    Class controller_class = objc_getClass("SPUStandardUpdaterController");
    if (!controller_class)
        return std::nullopt;
    ScopedPool pool;
    id allocated = send(reinterpret_cast<id>(controller_class), "alloc");
    // Start the updater now, with the framework's own delegates and interface.
    Sparkle sparkle(reinterpret_cast<id (*)(id, SEL, BOOL, id, id)>(objc_msgSend)(
        allocated, sel("initWithStartingUpdater:updaterDelegate:userDriverDelegate:"), YES, nil, nil));
    if (!sparkle.controller_)
        return std::nullopt;
    id updater = send(send(sparkle.controller_, "updater"), "retain");
    if (!updater)
        return std::nullopt;  // the controller is released on the way out
    send(updater, "checkForUpdatesInBackground");
    send(updater, "release");
    return sparkle;
}

Sparkle::Sparkle(Sparkle&& other) noexcept : controller_(std::exchange(other.controller_, nil)) {}

Sparkle& Sparkle::operator=(Sparkle&& other) noexcept {
    if (this != &other) {
        send(controller_, "release");
        controller_ = std::exchange(other.controller_, nil);
    }
    return *this;
}

Sparkle::~Sparkle() { send(controller_, "release"); }

void Sparkle::check_now() const {
    reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(controller_, sel("checkForUpdates:"), nil);
}

}  // namespace launcher
