// The gzip verifier: a size from the first eight bytes, the rest fed in pieces whose lengths
// come from the data, so that every split of the stream is tried.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "distrib/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    std::uint64_t announced = 0;
    std::memcpy(&announced, data, sizeof announced);
    announced %= 1u << 20;
    const std::size_t piece = 1 + data[8];
    std::string_view stream(reinterpret_cast<const char*>(data) + 9, size - 9);
    distrib::GunzipVerifier verifier(announced, std::string(64, '0'));
    std::uint64_t handed = 0;
    const distrib::GunzipVerifier::Sink sink = [&](std::string_view decoded) {
        handed += decoded.size();
        if (handed > announced)
            __builtin_trap();  // never more than the announced size reaches the sink
    };
    bool good = true;
    while (good && !stream.empty()) {
        const std::size_t n = std::min(piece, stream.size());
        good = verifier.feed(stream.substr(0, n), sink);
        stream.remove_prefix(n);
    }
    if (good)
        (void)verifier.finish();
    return 0;
}
