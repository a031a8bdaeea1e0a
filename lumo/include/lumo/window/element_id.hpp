#pragma once
// Element ids: what an element may call itself so that its state, hitboxes and accessibility
// node are found again in the next frame. A `GlobalElementId` is the whole stack of ids of the
// enclosing identified elements, outermost first.
//
// Hashing is our own fixed feed (never std::hash), because the same feed derives accessibility
// node ids, which must not change between runs or standard libraries.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <source_location>
#include <span>
#include <variant>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

class ElementId;

struct NamedInteger {
    SharedText name;
    std::uint64_t value = 0;
    friend bool operator==(const NamedInteger&, const NamedInteger&) = default;
};

struct CodeLocation {
    SharedText file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    static CodeLocation current(std::source_location where = std::source_location::current()) {
        return {SharedText::from_static(where.file_name()), where.line(), where.column()};
    }
    friend bool operator==(const CodeLocation&, const CodeLocation&) = default;
};

// A shared path: equal when both sides hold the same object, else compared by components.
struct SharedPath {
    std::shared_ptr<const std::filesystem::path> path;
    friend bool operator==(const SharedPath& a, const SharedPath& b) {
        return a.path == b.path || (a.path && b.path && *a.path == *b.path);
    }
};

// A child id under a shared parent: equal when the parents are the same object or equal ids.
struct NamedChild {
    std::shared_ptr<const ElementId> parent;
    SharedText name;
    friend bool operator==(const NamedChild& a, const NamedChild& b);
};

class ElementId {
public:
    using Uuid = std::array<std::uint8_t, 16>;
    using OpaqueId = std::array<std::uint8_t, 20>;
    // The variant's index is the id's tag.
    using Value = std::variant<EntityId, std::uint64_t, SharedText, Uuid, FocusId, NamedInteger, SharedPath,
                               CodeLocation, NamedChild, OpaqueId>;

    ElementId(Value value) : value_(std::move(value)) {}
    static ElementId view(EntityId entity) { return Value(std::in_place_index<0>, entity); }
    static ElementId integer(std::uint64_t value) { return Value(std::in_place_index<1>, value); }
    static ElementId name(SharedText name) { return Value(std::in_place_index<2>, std::move(name)); }
    static ElementId uuid(Uuid bytes) { return Value(std::in_place_index<3>, bytes); }
    static ElementId focus_handle(FocusId focus) { return Value(std::in_place_index<4>, focus); }
    static ElementId named_integer(SharedText name, std::uint64_t value) {
        return Value(std::in_place_index<5>, NamedInteger{std::move(name), value});
    }
    static ElementId path(std::filesystem::path path) {
        return Value(std::in_place_index<6>,
                     SharedPath{std::make_shared<const std::filesystem::path>(std::move(path))});
    }
    static ElementId code_location(std::source_location where = std::source_location::current()) {
        return Value(std::in_place_index<7>, CodeLocation::current(where));
    }
    static ElementId named_child(std::shared_ptr<const ElementId> parent, SharedText name) {
        return Value(std::in_place_index<8>, NamedChild{std::move(parent), std::move(name)});
    }
    static ElementId opaque(OpaqueId bytes) { return Value(std::in_place_index<9>, bytes); }

    const Value& value() const noexcept { return value_; }
    std::size_t tag() const noexcept { return value_.index(); }

    // The variant index as a 64-bit value, then the payload in declaration order. H is the
    // fast Hasher or SipHasher13 (for accessibility node ids).
    template <class H>
    void hash_into(H& hasher) const;
    std::uint64_t hash() const {
        Hasher hasher;
        hash_into(hasher);
        return hasher.finish();
    }

    friend bool operator==(const ElementId& a, const ElementId& b) { return a.value_ == b.value_; }

private:
    Value value_;
};

inline bool operator==(const NamedChild& a, const NamedChild& b) {
    if (a.name != b.name)
        return false;
    return a.parent == b.parent || (a.parent && b.parent && *a.parent == *b.parent);
}

// The ids of an element and of every enclosing identified element, outermost first. Shared and
// immutable: a copy is a count increment. The hash is computed once, at construction.
class GlobalElementId {
public:
    explicit GlobalElementId(std::span<const ElementId> ids);

    std::span<const ElementId> ids() const noexcept { return {record_->ids.data(), record_->ids.size()}; }
    // The list's length, then each id.
    std::uint64_t hash() const noexcept { return record_->hash; }
    void hash_into(Hasher& hasher) const;
    // The element's accessibility node id: SipHash-1-3 under zero keys of the same feed, so
    // the same path gives the same node in every frame and every run.
    std::uint64_t a11y_node_id() const;

    friend bool operator==(const GlobalElementId& a, const GlobalElementId& b);

private:
    struct Record {
        std::vector<ElementId> ids;
        std::uint64_t hash = 0;
    };
    std::shared_ptr<const Record> record_;
};

struct GlobalElementIdHash {
    std::size_t operator()(const GlobalElementId& id) const noexcept { return static_cast<std::size_t>(id.hash()); }
};

}  // namespace lumo
