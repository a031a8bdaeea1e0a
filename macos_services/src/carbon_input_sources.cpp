// Carbon's input sources over four keyboard layouts (US, German, French, Russian) and one
// input mode (Japanese, typing with the US layout), with UCKeyTranslate over their tables.
//
// Sections: the layout tables; key translation; the input-source objects; the C entry points;
// the testing hooks.
#include <Carbon/Carbon.h>

#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "class_building.hpp"
#include "fatal.hpp"
#include "macos_services/testing/input_sources.hpp"
#include "runtime_internal.hpp"

namespace macos_services {

namespace {

// --- The layout tables. Each layout is described once: per key code 0..50 (the main block of
// an ANSI keyboard, 10 being the ISO section key) its text without modifiers and with shift,
// then the option layer where it differs, the command layer's source and the dead keys.

constexpr std::size_t KEY_COUNT = 51;
using KeyRow = std::array<const char*, KEY_COUNT>;

// clang-format off
constexpr KeyRow US_BASE = {
    "a", "s", "d", "f", "h", "g", "z", "x", "c", "v", "§", "b", "q", "w", "e", "r", "y", "t", "1", "2", "3",
    "4", "6", "5", "=", "9", "7", "-", "8", "0", "]", "o", "u", "[", "i", "p", "\r", "l", "j", "'", "k", ";",
    "\\", ",", "/", "n", "m", ".", "\t", " ", "`"};
constexpr KeyRow US_SHIFT = {
    "A", "S", "D", "F", "H", "G", "Z", "X", "C", "V", "±", "B", "Q", "W", "E", "R", "Y", "T", "!", "@", "#",
    "$", "^", "%", "+", "(", "&", "_", "*", ")", "}", "O", "U", "{", "I", "P", "\r", "L", "J", "\"", "K", ":",
    "|", "<", "?", "N", "M", ">", "\t", " ", "~"};
constexpr KeyRow GERMAN_BASE = {
    "a", "s", "d", "f", "h", "g", "y", "x", "c", "v", "^", "b", "q", "w", "e", "r", "z", "t", "1", "2", "3",
    "4", "6", "5", "´", "9", "7", "ß", "8", "0", "+", "o", "u", "ü", "i", "p", "\r", "l", "j", "ä", "k", "ö",
    "#", ",", "-", "n", "m", ".", "\t", " ", "<"};
constexpr KeyRow GERMAN_SHIFT = {
    "A", "S", "D", "F", "H", "G", "Y", "X", "C", "V", "°", "B", "Q", "W", "E", "R", "Z", "T", "!", "\"", "§",
    "$", "&", "%", "`", ")", "/", "?", "(", "=", "*", "O", "U", "Ü", "I", "P", "\r", "L", "J", "Ä", "K", "Ö",
    "'", ";", "_", "N", "M", ":", "\t", " ", ">"};
constexpr KeyRow FRENCH_BASE = {
    "q", "s", "d", "f", "h", "g", "w", "x", "c", "v", "@", "b", "a", "z", "e", "r", "y", "t", "&", "é", "\"",
    "'", "§", "(", "-", "ç", "è", ")", "!", "à", "$", "o", "u", "^", "i", "p", "\r", "l", "j", "ù", "k", "m",
    "`", ";", "=", "n", ",", ":", "\t", " ", "<"};
constexpr KeyRow FRENCH_SHIFT = {
    "Q", "S", "D", "F", "H", "G", "W", "X", "C", "V", "#", "B", "A", "Z", "E", "R", "Y", "T", "1", "2", "3",
    "4", "6", "5", "_", "9", "7", "°", "8", "0", "*", "O", "U", "¨", "I", "P", "\r", "L", "J", "%", "K", "M",
    "£", ".", "+", "N", "?", "/", "\t", " ", ">"};
constexpr KeyRow RUSSIAN_BASE = {
    "ф", "ы", "в", "а", "р", "п", "я", "ч", "с", "м", "]", "и", "й", "ц", "у", "к", "н", "е", "1", "2", "3",
    "4", "6", "5", "=", "9", "7", "-", "8", "0", "ъ", "щ", "г", "х", "ш", "з", "\r", "д", "о", "э", "л", "ж",
    "ё", "б", "/", "т", "ь", "ю", "\t", " ", "]"};
constexpr KeyRow RUSSIAN_SHIFT = {
    "Ф", "Ы", "В", "А", "Р", "П", "Я", "Ч", "С", "М", "[", "И", "Й", "Ц", "У", "К", "Н", "Е", "!", "\"", "№",
    "%", ",", ":", "+", "(", ".", "_", ";", ")", "Ъ", "Щ", "Г", "Х", "Ш", "З", "\r", "Д", "О", "Э", "Л", "Ж",
    "Ё", "Б", "?", "Т", "Ь", "Ю", "\t", " ", "["};
// clang-format on

// A key whose text differs with option held (without, then with shift).
struct OptionKey {
    std::uint16_t key_code;
    const char* text;
    const char* shifted;
};
constexpr OptionKey US_OPTION[] = {{0, "å", "Å"}, {1, "ß", "Í"}, {31, "ø", "Ø"}, {18, "¡", "⁄"}};
constexpr OptionKey GERMAN_OPTION[] = {{0, "å", "Å"}, {37, "@", "ﬂ"}, {26, "|", "\\"}};
constexpr OptionKey FRENCH_OPTION[] = {{12, "æ", "Æ"}, {14, "ê", "Ê"}, {37, "¬", "|"}};
constexpr OptionKey RUSSIAN_OPTION[] = {{0, "ƒ", "Ƒ"}};

// A dead key: no text of its own; the next key gives the composed letter, or the accent's
// spacing form followed by that key's text (the space bar: the spacing form alone).
struct DeadKey {
    std::uint16_t key_code;
    bool shifted;
    char32_t accent;  // its spacing form
};
constexpr DeadKey GERMAN_DEAD[] = {{24, false, U'´'}, {24, true, U'`'}};
constexpr DeadKey FRENCH_DEAD[] = {{33, false, U'^'}, {33, true, U'¨'}};

// Accented letters by accent and letter.
struct DeadKeyComposition {
    char32_t accent;
    char32_t letter;
    char32_t composed;
};
// clang-format off
constexpr DeadKeyComposition COMPOSITIONS[] = {
    {U'^', U'a', U'â'}, {U'^', U'e', U'ê'}, {U'^', U'i', U'î'}, {U'^', U'o', U'ô'}, {U'^', U'u', U'û'},
    {U'^', U'A', U'Â'}, {U'^', U'E', U'Ê'}, {U'^', U'I', U'Î'}, {U'^', U'O', U'Ô'}, {U'^', U'U', U'Û'},
    {U'¨', U'a', U'ä'}, {U'¨', U'e', U'ë'}, {U'¨', U'i', U'ï'}, {U'¨', U'o', U'ö'}, {U'¨', U'u', U'ü'},
    {U'´', U'a', U'á'}, {U'´', U'e', U'é'}, {U'´', U'i', U'í'}, {U'´', U'o', U'ó'}, {U'´', U'u', U'ú'},
    {U'`', U'a', U'à'}, {U'`', U'e', U'è'}, {U'`', U'i', U'ì'}, {U'`', U'o', U'ò'}, {U'`', U'u', U'ù'},
    {U'¨', U'A', U'Ä'}, {U'¨', U'E', U'Ë'}, {U'¨', U'I', U'Ï'}, {U'¨', U'O', U'Ö'}, {U'¨', U'U', U'Ü'},
    {U'´', U'A', U'Á'}, {U'´', U'E', U'É'}, {U'´', U'I', U'Í'}, {U'´', U'O', U'Ó'}, {U'´', U'U', U'Ú'},
    {U'`', U'A', U'À'}, {U'`', U'E', U'È'}, {U'`', U'I', U'Ì'}, {U'`', U'O', U'Ò'}, {U'`', U'U', U'Ù'},
};
// clang-format on

struct Layout {
    const char* id;
    const char* name;
    const KeyRow* base;
    const KeyRow* shifted;
    std::span<const OptionKey> option;
    std::span<const DeadKey> dead;
    // With command held, this layout's own keys, or (a non-Latin layout) the US ones.
    bool latin_command_layer;
};

// The layout data a source hands out begins with this tag and the layout's index, so that
// UCKeyTranslate can refuse bytes that are not a layout.
struct LayoutData {
    std::uint32_t tag;
    std::uint32_t index;
};
constexpr std::uint32_t LAYOUT_TAG = 0x75636872;  // "uchr"

constexpr Layout LAYOUTS[] = {
    {"com.apple.keylayout.US", "U.S.", &US_BASE, &US_SHIFT, US_OPTION, {}, false},
    {"com.apple.keylayout.German", "German", &GERMAN_BASE, &GERMAN_SHIFT, GERMAN_OPTION, GERMAN_DEAD, false},
    {"com.apple.keylayout.French", "French", &FRENCH_BASE, &FRENCH_SHIFT, FRENCH_OPTION, FRENCH_DEAD, false},
    {"com.apple.keylayout.Russian", "Russian", &RUSSIAN_BASE, &RUSSIAN_SHIFT, RUSSIAN_OPTION, {}, true},
};

// The keys outside the main block that every layout shares.
struct FixedKey {
    std::uint16_t key_code;
    char32_t text;
};
constexpr FixedKey FIXED_KEYS[] = {
    {51, 0x08},  {53, 0x1B},  {76, 0x03},  {117, 0x7F}, {114, 0x05}, {115, 0x01}, {119, 0x04}, {116, 0x0B}, {121, 0x0C},
    {123, 0x1C}, {124, 0x1D}, {125, 0x1F}, {126, 0x1E}, {122, 0x10}, {120, 0x10}, {99, 0x10},  {118, 0x10}, {96, 0x10},
    {97, 0x10},  {98, 0x10},  {100, 0x10}, {101, 0x10}, {109, 0x10}, {103, 0x10}, {111, 0x10}, {65, U'.'},  {67, U'*'},
    {69, U'+'},  {75, U'/'},  {78, U'-'},  {81, U'='},  {82, U'0'},  {83, U'1'},  {84, U'2'},  {85, U'3'},  {86, U'4'},
    {87, U'5'},  {88, U'6'},  {89, U'7'},  {91, U'8'},  {92, U'9'},
};

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += n + 1;
    }
    return out;
}

