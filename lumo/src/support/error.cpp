/*
 * Error keeps its messages innermost first in chain_, and context appends outer layers. chain()
 * and full_text() read the messages back in reverse, outermost first. from_errno builds the
 * innermost message from the OS error text and keeps the error number. An optional kind lets
 * debug_text show the kind's name while no context has been added.
 */
#include "lumo/support/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace lumo {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error::Error(std::string message, const ErrorKind& kind) : kind_(&kind) { chain_.push_back(std::move(message)); }

Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

Error Error::from_errno(int error_number, std::string_view what) {
    std::string text = std::strerror(error_number);
    // For error 2 the message is the strerror text for 2 followed by " (os error 2)".
    text += fmt::format(" (os error {})", error_number);
    Error error(std::move(text));
    error.os_error_ = error_number;
    if (!what.empty())
        error.context(std::string(what));
    return error;
}

Error& Error::context(std::string text) & {
    chain_.push_back(std::move(text));
    return *this;
}

// The rvalue overload lets a temporary error gain context and be returned by move in one
// expression.
Error&& Error::context(std::string text) && {
    chain_.push_back(std::move(text));
    return std::move(*this);
}

std::vector<std::string_view> Error::chain() const { return {chain_.rbegin(), chain_.rend()}; }

std::string Error::full_text() const {
    std::string text;
    // Example: Error("open failed") with context "loading config" gives "loading config: open
    // failed".
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        if (!text.empty())
            text += ": ";
        text += *it;
    }
    return text;
}

std::string Error::debug_text() const {
    // Only a kinded error with no added context shows the kind's name; once context exists, the
    // full chain is shown.
    if (kind_ != nullptr && chain_.size() == 1)
        return std::string(kind_->name);
    return full_text();
}

}  // namespace lumo

auto fmt::formatter<lumo::Error>::format(const lumo::Error& error, fmt::format_context& ctx) const
    -> fmt::format_context::iterator {
    std::string_view view = error.message();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(view.data(), view.size()), ctx);
}
