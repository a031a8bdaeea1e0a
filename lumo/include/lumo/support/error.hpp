#pragma once
// The framework's one error type for recoverable failures: a message with the chain of
// contexts added on the way up ("decoding image" over "invalid PNG signature"). Framework
// operations that can fail return lumo::Result<T>; nothing throws.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/expected.hpp"

namespace lumo {

// Names a family of errors that callers may want to recognise (the borrow error of a cell,
// the pop-up error of a platform). Compared by address: define each one once, as a constant.
struct ErrorKind {
    std::string_view name;  // also the error's debug text when no context was added
};

class Error {
public:
    explicit Error(std::string message);
    Error(std::string message, const ErrorKind& kind);
    // Out of line: g++ 12 warns falsely about uninitialised members when these are inlined
    // into base::Expected<void, Error>'s moves.
    Error(const Error& other);
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other);
    Error& operator=(Error&& other) noexcept;
    ~Error();

    // The error of a failed system call, keeping its errno.
    static Error from_errno(int error_number, std::string_view what = {});

    // Wraps the error in one more context; the context becomes its display text.
    Error& context(std::string text) &;
    Error&& context(std::string text) &&;

    // Display text: the outermost context, or the message when none was added.
    std::string_view message() const { return chain_.back(); }
    // The first message, below every context.
    std::string_view root_cause() const { return chain_.front(); }
    // Outermost first.
    std::vector<std::string_view> chain() const;
    // Every text of the chain, outermost first, joined by ": ".
    std::string full_text() const;
    // The kind's name when the error is a bare error of a kind, else full_text().
    std::string debug_text() const;

    const ErrorKind* kind() const { return kind_; }
    bool is(const ErrorKind& kind) const { return kind_ == &kind; }
    std::optional<int> os_error() const { return os_error_; }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;  // root first
    const ErrorKind* kind_ = nullptr;
    std::optional<int> os_error_;
};

template <class T>
using Result = base::Expected<T, Error>;

// `return lumo::fail("...")` from a function returning Result<T>.
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(std::string message, const ErrorKind& kind) {
    return std::unexpected<Error>(Error(std::move(message), kind));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Adds a context to a failed result; a success passes through.
template <class T>
Result<T> context(Result<T> result, std::string_view text) {
    if (!result)
        result.error().context(std::string(text));
    return result;
}

}  // namespace lumo

// The display text, with the specs of a string. Formatting is out of line, so that this header
// needs only fmt's core.
template <>
struct fmt::formatter<lumo::Error> : fmt::formatter<fmt::string_view> {
    auto format(const lumo::Error& error, fmt::format_context& ctx) const -> fmt::format_context::iterator;
};
