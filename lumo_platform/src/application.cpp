/*
 * Builds the framework's Application over a new MacPlatform, passing `false` and moving in the
 * caller's text system.
 */
#include "lumo_platform/application.hpp"

#include "lumo_macos/platform.hpp"

namespace lumo_platform {

lumo::Application application(std::shared_ptr<lumo::PlatformTextSystem> text_system) {
    return lumo::Application::with_platform(std::make_shared<lumo_macos::MacPlatform>(false, std::move(text_system)));
}

}  // namespace lumo_platform
