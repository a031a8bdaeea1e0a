#pragma once
// The App's globals: at most one value per type, boxed with its type erased and reached by
// type. Values are never removed; a new value for a type replaces the old one. The App wraps
// this store with the notifications of its global observers.

#include <source_location>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/type_id.hpp"

namespace lumo {

namespace detail {
// "no state of type <type path> exists".
[[noreturn]] void missing_global(const TypeId& type, std::source_location where);
// A value stored under a type id that is not its own type.
[[noreturn]] void global_type_mismatch(const TypeId& expected, const TypeId& found, std::source_location where);
}  // namespace detail

class Globals {
public:
    // Stores the value, destroying one already stored for G.
    template <class G>
    void set(G value) {
        globals_.insert_or_assign(TypeId::of<G>(), BoxedValue::make<G>(std::move(value)));
    }

    // The value of G, created from G's default value when there is none.
    template <class G>
    G& get_or_default(std::source_location where = std::source_location::current()) {
        auto [entry, inserted] = globals_.try_emplace(TypeId::of<G>());
        if (inserted)
            entry->second = BoxedValue::make<G>();
        return typed<G>(entry->second, where);
    }

    // The value of G; fatal when none was stored.
    template <class G>
    G& get(std::source_location where = std::source_location::current()) {
        auto entry = globals_.find(TypeId::of<G>());
        if (entry == globals_.end())
            detail::missing_global(TypeId::of<G>(), where);
        return typed<G>(entry->second, where);
    }

    template <class G>
    bool contains() const {
        return globals_.contains(TypeId::of<G>());
    }

private:
    template <class G>
    static G& typed(BoxedValue& box, std::source_location where) {
        G* value = box.downcast<G>();
        if (value == nullptr)
            detail::global_type_mismatch(TypeId::of<G>(), box.type(), where);
        return *value;
    }

    std::unordered_map<TypeId, BoxedValue> globals_;
};

}  // namespace lumo
