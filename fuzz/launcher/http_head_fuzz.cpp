// A response head line by line through the agent's own reader, as the client library hands the
// lines over (an interim head, ended by its blank line, is followed by the final one), then
// what the engine reads from it: Retry-After and the wait it leads to, which must stay within
// the cap whatever the value.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/engine.hpp"
#include "launcher/http.hpp"

namespace {

bool trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return s.empty() || (!blank(s.front()) && !blank(s.back()) && s.back() != '\r' && s.back() != '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    launcher::http::Head head{429, {}};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (launcher::http::read_head_line(line, head) == launcher::http::HeadLine::End && !text.empty())
            head = launcher::http::Head{429, {}};
    }
    for (const auto& [name, value] : head.headers) {
        for (const char c : name)
            if ((c >= 'A' && c <= 'Z') || c == ':')
                __builtin_trap();
        if (!trimmed(name) || !trimmed(value) || head.header(name) == std::nullopt)
            __builtin_trap();
        (void)launcher::http::visible_ascii(value);
    }
    const auto after = launcher::retry_after(head);
    static const launcher::Launcher engine("http://127.0.0.1:1", "/nonexistent/fuzz", distrib::Platform::MacosArm64,
                                           std::vector<std::uint8_t>(32, 0), launcher::Tuning{});
    const auto wait = engine.retry_wait(launcher::Error::HttpStatus{"u", 429, after}, 1, launcher::RetryMode::Limited);
    if (!wait || *wait > launcher::Tuning{}.retry_after_cap || *wait < std::chrono::nanoseconds(0))
        __builtin_trap();
    return 0;
}
