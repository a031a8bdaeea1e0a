// Keystroke texts both ways, and matching typed keystrokes against bindings' keystrokes.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "lumo/platform/keystroke.hpp"

namespace {

using lumo::InvalidKeystrokeError;
using lumo::KeybindingKeystroke;
using lumo::Keystroke;
using lumo::Modifiers;

// Designated initialisers leave every unnamed flag false.
constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.control = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CMD{.platform = true};
constexpr Modifiers CTRL_SHIFT{.control = true, .shift = true};

struct ParseCase {
    const char* source;
    Keystroke expected;
    const char* unparsed;  // the canonical text it prints as
};

TEST(Keystroke, ParsesBindingTexts) {
    // Each case gives the source text, the keystroke it must parse to and the canonical text that
    // keystroke prints as.
    const ParseCase cases[] = {
        {"a", {NONE, "a", std::nullopt}, "a"},
        {"ctrl-shift-a", {CTRL_SHIFT, "a", std::nullopt}, "ctrl-shift-a"},
        // A capital letter stands for shift.
        {"CTRL-A", {CTRL_SHIFT, "a", std::nullopt}, "ctrl-shift-a"},
        {"A", {SHIFT, "a", std::nullopt}, "shift-a"},
        {"cmd-Tab", {CMD, "tab", std::nullopt}, "cmd-tab"},
        {"secondary-s", {CMD, "s", std::nullopt}, "cmd-s"},
        {"super-s", {CMD, "s", std::nullopt}, "cmd-s"},
        {"win-s", {CMD, "s", std::nullopt}, "cmd-s"},
        {"Alt-fn-F1", {{.alt = true, .function = true}, "f1", std::nullopt}, "alt-fn-f1"},
        {"-", {NONE, "-", std::nullopt}, "-"},
        {"ctrl--", {CTRL, "-", std::nullopt}, "ctrl--"},
        // Whatever precedes a trailing "-" key is dropped unless it is a modifier.
        {"a-", {NONE, "-", std::nullopt}, "-"},
        // ">å" is the last component, so it is the key itself.
        {"alt->å", {ALT, ">å", std::nullopt}, "alt->å"},
        {"a->å", {NONE, "a", "å"}, "a->å"},
        {"alt-a->å", {ALT, "a", "å"}, "alt-a->å"},
        // The key before "->" keeps its case.
        {"A->x", {NONE, "A", "x"}, "A->x"},
        // The "-" key with its character, and characters that hold dashes.
        {"-->b", {NONE, "-", "b"}, "-->b"},
        {"shift--->_", {SHIFT, "-", "_"}, "shift--->_"},
        {"a->-", {NONE, "a", "-"}, "a->-"},
        {"alt-a->b-c", {ALT, "a", "b-c"}, "alt-a->b-c"},
        // A lone modifier is the key.
        {"ctrl", {NONE, "control", std::nullopt}, "control"},
        {"shift-ctrl", {CTRL, "shift", std::nullopt}, "ctrl-shift"},
        {"cmd-fn", {{.function = true}, "platform", std::nullopt}, "fn-platform"},
        {"", {NONE, "", std::nullopt}, ""},
        // Only ASCII letters are lowered.
        {"ctrl-É", {CTRL, "É", std::nullopt}, "ctrl-É"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.source);
        // Returns either a keystroke or an InvalidKeystrokeError.
        auto parsed = Keystroke::parse(c.source);
        // On failure the error's debug text shows the rejected source.
        ASSERT_TRUE(parsed.has_value()) << parsed.error().debug_text();
        EXPECT_EQ(*parsed, c.expected);
        // Printing normalises aliases and case: "CTRL-A" prints as "ctrl-shift-a", and
        // "secondary", "super" and "win" all print as "cmd".
        EXPECT_EQ(parsed->unparse(), c.unparsed);
        // The printed text parses back to the same keystroke.
        EXPECT_EQ(Keystroke::parse(parsed->unparse()), c.expected);
    }
}

// Whatever a key can be with whatever it types: the printed text parses to the same keystroke.
TEST(Keystroke, PrintedTextsParseBackOnRandomKeystrokes) {
    // Keys include "-" and "\\", and the typed characters include "->", "--" and "b-c", the texts
    // that are hardest to split apart again.
    const char* keys[] = {"a", "z", "1", "-", "=", ".", "/", "\\", "f1", "space", "enter", "tab", "é", "[", "'"};
    const char* typed[] = {"a", "A", "-", "_", "->", ">", "--", "b-c", "é", "€", " ", "="};
    // The fixed seed makes all 5000 rounds the same on every run.
    std::mt19937 random(44);
    // pick(n) is uniform over 0…n-1, so pick(2) == 0 is a fair coin toss.
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (int round = 0; round < 5000; ++round) {
        Keystroke keystroke;
        keystroke.modifiers = {.control = pick(2) == 0,
                               .alt = pick(2) == 0,
                               .shift = pick(2) == 0,
                               .platform = pick(2) == 0,
                               .function = pick(2) == 0};
        keystroke.key = keys[pick(std::size(keys))];
        // Half the keystrokes get a typed character; the others keep an empty key_char.
        if (pick(2) == 0)
            keystroke.key_char = typed[pick(std::size(typed))];
        const std::string text = keystroke.unparse();
        auto parsed = Keystroke::parse(text);
        // ASSERT stops at the first keystroke that fails, with its printed text as the message.
        ASSERT_TRUE(parsed.has_value()) << text;
        ASSERT_EQ(*parsed, keystroke) << text;
    }
}

TEST(Keystroke, RejectsTextsWithTheWholeSource) {
    // Each source is invalid, and the error must carry the whole source text rather than the part
    // that failed.
    for (const char* source : {"a-b", "ab-cd", "a->", "ctrl-a-b", "a--b", "x-->y"}) {
        auto parsed = Keystroke::parse(source);
        ASSERT_FALSE(parsed.has_value()) << source;
        EXPECT_EQ(parsed.error(), InvalidKeystrokeError{source});
    }
    // The debug text quotes the source and escapes it.
    EXPECT_EQ(InvalidKeystrokeError{"a-b"}.debug_text(), "InvalidKeystrokeError { keystroke: \"a-b\" }");
    // Quote, backslash and newline are each escaped with a backslash.
    EXPECT_EQ(InvalidKeystrokeError{"\"\\\n"}.debug_text(), "InvalidKeystrokeError { keystroke: \"\\\"\\\\\\n\" }");
}

TEST(Keystroke, EqualityCountsTheKeyCharacter) {
    EXPECT_EQ((Keystroke{CTRL, "a", std::nullopt}), (Keystroke{CTRL, "a", std::nullopt}));
    // An absent key character differs from one equal to the key.
    EXPECT_NE((Keystroke{CTRL, "a", std::nullopt}), (Keystroke{CTRL, "a", "a"}));
    EXPECT_NE((Keystroke{CTRL, "a", "b"}), (Keystroke{CTRL, "a", "a"}));
    EXPECT_NE((Keystroke{CTRL, "a", std::nullopt}), (Keystroke{ALT, "a", std::nullopt}));
}

struct MatchCase {
    const char* what;
    Keystroke typed;
    const char* binding;
    bool matches;
};

TEST(Keystroke, TypedKeystrokesMatchByCharacterOrByKey) {
    // Alt plus the "a" key that types "å".
    const Keystroke alt_a_typing_aring{ALT, "a", "å"};
    const Keystroke cmd_alt_a_typing_aring{{.alt = true, .platform = true}, "a", "å"};
    // A binding matches when its key and modifiers equal the typed ones, or when its key equals
    // the typed character and its modifiers equal the typed ones without alt; the binding's own
    // key character is ignored.
    const MatchCase cases[] = {
        {"by character, no modifiers on the binding", alt_a_typing_aring, "å", true},
        {"by character, control differs", alt_a_typing_aring, "ctrl-å", false},
        {"by key and modifiers", alt_a_typing_aring, "alt-a", true},
        {"by key, modifiers differ", alt_a_typing_aring, "a", false},
        {"by character, platform kept", cmd_alt_a_typing_aring, "cmd-å", true},
        {"by character, platform missing", cmd_alt_a_typing_aring, "å", false},
        {"by character, the binding may not ask for alt", alt_a_typing_aring, "alt-å", false},
        {"key character equal to the key", Keystroke{NONE, "a", "a"}, "a", true},
        {"a capital letter binding is shift and the key", Keystroke{SHIFT, "a", "A"}, "A", true},
        {"shifted letter by key", Keystroke{SHIFT, "a", "A"}, "shift-a", true},
        {"no key character", Keystroke{CTRL, "tab", std::nullopt}, "ctrl-tab", true},
        {"the binding's key character is not compared", Keystroke{NONE, "a", std::nullopt}, "a->x", true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto target = Keystroke::parse(c.binding);
        ASSERT_TRUE(target.has_value());
        // The parsed binding is wrapped as a KeybindingKeystroke before the typed keystroke is
        // compared with it.
        EXPECT_EQ(c.typed.should_match(KeybindingKeystroke{*target}), c.matches);
    }
}

}  // namespace
