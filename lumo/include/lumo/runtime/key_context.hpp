#pragma once
// Key contexts and the predicate language over them. A dispatch node may carry a KeyContext
// (identifiers, some with a value, such as os=macos); the nodes from the root to the focused
// one give a context stack, root first. A key binding may carry a predicate, written as text
// ("Editor && mode == full", "Pane > Editor", "!menu"), that the keymap evaluates on such a
// stack to decide whether, and at which depth, the binding applies.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

struct ContextEntry {
    SharedText key;
    std::optional<SharedText> value;
    friend bool operator==(const ContextEntry&, const ContextEntry&) = default;
};

// An ordered list of entries with unique keys.
class KeyContext {
public:
    KeyContext() = default;

    // The one entry os=macos.
    static KeyContext new_with_defaults();

    // Appends the key without a value unless some entry has it already.
    void add(SharedText key);
    // Appends a copy of each of the other's entries whose key is not here yet.
    void extend(const KeyContext& other);
    bool contains(std::string_view key) const;
    // The first entry with the key.
    const ContextEntry* find(std::string_view key) const;

    std::span<const ContextEntry> entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

    friend bool operator==(const KeyContext&, const KeyContext&) = default;

private:
    std::vector<ContextEntry> entries_;
};

// A parsed predicate: an immutable tree, shared by the clones of a key binding.
class KeyBindingContextPredicate {
public:
    using Box = std::unique_ptr<KeyBindingContextPredicate>;

    // The variants, in tag order.
    struct Identifier {
        SharedText name;
    };
    struct Equal {
        SharedText left;
        SharedText right;
    };
    struct NotEqual {
        SharedText left;
        SharedText right;
    };
    struct Child {
        Box parent;
        Box child;
    };
    struct Not {
        Box operand;
    };
    struct And {
        Box left;
        Box right;
    };
    struct Or {
        Box left;
        Box right;
    };
    using Node = std::variant<Identifier, Equal, NotEqual, Child, Not, And, Or>;

    // Parsing stops past this many levels (tree depth or nesting of the text), so that a
    // hostile text cannot exhaust the stack in parsing, evaluation or destruction.
    static constexpr std::uint32_t MAX_DEPTH = 127;

    KeyBindingContextPredicate(Identifier node);
    KeyBindingContextPredicate(Equal node);
    KeyBindingContextPredicate(NotEqual node);
    KeyBindingContextPredicate(Not node);
    KeyBindingContextPredicate(KeyBindingContextPredicate&&) noexcept = default;
    KeyBindingContextPredicate& operator=(KeyBindingContextPredicate&&) noexcept = default;
    ~KeyBindingContextPredicate() = default;

    // Errors: "unexpected end", "expected a ')'", "unexpected character '{}'", "operands of ==
    // must be identifiers", "operands of != must be identifiers", and PREDICATE_TOO_DEEP.
    static std::expected<KeyBindingContextPredicate, Error> parse(std::string_view source);

    // Equal (respectively NotEqual) of two identifiers; anything else is an error.
    static std::expected<KeyBindingContextPredicate, Error> new_eq(KeyBindingContextPredicate left,
                                                                   KeyBindingContextPredicate right);
    static std::expected<KeyBindingContextPredicate, Error> new_neq(KeyBindingContextPredicate left,
                                                                    KeyBindingContextPredicate right);
    static KeyBindingContextPredicate new_and(KeyBindingContextPredicate left, KeyBindingContextPredicate right);
    static KeyBindingContextPredicate new_or(KeyBindingContextPredicate left, KeyBindingContextPredicate right);
    static KeyBindingContextPredicate new_child(KeyBindingContextPredicate parent, KeyBindingContextPredicate child);

    // Whether the predicate holds on the stack (root first, innermost last).
    bool eval(std::span<const KeyContext> stack) const { return eval_inner(stack, stack); }
    // On a prefix of a stack, with the whole stack as the outer stack (`stack` must be a prefix
    // of `outer`).
    bool eval_inner(std::span<const KeyContext> stack, std::span<const KeyContext> outer) const;
    // Index i: whether it holds on the first i + 1 contexts, the whole stack as outer stack.
    // Time linear in the predicate's size times the stack's depth when no `>` is involved.
    std::vector<bool> eval_prefixes(std::span<const KeyContext> outer) const;
    // Whether this holds wherever `other` holds, as far as the structure tells.
    bool is_superset(const KeyBindingContextPredicate& other) const;

    const Node& node() const noexcept { return node_; }
    // Levels of the tree: 1 for a leaf.
    std::uint32_t depth() const noexcept { return depth_; }

    // Same variant and equal parts; a && b differs from b && a.
    friend bool operator==(const KeyBindingContextPredicate& a, const KeyBindingContextPredicate& b);

private:
    KeyBindingContextPredicate(Node node, std::uint32_t depth) : depth_(depth), node_(std::move(node)) {}

    // The depth first: the record ends with the node, so no padding after its last member is
    // left for Result's flag (base/expected.hpp).
    std::uint32_t depth_ = 1;
    Node node_;
};

// The message of a predicate past MAX_DEPTH.
inline constexpr std::string_view PREDICATE_TOO_DEEP = "predicate nested too deeply";

// The text without its leading Unicode white space.
std::string_view skip_whitespace(std::string_view text);

}  // namespace lumo
