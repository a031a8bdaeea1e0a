// Key bindings and the keymap: building bindings from texts, look-up by action with NoAction
// and Unbind hiding, and look-up by typed input with its precedence, disabling rules and
// pending multi-keystroke matches.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumo/runtime/keymap.hpp"

namespace {

using lumo::Action;
using lumo::BoxedAction;
using lumo::KeyBinding;
using lumo::KeyContext;
using lumo::Keymap;
using lumo::Keystroke;
using lumo::Result;
using nlohmann::json;

// A test action with no data: `build` ignores its json, and any two Copy values compare equal, so
// a lookup by action matches every Copy binding.
struct Copy final : lumo::ActionBase<Copy> {
    static constexpr std::string_view NAME = "test::Copy";
    static Result<BoxedAction> build(json) { return std::make_unique<Copy>(); }
    friend bool operator==(const Copy&, const Copy&) noexcept { return true; }
};

struct Paste final : lumo::ActionBase<Paste> {
    static constexpr std::string_view NAME = "test::Paste";
    static Result<BoxedAction> build(json) { return std::make_unique<Paste>(); }
    friend bool operator==(const Paste&, const Paste&) noexcept { return true; }
};

// Insert carries text, and the defaulted equality compares that text, so Insert:x and Insert:y are
// different actions of the same type.
struct Insert final : lumo::ActionBase<Insert> {
    static constexpr std::string_view NAME = "test::Insert";
    explicit Insert(std::string inserted) : text(std::move(inserted)) {}
    // Reads the json as a string through nlohmann's `get`, which throws if the json holds any
    // other type.
    static Result<BoxedAction> build(json value) { return std::make_unique<Insert>(value.get<std::string>()); }
    friend bool operator==(const Insert&, const Insert&) = default;
    std::string text;
};

// Test actions by short name: "Copy", "Paste", "Insert:x", "NoAction", "Unbind:test::Copy".
BoxedAction make_action(std::string_view name) {
    if (name == "Copy")
        return std::make_unique<Copy>();
    if (name == "Paste")
        return std::make_unique<Paste>();
    if (name == "NoAction")
        return std::make_unique<lumo::NoAction>();
    // `substr(7)` drops the seven characters of "Insert:", so "Insert:root" gives the text "root".
    if (name.starts_with("Insert:"))
        return std::make_unique<Insert>(std::string(name.substr(7)));
    // The Unbind prefix is also seven characters long, so "Unbind:test::Copy" names "test::Copy",
    // which is the same as Copy::NAME.
    if (name.starts_with("Unbind:"))
        return std::make_unique<lumo::Unbind>(lumo::SharedText(name.substr(7)));
    // An unknown name fails the test but still returns a Copy, so the caller always gets an
    // action.
    ADD_FAILURE() << "unknown action " << name;
    return std::make_unique<Copy>();
}

// Turns an action back into its short table spelling for the comparisons. Insert and Unbind carry
// data and are spelled with it. Any other action gives the part of its name after the first "::",
// so "test::Paste" becomes "Paste".
std::string describe(const Action& action) {
    if (const auto* insert = dynamic_cast<const Insert*>(&action))
        return "Insert:" + insert->text;
    if (const auto* unbind = dynamic_cast<const lumo::Unbind*>(&action))
        return "Unbind:" + unbind->action_name.str();
    std::string_view name = action.name();
    return std::string(name.substr(name.find("::") + 2));
}

// A null `context` means the binding gets no predicate at all, which is not the same as an empty
// predicate text.
struct BindingRow {
    const char* keystrokes;
    const char* action;
    const char* context = nullptr;
};

// Builds a binding the way a loader would: it parses the optional context, sets no key equivalents
// and no action input, and uses the dummy mapper. A parse or load failure is reported through
// EXPECT, which marks the case as failed.
KeyBinding binding(const BindingRow& row) {
    std::shared_ptr<const lumo::KeyBindingContextPredicate> predicate;
    if (row.context != nullptr) {
        auto parsed = lumo::KeyBindingContextPredicate::parse(row.context);
        EXPECT_TRUE(parsed.has_value()) << row.context;
        predicate = std::make_shared<const lumo::KeyBindingContextPredicate>(std::move(*parsed));
    }
    auto loaded = KeyBinding::load(row.keystrokes, make_action(row.action), std::move(predicate), false, std::nullopt,
                                   lumo::DummyKeyboardMapper());
    EXPECT_TRUE(loaded.has_value()) << row.keystrokes;
    return std::move(*loaded);
}

// All rows go in through a single `add_bindings` call, so the row order is the order added. The
// tests read that order as recency and as the positions in `bindings()`.
Keymap keymap_of(const std::vector<BindingRow>& rows) {
    std::vector<KeyBinding> bindings;
    for (const BindingRow& row : rows)
        bindings.push_back(binding(row));
    Keymap keymap;
    keymap.add_bindings(std::move(bindings));
    return keymap;
}

// Splits at single spaces. For "ctrl-k ctrl-c", `end` is 6 and "ctrl-k" is parsed; `start` becomes
// 7; `find` then returns npos, which is clamped to 13, and "ctrl-c" is parsed; `start` becomes 14
// and the loop ends. An empty text gives no keystrokes.
std::vector<Keystroke> typed(std::string_view text) {
    std::vector<Keystroke> keystrokes;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.find(' ', start), text.size());
        auto keystroke = Keystroke::parse(text.substr(start, end - start));
        EXPECT_TRUE(keystroke.has_value());
        keystrokes.push_back(*keystroke);
        start = end + 1;
    }
    return keystrokes;
}

