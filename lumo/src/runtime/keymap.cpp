/*
 * Stores key bindings in the order they are added and answers which of them a typed keystroke
 * sequence triggers under a given context stack. A binding's position is its index, and later
 * positions win ties. NoAction and Unbind bindings never fire but hide other bindings, and
 * add_binding keeps their positions in a separate ascending list for is_shown_for.
 * bindings_for_input runs four steps in a fixed order, each reading what the step before it wrote
 * into one shared BindingMatches.
 */
#include "lumo/runtime/keymap.hpp"

#include <algorithm>

#include "lumo/support/utf8.hpp"
#include "runtime/key_context_depth.hpp"

namespace lumo {
namespace {

// The pieces of a binding text between runs of Unicode white space.
std::vector<std::string_view> split_at_whitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    // start is npos between pieces, so leading, trailing and repeated white space make no empty
    // pieces, e.g. cmd-k, two spaces, cmd-s and a trailing space give cmd-k and cmd-s, and blank
    // text gives none.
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
    // True only for equal lengths with equal keystrokes in the same order.
    return std::ranges::equal(a, b);
}

}  // namespace

// ---- KeyBinding ----

std::expected<KeyBinding, InvalidKeystrokeError> KeyBinding::load(
    std::string_view keystrokes, BoxedAction action,
    std::shared_ptr<const KeyBindingContextPredicate> context_predicate, bool use_key_equivalents,
    std::optional<SharedText> action_input, const PlatformKeyboardMapper& keyboard_mapper) {
    KeyBinding binding;
    // The first keystroke that fails to parse fails the whole binding; each one that parses passes
    // through the keyboard mapper before it is kept.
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

// For bindings built in code: a context or keystrokes that fail to parse go to fatal, key
// equivalents are off, a DummyKeyboardMapper is used, and there is no action input.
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
    // A disabler without a context covers every context; a binding without one is covered only by
    // such a disabler; otherwise the disabler's predicate must be a superset of the binding's.
    if (!disabler.predicate())
        return true;
    if (!binding.predicate())
        return false;
    return disabler.predicate()->is_superset(*binding.predicate());
}

bool binding_is_unbound(const KeyBinding& disabler, const KeyBinding& binding) {
    // An Unbind names the action it removes, and it applies only to a binding with exactly the
    // same keystrokes whose action name matches that name.
    if (!same_keystrokes(disabler.keystrokes(), binding.keystrokes()) || !is_unbind(disabler.action()))
        return false;
    return static_cast<const Unbind&>(disabler.action()).action_name == binding.action().name();
}

// ---- Keymap ----

void Keymap::add_binding(KeyBinding binding) {
    // position is the binding's index in bindings_, so disabling positions are appended in
    // increasing order, which the binary search in is_shown_for relies on.
    std::size_t position = bindings_.size();
    if (is_no_action(binding.action()) || is_unbind(binding.action()))
        disabling_positions_.push_back(position);
    else
        positions_by_action_[binding.action().type_id()].push_back(position);
    bindings_.push_back(std::move(binding));
}

const Keymap::Positions& Keymap::positions_for(ActionTypeId type) const {
    // An action type with no bindings gets a reference to one static empty list, so the returned
    // reference stays valid.
    static const Positions NONE;
    auto found = positions_by_action_.find(type);
    return found == positions_by_action_.end() ? NONE : found->second;
}

bool Keymap::is_shown_for(std::size_t position, const Action& action) const {
    const KeyBinding& binding = bindings_[position];
    if (!binding.action().partial_eq(action))
        return false;
    // Only disablers added after the binding count, starting at the first position greater than
    // its own; a NoAction needs only the same keystrokes and a covering context, while an Unbind
    // also needs a matching action name.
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
    // Runs the matching into a temporary and copies out the bindings in their final order.
    BindingMatches matches;
    bindings_for_input(input, context_stack, matches);
    BindingsForInput result;
    for (std::size_t position : matches.positions)
        result.bindings.push_back(bindings_[position]);
    result.pending = matches.pending;
    return result;
}

