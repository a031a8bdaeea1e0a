#pragma once
// Broken invariants. The framework has no recovery for them: the message is written to
// standard error (with where it was raised) and the process aborts. The messages are part
// of the behaviour, so callers pass them exactly as fixed.

#include "base/fatal.hpp"

namespace lumo {

// The product's one fatal stop, and its check form.
using base::ensure;
using base::fatal;

}  // namespace lumo
