// The updater controller and the updater, as far as the launcher drives them, with counters.
#include <atomic>
#include <memory>

#include "macos_services/objc_runtime.hpp"

namespace {

using namespace macos_services::objc;

std::atomic<long> background_checks{0};
std::atomic<long> interactive_checks{0};
std::atomic<long> controllers_alive{0};
std::atomic<long> updaters_alive{0};
std::atomic<long> last_starting_updater{-1};
std::atomic<bool> init_fails{false};
std::atomic<bool> updater_missing{false};

struct UpdaterIvars final : Ivars {
    UpdaterIvars() { ++updaters_alive; }
    ~UpdaterIvars() override { --updaters_alive; }
};

struct ControllerIvars final : Ivars {
    Retained updater;
    ControllerIvars() { ++controllers_alive; }
    ~ControllerIvars() override { --controllers_alive; }
};

Value count(const std::atomic<long>& c) { return Value(c.load()); }

void register_classes() {
    Class root = get_class("NSObject");

    Class updater = allocate_class_pair(root, "SPUUpdater");
    add_method(updater, "init", [](Id self, std::string_view, Args) {
        object_set_ivars(self, std::make_unique<UpdaterIvars>());
        return Value(self);
    });
    add_method(updater, "checkForUpdatesInBackground", [](Id, std::string_view, Args) {
        ++background_checks;
        return Value();
    });
    register_class_pair(updater);

    Class controller = allocate_class_pair(root, "SPUStandardUpdaterController");
    add_method(controller, "initWithStartingUpdater:updaterDelegate:userDriverDelegate:",
               [](Id self, std::string_view, Args args) {
                   last_starting_updater = args[0].as_bool() ? 1 : 0;
                   if (args[1].as_id() || args[2].as_id())
                       last_starting_updater = 2;  // delegates are not expected
                   if (init_fails) {
                       release(self);  // a failing initialiser frees what alloc made
                       return Value(nullptr);
                   }
                   auto ivars = std::make_unique<ControllerIvars>();
                   if (!updater_missing)
                       ivars->updater =
                           Retained::adopt(send(send(get_class("SPUUpdater"), "alloc").as_id(), "init").as_id());
                   object_set_ivars(self, std::move(ivars));
                   return Value(self);
               });
    add_method(controller, "updater",
               [](Id self, std::string_view, Args) { return Value(object_ivars<ControllerIvars>(self)->updater.get()); });
    add_method(controller, "checkForUpdates:", [](Id, std::string_view, Args args) {
        if (!args[0].as_id())
            ++interactive_checks;
        return Value();
    });
    register_class_pair(controller);

    Class probe = allocate_class_pair(root, "SparkleProbe");
    Class meta = object_get_class(to_id(probe));
    add_method(meta, "backgroundChecks", [](Id, std::string_view, Args) { return count(background_checks); });
    add_method(meta, "interactiveChecks", [](Id, std::string_view, Args) { return count(interactive_checks); });
    add_method(meta, "controllersAlive", [](Id, std::string_view, Args) { return count(controllers_alive); });
    add_method(meta, "updatersAlive", [](Id, std::string_view, Args) { return count(updaters_alive); });
    add_method(meta, "startingUpdater", [](Id, std::string_view, Args) { return count(last_starting_updater); });
    add_method(meta, "setInitFails:", [](Id, std::string_view, Args args) {
        init_fails = args[0].as_bool();
        return Value();
    });
    add_method(meta, "setUpdaterMissing:", [](Id, std::string_view, Args args) {
        updater_missing = args[0].as_bool();
        return Value();
    });
    register_class_pair(probe);
}

// Registered when the framework loads.
[[maybe_unused]] const bool registered = (register_classes(), true);

}  // namespace
