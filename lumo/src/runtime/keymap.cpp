#include "lumo/runtime/keymap.hpp"

#include <algorithm>
#include <unordered_set>

#include "lumo/support/utf8.hpp"
#include "runtime/key_context_depth.hpp"

namespace lumo {
namespace {

// The pieces of a binding text between runs of Unicode white space.
std::vector<std::string_view> split_at_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < text.size()) {
        utf8::Decoded d = utf8::decode(text, i);
        bool space = utf8::is_whitespace(d.code_point);
        if (space && start != std::string_view::npos) {
            pieces.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += d.length;
    }
    if (start != std::string_view::npos)
        pieces.push_back(text.substr(start));
    return pieces;
}

bool same_keystrokes(std::span<const KeybindingKeystroke> a, std::span<const KeybindingKeystroke> b) {
    return std::ranges::equal(a, b);
}

struct KeystrokesHash {
    std::size_t operator()(std::span<const KeybindingKeystroke> keystrokes) const noexcept {
        Hasher h;
        h.write_usize(keystrokes.size());
        for (const KeybindingKeystroke& k : keystrokes)
            hash_append(h, k);
        return static_cast<std::size_t>(h.finish());
    }
};
struct KeystrokesEqual {
    bool operator()(std::span<const KeybindingKeystroke> a, std::span<const KeybindingKeystroke> b) const {
        return same_keystrokes(a, b);
    }
};

}  // namespace

// ---- KeyBinding ----

std::expected<KeyBinding, InvalidKeystrokeError> KeyBinding::load(
    std::string_view keystrokes, BoxedAction action,
    std::shared_ptr<const KeyBindingContextPredicate> context_predicate, bool use_key_equivalents,
    std::optional<SharedText> action_input, const PlatformKeyboardMapper& keyboard_mapper) {
    KeyBinding binding;
    for (std::string_view piece : split_at_whitespace(keystrokes)) {
        auto keystroke = Keystroke::parse(piece);
        if (!keystroke)
            return std::unexpected(std::move(keystroke.error()));
        binding.keystrokes_.push_back(keyboard_mapper.map_key_equivalent(std::move(*keystroke), use_key_equivalents));
    }
    binding.action_ = std::move(action);
    binding.predicate_ = std::move(context_predicate);
    binding.action_input_ = std::move(action_input);
    return binding;
}

KeyBinding KeyBinding::make(std::string_view keystrokes, BoxedAction action, std::optional<std::string_view> context) {
    std::shared_ptr<const KeyBindingContextPredicate> predicate;
    if (context) {
        auto parsed = KeyBindingContextPredicate::parse(*context);
        if (!parsed)
            fatal(parsed.error().full_text());
        predicate = std::make_shared<const KeyBindingContextPredicate>(std::move(*parsed));
    }
    auto binding =
        load(keystrokes, std::move(action), std::move(predicate), false, std::nullopt, DummyKeyboardMapper());
    if (!binding)
        fatal(binding.error().debug_text());
    return std::move(*binding);
}

bool disabled_binding_matches_context(const KeyBinding& disabler, const KeyBinding& binding) {
    if (!disabler.predicate())
        return true;
    if (!binding.predicate())
        return false;
    return disabler.predicate()->is_superset(*binding.predicate());
}

bool binding_is_unbound(const KeyBinding& disabler, const KeyBinding& binding) {
    if (!same_keystrokes(disabler.keystrokes(), binding.keystrokes()) || !is_unbind(disabler.action()))
        return false;
    return static_cast<const Unbind&>(disabler.action()).action_name == binding.action().name();
}

// ---- Keymap ----

void Keymap::add_binding(KeyBinding binding) {
    std::size_t position = bindings_.size();
    if (is_no_action(binding.action()) || is_unbind(binding.action()))
        disabling_positions_.push_back(position);
    else
        positions_by_action_[binding.action().type_id()].push_back(position);
    bindings_.push_back(std::move(binding));
}