// One context per name, root first.
std::vector<KeyContext> stack_of(std::vector<const char*> names) {
    std::vector<KeyContext> stack;
    for (const char* name : names) {
        KeyContext context;
        context.add(lumo::SharedText(std::string_view(name)));
        stack.push_back(std::move(context));
    }
    return stack;
}

// `expected` lists the matched actions in result order as `describe` spells them. `pending` is the
// flag expected for a longer binding that the input only begins.
struct InputCase {
    const char* what;
    std::vector<BindingRow> bindings;
    const char* input;
    std::vector<const char*> stack;
    std::vector<std::string> expected;
    bool pending;
};

TEST(Keymap, BindingsForInputInPrecedenceOrder) {
    const std::vector<const char*> WE = {"Workspace", "Editor"};
    // Most cases use WE, with Workspace as the root and Editor as its child. The table fixes the
    // order of matches: deeper predicate matches come first, and ties go to the binding added
    // later. A NoAction hides everything sorted after it. An Unbind hides later-sorted matches of
    // the action it names. Pending counts only longer bindings that the input begins, that pass
    // their context, and that are not taken back by a later disabler of the same sequence.
    const InputCase cases[] = {
        {"equal depth: the later binding first",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "Paste"}},
         "ctrl-a",
         {},
         {"Paste", "Copy"},
         false},
        {"depth beats recency",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "Paste", "Workspace"}},
         "ctrl-a",
         WE,
         {"Copy", "Paste"},
         false},
        {"a predicate holding on the whole stack ties with no predicate; the later wins",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "Paste", "Editor"}},
         "ctrl-a",
         WE,
         {"Paste", "Copy"},
         false},
        {"... and the earlier one loses",
         {{"ctrl-a", "Paste", "Editor"}, {"ctrl-a", "Copy"}},
         "ctrl-a",
         WE,
         {"Copy", "Paste"},
         false},
        {"depth is the longest prefix on which the predicate holds",
         {{"ctrl-a", "Insert:root", "Workspace"}, {"ctrl-a", "Insert:child", "Workspace > Editor"}},
         "ctrl-a",
         WE,
         {"Insert:child", "Insert:root"},
         false},
        {"an empty stack leaves only bindings without a predicate",
         {{"ctrl-a", "Copy", "Editor"}, {"ctrl-a", "Paste"}, {"ctrl-a", "Insert:x", "!Editor"}},
         "ctrl-a",
         {},
         {"Paste"},
         false},
        {"other keystrokes do not match",
         {{"ctrl-b", "Copy"}, {"a", "Paste"}, {"ctrl-a", "Insert:x"}},
         "ctrl-a",
         {},
         {"Insert:x"},
         false},
        {"a typed character matches a binding for it",
         {{"å", "Copy"}, {"alt-a", "Paste"}},
         "alt-a->å",
         {},
         {"Paste", "Copy"},
         false},
        {"a NoAction of highest precedence leaves nothing",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "NoAction"}},
         "ctrl-a",
         {},
         {},
         false},
        {"a NoAction removes the matches sorted after it and keeps those before",
         {{"ctrl-a", "Insert:early", "Workspace"},
          {"ctrl-a", "Copy", "Editor"},
          {"ctrl-a", "NoAction", "Workspace"},
          {"ctrl-a", "Paste"},
          {"ctrl-a", "Insert:late", "Workspace"}},
         "ctrl-a",
         WE,
         {"Paste", "Copy", "Insert:late"},
         false},
        {"an Unbind removes later-sorted matches of its action, without a context test",
         {{"ctrl-a", "Copy", "Workspace"},
          {"ctrl-a", "Paste"},
          {"ctrl-a", "Unbind:test::Copy", "Editor"},
          {"ctrl-a", "Insert:x"}},
         "ctrl-a",
         WE,
         {"Insert:x", "Paste"},
         false},
        {"an Unbind removes nothing sorted before it",
         {{"ctrl-a", "Unbind:test::Copy"}, {"ctrl-a", "Copy"}},
         "ctrl-a",
         {},
         {"Copy"},
         false},
        {"an Unbind of other keystrokes does not apply, and is not pending itself",
         {{"ctrl-a", "Copy"}, {"ctrl-a ctrl-b", "Unbind:test::Copy"}},
         "ctrl-a",
         {},
         {"Copy"},
         false},
        {"a longer binding added later is pending",
         {{"ctrl-k", "Copy"}, {"ctrl-k ctrl-c", "Paste"}},
         "ctrl-k",
         {},
         {"Copy"},
         true},
        {"a longer binding added earlier is not",
         {{"ctrl-k ctrl-c", "Paste"}, {"ctrl-k", "Copy"}},
         "ctrl-k",
         {},
         {"Copy"},
         false},
        {"the whole sequence typed", {{"ctrl-k ctrl-c", "Paste"}}, "ctrl-k ctrl-c", {}, {"Paste"}, false},
        {"only a prefix typed", {{"ctrl-k ctrl-c", "Paste"}}, "ctrl-k", {}, {}, true},
        {"a prefix that does not begin the binding", {{"ctrl-k ctrl-c", "Paste"}}, "ctrl-c", {}, {}, false},
        {"with a NoAction on top every pending binding counts",
         {{"ctrl-k ctrl-c", "Paste"}, {"ctrl-k", "Copy"}, {"ctrl-k", "NoAction"}},
         "ctrl-k",
         {},
         {},
         true},
        {"a later NoAction of the same sequence takes a pending binding back",
         {{"ctrl-k ctrl-c", "Paste"}, {"ctrl-k ctrl-c", "NoAction"}},
         "ctrl-k",
         {},
         {},
         false},
        {"a later Unbind of the same sequence takes it back too",
         {{"ctrl-k ctrl-c", "Paste"}, {"ctrl-k ctrl-c", "Unbind:test::Copy"}},
         "ctrl-k",
         {},
         {},
         false},
        {"a pending binding whose context fails is no candidate",
         {{"ctrl-k ctrl-c", "Paste", "Editor"}},
         "ctrl-k",
         {"Workspace"},
         {},
         false},
        {"a binding of white space only never matches and is never pending", {{" \t ", "Copy"}}, "a", {}, {}, false},
    };
    // Each case builds a fresh keymap, so no state passes between cases. SCOPED_TRACE tags any
    // failure with the case text.
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        Keymap keymap = keymap_of(c.bindings);
        std::vector<Keystroke> input = typed(c.input);
        std::vector<KeyContext> stack = stack_of(c.stack);
        // The result gives the matched bindings in precedence order, together with the pending
        // flag.
        lumo::BindingsForInput result = keymap.bindings_for_input(input, stack);
        std::vector<std::string> got;
        for (const KeyBinding& b : result.bindings)
            got.push_back(describe(b.action()));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(result.pending, c.pending);
    }
}