// --- Key translation.

struct Translation {
    std::u32string text;
    char32_t dead_accent = 0;  // non-zero: a dead key
};

Translation translate(const Layout& layout, std::uint16_t key_code, std::uint32_t state) {
    for (const FixedKey& key : FIXED_KEYS)
        if (key.key_code == key_code)
            return {std::u32string(1, key.text)};
    if (key_code >= KEY_COUNT)
        return {};
    bool command = state & (cmdKey >> 8);
    bool shift = state & (shiftKey >> 8);
    bool option = state & (optionKey >> 8);
    // A non-Latin layout's command layer is the US one without shift, whatever shift does.
    if (command && layout.latin_command_layer)
        return {decode_utf8(US_BASE[key_code])};
    if (!command)
        for (const DeadKey& dead : layout.dead)
            if (dead.key_code == key_code && dead.shifted == shift)
                return {{}, dead.accent};
    if (option && !command)
        for (const OptionKey& key : layout.option)
            if (key.key_code == key_code)
                return {decode_utf8(shift ? key.shifted : key.text)};
    return {decode_utf8((shift ? *layout.shifted : *layout.base)[key_code])};
}

// What a key gives after a dead key.
std::u32string compose(char32_t accent, const std::u32string& text) {
    if (text == U" ")
        return std::u32string(1, accent);
    if (text.size() == 1)
        for (const DeadKeyComposition& c : COMPOSITIONS)
            if (c.accent == accent && c.letter == text[0])
                return std::u32string(1, c.composed);
    return accent + text;
}

