/*
 * Reports a missing or mismatched global through fatal, with a message naming the types and the
 * caller's source location.
 */
#include "lumo/runtime/global.hpp"

#include <fmt/format.h>

#include "lumo/support/fatal.hpp"

namespace lumo::detail {

void missing_global(const TypeId& type, std::source_location where) {
    fatal(fmt::format("no state of type {} exists", type.name()), where);
}

void global_type_mismatch(const TypeId& expected, const TypeId& found, std::source_location where) {
    fatal(fmt::format("global of type {} holds a value of type {}", expected.name(), found.name()), where);
}

}  // namespace lumo::detail