// `expected` holds indexes into `keymap.bindings()`, which is in the order the bindings were
// added.
struct ActionCase {
    const char* what;
    std::vector<BindingRow> bindings;
    const char* asked;
    std::vector<std::size_t> expected;  // positions, ascending
};

TEST(Keymap, BindingsForActionHideWhatLaterDisablersCover) {
    // For lookup by action, the cases show that a binding is hidden only by a disabler added after
    // it with the same keystrokes. A NoAction hides when it has no context or when its context
    // covers the binding's context. An Unbind hides only if it also names the action. NoAction and
    // Unbind bindings are never returned themselves.
    const ActionCase cases[] = {
        {"every binding of the action, in the order added",
         {{"ctrl-a", "Copy"}, {"ctrl-b", "Paste"}, {"ctrl-c", "Copy", "Editor"}},
         "Copy",
         {0, 2}},
        {"a later NoAction without a context hides a binding whatever its context",
         {{"ctrl-a", "Copy", "Editor"}, {"ctrl-a", "NoAction"}},
         "Copy",
         {}},
        {"a later NoAction whose context is a superset hides",
         {{"ctrl-a", "Copy", "Editor && Vim"}, {"ctrl-a", "NoAction", "Editor"}},
         "Copy",
         {}},
        {"a later NoAction whose context is no superset does not",
         {{"ctrl-a", "Copy", "Vim"}, {"ctrl-a", "NoAction", "Editor"}},
         "Copy",
         {0}},
        {"a NoAction with a context never hides a binding without one",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "NoAction", "Editor"}},
         "Copy",
         {0}},
        {"a NoAction added before does not hide", {{"ctrl-a", "NoAction"}, {"ctrl-a", "Copy"}}, "Copy", {1}},
        {"a NoAction of other keystrokes does not hide",
         {{"ctrl-a", "Copy"}, {"ctrl-a ctrl-a", "NoAction"}},
         "Copy",
         {0}},
        {"an Unbind naming the action hides", {{"ctrl-a", "Copy"}, {"ctrl-a", "Unbind:test::Copy"}}, "Copy", {}},
        {"an Unbind naming another action does not",
         {{"ctrl-a", "Copy"}, {"ctrl-a", "Unbind:test::Paste"}},
         "Copy",
         {0}},
        {"an Unbind of other keystrokes does not", {{"ctrl-a", "Copy"}, {"ctrl-b", "Unbind:test::Copy"}}, "Copy", {0}},
        {"an Unbind whose context does not cover the binding's does not",
         {{"ctrl-a", "Copy", "Workspace"}, {"ctrl-a", "Unbind:test::Copy", "Editor"}},
         "Copy",
         {0}},
        {"other data of the same type is not returned",
         {{"ctrl-a", "Insert:x"}, {"ctrl-b", "Insert:y"}},
         "Insert:y",
         {1}},
        {"NoAction bindings are not indexed", {{"ctrl-a", "NoAction"}}, "NoAction", {}},
        {"Unbind bindings are not indexed", {{"ctrl-a", "Unbind:test::Copy"}}, "Unbind:test::Copy", {}},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.what);
        Keymap keymap = keymap_of(c.bindings);
        BoxedAction asked = make_action(c.asked);
        std::vector<std::size_t> got;
        for (const KeyBinding& b : keymap.bindings_for_action(*asked))
            got.push_back(static_cast<std::size_t>(&b - keymap.bindings().data()));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Keymap, BindingsForActionMayBeAskedWithATemporary) {
    // `Insert("x")` is passed as a temporary. It matches both x bindings by value equality and
    // does not match the y binding on ctrl-c.
    Keymap keymap = keymap_of({{"ctrl-a", "Insert:x"}, {"ctrl-b", "Insert:x"}, {"ctrl-c", "Insert:y"}});
    std::vector<std::string> keys;
    for (const KeyBinding& b : keymap.bindings_for_action(Insert("x")))
        keys.push_back(b.keystrokes()[0].inner.unparse());
    EXPECT_EQ(keys, (std::vector<std::string>{"ctrl-a", "ctrl-b"}));
}