void append_utf16(char32_t cp, std::vector<UniChar>& out) {
    if (cp < 0x10000) {
        out.push_back(static_cast<UniChar>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<UniChar>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<UniChar>(0xDC00 + (cp & 0x3FF)));
    }
}

// --- The input sources: one object each ("TSMInputSource"), made when the library loads and
// never freed; a copy is one more reference to it. Properties are NSStrings and one
// "_TSMKeyLayoutData" per layout.

struct Source {
    const char* id;
    const char* name;
    int layout;  // the index of the layout it types with
    bool is_layout;
};
constexpr Source SOURCES[] = {
    {"com.apple.keylayout.US", "U.S.", 0, true},
    {"com.apple.keylayout.German", "German", 1, true},
    {"com.apple.keylayout.French", "French", 2, true},
    {"com.apple.keylayout.Russian", "Russian", 3, true},
    {"com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese", "Hiragana", 0, false},
};
constexpr int SOURCE_COUNT = std::size(SOURCES);
constexpr int NO_SOURCE = -1;

struct SourceObjects {
    id source = nil;
    id id_string = nil;
    id name_string = nil;
    id layout_data = nil;  // nil for an input mode
};

struct State {
    std::array<SourceObjects, SOURCE_COUNT> objects;
    std::array<LayoutData, std::size(LAYOUTS)> layout_data;
    std::atomic<int> current{0};
};
void register_sources(State& s);
// Made on first use, after the library's classes have registered; outlives every caller.
State& state() {
    static State* s = [] {
        auto* made = new State;
        register_sources(*made);
        return made;
    }();
    return *s;
}

