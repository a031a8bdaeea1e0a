#pragma once
// The Application: the entry that builds the App over a platform and runs the platform's event
// loop. Apart from app.hpp so that an edit here recompiles the programs and fixtures that start
// an App, not every user of it.

#include <cstdint>
#include <memory>
#include <utility>

#include "lumo/runtime/app.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {

// Starts the App over a platform and runs it.
class Application {
public:
    // Main thread only: "must construct App on main thread" elsewhere, before anything is built.
    static Application with_platform(std::shared_ptr<Platform> platform, AppTuning tuning = {});

    // Stores the quit mode; the App being borrowed is fatal.
    Application with_quit_mode(std::uint8_t mode) &&;
    // Runs the platform's event loop; on_finish_launching gets the App once launching has
    // finished. Returns when the loop ends.
    void run(UniqueFunction<void(App&)> on_finish_launching) &&;

    const std::shared_ptr<AppCell>& cell() const noexcept { return app_; }

private:
    explicit Application(std::shared_ptr<AppCell> app) noexcept : app_(std::move(app)) {}
    std::shared_ptr<AppCell> app_;
};

}  // namespace lumo
