#pragma once
// TypeId: the run-time identity of a C++ type, from the compiler's own type information. It
// keys the maps that hold values of erased type (entities, globals, observers by type) and
// names the type in diagnostics.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace lumo {

class TypeId {
public:
    template <class T>
    static TypeId of() noexcept {
        return TypeId(typeid(T));
    }

    // The type's full path name ("lumo::SharedText"), demangled.
    std::string name() const;
    std::size_t hash() const noexcept { return index_.hash_code(); }

    friend bool operator==(const TypeId&, const TypeId&) noexcept = default;
    friend std::strong_ordering operator<=>(const TypeId& a, const TypeId& b) noexcept {
        if (a.index_ == b.index_)
            return std::strong_ordering::equal;
        return a.index_ < b.index_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }

private:
    explicit TypeId(const std::type_info& info) noexcept : index_(info) {}
    std::type_index index_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::TypeId> {
    std::size_t operator()(const lumo::TypeId& type) const noexcept { return type.hash(); }
};
