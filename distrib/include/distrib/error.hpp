// The error of every operation of the distribution module. Display texts are French: they reach
// the log as they are, and the player through the launcher's status texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace distrib {

enum class ErrorKind : std::uint8_t {
    IoFailure = 0,
    JsonFailure = 1,
    BadSignature = 2,
    BadKey = 3,
    BadVersion = 4,
    RefusedPath = 5,
    BadHash = 6,
    DuplicatePath = 7,
    FileAndDir = 8,
    ContentMismatch = 9,
    UnexpectedManifest = 10,
    RefusedSymlink = 11,
    ExistsDifferent = 12,
    BadServer = 13,
    NoSourceFiles = 14,
    MissingFromManifest = 15,
};

struct Error {
    ErrorKind kind = ErrorKind::IoFailure;
    // IoFailure: the I/O error. Other kinds leave it empty.
    std::error_code io;
    // JsonFailure: the reader's message; kinds 4 to 15: their text; otherwise empty.
    std::string text;

    Error() = default;
    Error(ErrorKind error_kind, std::string error_text = {}) : kind(error_kind), text(std::move(error_text)) {}
    explicit Error(std::error_code io_error) : kind(ErrorKind::IoFailure), io(io_error) {}

    std::string display() const;
    bool operator==(const Error&) const = default;
};

// The text of an I/O error as the launcher shows it.
std::string io_text(std::error_code error);

}  // namespace distrib

template <>
struct fmt::formatter<distrib::Error> : fmt::formatter<std::string_view> {
    auto format(const distrib::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
