#include "launcher/sparkle.hpp"

#include "macos_services/dlfcn_bundle.hpp"

namespace launcher {

namespace objc = macos_services::objc;
namespace dl = macos_services::dl;

std::optional<Sparkle> Sparkle::start_from(std::string_view framework) {
    // Never closed: its classes stay registered for the life of the process.
    if (!dl::open(framework, dl::NOW))
        return std::nullopt;
    objc::Class controller_class = objc::get_class("SPUStandardUpdaterController");
    if (!controller_class)
        return std::nullopt;
    objc::AutoreleasePool pool;
    objc::Id allocated = objc::send(controller_class, "alloc").as_id();
    // Start the updater now, with the framework's own delegates and interface.
    objc::Retained controller = objc::Retained::adopt(
        objc::send(allocated, "initWithStartingUpdater:updaterDelegate:userDriverDelegate:", true, nullptr, nullptr)
            .as_id());
    if (!controller)
        return std::nullopt;
    objc::Retained updater = objc::Retained::retain(objc::send(controller.get(), "updater").as_id());
    if (!updater)
        return std::nullopt;  // the controller is released on the way out
    objc::send(updater.get(), "checkForUpdatesInBackground");
    return Sparkle(std::move(controller));
}

void Sparkle::check_now() const { objc::send(controller_.get(), "checkForUpdates:", nullptr); }

}  // namespace launcher
