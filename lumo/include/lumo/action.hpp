#pragma once
// The interface of every action object: a typed command that key bindings, menus and code
// dispatch. Actions are held as uniquely owned boxes; copies go through boxed_clone.
// (Registration and the registry build on this.)

#include <compare>
#include <cstdint>
#include <memory>
#include <string_view>

namespace lumo {

// The 128-bit identity of a concrete action type.
struct ActionTypeId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    friend constexpr bool operator==(const ActionTypeId&, const ActionTypeId&) noexcept = default;
    friend constexpr auto operator<=>(const ActionTypeId&, const ActionTypeId&) noexcept = default;
};

class Action;
using BoxedAction = std::unique_ptr<Action>;

class Action {
public:
    virtual ~Action() = default;
    virtual ActionTypeId type_id() const = 0;
    virtual BoxedAction boxed_clone() const = 0;
    // Same type identity and equal data.
    virtual bool partial_eq(const Action& other) const = 0;
    // The registered name, "namespace::TypeName".
    virtual std::string_view name() const = 0;
};

}  // namespace lumo