id make_string(const char* text) {
    return send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSString")), sel_named("alloc")),
                    sel_named("initWithUTF8String:"), text);
}

Class declare(const char* name) {
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), name, 0);
    if (!cls)
        fatal(std::string("class ") + name + " defined twice");
    return cls;
}

// The property keys are compared by identity.
constexpr char INPUT_SOURCE_ID_KEY = 0;
constexpr char LOCALIZED_NAME_KEY = 0;
constexpr char KEY_LAYOUT_DATA_KEY = 0;
constexpr char SOURCE_TYPE_KEY = 0;
constexpr char ASCII_CAPABLE_KEY = 0;

void register_sources(State& s) {
    Class source = declare("TSMInputSource");
    class_addIvar(source, "_index", sizeof(void*), 3, "q");
    objc_registerClassPair(source);

    for (std::uint32_t i = 0; i < std::size(LAYOUTS); ++i)
        s.layout_data[i] = {LAYOUT_TAG, i};
    for (int i = 0; i < SOURCE_COUNT; ++i) {
        SourceObjects& o = s.objects[i];
        o.source = send<id>(send<id>(reinterpret_cast<id>(source), sel_named("alloc")), sel_named("init"));
        object_setInstanceVariable(o.source, "_index", reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
        o.id_string = make_string(SOURCES[i].id);
        o.name_string = make_string(SOURCES[i].name);
        if (SOURCES[i].is_layout) {
            // The key-layout data is a CFData holding the layout's bytes, as the system's is.
            const LayoutData& layout = s.layout_data[SOURCES[i].layout];
            o.layout_data = reinterpret_cast<id>(
                const_cast<__CFData*>(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&layout), sizeof layout)));
        }
    }
}

int source_index(TISInputSourceRef source) {
    void* value = nullptr;
    if (!source || !object_getInstanceVariable(reinterpret_cast<id>(source), "_index", &value))
        fatal("TISGetInputSourceProperty: not an input source");
    return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
}

TISInputSourceRef copy_source(int index) {
    if (index == NO_SOURCE)
        return nullptr;
    return reinterpret_cast<TISInputSourceRef>(send<id>(state().objects[index].source, sel_named("retain")));
}

void post_selection_change() {
    Class center = objc_getClass("NSNotificationCenter");
    SEL post = sel_named("postNotificationName:object:");
    if (!center ||
        !class_respondsToSelector(object_getClass(reinterpret_cast<id>(center)), sel_named("defaultCenter")) ||
        !class_respondsToSelector(center, post))
        return;
    id name = make_string("NSTextInputContextKeyboardSelectionDidChangeNotification");
    send(send<id>(reinterpret_cast<id>(center), sel_named("defaultCenter")), post, name, nil);
    send(name, sel_named("release"));
}

}  // namespace

