// The engine's error. Its display texts are French and go to the log as they are; the window
// maps each kind to a text of its own table.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/core.h>

#include "distrib/error.hpp"
#include "distrib/platform.hpp"

namespace launcher {

struct Error {
    enum class Kind : std::uint8_t {
        Transport,
        HttpStatus,
        Distribution,
        Disk,
        Replayed,
        NoVersion,
        Interrupted,
        TooLarge,
        LauncherTooOld,
        NotInstalled,
        Busy,
    };

    struct Transport {
        std::string text;
        bool operator==(const Transport&) const = default;
    };
    struct HttpStatus {
        std::string url;
        std::uint16_t status = 0;
        std::optional<std::chrono::seconds> retry_after;
        bool operator==(const HttpStatus&) const = default;
    };
    struct Distribution {
        distrib::Error error;
        bool operator==(const Distribution&) const = default;
    };
    struct Disk {
        std::error_code error;
        std::string path;  // the file at fault, when naming it tells the player what to fix
        bool operator==(const Disk&) const = default;
    };
    struct Replayed {
        std::uint64_t sequence = 0;
        std::uint64_t accepted = 0;
        bool operator==(const Replayed&) const = default;
    };
    struct NoVersion {
        distrib::Platform platform{};
        bool operator==(const NoVersion&) const = default;
    };
    struct Interrupted {
        std::string path;
        bool operator==(const Interrupted&) const = default;
    };
    struct TooLarge {
        std::string path;
        bool operator==(const TooLarge&) const = default;
    };
    struct LauncherTooOld {
        std::string minimum;
        bool operator==(const LauncherTooOld&) const = default;
    };
    struct NotInstalled {
        bool operator==(const NotInstalled&) const = default;
    };
    // Another launcher held the game folder's lock for longer than the engine waits.
    struct Busy {
        bool operator==(const Busy&) const = default;
    };

    // Alternatives in the order of Kind.
    std::variant<Transport, HttpStatus, Distribution, Disk, Replayed, NoVersion, Interrupted, TooLarge, LauncherTooOld,
                 NotInstalled, Busy>
        value;

    Error(Transport v) : value(std::move(v)) {}
    Error(HttpStatus v) : value(std::move(v)) {}
    Error(Distribution v) : value(std::move(v)) {}
    Error(distrib::Error v) : value(Distribution{std::move(v)}) {}
    Error(Disk v) : value(v) {}
    Error(Replayed v) : value(v) {}
    Error(NoVersion v) : value(v) {}
    Error(Interrupted v) : value(std::move(v)) {}
    Error(TooLarge v) : value(std::move(v)) {}
    Error(LauncherTooOld v) : value(std::move(v)) {}
    Error(NotInstalled v) : value(v) {}
    Error(Busy v) : value(v) {}

    static Error disk(std::error_code error) { return Disk{error, {}}; }
    static Error disk(std::error_code error, const std::filesystem::path& path) { return Disk{error, path.string()}; }
    // The I/O error of the last failed system call.
    static Error disk_errno();

    Kind kind() const { return static_cast<Kind>(value.index()); }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value);
    }
    // The HTTP status of an HttpStatus error, else 0.
    std::uint16_t status() const;

    std::string display() const;
    bool operator==(const Error&) const = default;
};

// The launcher's own version, named by LauncherTooOld.
inline constexpr std::string_view LAUNCHER_VERSION = "v0.1.33";

}  // namespace launcher

template <>
struct fmt::formatter<launcher::Error> : fmt::formatter<std::string_view> {
    auto format(const launcher::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
