// The sign-in callback's request head against a fixed state and issuer. What it asks for comes
// from its request line alone: nothing after the first CR or LF (a header line, or a second
// request) may change it.
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/auth.hpp"

namespace {

constexpr std::string_view STATE = "s7aTe";
constexpr std::string_view ISSUER = "https://accounts.example";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    using launcher::auth::Callback;
    const Callback callback = launcher::auth::read_callback(head, STATE, ISSUER);
    if (callback.kind == Callback::Kind::Code && callback.code.empty())
        __builtin_trap();
    if (callback.kind == Callback::Kind::Silent)
        return 0;
    const std::string line = std::string(head.substr(0, head.find_first_of("\r\n"))) + "\r\n\r\n";
    const Callback alone = launcher::auth::read_callback(line, STATE, ISSUER);
    if (alone.kind != callback.kind || alone.code != callback.code)
        __builtin_trap();
    return 0;
}