namespace testing {

bool select_input_source(std::string_view id) {
    state();
    for (int i = 0; i < SOURCE_COUNT; ++i)
        if (id == SOURCES[i].id) {
            state().current = i;
            post_selection_change();
            return true;
        }
    return false;
}

void remove_input_sources() { state().current = NO_SOURCE; }

long input_source_references() {
    long count = 0;
    for (const SourceObjects& o : state().objects)
        count += static_cast<long>(o.source->retain_count.load()) - 1;
    return count;
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

namespace macos_services {
void register_foundation_classes();
}

namespace {
// Strings made while the library loads, whatever order its parts load in.
// Core Foundation strings, so that CFEqual compares them as the system's constants are compared.
CFStringRef type_constant(const char* text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                   static_cast<CFIndex>(std::strlen(text)), kCFStringEncodingUTF8, false);
}
}  // namespace

extern "C" {

const CFStringRef kTISPropertyInputSourceID = reinterpret_cast<CFStringRef>(&INPUT_SOURCE_ID_KEY);
const CFStringRef kTISPropertyLocalizedName = reinterpret_cast<CFStringRef>(&LOCALIZED_NAME_KEY);
const CFStringRef kTISPropertyUnicodeKeyLayoutData = reinterpret_cast<CFStringRef>(&KEY_LAYOUT_DATA_KEY);
const CFStringRef kTISPropertyInputSourceType = reinterpret_cast<CFStringRef>(&SOURCE_TYPE_KEY);
const CFStringRef kTISPropertyInputSourceIsASCIICapable = reinterpret_cast<CFStringRef>(&ASCII_CAPABLE_KEY);
const CFStringRef kTISTypeKeyboardLayout = type_constant("TISTypeKeyboardLayout");
const CFStringRef kTISTypeKeyboardInputMode = type_constant("TISTypeKeyboardInputMode");

TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void) {
    int current = state().current;
    return copy_source(current == NO_SOURCE         ? NO_SOURCE
                       : SOURCES[current].is_layout ? current
                                                    : SOURCES[current].layout);
}

TISInputSourceRef TISCopyCurrentKeyboardInputSource(void) { return copy_source(state().current); }

void* TISGetInputSourceProperty(TISInputSourceRef source, CFStringRef key) {
    const SourceObjects& o = state().objects[source_index(source)];
    if (key == kTISPropertyInputSourceID)
        return o.id_string;
    if (key == kTISPropertyLocalizedName)
        return o.name_string;
    if (key == kTISPropertyUnicodeKeyLayoutData)
        return o.layout_data;
    // Every layout here types ASCII but the Russian one; the Japanese mode types kana.
    bool is_layout = SOURCES[source_index(source)].is_layout;
    if (key == kTISPropertyInputSourceType)
        return const_cast<__CFString*>(is_layout ? kTISTypeKeyboardLayout : kTISTypeKeyboardInputMode);
    if (key == kTISPropertyInputSourceIsASCIICapable) {
        bool ascii = is_layout && std::string_view(SOURCES[source_index(source)].id) != "com.apple.keylayout.Russian";
        return const_cast<__CFBoolean*>(ascii ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return nullptr;
}

UInt8 LMGetKbdType(void) { return 40; }  // an ANSI keyboard

OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction,
                        UInt32 modifierKeyState, UInt32, OptionBits keyTranslateOptions, UInt32* deadKeyState,
                        UniCharCount maxStringLength, UniCharCount* actualStringLength, UniChar unicodeString[]) {
    auto* data = reinterpret_cast<const LayoutData*>(keyLayoutPtr);
    if (!data || data->tag != LAYOUT_TAG || data->index >= std::size(LAYOUTS) || !deadKeyState || !actualStringLength ||
        (maxStringLength > 0 && !unicodeString))
        return paramErr;
    *actualStringLength = 0;
    if (keyAction == kUCKeyActionUp)
        return noErr;
    Translation t = translate(LAYOUTS[data->index], virtualKeyCode, modifierKeyState);
    std::u32string text;
    if (*deadKeyState != 0) {
        char32_t accent = static_cast<char32_t>(*deadKeyState);
        *deadKeyState = 0;
        text = compose(accent, t.dead_accent ? std::u32string(1, t.dead_accent) : t.text);
    } else if (t.dead_accent && !(keyTranslateOptions & kUCKeyTranslateNoDeadKeysMask)) {
        *deadKeyState = static_cast<UInt32>(t.dead_accent);
        return noErr;
    } else {
        text = t.dead_accent ? std::u32string(1, t.dead_accent) : t.text;
    }
    std::vector<UniChar> units;
    for (char32_t cp : text)
        append_utf16(cp, units);
    if (units.size() > maxStringLength)
        return kUCOutputBufferTooSmall;
    if (!units.empty())
        std::memcpy(unicodeString, units.data(), units.size() * sizeof(UniChar));
    *actualStringLength = units.size();
    return noErr;
}

}  // extern "C"
