#pragma once
// What the keymap asks of a binding's context predicate on every key press.

#include <cstddef>
#include <span>

#include "lumo/runtime/key_context.hpp"

namespace lumo {

// The length of the longest prefix of the stack the predicate holds on (the whole stack as
// outer stack), 0 for none: what eval_prefixes tells, without allocating unless negations or
// `>` nest more than two deep.
std::size_t deepest_holding_prefix(const KeyBindingContextPredicate& predicate, std::span<const KeyContext> outer);

}  // namespace lumo
