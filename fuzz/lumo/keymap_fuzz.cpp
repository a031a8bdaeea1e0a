// The keymap: bindings read from the input's lines, then keystrokes typed in a context stack.
// Lines are "keystrokes|context|action" (the action a digit: 0 Copy, 1 Paste, 2 NoAction,
// 3 Unbind of Copy) and the last line is "typed keystrokes|context names". Whatever the
// bindings, the answer is the same twice, every binding it gives has as many keystrokes as were
// typed, and a pending answer has a longer binding behind it.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lumo/platform/platform_keyboard.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/runtime/keymap.hpp"

namespace {

// A test action; its operator== returns true for any two Copy values, so every Copy compares equal
// to every other.
struct Copy final : lumo::ActionBase<Copy> {
    static constexpr std::string_view NAME = "fuzz::Copy";
    friend bool operator==(const Copy&, const Copy&) noexcept { return true; }
};

struct Paste final : lumo::ActionBase<Paste> {
    static constexpr std::string_view NAME = "fuzz::Paste";
    friend bool operator==(const Paste&, const Paste&) noexcept { return true; }
};

// The action digit picks the binding's action: '1' Paste, '2' NoAction, '3' an Unbind naming Copy,
// and any other character, '0' or not a digit, falls back to Copy.
lumo::BoxedAction action_for(char digit) {
    switch (digit) {
        case '1':
            return std::make_unique<Paste>();
        case '2':
            return std::make_unique<lumo::NoAction>();
        case '3':
            return std::make_unique<lumo::Unbind>(lumo::SharedText(Copy::NAME));
        default:
            return std::make_unique<Copy>();
    }
}

// Returns at least one part, with empty parts kept: "a|b|" gives "a", "b" and "", and an empty
// text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> lines = split({reinterpret_cast<const char*>(data), size}, '\n');
    // Fewer than two lines leaves no binding line before the typed line; the upper bound keeps
    // each input to at most 63 bindings.
    if (lines.size() < 2 || lines.size() > 64)
        return 0;
    std::vector<lumo::KeyBinding> bindings;
    // Every line but the last is read as a binding.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        std::vector<std::string_view> fields = split(lines[i], '|');
        // Lines without exactly three fields, or whose action field is not one character, are
        // skipped rather than ending the input.
        if (fields.size() != 3 || fields[2].size() != 1)
            continue;
        std::shared_ptr<const lumo::KeyBindingContextPredicate> predicate;
        // An empty context field leaves the predicate null, so the binding is loaded with no
        // context.
        if (!fields[1].empty()) {
            auto parsed = lumo::KeyBindingContextPredicate::parse(fields[1]);
            if (!parsed)
                continue;
            predicate = std::make_shared<const lumo::KeyBindingContextPredicate>(std::move(*parsed));
        }
        auto binding = lumo::KeyBinding::load(fields[0], action_for(fields[2][0]), std::move(predicate), false,
                                              std::nullopt, lumo::DummyKeyboardMapper());
        // Keystroke texts that fail to load are dropped, so bindings can end up empty.
        if (binding)
            bindings.push_back(std::move(*binding));
    }
    lumo::Keymap keymap;
    keymap.add_bindings(bindings);

    std::vector<std::string_view> typed_line = split(lines.back(), '|');
    std::vector<lumo::Keystroke> typed;
    // One word that fails to parse as a keystroke drops the whole input, since the checks below
    // need the typed sequence whole.
    for (std::string_view word : split(typed_line[0], ' ')) {
        auto keystroke = lumo::Keystroke::parse(word);
        if (!keystroke)
            return 0;
        typed.push_back(std::move(*keystroke));
    }
    std::vector<lumo::KeyContext> stack;
    // Contexts are split at '/', names within one at spaces, empty names skipped: "a b/c" gives
    // two contexts, and "/" two empty ones.
    if (typed_line.size() > 1)
        for (std::string_view names : split(typed_line[1], '/')) {
            lumo::KeyContext context;
            for (std::string_view name : split(names, ' '))
                if (!name.empty())
                    context.add(lumo::SharedText(name));
            stack.push_back(std::move(context));
        }

    // Asked twice with the same input so that the results can be compared for sameness below.
    lumo::BindingsForInput found = keymap.bindings_for_input(typed, stack);
    lumo::BindingsForInput again = keymap.bindings_for_input(typed, stack);
    if (found.pending != again.pending || found.bindings.size() != again.bindings.size())
        __builtin_trap();
    for (std::size_t i = 0; i < found.bindings.size(); ++i) {
        const lumo::KeyBinding& binding = found.bindings[i];
        if (binding.keystrokes().size() != typed.size() ||
            !std::equal(binding.keystrokes().begin(), binding.keystrokes().end(),
                        again.bindings[i].keystrokes().begin(), again.bindings[i].keystrokes().end()))
            __builtin_trap();
    }
    // Behind a pending answer there must be some loaded binding longer than what was typed; every
    // binding counts here, whatever its context.
    if (found.pending) {
        bool longer = false;
        for (const lumo::KeyBinding& binding : keymap.bindings())
            longer = longer || binding.keystrokes().size() > typed.size();
        if (!longer)
            __builtin_trap();
    }
    return 0;
}