// The version starts at 0 and goes up by one on every `add_bindings` call, including a call with
// no bindings.
TEST(Keymap, VersionCountsAddBindingsCalls) {
    Keymap keymap;
    EXPECT_EQ(keymap.version(), 0u);
    keymap.add_bindings(std::vector<KeyBinding>{});
    EXPECT_EQ(keymap.version(), 1u);
    EXPECT_TRUE(keymap.bindings().empty());
    // The constructor takes the keystroke text, an action value and an optional context text, and
    // the bindings keep the order of the list.
    keymap.add_bindings({KeyBinding("ctrl-a", Copy()), KeyBinding("ctrl-b", Paste(), "Editor")});
    EXPECT_EQ(keymap.version(), 2u);
    ASSERT_EQ(keymap.bindings().size(), 2u);
    EXPECT_EQ(describe(keymap.bindings()[1].action()), "Paste");
}

// White space here includes tab and newline, and also the Unicode no-break space, ideographic
// space and paragraph separator. Leading and trailing runs produce no empty keystrokes, and a text
// made only of white space produces none at all.
TEST(KeyBinding, KeystrokeTextsSplitAtRunsOfWhiteSpace) {
    KeyBinding one_space("ctrl-k ctrl-c", Copy());
    KeyBinding spaced("\u00a0ctrl-k \t\u3000ctrl-c\n", Copy());
    ASSERT_EQ(one_space.keystrokes().size(), 2u);
    EXPECT_TRUE(std::ranges::equal(one_space.keystrokes(), spaced.keystrokes()));
    EXPECT_EQ(one_space.keystrokes()[1].inner.unparse(), "ctrl-c");
    EXPECT_TRUE(KeyBinding(" \u2029 ", Copy()).keystrokes().empty());
    // A binding built by the constructor has no meta, no action input and a null predicate.
    EXPECT_EQ(one_space.meta(), std::nullopt);
    EXPECT_EQ(one_space.action_input(), std::nullopt);
    EXPECT_EQ(one_space.predicate(), nullptr);
}

