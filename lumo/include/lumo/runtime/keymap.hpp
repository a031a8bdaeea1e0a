#pragma once
// Key bindings and the keymap. A binding ties a sequence of keystrokes, optionally limited by
// a key-context predicate, to an action. The keymap keeps every binding in the order added
// (a later binding has higher precedence) and answers two questions: which bindings the
// keystrokes typed so far trigger in a context stack (keyboard dispatch), and which bindings
// an action has (key equivalents of menus).
//
// NoAction and Unbind bindings never run anything: a NoAction binding hides the bindings of
// its keystrokes below it in precedence, an Unbind binding hides those of its keystrokes that
// dispatch the action it names.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "lumo/platform/action.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_keyboard.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

class KeyBinding {
public:
    using Keystrokes = SmallVec<KeybindingKeystroke, 2>;

    // Parses the keystrokes (separated by white space) and the context; either one failing to
    // parse stops the program with the parse error. Keystrokes are taken as written (no
    // keyboard mapping).
    template <std::derived_from<Action> A>
    KeyBinding(std::string_view keystrokes, A action, std::optional<std::string_view> context = std::nullopt)
        : KeyBinding(make(keystrokes, std::make_unique<A>(std::move(action)), context)) {}

    // Parses the keystrokes, each mapped through the keyboard mapper; the first that does not
    // parse is the result.
    static std::expected<KeyBinding, InvalidKeystrokeError> load(
        std::string_view keystrokes, BoxedAction action,
        std::shared_ptr<const KeyBindingContextPredicate> context_predicate, bool use_key_equivalents,
        std::optional<SharedText> action_input, const PlatformKeyboardMapper& keyboard_mapper);

    // Copies share the predicate and clone the action.
    KeyBinding(const KeyBinding&) = default;
    KeyBinding(KeyBinding&&) noexcept = default;
    KeyBinding& operator=(const KeyBinding&) = default;
    KeyBinding& operator=(KeyBinding&&) noexcept = default;

    std::span<const KeybindingKeystroke> keystrokes() const noexcept {
        return {keystrokes_.data(), keystrokes_.size()};
    }
    const Action& action() const noexcept { return *action_; }
    const std::shared_ptr<const KeyBindingContextPredicate>& predicate() const noexcept { return predicate_; }
    // The index of the binding's source; none reads as 0 where precedence needs it.
    std::optional<std::uint32_t> meta() const noexcept { return meta_; }
    const std::optional<SharedText>& action_input() const noexcept { return action_input_; }

private:
    KeyBinding() = default;
    static KeyBinding make(std::string_view keystrokes, BoxedAction action, std::optional<std::string_view> context);

    Keystrokes keystrokes_;
    ActionBox action_;
    std::shared_ptr<const KeyBindingContextPredicate> predicate_;
    std::optional<std::uint32_t> meta_;
    std::optional<SharedText> action_input_;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<KeyBinding, InvalidKeystrokeError>);

// The tests of the disabling rules: whether a disabling binding's context covers the other
// binding's, and whether it is an Unbind of the other's keystrokes and action name.
bool disabled_binding_matches_context(const KeyBinding& disabler, const KeyBinding& binding);
bool binding_is_unbound(const KeyBinding& disabler, const KeyBinding& binding);

// What typed keystrokes trigger: the matching bindings in precedence order (highest first),
// and whether a longer binding could still match.
struct BindingsForInput {
    SmallVec<KeyBinding, 1> bindings;
    bool pending = false;
};

// The same answer as positions in the keymap's bindings, in storage the caller keeps: a warm
// look-up (one whose lists have grown to the keymap's needs) allocates nothing.
struct BindingMatches {
    std::vector<std::size_t> positions;  // highest precedence first
    bool pending = false;

    // The look-up's own lists, kept with the answer so that their storage is reused.
    struct Candidate {
        std::size_t depth;
        std::size_t position;
    };
    std::vector<Candidate> candidates;
    std::vector<std::size_t> longer;  // positions of bindings the input is a strict prefix of
    std::vector<std::size_t> unbinds;
};

class Keymap {
public:
    // Appends the bindings in order; raises the version once, also for none.
    template <std::ranges::input_range R>
    requires std::same_as<std::ranges::range_value_t<R>, KeyBinding>
    void add_bindings(R&& bindings) {
        for (auto&& binding : bindings) {
            if constexpr (std::is_lvalue_reference_v<R>)
                add_binding(KeyBinding(binding));
            else
                add_binding(KeyBinding(std::move(binding)));
        }
        ++version_;
    }
    void add_bindings(std::initializer_list<KeyBinding> bindings) { add_bindings(std::span(bindings)); }

    // The bindings of the action's type whose action equals it and that no later NoAction or
    // Unbind of the same keystrokes hides, in the order added, lazily. The caller wanting the
    // binding of highest precedence takes the last. The sequence keeps its own copy of the
    // action, so it may be given a temporary; it must not outlive the keymap or see it change.
    auto bindings_for_action(const Action& action) const {
        const Positions& positions = positions_for(action.type_id());
        std::shared_ptr<const Action> wanted(action.boxed_clone());
        return positions | std::views::filter([this, wanted = std::move(wanted)](std::size_t p) {
                   return is_shown_for(p, *wanted);
               }) |
               std::views::transform([this](std::size_t p) -> const KeyBinding& { return bindings_[p]; });
    }

    // The bindings that the typed keystrokes trigger in the context stack (root first).
    BindingsForInput bindings_for_input(std::span<const Keystroke> input,
                                        std::span<const KeyContext> context_stack) const;
    // The same, as positions into bindings(), written into `out` (its storage is reused).
    void bindings_for_input(std::span<const Keystroke> input, std::span<const KeyContext> context_stack,
                            BindingMatches& out) const;

    // Bindings are only ever appended (a keymap is never assigned over): a position names the
    // same binding, and its action stays where it is, for the keymap's life.
    Keymap() = default;
    Keymap(Keymap&&) = default;
    Keymap(const Keymap&) = default;
    Keymap& operator=(const Keymap&) = delete;
    Keymap& operator=(Keymap&&) = delete;

    std::span<const KeyBinding> bindings() const noexcept { return bindings_; }
    // Raised by one at the end of every add_bindings call.
    std::size_t version() const noexcept { return version_; }

private:
    using Positions = SmallVec<std::size_t, 3>;

    void add_binding(KeyBinding binding);
    const Positions& positions_for(ActionTypeId type) const;
    bool is_shown_for(std::size_t position, const Action& action) const;

    std::vector<KeyBinding> bindings_;
    std::unordered_map<ActionTypeId, Positions, ActionTypeIdHash> positions_by_action_;
    std::vector<std::size_t> disabling_positions_;  // NoAction and Unbind bindings, ascending
    std::size_t version_ = 0;
};

}  // namespace lumo
