// A program of its own that names no action type: the framework's registrations must reach
// the registry all the same (they sit in an object file nothing here refers to).

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumo/platform/action.hpp"

namespace {

TEST(ActionLink, RegistryOfALinkedProgramHoldsTheFrameworkActions) {
    lumo::ActionRegistry registry = lumo::ActionRegistry::default_();

    for (std::string_view name : {"ivk::NoAction", "ivk::Unbind"}) {
        EXPECT_TRUE(registry.by_name().contains(name)) << name;
        EXPECT_TRUE(registry.documentation().contains(name)) << name;
        EXPECT_EQ(std::ranges::count(registry.all_names(), name), 1) << name;
    }
    // Each registration is pushed once, however the object was linked.
    std::size_t nodes = 0;
    for (const lumo::MacroActionBuilder* node = lumo::action_registrations(); node != nullptr; node = node->next)
        ++nodes;
    EXPECT_EQ(nodes, registry.all_names().size());
    EXPECT_EQ(registry.names_by_type().size(), registry.all_names().size());

    // Unbind's record carries the framework's build function.
    auto unbind = registry.by_name().at("ivk::Unbind").build(nlohmann::json("editor::NewLine"));
    ASSERT_TRUE(unbind.has_value());
    EXPECT_EQ((*unbind)->name(), "ivk::Unbind");
}

}  // namespace
