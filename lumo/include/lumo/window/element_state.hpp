#pragma once
// Per-element state kept from frame to frame, keyed by the element's global id and the state's
// type; and the positions that bracket what an element subtree recorded in a frame, so that a
// later frame can copy that stretch instead of running the subtree again.

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumo/support/hash.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/text/line_layout_cache.hpp"
#include "lumo/window/element_id.hpp"

namespace lumo {

// ---- Element state ----

struct ElementStateKey {
    GlobalElementId id;
    TypeId state_type;

    friend bool operator==(const ElementStateKey&, const ElementStateKey&) = default;
};

struct ElementStateKeyHash {
    std::size_t operator()(const ElementStateKey& key) const noexcept {
        Hasher hasher;
        hasher.write_u64(key.id.hash());
        hasher.write_usize(key.state_type.hash());
        return static_cast<std::size_t>(hasher.finish());
    }
};

// An owned box for an optional state of some type. The value is empty only while it is lent
// to a closure; the same box goes back into a map afterwards, so a long-lived state keeps one
// allocation.
class ElementStateBox {
public:
    virtual ~ElementStateBox() = default;
    virtual TypeId state_type() const noexcept = 0;
};

template <class S>
class TypedElementStateBox final : public ElementStateBox {
public:
    explicit TypedElementStateBox(S initial) : value(std::move(initial)) {}
    TypeId state_type() const noexcept override { return TypeId::of<S>(); }

    std::optional<S> value;
};

using ElementStateMap = std::unordered_map<ElementStateKey, std::unique_ptr<ElementStateBox>, ElementStateKeyHash>;

// ---- Frame positions ----

// The line-layout cache's four used-key list lengths.
using LineLayoutPosition = LineLayoutIndex;

// Where the next frame's prepaint output stood at one moment.
struct PrepaintPosition {
    LineLayoutPosition line_layout_index{};
    std::size_t hitboxes = 0;
    std::size_t tooltips = 0;
    std::size_t deferred_draws = 0;
    std::size_t dispatch_tree = 0;
    std::size_t accessed_element_states = 0;
};

// Where the next frame's paint output stood at one moment.
struct PaintPosition {
    LineLayoutPosition line_layout_index{};
    std::size_t scene = 0;
    std::size_t mouse_listeners = 0;
    std::size_t input_handlers = 0;
    std::size_t cursor_styles = 0;
    std::size_t accessed_element_states = 0;
    std::size_t tab_handle_history = 0;
};

// A stretch of one earlier frame's output, [start, end).
template <class Position>
struct FrameRange {
    Position start{};
    Position end{};
};
using PrepaintRange = FrameRange<PrepaintPosition>;
using PaintRange = FrameRange<PaintPosition>;

}  // namespace lumo