namespace {

bool is_disabling(const KeyBinding& binding) { return is_no_action(binding.action()) || is_unbind(binding.action()); }

// 1. Every binding whose keystrokes begin with the typed ones and whose context holds somewhere
//    on the stack: those of the input's length as candidates with their depth, the longer ones
//    from the last position down. The keystroke test is the cheap one and few bindings pass it,
//    so it goes first.
void collect_matching(std::span<const KeyBinding> bindings, std::span<const Keystroke> input,
                      std::span<const KeyContext> context_stack, BindingMatches& out) {
    // Going from the last position down fills longer with later bindings first, which any_pending
    // relies on.
    for (std::size_t position = bindings.size(); position-- > 0;) {
        const KeyBinding& binding = bindings[position];
        std::span<const KeybindingKeystroke> keystrokes = binding.keystrokes();
        if (input.size() > keystrokes.size())
            continue;
        bool prefix = true;
        // should_match is called on the typed keystroke with the binding's keystroke as its
        // argument.
        for (std::size_t i = 0; i < input.size() && prefix; ++i)
            prefix = input[i].should_match(keystrokes[i]);
        if (!prefix)
            continue;
        // A binding without a context counts as holding on the whole stack, so it ranks with the
        // deepest matches; a binding whose context holds on no prefix, which includes every such
        // binding on an empty stack, is skipped.
        std::size_t depth = context_stack.size();
        if (const auto& predicate = binding.predicate()) {
            depth = deepest_holding_prefix(*predicate, context_stack);
            if (depth == 0)
                continue;
        }
        // Input of exactly the binding's length makes a candidate; a longer binding can only make
        // the input pending.
        if (input.size() == keystrokes.size())
            out.candidates.push_back({depth, position});
        else
            out.longer.push_back(position);
    }
}

// 2. Deepest context first; at equal depth the later binding first.
void sort_candidates(BindingMatches& out) {
    using Candidate = BindingMatches::Candidate;
    std::sort(out.candidates.begin(), out.candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.position > b.position;
    });
}

// 3. Disabling bindings hide what sorts after them; what stays is the output.
void drop_disabled(std::span<const KeyBinding> bindings, BindingMatches& out) {
    // The smallest meta among NoAction candidates seen so far; later candidates whose meta is at
    // or above it are dropped, e.g. a NoAction of meta 2 drops later ones of meta 2 or 3 but keeps
    // meta 1. A missing meta counts as 0, so a NoAction without one drops every later candidate.
    std::optional<std::uint32_t> no_action_threshold;
    for (const BindingMatches::Candidate& candidate : out.candidates) {
        const KeyBinding& binding = bindings[candidate.position];
        std::uint32_t meta = binding.meta().value_or(0);
        if (is_no_action(binding.action())) {
            no_action_threshold = no_action_threshold ? std::min(*no_action_threshold, meta) : meta;
            continue;
        }
        if (no_action_threshold && *no_action_threshold <= meta)
            continue;
        // An Unbind that survives the threshold hides only candidates sorted after it, and it is
        // never output itself.
        if (is_unbind(binding.action())) {
            out.unbinds.push_back(candidate.position);
            continue;
        }
        if (std::ranges::any_of(out.unbinds,
                                [&](std::size_t unbind) { return binding_is_unbound(bindings[unbind], binding); }))
            continue;
        out.positions.push_back(candidate.position);
    }
}

// 4. Pending: a longer binding not below the first output, unless a later NoAction or Unbind of
//    the same keystrokes (also not below it) takes it back. `longer` runs from the last position
//    down, so the later ones come before each binding.
bool any_pending(std::span<const KeyBinding> bindings, const BindingMatches& out) {
    // first_output is the position of the top output binding in sorted order, which need not be
    // the smallest position.
    std::optional<std::size_t> first_output;
    if (!out.positions.empty())
        first_output = out.positions.front();
    for (std::size_t k = 0; k < out.longer.size(); ++k) {
        const std::size_t position = out.longer[k];
        if (first_output && position < *first_output)
            continue;
        const KeyBinding& binding = bindings[position];
        if (is_disabling(binding))
            continue;
        bool taken_back = false;
        // Entries before k have higher positions, so they are later bindings and already not below
        // the first output; only keystrokes are compared here, not contexts. E.g. longer [9
        // NoAction cmd-k cmd-s, 5 save cmd-k cmd-s] with the output at 3: 9 is skipped as
        // disabling, 5 is taken back, and nothing is pending.
        for (std::size_t later = 0; later < k && !taken_back; ++later) {
            const KeyBinding& disabler = bindings[out.longer[later]];
            taken_back = is_disabling(disabler) && same_keystrokes(disabler.keystrokes(), binding.keystrokes());
        }
        if (!taken_back)
            return true;
    }
    return false;
}

}  // namespace

void Keymap::bindings_for_input(std::span<const Keystroke> input, std::span<const KeyContext> context_stack,
                                BindingMatches& out) const {
    // Clearing every buffer lets one BindingMatches be reused across key presses; the steps append
    // to these buffers, so stale entries would otherwise carry into the next result.
    out.positions.clear();
    out.candidates.clear();
    out.longer.clear();
    out.unbinds.clear();
    // The order is required: sorting works on what collecting found, drop_disabled walks the
    // candidates in sorted order, and any_pending reads the positions drop_disabled leaves.
    collect_matching(bindings_, input, context_stack, out);
    sort_candidates(out);
    drop_disabled(bindings_, out);
    out.pending = any_pending(bindings_, out);
}

}  // namespace lumo
