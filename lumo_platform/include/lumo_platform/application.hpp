#pragma once
// The one way a program starts the framework on the Mac: an Application over a new
// MacPlatform, created on the main thread.

#include <memory>

#include "lumo/runtime/application.hpp"

namespace lumo {
class PlatformTextSystem;
}  // namespace lumo

namespace lumo_platform {

// Windows shape their text with `text_system`.
lumo::Application application(std::shared_ptr<lumo::PlatformTextSystem> text_system);

}  // namespace lumo_platform
