// Actions, their registration records and the registry built from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumo/platform/action.hpp"

namespace {

using lumo::ActionRegistration;
using lumo::ActionRegistry;
using lumo::BoxedAction;
using lumo::MacroActionBuilder;
using lumo::NoAction;
using lumo::Result;
using lumo::Unbind;
using nlohmann::json;

// A minimal action with no aliases. Its build ignores the JSON it is given, and every two
// instances compare equal, so the tests that use it depend only on its name and type.
struct Save final : lumo::ActionBase<Save> {
    static constexpr std::string_view NAME = "test::Save";
    static Result<BoxedAction> build(json) { return std::make_unique<Save>(); }
    friend bool operator==(const Save&, const Save&) noexcept { return true; }
};

// Both aliases are expected to map back to "test::OldSave" and to resolve to OldSave::build. The
// deprecation message is kept once under the primary name, not once per alias.
struct OldSave final : lumo::ActionBase<OldSave> {
    static constexpr std::string_view NAME = "test::OldSave";
    static constexpr std::string_view ALIASES[] = {"legacy::Save", "legacy::Store"};
    static constexpr std::span<const std::string_view> DEPRECATED_ALIASES = ALIASES;
    static constexpr std::string_view DEPRECATION_MESSAGE = "use test::Save";
    static Result<BoxedAction> build(json) { return std::make_unique<OldSave>(); }
    friend bool operator==(const OldSave&, const OldSave&) noexcept { return true; }
};

// Registration records with chosen names and aliases, for the registry's error paths.
template <const std::string_view& Name, const std::span<const std::string_view>& Aliases>
ActionRegistration named() {
    // Starts from Save's record, so the build function and type identity stay Save's and only the
    // name and aliases change. Two such records can therefore share a type identity while claiming
    // different names.
    ActionRegistration r = lumo::action_registration<Save>();
    r.name = Name;
    r.deprecated_aliases = Aliases;
    return r;
}

// These are namespace-scope constexpr objects because named takes them as reference template
// arguments, which must refer to objects with static storage duration.
constexpr std::string_view SAVE_NAME = "test::Save";
constexpr std::string_view SELF_ALIAS[] = {"test::Save"};
constexpr std::span<const std::string_view> NO_ALIASES;
constexpr std::span<const std::string_view> SELF_ALIASES = SELF_ALIAS;
constexpr std::string_view OTHER_NAME = "test::Other";
// "test::Store" is new and is accepted. "test::Save" then collides with the name registered by an
// earlier record, and the abort message names "test::Other" as the action declaring that alias.
constexpr std::string_view OTHER_ALIAS[] = {"test::Store", "test::Save"};
constexpr std::span<const std::string_view> OTHER_ALIASES = OTHER_ALIAS;

// Links nodes in the given order; the registry walks from the first.
struct NodeList {
    // Each next pointer points into this vector's storage. Resizing the vector after construction,
    // or copying a NodeList, would leave next pointing at the old elements.
    std::vector<MacroActionBuilder> nodes;
    explicit NodeList(std::initializer_list<ActionRegistration (*)()> builders) {
        for (auto builder : builders)
            nodes.push_back({builder, nullptr});
        // Writing i + 1 < size avoids unsigned underflow on an empty list. The last node keeps a
        // null next, which ends the registry's walk.
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
            nodes[i].next = &nodes[i + 1];
    }
    const MacroActionBuilder* head() const { return nodes.empty() ? nullptr : &nodes.front(); }
};

// Puts a backslash before each regex metacharacter so that EXPECT_DEATH matches the message
// literally. For example, "(might" becomes "\(might" and "[...]" becomes "\[\.\.\.\]".
std::string regex_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The records are walked in the order OldSave, Unbind, NoAction, Save. by_name gets six entries,
// one per name or alias, while names_by_type gets four, one per type. Only OldSave contributes
// deprecated aliases (two) and a deprecation message (one).
TEST(ActionRegistry, TablesHoldNamesAliasesAndDocumentationInTheOrderMet) {
    NodeList list{&lumo::action_registration<OldSave>, &lumo::action_registration<Unbind>,
                  &lumo::action_registration<NoAction>, &lumo::action_registration<Save>};
    ActionRegistry registry = ActionRegistry::from_registrations(list.head());

    // Within one record, its aliases come before its primary name, and records appear in walk
    // order.
    EXPECT_EQ(registry.all_names(), (std::vector<std::string_view>{"legacy::Save", "legacy::Store", "test::OldSave",
                                                                   "ivk::Unbind", "ivk::NoAction", "test::Save"}));
    EXPECT_EQ(registry.by_name().size(), 6u);
    EXPECT_EQ(registry.by_name().at("legacy::Store").build, &OldSave::build);
    EXPECT_EQ(registry.deprecated_aliases().at("legacy::Save"), "test::OldSave");
    EXPECT_EQ(registry.deprecated_aliases().size(), 2u);
    EXPECT_EQ(registry.deprecation_messages().size(), 1u);
    EXPECT_EQ(registry.deprecation_messages().at("test::OldSave"), "use test::Save");
    // Only the framework's two actions carry documentation.
    EXPECT_EQ(registry.documentation().size(), 2u);
    EXPECT_EQ(registry.documentation().at("ivk::NoAction"), NoAction::DOCUMENTATION);
    EXPECT_EQ(registry.names_by_type().at(lumo::action_type_id<Unbind>()), "ivk::Unbind");
    EXPECT_EQ(registry.names_by_type().size(), 4u);
}

TEST(ActionRegistry, TheGlobalListVisitsUnbindThenNoAction) {
    // Only the adjacency of the two framework actions is checked, not their position among other
    // registered actions. The second ASSERT guards the dereference of unbind[1].
    ActionRegistry registry = ActionRegistry::default_();
    const auto& names = registry.all_names();
    auto unbind = std::ranges::find(names, "ivk::Unbind");
    ASSERT_NE(unbind, names.end());
    ASSERT_NE(unbind + 1, names.end());
    EXPECT_EQ(unbind[1], "ivk::NoAction");
}

// Each case links its own chain and expects the process to abort with the exact message. A plain
// name clash uses the first message form. An alias clash uses the second form, which names the
// action that declared the alias, including when that action is the same one.
TEST(ActionRegistryDeathTest, DuplicateNamesAndAliasesStopStartUp) {
    struct Case {
        const char* what;
        std::vector<ActionRegistration (*)()> builders;
        std::string message;
    };
    const Case cases[] = {
        {"two types, one name",
         {&named<SAVE_NAME, NO_ALIASES>, &named<SAVE_NAME, NO_ALIASES>},
         "Action with name `test::Save` already registered (might be registered in "
         "`#[action(deprecated_aliases = [...])]`."},
        {"alias equal to its own name",
         {&named<SAVE_NAME, SELF_ALIASES>},
         "Action with name `test::Save` already registered. `test::Save` is specified in "
         "`#[action(deprecated_aliases = [...])]` for action `test::Save`."},
        {"alias equal to a name met earlier",
         {&named<SAVE_NAME, NO_ALIASES>, &named<OTHER_NAME, OTHER_ALIASES>},
         "Action with name `test::Save` already registered. `test::Save` is specified in "
         "`#[action(deprecated_aliases = [...])]` for action `test::Other`."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Linked the same way as NodeList. &nodes.front() needs a non-empty vector, and every case
        // supplies at least one builder.
        std::vector<MacroActionBuilder> nodes;
        for (auto builder : c.builders)
            nodes.push_back({builder, nullptr});
        for (std::size_t i = 0; i + 1 < nodes.size(); ++i)
            nodes[i].next = &nodes[i + 1];
        // The message is escaped so that its parentheses, brackets and dots are not read as regex
        // syntax.
        EXPECT_DEATH(ActionRegistry::from_registrations(&nodes.front()), regex_escape(c.message));
    }
}

TEST(ActionRegistry, SameTypeIdentityTwiceKeepsTheLaterName) {
    // Both records come from Save, so they share action_type_id<Save>(). The shared type identity
    // is not treated as a duplicate: names_by_type keeps the later name "test::Other", while
    // by_name holds both names.
    NodeList list{&named<SAVE_NAME, NO_ALIASES>, &named<OTHER_NAME, NO_ALIASES>};
    ActionRegistry registry = ActionRegistry::from_registrations(list.head());
    EXPECT_EQ(registry.names_by_type().at(lumo::action_type_id<Save>()), "test::Other");
    EXPECT_EQ(registry.by_name().size(), 2u);
}

TEST(NoAction, BuildsFromAnyJsonValue) {
    // Null, a number, a string, an object and an array all succeed. Each result is recognised by
    // is_no_action, equals a fresh NoAction and reports "ivk::NoAction".
    for (const json& value : {json(nullptr), json(5), json("x"), json::object({{"a", 1}}), json::array({1, 2})}) {
        Result<BoxedAction> built = NoAction::build(value);
        ASSERT_TRUE(built.has_value()) << value.dump();
        EXPECT_TRUE(lumo::is_no_action(**built));
        EXPECT_TRUE((*built)->partial_eq(NoAction()));
        EXPECT_EQ((*built)->name(), "ivk::NoAction");
    }
}

TEST(Unbind, BuildsFromAStringOnly) {
    Result<BoxedAction> built = Unbind::build(json("editor::NewLine"));
    ASSERT_TRUE(built.has_value());
    EXPECT_TRUE(lumo::is_unbind(**built));
    EXPECT_TRUE((*built)->partial_eq(Unbind("editor::NewLine")));
    // Comparison of the target name is case-sensitive.
    EXPECT_FALSE((*built)->partial_eq(Unbind("editor::newline")));

    struct Case {
        json value;
        const char* message;
    };
    // Scalar values are echoed in backticks after their kind, for example "integer `5`". Arrays
    // and maps are reported only as sequence and map, without their contents.
    const Case cases[] = {
        {json(5), "invalid type: integer `5`, expected a string"},
        {json(-3), "invalid type: integer `-3`, expected a string"},
        {json(1.5), "invalid type: floating point `1.5`, expected a string"},
        {json(nullptr), "invalid type: null, expected a string"},
        {json(true), "invalid type: boolean `true`, expected a string"},
        {json::array({"a"}), "invalid type: sequence, expected a string"},
        {json::object(), "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        Result<BoxedAction> failed = Unbind::build(c.value);
        ASSERT_FALSE(failed.has_value()) << c.value.dump();
        EXPECT_EQ(failed.error().message(), c.message);
    }
}

TEST(Action, EqualityCloningAndIdentity) {
    Unbind unbind("editor::NewLine");
    NoAction no_action;
    // partial_eq across different action types is false in both directions.
    EXPECT_FALSE(no_action.partial_eq(unbind));
    EXPECT_FALSE(unbind.partial_eq(no_action));

    BoxedAction copy = unbind.boxed_clone();
    // The clone is a separate object, so the two addresses differ. It still compares equal and
    // keeps Unbind's type identity.
    EXPECT_NE(copy.get(), static_cast<lumo::Action*>(&unbind));
    EXPECT_TRUE(copy->partial_eq(unbind));
    EXPECT_EQ(copy->type_id(), lumo::action_type_id<Unbind>());
    EXPECT_NE(lumo::action_type_id<Unbind>(), lumo::action_type_id<NoAction>());
    EXPECT_FALSE(lumo::is_no_action(unbind));
    EXPECT_FALSE(lumo::is_unbind(no_action));

    // ActionBox copies are separate objects that compare equal.
    lumo::ActionBox box(std::make_unique<Unbind>("a::B"));
    // Copying an ActionBox yields a distinct object (get() differs) that compares equal to the
    // original.
    lumo::ActionBox copied = box;
    EXPECT_NE(copied.get(), box.get());
    EXPECT_TRUE(copied->partial_eq(*box));
}

TEST(Unbind, SchemaIsAStringDescribedByTheDocumentation) {
    lumo::JsonSchemaGenerator generator;
    // Unbind's schema is a JSON string schema described by its documentation. NoAction's
    // registration reports no schema at all.
    std::optional<json> schema = Unbind::action_json_schema(generator);
    ASSERT_TRUE(schema.has_value());
    EXPECT_EQ((*schema)["type"], "string");
    EXPECT_EQ((*schema)["description"], std::string(Unbind::DOCUMENTATION));
    EXPECT_EQ(lumo::action_registration<NoAction>().action_json_schema(generator), std::nullopt);
}

}  // namespace
