// The updater controller and the updater, as far as the launcher drives them, with counters.
#include <objc/message.h>
#include <objc/runtime.h>

#include <atomic>

namespace {

// The counters are what the SparkleProbe class reports to the tests; they are atomic so a read
// from another thread does not race an update.
std::atomic<long> background_checks{0};
std::atomic<long> interactive_checks{0};
std::atomic<long> controllers_alive{0};
std::atomic<long> updaters_alive{0};
// -1 until a controller initialiser runs; then 1 or 0 from its flag, or 2 when any delegate was
// passed.
std::atomic<long> last_starting_updater{-1};
std::atomic<bool> init_fails{false};
std::atomic<bool> updater_missing{false};

SEL sel(const char* name) { return sel_registerName(name); }

id send(id receiver, const char* selector) {
    // objc_msgSend must be cast to the exact function type of the call before it is called.
    return reinterpret_cast<id (*)(id, SEL)>(objc_msgSend)(receiver, sel(selector));
}

// Each dealloc here must end by passing to NSObject's dealloc, which frees the object.
void super_dealloc(id self) {
    objc_super super{self, objc_getClass("NSObject")};
    reinterpret_cast<void (*)(objc_super*, SEL)>(objc_msgSendSuper)(&super, sel("dealloc"));
}

// `types` is the Objective-C type encoding: "@@:" returns an object and takes self and the
// selector, "v" is void, "B" is a BOOL and "q" is a long long.
template <class R, class... A>
void add(Class cls, const char* selector, R (*imp)(A...) noexcept, const char* types) {
    class_addMethod(cls, sel(selector), reinterpret_cast<IMP>(imp), types);
}

// --- SPUUpdater.

id updater_init(id self, SEL) noexcept {
    ++updaters_alive;
    return self;
}

void updater_dealloc(id self, SEL) noexcept {
    --updaters_alive;
    super_dealloc(self);
}

void check_in_background(id, SEL) noexcept { ++background_checks; }

// --- SPUStandardUpdaterController: its updater in "_updater" (one reference).

id controller_init(id self, SEL, BOOL starting_updater, id updater_delegate, id user_driver_delegate) noexcept {
    last_starting_updater = starting_updater ? 1 : 0;
    if (updater_delegate || user_driver_delegate)
        last_starting_updater = 2;  // delegates are not expected
    ++controllers_alive;            // given back by dealloc, which a failing initialiser reaches too
    if (init_fails) {
        // Releasing self runs controller_dealloc, which undoes the increment above and releases a
        // nil updater.
        send(self, "release");  // a failing initialiser frees what alloc made
        return nil;
    }
    // With updater_missing set, _updater stays nil, so `updater` answers nil.
    if (!updater_missing)
        object_setInstanceVariable(self, "_updater",
                                   send(send(reinterpret_cast<id>(objc_getClass("SPUUpdater")), "alloc"), "init"));
    return self;
}

void controller_dealloc(id self, SEL) noexcept {
    void* updater = nullptr;
    object_getInstanceVariable(self, "_updater", &updater);
    // A message to nil does nothing, so a controller without an updater deallocates without
    // trouble.
    send(static_cast<id>(updater), "release");
    --controllers_alive;
    super_dealloc(self);
}

// Returns the updater without retaining it; the controller still owns it.
id controller_updater(id self, SEL) noexcept {
    void* updater = nullptr;
    object_getInstanceVariable(self, "_updater", &updater);
    return static_cast<id>(updater);
}

// Only a call with a nil sender counts as an interactive check.
void check_for_updates(id, SEL, id sender) noexcept {
    if (!sender)
        ++interactive_checks;
}

// --- SparkleProbe: what the tests read and set.

long background_checks_count(id, SEL) noexcept { return background_checks; }
long interactive_checks_count(id, SEL) noexcept { return interactive_checks; }
long controllers_alive_count(id, SEL) noexcept { return controllers_alive; }
long updaters_alive_count(id, SEL) noexcept { return updaters_alive; }
long starting_updater(id, SEL) noexcept { return last_starting_updater; }
void set_init_fails(id, SEL, BOOL on) noexcept { init_fails = on; }
void set_updater_missing(id, SEL, BOOL on) noexcept { updater_missing = on; }

void register_classes() {
    Class root = objc_getClass("NSObject");

    Class updater = objc_allocateClassPair(root, "SPUUpdater", 0);
    add(updater, "init", updater_init, "@@:");
    add(updater, "dealloc", updater_dealloc, "v@:");
    add(updater, "checkForUpdatesInBackground", check_in_background, "v@:");
    objc_registerClassPair(updater);

    Class controller = objc_allocateClassPair(root, "SPUStandardUpdaterController", 0);
    // The alignment is given as a power of two: 3 means 8 bytes.
    class_addIvar(controller, "_updater", sizeof(id), 3, "@");
    add(controller, "initWithStartingUpdater:updaterDelegate:userDriverDelegate:", controller_init, "@@:B@@");
    add(controller, "dealloc", controller_dealloc, "v@:");
    add(controller, "updater", controller_updater, "@@:");
    add(controller, "checkForUpdates:", check_for_updates, "v@:@");
    objc_registerClassPair(controller);

    Class probe = objc_allocateClassPair(root, "SparkleProbe", 0);
    // Methods added to the metaclass are class methods, so tests call them on SparkleProbe itself,
    // without an instance.
    Class meta = object_getClass(reinterpret_cast<id>(probe));
    add(meta, "backgroundChecks", background_checks_count, "q@:");
    add(meta, "interactiveChecks", interactive_checks_count, "q@:");
    add(meta, "controllersAlive", controllers_alive_count, "q@:");
    add(meta, "updatersAlive", updaters_alive_count, "q@:");
    add(meta, "startingUpdater", starting_updater, "q@:");
    add(meta, "setInitFails:", set_init_fails, "v@:B");
    add(meta, "setUpdaterMissing:", set_updater_missing, "v@:B");
    objc_registerClassPair(probe);
}

// Registered when the framework loads.
[[maybe_unused]] const bool registered = (register_classes(), true);

}  // namespace
