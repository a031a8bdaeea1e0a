#pragma once
// UTF-8 helpers: the product's one implementation, under the framework's name.

#include "base/utf8.hpp"

namespace lumo {
namespace utf8 = base::utf8;
}  // namespace lumo
