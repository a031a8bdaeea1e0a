#pragma once
// Replaces the global operator new and delete with versions that count every allocation of the
// process, for the benchmarks that show a frame's steady state allocates nothing. The
// replacements are definitions: include this header from exactly one source file of a
// benchmark program.

#include <atomic>
#include <cstdint>

#include "lumo_test/replaced_operator_new.hpp"

namespace lumo_bench {

inline std::atomic<std::uint64_t> allocation_count{0};

}  // namespace lumo_bench

void lumo_test::on_operator_new() noexcept { lumo_bench::allocation_count.fetch_add(1, std::memory_order_relaxed); }
