/*
 * Keeps a global lock-free list of action registrations and builds a registry of action factories
 * keyed by name, together with the built-in NoAction and Unbind actions. Static initialisers push
 * records with push_action_registration; ActionRegistry::default_ later walks the list and inserts
 * each record, ending the program through fatal on any name or alias clash. For each name the
 * registry stores the build function and schema, plus alias mappings, the name for each type, all
 * names in insertion order, deprecation messages and documentation. describe_json_value gives the
 * wording for type errors in build functions such as Unbind's.
 */
#include "lumo/platform/action.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumo/support/fatal.hpp"

namespace lumo {
namespace {

// Constant-initialised, so static constructors of any file may push before this file's own
// initialisers have run.
constinit std::atomic<MacroActionBuilder*> registration_head{nullptr};

}  // namespace

void push_action_registration(MacroActionBuilder* node) noexcept {
    // Standard lock-free stack push: node->next is set to the head seen on each try.
    // compare_exchange_weak retries when another thread has pushed or the exchange fails
    // spuriously.
    MacroActionBuilder* head = registration_head.load(std::memory_order_relaxed);
    do {
        // The release on success publishes node->next to the acquire load in action_registrations.
        // The newest push becomes the head, so the list runs in reverse push order.
        node->next = head;
    } while (
        !registration_head.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
}

// This acquire pairs with the release in push_action_registration, so every node read through the
// list has its `next` visible.
MacroActionBuilder* action_registrations() noexcept { return registration_head.load(std::memory_order_acquire); }

ActionRegistry ActionRegistry::default_() { return from_registrations(action_registrations()); }

ActionRegistry ActionRegistry::from_registrations(const MacroActionBuilder* head) {
    ActionRegistry registry;
    // Each node's builder() is called once per walk, and records are inserted starting from the
    // last one pushed.
    for (const MacroActionBuilder* node = head; node != nullptr; node = node->next)
        registry.insert(node->builder());
    return registry;
}

void ActionRegistry::insert(const ActionRegistration& record) {
    // A duplicate name ends the program instead of overwriting. The message mentions aliases
    // because an alias of an earlier action occupies the same map.
    if (by_name_.contains(record.name))
        fatal(
            fmt::format("Action with name `{}` already registered (might be registered in "
                        "`#[action(deprecated_aliases = [...])]`.",
                        record.name));
    // The same data is stored under the name and under each alias, so looking up an alias builds
    // the same action.
    ActionData data{record.build, record.action_json_schema};
    by_name_.emplace(record.name, data);
    for (std::string_view alias : record.deprecated_aliases) {
        if (by_name_.contains(alias))
            fatal(
                fmt::format("Action with name `{}` already registered. `{}` is specified in "
                            "`#[action(deprecated_aliases = [...])]` for action `{}`.",
                            alias, alias, record.name));
        by_name_.emplace(alias, data);
        deprecated_aliases_.emplace(alias, record.name);
        // Each action's aliases are listed in all_names_ before its own name.
        all_names_.push_back(alias);
    }
    // Unlike names, a type registered twice is not fatal; the later name replaces the earlier one.
    names_by_type_.insert_or_assign(record.type_id, record.name);
    all_names_.push_back(record.name);
    if (record.deprecation_message)
        deprecation_messages_.emplace(record.name, *record.deprecation_message);
    if (record.documentation)
        documentation_.emplace(record.name, *record.documentation);
}

nlohmann::json JsonSchemaGenerator::string_schema() const { return nlohmann::json{{"type", "string"}}; }

std::optional<nlohmann::json> no_action_json_schema(JsonSchemaGenerator&) { return std::nullopt; }

// The input is ignored, so any JSON, including null, builds a NoAction.
Result<BoxedAction> NoAction::build(nlohmann::json value) {
    (void)value;
    return std::make_unique<NoAction>();
}

Result<BoxedAction> Unbind::build(nlohmann::json value) {
    // Anything other than a string is rejected; for example, 5 gives "invalid type: integer `5`,
    // expected a string".
    if (!value.is_string())
        return fail("invalid type: {}, expected a string", describe_json_value(value));
    return std::make_unique<Unbind>(SharedText(value.get_ref<const std::string&>()));
}

std::optional<nlohmann::json> Unbind::action_json_schema(JsonSchemaGenerator& generator) {
    nlohmann::json schema = generator.string_schema();
    // A description is added only when there is documentation text.
    if (!DOCUMENTATION.empty())
        schema["description"] = DOCUMENTATION;
    return schema;
}

// Both checks compare type ids and do not downcast.
bool is_no_action(const Action& action) { return action.type_id() == action_type_id<NoAction>(); }
bool is_unbind(const Action& action) { return action.type_id() == action_type_id<Unbind>(); }

// Describes a JSON value for error messages. Signed and unsigned integers read the same way, and
// the remaining nlohmann kinds (binary and discarded) fall to "bytes".
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case nlohmann::json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case nlohmann::json::value_t::string:
            return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "bytes";
    }
}

}  // namespace lumo
