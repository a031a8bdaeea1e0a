// The Sparkle software-update framework, which updates the launcher application itself on
// macOS. Optional: without the framework in the application bundle there is no controller.
// Used on the main thread only, where the framework expects its controller.
#pragma once

#include <optional>
#include <string_view>

#include <objc/objc.h>

namespace launcher {

class Sparkle {
public:
    // The bundle's Frameworks folder, beside the executable's folder.
    static constexpr std::string_view FRAMEWORK = "@executable_path/../Frameworks/Sparkle.framework/Sparkle";

    // Loads the framework, starts its standard updater and asks for one quiet check. None when
    // the framework or its controller is not there; nothing is logged.
    static std::optional<Sparkle> start() { return start_from(FRAMEWORK); }
    // start() with the framework's executable at another path.
    static std::optional<Sparkle> start_from(std::string_view framework);

    // An update check that shows the framework's own interface.
    void check_now() const;

    Sparkle(Sparkle&& other) noexcept;
    Sparkle& operator=(Sparkle&& other) noexcept;
    Sparkle(const Sparkle&) = delete;
    Sparkle& operator=(const Sparkle&) = delete;
    ~Sparkle();

private:
    // Takes over the reference the caller owns.
    explicit Sparkle(id controller) : controller_(controller) {}

    id controller_ = nil;  // SPUStandardUpdaterController, one reference of ours
};

}  // namespace launcher
