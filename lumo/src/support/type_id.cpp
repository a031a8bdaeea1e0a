/*
 * Turns the type's mangled implementation name into a readable one with the C++ ABI demangler, and
 * falls back to the raw name when demangling fails.
 */
#include "lumo/support/type_id.hpp"

#include <cstdlib>
#include <memory>

#include <cxxabi.h>

namespace lumo {

std::string TypeId::name() const {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(index_.name(), nullptr, nullptr, &status),
                                                          &std::free);
    if (status != 0 || demangled == nullptr)
        return index_.name();
    return demangled.get();
}

}  // namespace lumo
