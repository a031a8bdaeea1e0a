#pragma once
// Actions: typed command objects that key bindings, menus and code dispatch. Actions are held
// as uniquely owned boxes; copies go through boxed_clone.
//
// Every action type registers, before main runs, a record with its name, aliases, a build
// function from a JSON value and a schema function; the App builds one ActionRegistry from
// all of them. A type registers by defining, at namespace scope in one source file,
//
//     LUMO_REGISTER_ACTION(MyAction);
//
// where MyAction derives from ActionBase<MyAction> and has `static constexpr
// std::string_view NAME` ("namespace::TypeName"), `static Result<BoxedAction>
// build(nlohmann::json)`, equality, and optionally DEPRECATED_ALIASES (a span of texts),
// DEPRECATION_MESSAGE, DOCUMENTATION and `static std::optional<nlohmann::json>
// action_json_schema(JsonSchemaGenerator&)`.
//
// Registrations made in a static library are only linked when something else in their object
// file is used; put them where the linker keeps them (see lumo/CMakeLists.txt).

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"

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

namespace detail {
// One writable object per type: its address is the type's identity. Writable, so that no
// linker folds two of them together.
template <class T>
inline char action_type_tag = 0;

// FNV-1a of the compiler's text for a type: the readable half of an identity.
constexpr std::uint64_t type_name_hash(std::string_view text) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

template <class T>
std::uint64_t action_type_name_hash() noexcept {
    static constexpr std::uint64_t HASH = type_name_hash(__PRETTY_FUNCTION__);
    return HASH;
}
}  // namespace detail

// The identity of action type T: unique among the types of the program (also for types with
// internal linkage, whose names may repeat).
template <class T>
ActionTypeId action_type_id() noexcept {
    return {detail::action_type_name_hash<T>(),
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&detail::action_type_tag<T>))};
}

// The dynamic operations of an action type, from its NAME and its equality.
template <class Derived>
class ActionBase : public Action {
public:
    ActionTypeId type_id() const final { return action_type_id<Derived>(); }
    BoxedAction boxed_clone() const final { return std::make_unique<Derived>(static_cast<const Derived&>(*this)); }
    bool partial_eq(const Action& other) const final {
        return other.type_id() == type_id() && static_cast<const Derived&>(*this) == static_cast<const Derived&>(other);
    }
    std::string_view name() const final { return Derived::NAME; }

    // So that an action type's defaulted equality compares its own fields.
    friend constexpr bool operator==(const ActionBase&, const ActionBase&) noexcept { return true; }
};

// A boxed action that copies through boxed_clone, for records that are copied whole (owned
// menu items, key bindings).
class ActionBox {
public:
    ActionBox() noexcept = default;
    ActionBox(BoxedAction action) noexcept : action_(std::move(action)) {}
    ActionBox(const ActionBox& other) : action_(other.action_ ? other.action_->boxed_clone() : nullptr) {}
    ActionBox(ActionBox&&) noexcept = default;
    ActionBox& operator=(const ActionBox& other) {
        if (this != &other)
            action_ = other.action_ ? other.action_->boxed_clone() : nullptr;
        return *this;
    }
    ActionBox& operator=(ActionBox&&) noexcept = default;

    const Action& operator*() const noexcept { return *action_; }
    const Action* operator->() const noexcept { return action_.get(); }
    const Action* get() const noexcept { return action_.get(); }
    explicit operator bool() const noexcept { return action_ != nullptr; }
    BoxedAction take() && noexcept { return std::move(action_); }

private:
    BoxedAction action_;
};

// Describes actions' JSON input. Only what the framework's own actions need.
class JsonSchemaGenerator {
public:
    // The schema of a JSON string.
    nlohmann::json string_schema() const;
};

using ActionBuildFn = Result<BoxedAction> (*)(nlohmann::json value);
using ActionJsonSchemaFn = std::optional<nlohmann::json> (*)(JsonSchemaGenerator& generator);

// What a type's builder function returns.
struct ActionRegistration {
    std::string_view name;
    ActionTypeId type_id;
    ActionBuildFn build = nullptr;
    ActionJsonSchemaFn action_json_schema = nullptr;
    std::span<const std::string_view> deprecated_aliases;
    std::optional<std::string_view> deprecation_message;
    std::optional<std::string_view> documentation;
};

// One static node per registered type, linked into a list whose head is the latest pushed.
struct MacroActionBuilder {
    ActionRegistration (*builder)() = nullptr;
    MacroActionBuilder* next = nullptr;
};

// Pushes a node at the head of the global list (safe from any static constructor).
void push_action_registration(MacroActionBuilder* node) noexcept;
// The head of the global list: the node pushed last.
MacroActionBuilder* action_registrations() noexcept;

// The schema function of a type that has none: no schema.
std::optional<nlohmann::json> no_action_json_schema(JsonSchemaGenerator& generator);

