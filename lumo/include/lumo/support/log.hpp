#pragma once
// The framework's levelled logging facade. Records carry a target, the module path of the
// writer ("lumo::app", "lumo::window", "lumo::text_system", "lumo_macos::window" ...), and the
// caller's location. No sink is installed by default, so records are discarded without being
// formatted; a program or a test may install one.
//
//     lumo::log::error(lumo::log::APP, "failed to open window: {}", error);

#include <atomic>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace lumo::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level) noexcept;

// Targets used by the framework.
inline constexpr std::string_view APP = "lumo::app";
inline constexpr std::string_view WINDOW = "lumo::window";
inline constexpr std::string_view ARENA = "lumo::arena";
inline constexpr std::string_view ASSET_CACHE = "lumo::asset_cache";
inline constexpr std::string_view TEXT_SYSTEM = "lumo::text_system";
inline constexpr std::string_view PLATFORM = "lumo::platform";
inline constexpr std::string_view MACOS_PLATFORM = "lumo_macos::platform";
inline constexpr std::string_view MACOS_WINDOW = "lumo_macos::window";

struct Record {
    Level level;
    std::string_view target;
    std::string_view module;  // the writer's module path; the target unless given
    std::string_view message;
    std::source_location location;
};

using Sink = std::function<void(const Record&)>;

// Installs `sink` (an empty one uninstalls) and returns the previous one. Records above
// `max_level` are discarded before formatting.
Sink set_sink(Sink sink, Level max_level = Level::Trace);
// Whether a record of this level would reach a sink.
bool enabled(Level level) noexcept;
// Delivers an already formatted record.
void write(Level level, std::string_view target, std::string_view module, std::string_view message,
           std::source_location location);

// A format string that also remembers where it was written.
template <class... Args>
struct Format {
    fmt::format_string<Args...> text;
    std::source_location location;

    template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
    consteval Format(const S& s, std::source_location where = std::source_location::current())
        : text(s), location(where) {}
    Format(fmt::basic_runtime<char> s, std::source_location where = std::source_location::current())
        : text(s), location(where) {}
};

template <class... Args>
void log(Level level, std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    if (!enabled(level))
        return;
    std::string message = fmt::format(format.text, std::forward<Args>(args)...);
    write(level, target, target, message, format.location);
}

template <class... Args>
void error(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, Format<std::type_identity_t<Args>...> format, Args&&... args) {
    log<Args...>(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace lumo::log
