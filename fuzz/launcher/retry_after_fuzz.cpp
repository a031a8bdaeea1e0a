// Header lines as an answer carries them ("Name: value" a line), the Retry-After reading and
// the wait it leads to, which must stay within the cap whatever the value.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/engine.hpp"
#include "launcher/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    launcher::http::Head head{429, {}};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    for (const auto& [name, value] : head.headers)
        (void)launcher::http::visible_ascii(value);
    const auto after = launcher::retry_after(head);
    static const launcher::Launcher engine("http://127.0.0.1:1", "/nonexistent/fuzz", distrib::Platform::MacosArm64,
                                           std::vector<std::uint8_t>(32, 0), launcher::Tuning{});
    const auto wait = engine.retry_wait(launcher::Error::HttpStatus{"u", 429, after}, 1, launcher::RetryMode::Limited);
    if (!wait || *wait > launcher::Tuning{}.retry_after_cap || *wait < std::chrono::nanoseconds(0))
        __builtin_trap();
    return 0;
}
