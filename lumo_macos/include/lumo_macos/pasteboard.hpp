#pragma once
// Pasteboard: one AppKit pasteboard and the framework's clipboard records. Text may carry
// metadata; the 8-byte big-endian hash of the text is stored beside it, and the metadata is
// read back only while the text on the pasteboard still has that hash.

#include <objc/runtime.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/platform.hpp"

namespace lumo_macos {

inline constexpr const char* TEXT_HASH_PASTEBOARD_TYPE = "ivk-text-hash";
inline constexpr const char* METADATA_PASTEBOARD_TYPE = "ivk-metadata";

class Pasteboard {
public:
    // Retains the pasteboard.
    explicit Pasteboard(id pasteboard);
    ~Pasteboard();
    Pasteboard(Pasteboard&& other) noexcept;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    // NSPasteboard's generalPasteboard, and the one named NSPasteboardNameFind.
    static Pasteboard general();
    static Pasteboard find();

    std::optional<lumo::ClipboardItem> read() const;
    void write(lumo::ClipboardItem item);

    std::optional<lumo::ClipboardEntry> read_string_from_pasteboard() const;
    void write_plaintext(const lumo::ClipboardString& string);
    std::optional<std::vector<std::uint8_t>> data_for_type(id type) const;

private:
    id pasteboard_;
    id text_hash_type_;
    id metadata_type_;
};

// The file URLs a pasteboard holds (or a drag's dragging info, which answers the same message), as
// their paths' bytes in order; nothing when it holds none. Read as NSURL objects, the way that
// replaced the deprecated file-names type.
std::optional<std::vector<std::string>> file_paths(id pasteboard);

// The pasteboard type of an image format (an autoreleased string or the AppKit constant).
id image_pasteboard_type(lumo::ImageFormat format);

}  // namespace lumo_macos