const Keymap::Positions& Keymap::positions_for(ActionTypeId type) const {
    static const Positions NONE;
    auto found = positions_by_action_.find(type);
    return found == positions_by_action_.end() ? NONE : found->second;
}

bool Keymap::is_shown_for(std::size_t position, const Action& action) const {
    const KeyBinding& binding = bindings_[position];
    if (!binding.action().partial_eq(action))
        return false;
    auto later = std::upper_bound(disabling_positions_.begin(), disabling_positions_.end(), position);
    for (; later != disabling_positions_.end(); ++later) {
        const KeyBinding& disabler = bindings_[*later];
        if (!same_keystrokes(disabler.keystrokes(), binding.keystrokes()))
            continue;
        if (is_no_action(disabler.action()) && disabled_binding_matches_context(disabler, binding))
            return false;
        if (is_unbind(disabler.action()) && disabled_binding_matches_context(disabler, binding) &&
            binding_is_unbound(disabler, binding))
            return false;
    }
    return true;
}

BindingsForInput Keymap::bindings_for_input(std::span<const Keystroke> input,
                                            std::span<const KeyContext> context_stack) const {
    struct Match {
        std::size_t depth;
        std::size_t position;
    };
    SmallVec<Match, 1> matches;
    SmallVec<std::size_t, 4> pending_positions;  // collected from the last position down

    // 1. Every binding whose keystrokes begin with the typed ones and whose context holds
    //    somewhere on the stack. The keystroke test is the cheap one and few bindings pass it,
    //    so it goes first.
    for (std::size_t position = bindings_.size(); position-- > 0;) {
        const KeyBinding& binding = bindings_[position];
        std::span<const KeybindingKeystroke> keystrokes = binding.keystrokes();
        if (input.size() > keystrokes.size())
            continue;
        bool prefix = true;
        for (std::size_t i = 0; i < input.size() && prefix; ++i)
            prefix = input[i].should_match(keystrokes[i]);
        if (!prefix)
            continue;
        std::size_t depth = context_stack.size();
        if (const auto& predicate = binding.predicate()) {
            depth = deepest_holding_prefix(*predicate, context_stack);
            if (depth == 0)
                continue;
        }
        if (input.size() == keystrokes.size())
            matches.push_back({depth, position});
        else
            pending_positions.push_back(position);
    }

    // 2. Deepest context first; at equal depth the later binding first.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.position > b.position;
    });

    // 3. Disabling bindings hide what sorts after them.
    BindingsForInput result;
    std::optional<std::uint32_t> no_action_threshold;
    SmallVec<const KeyBinding*, 1> unbinds;
    std::optional<std::size_t> first_output;
    for (const Match& match : matches) {
        const KeyBinding& binding = bindings_[match.position];
        std::uint32_t meta = binding.meta().value_or(0);
        if (is_no_action(binding.action())) {
            no_action_threshold = no_action_threshold ? std::min(*no_action_threshold, meta) : meta;
            continue;
        }
        if (no_action_threshold && *no_action_threshold <= meta)
            continue;
        if (is_unbind(binding.action())) {
            unbinds.push_back(&binding);
            continue;
        }
        if (std::ranges::any_of(unbinds,
                                [&](const KeyBinding* unbind) { return binding_is_unbound(*unbind, binding); }))
            continue;
        result.bindings.push_back(binding);
        if (!first_output)
            first_output = match.position;
    }

    // 4. Pending: longer bindings not below the first output, unless a later NoAction or
    //    Unbind of the same keystrokes takes them back.
    std::unordered_set<std::span<const KeybindingKeystroke>, KeystrokesHash, KeystrokesEqual> pending;
    for (auto it = pending_positions.rbegin(); it != pending_positions.rend(); ++it) {
        if (first_output && *it < *first_output)
            continue;
        const KeyBinding& binding = bindings_[*it];
        if (is_no_action(binding.action()) || is_unbind(binding.action()))
            pending.erase(binding.keystrokes());
        else
            pending.insert(binding.keystrokes());
    }
    result.pending = !pending.empty();
    return result;
}

}  // namespace lumo
