// Filled by the interactive-style work: for now the base style alone, no group hover handler.

#include "lumo/elements/interactivity.hpp"
#include "lumo/runtime/app.hpp"

namespace lumo {

Style Interactivity::compute_style_internal(const std::optional<Hitbox>&, InteractiveElementState*, Window&, App&) {
    Style style;
    style.refine(*base_style);
    return style;
}

void Interactivity::paint_hover_group_handler(Window&, App&) {}

void GroupHitboxes::push(const SharedText& group, HitboxId id, App& app) {
    app.default_global<GroupHitboxes>().stacks[group].push_back(id);
}

void GroupHitboxes::pop(const SharedText& group, App& app) {
    auto& stacks = app.default_global<GroupHitboxes>().stacks;
    auto entry = stacks.find(group);
    ensure(entry != stacks.end(), "a group hitbox popped that was never pushed");
    if (!entry->second.empty())
        entry->second.pop_back();
}

std::optional<HitboxId> GroupHitboxes::get(const SharedText& group, App& app) {
    auto& stacks = app.default_global<GroupHitboxes>().stacks;
    auto entry = stacks.find(group);
    if (entry == stacks.end() || entry->second.empty())
        return std::nullopt;
    return entry->second.back();
}

}  // namespace lumo
