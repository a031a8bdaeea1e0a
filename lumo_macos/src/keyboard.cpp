// Keyboard layouts and key equivalents.
#include "lumo_macos/keyboard.hpp"

#include <Carbon/Carbon.h>

#include <string>
#include <utility>

#include "base/utf8.hpp"
#include "key_equivalents_table.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/objc_classes.hpp"

namespace lumo_macos {

namespace {

// Reads the input-source property as an object and asks for its UTF8String. An absent property or
// a nil result gives an empty string.
std::string property_text(TISInputSourceRef source, CFStringRef key) {
    id value = static_cast<id>(TISGetInputSourceProperty(source, key));
    const char* utf8 = value ? msg_send<const char*>(value, "UTF8String") : nullptr;
    return utf8 ? std::string(utf8) : std::string();
}

// Only layout IDs with this prefix are looked up in the generated key-equivalent table.
constexpr std::string_view LAYOUT_PREFIX = "com.apple.keylayout.";

}  // namespace

MacKeyboardLayout MacKeyboardLayout::current() {
    // The copied source is owned here and released after both properties are copied out. With no
    // source, the layout has an empty ID, which the mapper then treats as having no table.
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    if (!source)
        return MacKeyboardLayout({}, {});
    MacKeyboardLayout layout(property_text(source, kTISPropertyInputSourceID),
                             property_text(source, kTISPropertyLocalizedName));
    msg_send<void>(reinterpret_cast<::id>(source), "release");
    return layout;
}

// Strips the prefix and copies the matching generated table into a hash map. Unknown layouts leave
// key_equivalents_ empty, and mapping then passes keys through unchanged.
MacKeyboardMapper::MacKeyboardMapper(std::string_view layout_id) {
    if (!layout_id.starts_with(LAYOUT_PREFIX))
        return;
    std::string_view name = layout_id.substr(LAYOUT_PREFIX.size());
    for (const auto& layout : generated::LAYOUT_KEY_EQUIVALENTS) {
        if (name != layout.name)
            continue;
        lumo::KeyEquivalents map;
        map.reserve(layout.count);
        for (unsigned long i = 0; i < layout.count; ++i)
            map.emplace(layout.pairs[i].first, layout.pairs[i].second);
        key_equivalents_ = std::move(map);
        return;
    }
}

lumo::KeybindingKeystroke MacKeyboardMapper::map_key_equivalent(lumo::Keystroke keystroke,
                                                                bool use_key_equivalents) const {
    // Only a key made of exactly one code point is remapped. The second check requires that one
    // decoded code point consumed the whole string: "a" may map, while "ab" or "" pass through
    // unchanged.
    if (use_key_equivalents && key_equivalents_ && base::utf8::char_count(keystroke.key) == 1) {
        std::size_t at = 0;
        if (auto key = base::utf8::next_code_point(keystroke.key, at); key && at == keystroke.key.size()) {
            if (auto it = key_equivalents_->find(*key); it != key_equivalents_->end()) {
                keystroke.key.clear();
                base::utf8::encode(it->second, keystroke.key);
            }
        }
    }
    return lumo::KeybindingKeystroke{std::move(keystroke)};
}

// Null when the layout has no table.
const lumo::KeyEquivalents* MacKeyboardMapper::get_key_equivalents() const {
    return key_equivalents_ ? &*key_equivalents_ : nullptr;
}

KeyboardState::KeyboardState() : mapper(std::make_shared<MacKeyboardMapper>(MacKeyboardLayout::current().id())) {}

// The lock makes the shared pointer copy consistent with a concurrent replacement in
// keyboard_layout_changed. Callers keep the old mapper alive while they hold it.
std::shared_ptr<lumo::PlatformKeyboardMapper> keyboard_mapper(std::mutex& mutex, KeyboardState& state) {
    std::lock_guard lock(mutex);
    return state.mapper;
}

void on_keyboard_layout_change(std::mutex& mutex, KeyboardState& state, lumo::UniqueFunction<void()> callback) {
    install_callback(mutex, state.layout_change_callback, std::move(callback));
}

void keyboard_layout_changed(std::mutex& mutex, KeyboardState& state) {
    std::unique_lock lock(mutex);
    // The new mapper is in place before the layout-change callback runs.
    state.mapper = std::make_shared<MacKeyboardMapper>(MacKeyboardLayout::current().id());
    // Unlike the other callback slots, a callback installed during the call wins.
    use_keeping_replacement(lock, state.layout_change_callback, [](auto& layout_changed) { layout_changed(); });
}

const lumo::KeyContext& menu_default_context() {
    // Built once on first use: Workspace extended by Pane, which is itself extended by Editor.
    static const lumo::KeyContext context = [] {
        auto with = [](const char* identifier) {
            lumo::KeyContext c = lumo::KeyContext::new_with_defaults();
            c.add(lumo::SharedText(std::string_view(identifier)));
            return c;
        };
        lumo::KeyContext workspace = with("Workspace");
        lumo::KeyContext pane = with("Pane");
        pane.extend(with("Editor"));
        workspace.extend(pane);
        return workspace;
    }();
    return context;
}

}  // namespace lumo_macos