// Records what the binding asked of it.
class RecordingMapper final : public lumo::PlatformKeyboardMapper {
public:
    lumo::KeybindingKeystroke map_key_equivalent(Keystroke keystroke, bool use_key_equivalents) const override {
        flags.push_back(use_key_equivalents);
        keystroke.key += "!";
        return lumo::KeybindingKeystroke{std::move(keystroke)};
    }
    const lumo::KeyEquivalents* get_key_equivalents() const override { return nullptr; }
    mutable std::vector<bool> flags;
};

TEST(KeyBinding, LoadMapsEachKeystrokeAndStopsAtTheFirstInvalidOne) {
    RecordingMapper mapper;
    // The binding is loaded with `use_key_equivalents` true and an action input. The key of
    // "ctrl-a" is "a", which becomes "a!", so the modifier is not part of `key`.
    auto loaded =
        KeyBinding::load("ctrl-a b", std::make_unique<Copy>(), nullptr, true, lumo::SharedText("input"), mapper);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->keystrokes()[0].inner.key, "a!");
    EXPECT_EQ(loaded->keystrokes()[1].inner.key, "b!");
    EXPECT_EQ(mapper.flags, (std::vector<bool>{true, true}));
    EXPECT_EQ(loaded->action_input(), lumo::SharedText("input"));

    mapper.flags.clear();
    // "a" parses and is mapped. "x-y" fails, and the error carries that keystroke's text.
    // "ctrl-b-c" and "q" after it are never reached.
    auto failed = KeyBinding::load("a x-y ctrl-b-c q", std::make_unique<Copy>(), nullptr, false, std::nullopt, mapper);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), lumo::InvalidKeystrokeError{"x-y"});
    EXPECT_EQ(mapper.flags.size(), 1u);  // only the keystroke before the bad one was mapped
}

