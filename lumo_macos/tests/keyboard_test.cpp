/*
 * Checks the macOS keyboard pieces: MacKeyboardLayout::current() snapshots the selected input
 * source's id and name, and MacKeyboardMapper, built from a layout id, holds that layout's
 * key-equivalent table and rewrites one-character keystrokes with it. The free functions
 * keyboard_mapper, on_keyboard_layout_change and keyboard_layout_changed share one mutex and
 * KeyboardState; a layout change swaps in a new mapper before running the installed callback. The
 * selected input source is process-wide, so tests that select one rely on the fixture's TearDown
 * putting back US.
 */
#include "lumo_macos/keyboard.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "macos_services/testing/input_sources.hpp"

namespace {

using lumo::Keystroke;
using lumo_macos::MacKeyboardLayout;
using lumo_macos::MacKeyboardMapper;

// The input source is the whole process's: each test picks its own and leaves US behind.
class Keyboard : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.keylayout.US")); }
    static void use(const std::string& id) { ASSERT_TRUE(macos_services::testing::select_input_source(id)); }
};

// An input mode reports the keyboard layout it types with rather than its own id; after the loop
// no input source references remain taken.
TEST_F(Keyboard, TheLayoutIsReadWhenAskedFor) {
    struct Case {
        const char* selected;
        const char* id;
        const char* name;
    };
    const Case cases[] = {
        {"com.apple.keylayout.US", "com.apple.keylayout.US", "U.S."},
        {"com.apple.keylayout.German", "com.apple.keylayout.German", "German"},
        {"com.apple.keylayout.French", "com.apple.keylayout.French", "French"},
        {"com.apple.keylayout.Russian", "com.apple.keylayout.Russian", "Russian"},
        // An input mode reports the layout it types with.
        {"com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "com.apple.keylayout.US", "U.S."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        use(c.selected);
        MacKeyboardLayout layout = MacKeyboardLayout::current();
        EXPECT_EQ(layout.id(), c.id);
        EXPECT_EQ(layout.name(), c.name);
    }
    EXPECT_EQ(macos_services::testing::input_source_references(), 0);

    // A snapshot: a later change does not touch it.
    use("com.apple.keylayout.German");
    MacKeyboardLayout german = MacKeyboardLayout::current();
    use("com.apple.keylayout.French");
    EXPECT_EQ(german.id(), "com.apple.keylayout.German");

    // With every input source removed, current() still returns a layout, with an empty id.
    macos_services::testing::remove_input_sources();
    EXPECT_EQ(MacKeyboardLayout::current().id(), "");
}

// A text that fails to parse is recorded as a failure but yields a default Keystroke, so the
// comparison still runs.
Keystroke binding(const char* text) {
    auto keystroke = Keystroke::parse(text);
    EXPECT_TRUE(keystroke) << text;
    return keystroke.value_or(Keystroke{});
}

// Only one-character keys found in the layout's table are rewritten, and only when
// use_key_equivalents is true; modifiers stay ("cmd-shift-{" becomes "cmd-shift-Ö"), while named
// keys such as tab, f1 and capslock and characters missing from the table are left alone. The
// lower-case "german" id matches no table.
TEST(KeyEquivalents, OneCharacterKeysAreRewrittenForTheLayout) {
    struct Case {
        const char* layout;
        const char* keystroke;
        bool use_key_equivalents;
        const char* expected;
    };
    const Case cases[] = {
        {"German", "/", true, "ß"},
        {"German", "ctrl-/", true, "ctrl-ß"},
        {"German", "[", true, "ö"},
        {"German", "a", true, "a"},
        {"German", "cmd-shift-{", true, "cmd-shift-Ö"},
        {"German", "/", false, "/"},
        {"German", "tab", true, "tab"},
        {"Turkmen", "c", true, "ç"},
        {"Turkmen", "cmd-c", true, "cmd-ç"},
        {"Turkmen", "capslock", true, "capslock"},
        {"Lithuanian", "1", true, "ą"},
        {"Lithuanian", "f1", true, "f1"},
        {"French", "1", true, "&"},
        {"French", "ctrl-alt-1", false, "ctrl-alt-1"},
        {"British", "#", true, "£"},
        {"British", "/", true, "/"},
        {"Hawaiian", "'", true, "ʻ"},
        {"US", "/", true, "/"},
        {"german", "/", true, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.keystroke);
        MacKeyboardMapper mapper(std::string("com.apple.keylayout.") + c.layout);
        EXPECT_EQ(mapper.map_key_equivalent(binding(c.keystroke), c.use_key_equivalents).inner, binding(c.expected));
    }
}

// Only the key is mapped: "/" becomes "ß" while the typed character stays "/".
TEST(KeyEquivalents, TheTypedCharacterIsNeverTouched) {
    MacKeyboardMapper german("com.apple.keylayout.German");
    Keystroke typed{{.control = true}, "/", "/"};
    EXPECT_EQ(german.map_key_equivalent(typed, true).inner, (Keystroke{{.control = true}, "ß", "/"}));
}

// Layout ids must match exactly, so case, a trailing space, a missing prefix or an input mode id
// finds no table; a non-null table is compared whole, British holding the single pair "#" to "£".
TEST(KeyEquivalents, LayoutsWithoutATableHaveNone) {
    for (const char* id : {"com.apple.keylayout.US", "com.apple.keylayout.ABC", "com.apple.keylayout.Russian",
                           "com.apple.keylayout.german", "com.apple.keylayout.German ", "German",
                           "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(MacKeyboardMapper(id).get_key_equivalents(), nullptr);
    }
    MacKeyboardMapper british_mapper("com.apple.keylayout.British");
    const lumo::KeyEquivalents* british = british_mapper.get_key_equivalents();
    ASSERT_NE(british, nullptr);
    EXPECT_EQ(*british, (lumo::KeyEquivalents{{U'#', U'£'}}));
    MacKeyboardMapper hawaiian_mapper("com.apple.keylayout.Hawaiian");
    const lumo::KeyEquivalents* hawaiian = hawaiian_mapper.get_key_equivalents();
    ASSERT_NE(hawaiian, nullptr);
    EXPECT_EQ(*hawaiian, (lumo::KeyEquivalents{{U'\'', U'\u02BB'}}));
}

// Every layout named in the description gets its line's pairs, and every layout sharing a
// line gets the same table.
TEST(KeyEquivalents, EveryDescribedLayoutHasItsTable) {
    // KEY_EQUIVALENTS_DESCRIPTION names a file whose non-comment lines read like "A, B (3…": the
    // layout names before " (" split on commas with leading spaces trimmed, and stoul reads the
    // pair count up to the first non-digit.
    std::ifstream description(KEY_EQUIVALENTS_DESCRIPTION);
    ASSERT_TRUE(description);
    int layouts = 0;
    int tables = 0;
    // A deque keeps earlier elements in place as more are added, so first, which points into an
    // earlier mapper's table, stays valid.
    std::deque<MacKeyboardMapper> mappers;
    for (std::string line; std::getline(description, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        ++tables;
        std::size_t open = line.find(" (");
        std::size_t count = std::stoul(line.substr(open + 2));
        std::stringstream names(line.substr(0, open));
        const lumo::KeyEquivalents* first = nullptr;
        for (std::string name; std::getline(names, name, ',');) {
            name.erase(0, name.find_first_not_of(' '));
            SCOPED_TRACE(name);
            ++layouts;
            const auto& mapper = mappers.emplace_back("com.apple.keylayout." + name);
            const lumo::KeyEquivalents* table = mapper.get_key_equivalents();
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->size(), count);
            if (first)
                EXPECT_EQ(*table, *first);
            else
                first = table;
        }
    }
    // Fixed totals: 40 described lines covering 59 layouts.
    EXPECT_EQ(tables, 40);
    EXPECT_EQ(layouts, 59);
}

// keyboard_mapper is called again inside the callback; with std::mutex this would deadlock if the
// lock were still held while the callback runs. French maps "/" to ":" and US leaves it alone,
// showing the new mapper is in place before the callback reads it.
TEST_F(Keyboard, ALayoutChangeReplacesTheMapperBeforeTheCallback) {
    use("com.apple.keylayout.German");
    std::mutex mutex;
    lumo_macos::KeyboardState state;
    auto german = lumo_macos::keyboard_mapper(mutex, state);
    ASSERT_NE(german->get_key_equivalents(), nullptr);
    EXPECT_EQ(german->get_key_equivalents()->at(U'/'), U'ß');

    std::vector<std::string> seen;
    lumo_macos::on_keyboard_layout_change(mutex, state, [&] {
        // The lock is released while the callback runs: the platform may be asked again.
        auto mapper = lumo_macos::keyboard_mapper(mutex, state);
        seen.push_back(MacKeyboardLayout::current().id() + " " +
                       mapper->map_key_equivalent(binding("/"), true).inner.key);
    });
    use("com.apple.keylayout.French");
    lumo_macos::keyboard_layout_changed(mutex, state);
    use("com.apple.keylayout.US");
    lumo_macos::keyboard_layout_changed(mutex, state);

    EXPECT_EQ(seen, (std::vector<std::string>{"com.apple.keylayout.French :", "com.apple.keylayout.US /"}));
    // A mapper handed out earlier keeps its table.
    EXPECT_EQ(german->get_key_equivalents()->at(U'/'), U'ß');
}

// A callback installed while the current one runs replaces it: the first runs once and the second
// handles every later change.
TEST_F(Keyboard, ACallbackInstalledDuringTheCallWins) {
    std::mutex mutex;
    lumo_macos::KeyboardState state;
    std::vector<std::string> calls;
    // The callback holds the only other copy of dropped, so once the local is reset first_alive
    // expires exactly when the first callback object is destroyed.
    auto dropped = std::make_shared<int>(0);
    lumo_macos::on_keyboard_layout_change(mutex, state, [&, dropped] {
        calls.push_back("first");
        lumo_macos::on_keyboard_layout_change(mutex, state, [&] { calls.push_back("second"); });
    });
    std::weak_ptr<int> first_alive = dropped;
    dropped.reset();

    lumo_macos::keyboard_layout_changed(mutex, state);
    EXPECT_TRUE(first_alive.expired()) << "the replaced callback is dropped";
    lumo_macos::keyboard_layout_changed(mutex, state);
    lumo_macos::keyboard_layout_changed(mutex, state);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "second"}));
}

// With no callback installed, a change still swaps the US mapper (no table) for the German one
// (with a table).
TEST_F(Keyboard, ChangesWithoutACallbackStillReplaceTheMapper) {
    use("com.apple.keylayout.US");
    std::mutex mutex;
    lumo_macos::KeyboardState state;
    EXPECT_EQ(lumo_macos::keyboard_mapper(mutex, state)->get_key_equivalents(), nullptr);
    use("com.apple.keylayout.German");
    lumo_macos::keyboard_layout_changed(mutex, state);
    EXPECT_NE(lumo_macos::keyboard_mapper(mutex, state)->get_key_equivalents(), nullptr);
}

// Entry keys come in order, the defaults ("os") before Workspace, Pane and Editor, and every call
// returns the same object, as the address check shows.
TEST(MenuContext, HoldsTheDefaultsThenWorkspacePaneEditor) {
    const lumo::KeyContext& context = lumo_macos::menu_default_context();
    std::vector<std::string> keys;
    for (const lumo::ContextEntry& entry : context.entries())
        keys.emplace_back(std::string_view(entry.key));
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "Workspace", "Pane", "Editor"}));
    EXPECT_EQ(&context, &lumo_macos::menu_default_context());
}

}  // namespace