// The registration record of action type A, from its static members.
template <class A>
ActionRegistration action_registration() {
    ActionRegistration r;
    r.name = A::NAME;
    r.type_id = action_type_id<A>();
    r.build = &A::build;
    if constexpr (requires(JsonSchemaGenerator & g) { A::action_json_schema(g); })
        r.action_json_schema = &A::action_json_schema;
    else
        r.action_json_schema = &no_action_json_schema;
    if constexpr (requires { A::DEPRECATED_ALIASES; })
        r.deprecated_aliases = A::DEPRECATED_ALIASES;
    if constexpr (requires { A::DEPRECATION_MESSAGE; })
        r.deprecation_message = A::DEPRECATION_MESSAGE;
    if constexpr (requires { A::DOCUMENTATION; })
        r.documentation = A::DOCUMENTATION;
    return r;
}

// Pushes A's node once, however many registrars name it.
template <class A>
void register_action() noexcept {
    static MacroActionBuilder node{&action_registration<A>, nullptr};
    [[maybe_unused]] static const bool pushed = (push_action_registration(&node), true);
}

template <class A>
struct ActionRegistrar {
    ActionRegistrar() noexcept { register_action<A>(); }
};

#define LUMO_ACTION_CONCAT_INNER(a, b) a##b
#define LUMO_ACTION_CONCAT(a, b) LUMO_ACTION_CONCAT_INNER(a, b)
#define LUMO_REGISTER_ACTION(Type) \
    [[maybe_unused]] static const ::lumo::ActionRegistrar<Type> LUMO_ACTION_CONCAT(lumo_action_registrar_, __LINE__) {}

// The registry's entry for one name.
struct ActionData {
    ActionBuildFn build = nullptr;
    ActionJsonSchemaFn json_schema = nullptr;
};

struct ActionTypeIdHash {
    std::size_t operator()(const ActionTypeId& id) const noexcept {
        return static_cast<std::size_t>(id.low ^ (id.high * 0x9e3779b97f4a7c15ull));
    }
};

// Every registered action type by name, alias and identity. Built once, when the App is
// constructed; never changed afterwards.
class ActionRegistry {
public:
    // From the global registration list. Two records claiming one name stop the program.
    static ActionRegistry default_();
    // From the list that begins at `head` (the global list's form, for other lists).
    static ActionRegistry from_registrations(const MacroActionBuilder* head);

    // Name or deprecated alias to build and schema functions.
    const std::unordered_map<std::string_view, ActionData>& by_name() const noexcept { return by_name_; }
    const std::unordered_map<ActionTypeId, std::string_view, ActionTypeIdHash>& names_by_type() const noexcept {
        return names_by_type_;
    }
    // Every name and alias in the order met.
    const std::vector<std::string_view>& all_names() const noexcept { return all_names_; }
    // Alias to canonical name.
    const std::unordered_map<std::string_view, std::string_view>& deprecated_aliases() const noexcept {
        return deprecated_aliases_;
    }
    const std::unordered_map<std::string_view, std::string_view>& deprecation_messages() const noexcept {
        return deprecation_messages_;
    }
    const std::unordered_map<std::string_view, std::string_view>& documentation() const noexcept {
        return documentation_;
    }

private:
    void insert(const ActionRegistration& record);

    std::unordered_map<std::string_view, ActionData> by_name_;
    std::unordered_map<ActionTypeId, std::string_view, ActionTypeIdHash> names_by_type_;
    std::vector<std::string_view> all_names_;
    std::unordered_map<std::string_view, std::string_view> deprecated_aliases_;
    std::unordered_map<std::string_view, std::string_view> deprecation_messages_;
    std::unordered_map<std::string_view, std::string_view> documentation_;
};

// ---- The framework's two actions with special meaning for key bindings ----

// Bound to keystrokes, disables the binding of highest precedence it would otherwise hide.
class NoAction final : public ActionBase<NoAction> {
public:
    static constexpr std::string_view NAME = "ivk::NoAction";
    static constexpr std::string_view DOCUMENTATION =
        "Action with special handling which unbinds the keybinding this is associated with,\n"
        "if it is the highest precedence match.";

    // Whatever the value holds; never fails.
    static Result<BoxedAction> build(nlohmann::json value);

    friend bool operator==(const NoAction&, const NoAction&) noexcept { return true; }
};

// Disables later bindings of the same keystrokes that dispatch the named action.
class Unbind final : public ActionBase<Unbind> {
public:
    static constexpr std::string_view NAME = "ivk::Unbind";
    static constexpr std::string_view DOCUMENTATION =
        "Action with special handling which unbinds later bindings for the same keystrokes when they\n"
        "dispatch the named action, regardless of that action's context.\n"
        "\n"
        "In keymap JSON this is written as:\n"
        "\n"
        "`[\"ivk::Unbind\", \"editor::NewLine\"]`";

    Unbind() = default;
    explicit Unbind(SharedText name) : action_name(std::move(name)) {}

    // A JSON string names the action; anything else is an invalid-type error.
    static Result<BoxedAction> build(nlohmann::json value);
    static std::optional<nlohmann::json> action_json_schema(JsonSchemaGenerator& generator);

    // The names byte for byte.
    friend bool operator==(const Unbind& a, const Unbind& b) noexcept { return a.action_name == b.action_name; }

    SharedText action_name;
};

bool is_no_action(const Action& action);
bool is_unbind(const Action& action);

// The JSON reader's description of a value found where another was expected: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

}  // namespace lumo

template <>
struct std::hash<lumo::ActionTypeId> : lumo::ActionTypeIdHash {};
