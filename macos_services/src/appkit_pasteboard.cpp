// NSPasteboard: one object per name for the process, holding its types in the order they were
// set, each with an NSData or a property list. Other programs are the testing hooks.
#include <AppKit/AppKit.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "appkit_files.hpp"
#include "class_building.hpp"
#include "macos_services/testing/pasteboard.hpp"

namespace macos_services {

namespace {

// A type name and the value set under it; the board owns one reference to value, which
// clear_locked gives back, or set_locked when it replaces the value.
struct Entry {
    std::string type;
    id value;  // one reference: NSData or a property list
};

// object is the NSPasteboard instance standing for this name: it is made on the first lookup of
// the name and never freed. entries keep first-set order because set_locked replaces a repeated
// type in place.
struct Board {
    id object = nil;
    std::vector<Entry> entries;
};

struct Pasteboards {
    std::mutex mutex;
    std::map<std::string, Board> boards;
};

// Every function here locks mutex before touching boards; functions whose names end in _locked
// expect the caller to hold it already.
Pasteboards& pasteboards() {
    static auto* p = new Pasteboards;  // the pasteboards outlive every caller
    return *p;
}

// Finds the board whose object is self by a linear scan over all names, answering nullptr for an
// object no board made; the caller holds the mutex.
Board* board_of(id self) {
    for (auto& [name, board] : pasteboards().boards)
        if (board.object == self)
            return &board;
    return nullptr;
}

void clear_locked(Board& board) {
    for (Entry& entry : board.entries)
        send(entry.value, sel_named("release"));
    board.entries.clear();
}

// Retains value before any release, so storing again the object already held under type keeps it
// alive. Example: with entries [public.png, public.tiff], setting public.png again replaces it at
// index 0 rather than appending.
void set_locked(Board& board, std::string type, id value) {
    send(value, sel_named("retain"));
    for (Entry& entry : board.entries) {
        if (entry.type == type) {
            send(entry.value, sel_named("release"));
            entry.value = value;
            return;
        }
    }
    board.entries.push_back({std::move(type), value});
}

// The type under which the file names are held, an array of path strings.
constexpr const char* FILE_NAMES = "NSFilenamesPboardType";

// Answers an extra reference, autoreleased, so the caller keeps the value even if the board is
// cleared afterwards. property_list picks which kind may be answered: false allows only an object
// whose class is named exactly NSData, true allows anything else. A type holding the other kind
// answers nil.
id value_named_locked(id self, const std::string& wanted, bool property_list) {
    Board* board = board_of(self);
    if (!board)
        return nil;
    for (Entry& entry : board->entries) {
        if (entry.type != wanted)
            continue;
        bool is_data = std::string_view(object_getClassName(entry.value)) == "NSData";
        if (is_data == property_list)
            return nil;
        return autorelease(send<id>(entry.value, sel_named("retain")));
    }
    return nil;
}

id value_locked(id self, id type, bool property_list) { return value_named_locked(self, text_of(type), property_list); }

Class pasteboard_class();

// Creates the board on the first use of a name, with an object made by +new, so the testing hooks
// and pasteboardWithName: share one board per name.
Board& board_named_locked(const std::string& name) {
    Board& board = pasteboards().boards[name];
    if (!board.object)
        board.object = send<id>(reinterpret_cast<id>(pasteboard_class()), sel_named("new"));
    return board;
}

id pasteboard_with_name(id, SEL, id name) noexcept {
    std::lock_guard lock(pasteboards().mutex);
    return board_named_locked(text_of(name)).object;
}

id general_pasteboard(id self, SEL) noexcept { return pasteboard_with_name(self, nullptr, NSPasteboardNameGeneral); }

// Builds the type strings under the lock but makes the array after releasing it; each string's
// creation reference is released once the array is made.
id types(id self, SEL) noexcept {
    std::vector<id> names;
    {
        std::lock_guard lock(pasteboards().mutex);
        if (Board* board = board_of(self))
            for (Entry& entry : board->entries)
                names.push_back(make_string(entry.type.c_str()));
    }
    id array = make_array(names);
    for (id name : names)
        send(name, sel_named("release"));
    return autorelease(array);
}

id data_for_type(id self, SEL, id type) noexcept {
    std::lock_guard lock(pasteboards().mutex);
    return value_locked(self, type, false);
}

id property_list_for_type(id self, SEL, id type) noexcept {
    std::lock_guard lock(pasteboards().mutex);
    return value_locked(self, type, true);
}

// Reads the file-name entry only as a property list, so an NSData stored under that type gives
// nil. Building URLs for the requested classes is left to file_urls_for, outside the lock.
id read_objects_for_classes(id self, SEL, id classes, id) noexcept {
    id names = nil;
    {
        std::lock_guard lock(pasteboards().mutex);
        names = value_named_locked(self, FILE_NAMES, true);
    }
    return file_urls_for(classes, names);
}

// Empties the entries but keeps the board and its object; answers 0 in every case, an unknown
// receiver included.
NSInteger clear_contents(id self, SEL) noexcept {
    std::lock_guard lock(pasteboards().mutex);
    if (Board* board = board_of(self))
        clear_locked(*board);
    return 0;
}

// Answers NO for a nil value or type, or for a receiver no board made. Both setters share this
// path, so the kind of value is decided only when it is read.
BOOL set_value(id self, id value, id type) {
    if (!value || !type)
        return NO;
    std::lock_guard lock(pasteboards().mutex);
    Board* board = board_of(self);
    if (!board)
        return NO;
    set_locked(*board, text_of(type), value);
    return YES;
}

BOOL set_data_for_type(id self, SEL, id data, id type) noexcept { return set_value(self, data, type); }
BOOL set_property_list_for_type(id self, SEL, id list, id type) noexcept { return set_value(self, list, type); }

// Declares and registers the class on the first call only. It takes no lock itself, so
// board_named_locked can call it while holding the mutex.
Class pasteboard_class() {
    static Class cls = [] {
        Class c = declare_class("NSPasteboard");
        add_class_method(c, "generalPasteboard", general_pasteboard, "@@:");
        add_class_method(c, "pasteboardWithName:", pasteboard_with_name, "@@:@");
        add_method(c, "types", types, "@@:");
        add_method(c, "dataForType:", data_for_type, "@@:@");
        add_method(c, "propertyListForType:", property_list_for_type, "@@:@");
        add_method(c, "readObjectsForClasses:options:", read_objects_for_classes, "@@:@@");
        add_method(c, "clearContents", clear_contents, "q@:");
        add_method(c, "setData:forType:", set_data_for_type, "B@:@@");
        add_method(c, "setPropertyList:forType:", set_property_list_for_type, "B@:@@");
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

// Serves the exported globals below: it registers the foundation classes and NSPasteboard before
// making the string, so both exist once these globals are initialised.
id constant(const char* text) {
    register_foundation_classes();
    pasteboard_class();
    return make_string(text);
}

}  // namespace

namespace testing {

// Drops every entry of every board; the boards and their objects stay, so pasteboard objects
// handed out earlier still find their board.
void clear_pasteboards() {
    std::lock_guard lock(pasteboards().mutex);
    for (auto& [name, board] : pasteboards().boards)
        clear_locked(board);
}

// The data's creation reference is released after set_locked has retained its own, leaving the
// board's reference.
void put_pasteboard_data(const char* pasteboard, const std::string& type, const std::vector<std::uint8_t>& bytes) {
    id data = make_data(bytes.data(), bytes.size());
    {
        std::lock_guard lock(pasteboards().mutex);
        set_locked(board_named_locked(pasteboard), type, data);
    }
    send(data, sel_named("release"));
}

// Stores the paths as an array of strings under NSFilenamesPboardType, the form
// read_objects_for_classes reads back. The strings and then the array drop their creation
// references once stored.
void put_pasteboard_file_names(const char* pasteboard, const std::vector<std::string>& paths) {
    std::vector<id> strings;
    for (const std::string& path : paths)
        strings.push_back(make_string(path.c_str()));
    id array = make_array(strings);
    for (id s : strings)
        send(s, sel_named("release"));
    {
        std::lock_guard lock(pasteboards().mutex);
        set_locked(board_named_locked(pasteboard), FILE_NAMES, array);
    }
    send(array, sel_named("release"));
}

// Creates the named board if it is absent, so a name never used answers an empty list.
std::vector<std::string> pasteboard_types(const char* pasteboard) {
    std::lock_guard lock(pasteboards().mutex);
    std::vector<std::string> result;
    for (Entry& entry : board_named_locked(pasteboard).entries)
        result.push_back(entry.type);
    return result;
}

// Answers nullopt when type is absent or its value is not an NSData; an NSData with no bytes
// pointer gives an empty vector.
std::optional<std::vector<std::uint8_t>> pasteboard_data(const char* pasteboard, const std::string& type) {
    std::lock_guard lock(pasteboards().mutex);
    for (Entry& entry : board_named_locked(pasteboard).entries) {
        if (entry.type != type || std::string_view(object_getClassName(entry.value)) != "NSData")
            continue;
        auto* bytes = static_cast<const std::uint8_t*>(send<const void*>(entry.value, sel_named("bytes")));
        auto length = send<NSUInteger>(entry.value, sel_named("length"));
        return bytes ? std::vector<std::uint8_t>(bytes, bytes + length) : std::vector<std::uint8_t>{};
    }
    return std::nullopt;
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

const id NSPasteboardTypeString = constant("public.utf8-plain-text");
const id NSPasteboardTypePNG = constant("public.png");
const id NSPasteboardTypeTIFF = constant("public.tiff");
const id NSPasteboardTypeFileURL = constant("public.file-url");
const id NSFilenamesPboardType = constant(FILE_NAMES);
const id NSPasteboardURLReadingFileURLsOnlyKey = constant("NSPasteboardURLReadingFileURLsOnlyKey");
const id NSPasteboardNameGeneral = constant("Apple CFPasteboard general");
const id NSPasteboardNameFind = constant("Apple CFPasteboard find");
}
