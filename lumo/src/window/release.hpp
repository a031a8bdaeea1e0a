#pragma once
// The window's state goes in the order its record lists it (window.cpp), so a member is
// sometimes emptied before its own destructor would run: moved out and dropped at once.

#include <utility>

namespace lumo {

// Drops what the value owns now, leaving it moved-from for the member's own destructor.
template <class T>
void release_now(T& value) {
    [[maybe_unused]] T released = std::move(value);
}

}  // namespace lumo
