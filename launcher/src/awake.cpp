#include "launcher/awake.hpp"

namespace launcher {

namespace objc = macos_services::objc;

std::optional<Awake> Awake::hold() {
    // The reason text is autoreleased; the job threads that call this have no pool of their own.
    objc::AutoreleasePool pool;
    objc::Class process_info = objc::get_class("NSProcessInfo");
    if (!process_info)
        return std::nullopt;
    objc::Id info = objc::send(process_info, "processInfo").as_id();
    objc::Class string = objc::get_class("NSString");
    if (!string)
        return std::nullopt;
    objc::Id reason = objc::send(string, "stringWithUTF8String:", REASON).as_id();
    if (!reason)
        return std::nullopt;
    objc::Id token = objc::send(info, "beginActivityWithOptions:reason:", OPTIONS, reason).as_id();
    if (!token)
        return std::nullopt;
    return Awake(objc::Retained::retain(token));
}

Awake& Awake::operator=(Awake&& other) noexcept {
    if (this != &other) {
        end();
        token_ = std::move(other.token_);
    }
    return *this;
}

Awake::~Awake() { end(); }

void Awake::end() {
    if (!token_)
        return;
    if (objc::Class process_info = objc::get_class("NSProcessInfo")) {
        objc::Id info = objc::send(process_info, "processInfo").as_id();
        objc::send(info, "endActivity:", token_.get());
    }
    token_ = objc::Retained();
}

}  // namespace launcher
