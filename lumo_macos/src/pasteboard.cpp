// The clipboard on AppKit pasteboards. Nothing is cached: each call asks the pasteboard again.
#include "lumo_macos/pasteboard.hpp"

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>

#include <string>
#include <string_view>
#include <utility>

#include "lumo/support/log.hpp"
#include "lumo/support/utf8.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "system_classes.hpp"

namespace lumo_macos {

namespace {

constexpr std::string_view PASTEBOARD_LOG = "lumo_macos::pasteboard";

CachedClass ns_pasteboard{"NSPasteboard"};

// This is the order in which read() probes image types, and the first one present wins. For
// example, a pasteboard holding both PNG and TIFF yields PNG.
constexpr lumo::ImageFormat IMAGE_FORMATS[] = {
    lumo::ImageFormat::Png,  lumo::ImageFormat::Jpeg, lumo::ImageFormat::Webp,
    lumo::ImageFormat::Gif,  lumo::ImageFormat::Svg,  lumo::ImageFormat::Bmp,
    lumo::ImageFormat::Tiff, lumo::ImageFormat::Ico,  lumo::ImageFormat::Pnm,
};

// One new reference to a string with the text (ASCII type names and UTF-8 texts).
id new_string(const std::string& text) {
    // alloc followed by initWithUTF8String: gives a +1 reference. The caller must release it, as
    // the Pasteboard destructor does for its two type names.
    return msg_send<id>(class_send<id>(ns_string_class.get(), "alloc"), "initWithUTF8String:", text.c_str());
}

// This balances the +1 from new_string, so the string lives until the enclosing AutoreleasePool
// drains. Callers must therefore be inside a pool.
id autoreleased_string(const char* text) { return msg_send<id>(new_string(text), "autorelease"); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    // The view is valid only while the vector is alive and unchanged.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool has_type(id pasteboard, id type) {
    id types = msg_send<id>(pasteboard, "types");
    // A nil types array counts as the type being absent.
    return types && msg_send<BOOL>(types, "containsObject:", type);
}

void set_bytes(id pasteboard, const void* bytes, std::size_t length, id type) {
    // dataWithBytes:length: copies the bytes into an autoreleased NSData, so the source buffer may
    // be freed once this returns. The BOOL result of setData:forType: is discarded.
    id data = class_send<id>(ns_data_class.get(), "dataWithBytes:length:", bytes, static_cast<NSUInteger>(length));
    msg_send<BOOL>(pasteboard, "setData:forType:", data, type);
}

}  // namespace

// PNG and TIFF use AppKit's constants. The other formats get autoreleased type identifier strings,
// so callers need a pool.
id image_pasteboard_type(lumo::ImageFormat format) {
    switch (format) {
        case lumo::ImageFormat::Png:
            return NSPasteboardTypePNG;
        case lumo::ImageFormat::Jpeg:
            return autoreleased_string("public.jpeg");
        case lumo::ImageFormat::Webp:
            return autoreleased_string("org.webmproject.webp");
        case lumo::ImageFormat::Gif:
            return autoreleased_string("com.compuserve.gif");
        case lumo::ImageFormat::Svg:
            return autoreleased_string("public.svg-image");
        case lumo::ImageFormat::Bmp:
            return autoreleased_string("com.microsoft.bmp");
        case lumo::ImageFormat::Tiff:
            return NSPasteboardTypeTIFF;
        case lumo::ImageFormat::Ico:
            return autoreleased_string("com.microsoft.ico");
        case lumo::ImageFormat::Pnm:
            return autoreleased_string("public.pbm");
    }
    // This is reached only for an enumerator value outside the cases above, which falls back to
    // the generic data type.
    return autoreleased_string("public.data");
}

// The given pasteboard is retained, and the two custom type strings are created at +1. The
// destructor releases all three.
Pasteboard::Pasteboard(id pasteboard)
    : pasteboard_(msg_send<id>(pasteboard, "retain")), text_hash_type_(new_string(TEXT_HASH_PASTEBOARD_TYPE)),
      metadata_type_(new_string(METADATA_PASTEBOARD_TYPE)) {}

// The moved-from object holds nil in every field, so its destructor only messages nil, which does
// nothing.
Pasteboard::Pasteboard(Pasteboard&& other) noexcept
    : pasteboard_(std::exchange(other.pasteboard_, nil)), text_hash_type_(std::exchange(other.text_hash_type_, nil)),
      metadata_type_(std::exchange(other.metadata_type_, nil)) {}

Pasteboard::~Pasteboard() {
    msg_send(metadata_type_, "release");
    msg_send(text_hash_type_, "release");
    msg_send(pasteboard_, "release");
}

Pasteboard Pasteboard::general() { return Pasteboard(class_send<id>(ns_pasteboard.get(), "generalPasteboard")); }

Pasteboard Pasteboard::find() {
    return Pasteboard(class_send<id>(ns_pasteboard.get(), "pasteboardWithName:", NSPasteboardNameFind));
}

// nullopt means the type is absent. An NSData whose bytes pointer is null gives an empty vector,
// so callers can still tell absent from empty.
std::optional<std::vector<std::uint8_t>> Pasteboard::data_for_type(id type) const {
    id data = msg_send<id>(pasteboard_, "dataForType:", type);
    if (!data)
        return std::nullopt;
    auto* bytes = static_cast<const std::uint8_t*>(msg_send<const void*>(data, "bytes"));
    if (!bytes)
        return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(bytes, bytes + msg_send<NSUInteger>(data, "length"));
}

std::optional<lumo::ClipboardEntry> Pasteboard::read_string_from_pasteboard() const {
    AutoreleasePool pool;
    if (!has_type(pasteboard_, NSPasteboardTypeString))
        return std::nullopt;
    auto text_bytes = data_for_type(NSPasteboardTypeString);
    if (!text_bytes)
        return std::nullopt;
    // Invalid UTF-8 is replaced instead of rejected. Metadata starts empty and is attached only if
    // the checks below pass.
    lumo::ClipboardString string{lumo::utf8::lossy(as_text(*text_bytes)), std::nullopt};

    auto hash_bytes = data_for_type(text_hash_type_);
    auto metadata_bytes = data_for_type(metadata_type_);
    // Metadata is kept only when the hash entry is exactly 8 bytes and equals the hash of the text
    // read now. This ties the metadata to the exact text it was written for.
    if (hash_bytes && hash_bytes->size() == 8 && metadata_bytes) {
        std::uint64_t stored = 0;
        // Bytes are read most significant first, matching write_plaintext. For example, the bytes
        // 01 02 … 08 give 0x0102030405060708.
        for (std::uint8_t byte : *hash_bytes)
            stored = (stored << 8) | byte;
        if (stored == lumo::ClipboardString::text_hash(string.text) && lumo::utf8::is_valid(as_text(*metadata_bytes)))
            string.metadata = std::string(as_text(*metadata_bytes));
    }
    return lumo::ClipboardEntry{std::move(string)};
}

// Only file URLs are requested, because the options set the file-URLs-only key to YES. A nil
// result gives nullopt, and URLs whose path has no UTF-8 form are skipped.
std::optional<std::vector<std::string>> file_paths(id pasteboard) {
    AutoreleasePool pool;
    id classes = class_send<id>(ns_mutable_array_class.get(), "array");
    msg_send(classes, "addObject:", reinterpret_cast<id>(ns_url_class.get()));
    id options = class_send<id>(ns_dictionary_class.get(), "dictionaryWithObject:forKey:",
                                class_send<id>(ns_number_class.get(), "numberWithBool:", BOOL{YES}),
                                NSPasteboardURLReadingFileURLsOnlyKey);
    id urls = msg_send<id>(pasteboard, "readObjectsForClasses:options:", classes, options);
    if (!urls)
        return std::nullopt;
    std::vector<std::string> paths;
    for (NSUInteger i = 0, n = msg_send<NSUInteger>(urls, "count"); i < n; ++i) {
        const char* path =
            msg_send<const char*>(msg_send<id>(msg_send<id>(urls, "objectAtIndex:", i), "path"), "UTF8String");
        if (path)
            paths.emplace_back(path);
    }
    return paths;
}

std::optional<lumo::ClipboardItem> Pasteboard::read() const {
    AutoreleasePool pool;
    // 1. File paths, with the text beside them.
    if (auto file_names = file_paths(pasteboard_)) {
        lumo::ExternalPaths paths;
        for (const std::string& path : *file_names)
            paths.paths.push_back(lumo::utf8::lossy(path));
        // If the path list is empty, for example because every path was skipped, the text case
        // below runs instead of returning an item with no paths.
        if (!paths.paths.empty()) {
            lumo::ClipboardItem item;
            item.entries.push_back({std::move(paths)});
            // The text entry is optional. The item is returned even when there is no string.
            if (auto text = read_string_from_pasteboard())
                item.entries.push_back(std::move(*text));
            return item;
        }
    }
    // 2. Text.
    if (auto text = read_string_from_pasteboard()) {
        lumo::ClipboardItem item;
        item.entries.push_back(std::move(*text));
        return item;
    }
    // 3. The first image format present, in the table's order.
    for (lumo::ImageFormat format : IMAGE_FORMATS) {
        id type = image_pasteboard_type(format);
        if (!has_type(pasteboard_, type))
            continue;
        // If a format is listed but its data cannot be read, the next format in the table is
        // tried.
        if (auto bytes = data_for_type(type)) {
            lumo::ClipboardItem item;
            item.entries.push_back({lumo::Image::from_bytes(format, std::move(*bytes))});
            return item;
        }
    }
    return std::nullopt;
}

void Pasteboard::write_plaintext(const lumo::ClipboardString& string) {
    AutoreleasePool pool;
    // Clearing first means a stale hash or metadata entry from an earlier write cannot survive
    // next to the new text.
    msg_send<NSInteger>(pasteboard_, "clearContents");
    set_bytes(pasteboard_, string.text.data(), string.text.size(), NSPasteboardTypeString);
    if (string.metadata) {
        std::uint64_t hash = lumo::ClipboardString::text_hash(string.text);
        // Big-endian order: i=0 shifts by 56 and i=7 by 0, so 0x0102030405060708 is stored as 01,
        // 02, …, 08.
        std::uint8_t big_endian[8];
        for (int i = 0; i < 8; ++i)
            big_endian[i] = static_cast<std::uint8_t>(hash >> (56 - 8 * i));
        // The hash and metadata entries are written only when metadata exists. A plain string
        // leaves neither, so reading finds no metadata.
        set_bytes(pasteboard_, big_endian, sizeof big_endian, text_hash_type_);
        set_bytes(pasteboard_, string.metadata->data(), string.metadata->size(), metadata_type_);
    }
}

void Pasteboard::write(lumo::ClipboardItem item) {
    AutoreleasePool pool;
    // An empty item just clears the pasteboard.
    if (item.entries.empty()) {
        msg_send<NSInteger>(pasteboard_, "clearContents");
        return;
    }
    if (item.entries.size() == 1) {
        auto& entry = item.entries.front().entry;
        if (auto* string = std::get_if<lumo::ClipboardString>(&entry)) {
            write_plaintext(*string);
        } else if (auto* image = std::get_if<lumo::Image>(&entry)) {
            // An image replaces the contents with its raw bytes under the type of its format.
            msg_send<NSInteger>(pasteboard_, "clearContents");
            set_bytes(pasteboard_, image->bytes().data(), image->bytes().size(),
                      image_pasteboard_type(image->format()));
        } else {
            // Putting file URLs on the pasteboard is not offered: the pasteboard is left as it is.
            lumo::log::debug(PASTEBOARD_LOG, "not writing a clipboard item of file paths");
        }
        return;
    }
    // With two or more entries, the texts are concatenated in order with no separator and the
    // first metadata found is kept. Images and paths are dropped. For example, entries "a" and "b"
    // give "ab". With no string entries, an empty string is written.
    lumo::ClipboardString joined;
    for (auto& entry : item.entries) {
        if (auto* string = std::get_if<lumo::ClipboardString>(&entry.entry)) {
            joined.text += string->text;
            if (!joined.metadata && string->metadata)
                joined.metadata = string->metadata;
        }
    }
    write_plaintext(joined);
}

}  // namespace lumo_macos
