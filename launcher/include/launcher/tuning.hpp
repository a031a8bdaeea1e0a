// Every duration and limit of the engine's HTTP access and downloads, in one record. The
// defaults are the product's values; tests build the engine with shorter ones.
#pragma once

#include <chrono>
#include <cstdint>

namespace launcher {

struct Tuning {
    // One request start per this interval, engine-wide (120 per second).
    std::chrono::nanoseconds pace{8'333'333};
    std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
    // From the moment the request is sent until its response head is complete.
    std::chrono::nanoseconds head_timeout = std::chrono::seconds(30);
    // Longest time without a received byte on an open transfer.
    std::chrono::nanoseconds silence = std::chrono::seconds(20);
    // Whole request, head and body, for small records.
    std::chrono::nanoseconds small_timeout = std::chrono::seconds(30);
    // Back-off after the n-th failure: base × 2^min(n − 1, 4), so 1, 2, 4, 8, 16, 16 … s.
    std::chrono::nanoseconds backoff_base = std::chrono::seconds(1);
    std::chrono::nanoseconds retry_after_cap = std::chrono::seconds(60);
    // How long patient downloads go on retrying without any received byte.
    std::chrono::nanoseconds patience = std::chrono::seconds(600);
    // Longest single sleep of a wait that a stop flag may cut short.
    std::chrono::nanoseconds wait_slice = std::chrono::milliseconds(100);
    // Object body timeout: grace + (bytes left / 32 KiB) × per_32k, so at least ~32 KiB/s.
    std::chrono::nanoseconds body_grace = std::chrono::seconds(60);
    std::chrono::nanoseconds body_per_32k = std::chrono::seconds(1);
    // How long an operation that changes the game folder waits for another launcher's lock.
    std::chrono::nanoseconds lock_wait = std::chrono::seconds(30);

    std::uint64_t small_limit = 4 * 1024 * 1024;  // small-record body limit, bytes
    std::uint32_t small_tries = 3;
    std::uint32_t idle_connections = 15;  // kept in all (and so per host)
};

}  // namespace launcher