TEST(KeyBinding, CopiesShareThePredicateAndCloneTheAction) {
    KeyBinding original("ctrl-a", Insert("x"), "Editor && !Vim");
    // A copy shares the predicate pointer, which gives a use count of 2 for the original plus the
    // copy. The action is cloned into a separate object that still compares equal through
    // `partial_eq`.
    KeyBinding copy = original;
    EXPECT_EQ(copy.predicate(), original.predicate());
    EXPECT_EQ(original.predicate().use_count(), 2);
    EXPECT_NE(&copy.action(), &original.action());
    EXPECT_TRUE(copy.action().partial_eq(original.action()));
    EXPECT_TRUE(std::ranges::equal(copy.keystrokes(), original.keystrokes()));
}

// Unlike `load`, the text constructor stops the program when the text does not parse. The first
// pattern matches the printed form of the keystroke error. The second matches the parse error
// caused by a trailing "&&".
TEST(KeyBindingDeathTest, TextsThatDoNotParseStopTheProgram) {
    EXPECT_DEATH(KeyBinding("a-b", Copy()), "InvalidKeystrokeError \\{ keystroke: \"a-b\" \\}");
    EXPECT_DEATH(KeyBinding("ctrl-a", Copy(), "Editor &&"), "unexpected end");
}

// `disabled_binding_matches_context(disabler, binding)` compares only contexts. The third check
// passes even though the keystrokes "x" and "ctrl-a" differ, because "Editor" covers "Editor &&
// A". A NoAction with a context never covers a binding without one.
TEST(Keymap, DisablingRules) {
    KeyBinding copy_in_editor = binding({"ctrl-a", "Copy", "Editor"});
    KeyBinding copy_anywhere = binding({"ctrl-a", "Copy"});
    EXPECT_TRUE(lumo::disabled_binding_matches_context(binding({"ctrl-a", "NoAction"}), copy_in_editor));
    EXPECT_FALSE(lumo::disabled_binding_matches_context(binding({"ctrl-a", "NoAction", "Editor"}), copy_anywhere));
    EXPECT_TRUE(lumo::disabled_binding_matches_context(binding({"ctrl-a", "NoAction", "Editor"}),
                                                       binding({"x", "Copy", "Editor && A"})));

    // `binding_is_unbound` is true here even though "Other" does not cover "Editor", so it ignores
    // context. The other checks show that the name must match exactly, including case, that the
    // keystrokes must be equal, and that a NoAction is not an Unbind.
    EXPECT_TRUE(lumo::binding_is_unbound(binding({"ctrl-a", "Unbind:test::Copy", "Other"}), copy_in_editor));
    EXPECT_FALSE(lumo::binding_is_unbound(binding({"ctrl-a", "Unbind:test::copy"}), copy_in_editor));
    EXPECT_FALSE(lumo::binding_is_unbound(binding({"ctrl-b", "Unbind:test::Copy"}), copy_in_editor));
    EXPECT_FALSE(lumo::binding_is_unbound(binding({"ctrl-a", "NoAction"}), copy_in_editor));
}

}  // namespace
