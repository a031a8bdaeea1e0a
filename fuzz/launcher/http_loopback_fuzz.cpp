// End to end over 127.0.0.1: a listener answers the engine's request for a small record with the
// input's bytes, raw, and closes; the engine fetches it through its one agent (libcurl, the
// head reader, the small-record cap, the time limits). Property: a body handed back is never
// longer than the cap, and a fetch always ends.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "launcher/engine.hpp"
#include "loopback.hpp"

using namespace std::chrono_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_loopback::Listener listener;
    static const launcher::Tuning tuning = [] {
        launcher::Tuning t;
        t.connect_timeout = 2s;
        t.head_timeout = 1s;
        t.silence = 1s;
        t.small_timeout = 2s;
        t.small_limit = 64 * 1024;  // a cap the fuzzer can reach
        return t;
    }();
    static const launcher::Launcher engine(listener.url(), "/nonexistent/fuzz", distrib::Platform::MacosArm64,
                                           std::vector<std::uint8_t>(32, 0), tuning);
    const std::string answer(reinterpret_cast<const char*>(data), size);
    std::atomic<bool> done = false;
    std::thread server(
        [&] { fuzz_loopback::answer_until(listener, done, [&](const std::string&) { return answer; }); });
    const auto fetched = engine.fetch_within("live.json", tuning.small_timeout);
    done = true;
    server.join();
    if (fetched && fetched->size() > tuning.small_limit)
        __builtin_trap();
    return 0;
}
