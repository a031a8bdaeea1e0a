/*
 * Builds the no-op waker: every operation does nothing and its data is null, so clones and drops
 * need no counting.
 */
#include "task_runtime/waker.hpp"

namespace task_runtime {

namespace {

RawWaker noop_clone(const void*);
void noop_op(const void*) {}

constexpr RawWakerVTable NOOP_VTABLE{&noop_clone, &noop_op, &noop_op, &noop_op};

RawWaker noop_clone(const void*) { return {nullptr, &NOOP_VTABLE}; }

}  // namespace

Waker Waker::noop() noexcept { return Waker(RawWaker{nullptr, &NOOP_VTABLE}); }

}  // namespace task_runtime
