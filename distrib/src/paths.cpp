/*
 * Decides which manifest paths may be written to disk, and builds the relative paths of objects,
 * manifests and signatures. A path passes is_safe_relative_path only if it fits the byte limits
 * and every slash-separated component passes is_safe_component. That check refuses control
 * characters, characters Windows forbids in names, invalid UTF-8, a trailing space or dot, and
 * Windows device names. adopt_old_name moves a folder to its new name when only the old name
 * exists.
 */
#include "distrib/paths.hpp"

#include <array>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "distrib/error.hpp"
#include "distrib/text.hpp"

namespace distrib {

namespace {

// Refuses C0 and C1 control characters (below 0x20, and 0x7F to 0x9F) and the characters Windows
// does not allow in file names; '/' never reaches here, since paths are split on it first.
bool is_refused_char(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
        case '\\':
            return true;
        default:
            return false;
    }
}

// Names that Windows opens as devices whatever their extension.
bool is_reserved_stem(std::string_view component) {
    static constexpr std::array<std::string_view, 22> RESERVED = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    // The stem is everything before the first dot, so "CON.txt" and "con.tar.gz" both give "con".
    // ASCII letters are lowered here and trailing Unicode white space removed, so "Nul .txt"
    // matches too.
    std::string stem(component.substr(0, component.find('.')));
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const std::string_view trimmed = trim_end_unicode(stem);
    for (const std::string_view r : RESERVED)
        if (trimmed == r)
            return true;
    return false;
}

bool is_safe_component(std::string_view c) {
    // "." and ".." would leave the tree; the empty component comes from "a//b" or a trailing "/".
    if (c.empty() || c == "." || c == "..")
        return false;
    // Windows drops a trailing space or dot from names, so "a." and "a" would be one file there.
    if (c.back() == ' ' || c.back() == '.')
        return false;
    std::size_t pos = 0;
    // Walks code points, so invalid UTF-8, where next_code_point gives none, is refused like a
    // forbidden character.
    while (pos < c.size()) {
        const std::optional<char32_t> cp = base::utf8::next_code_point(c, pos);
        if (!cp || is_refused_char(*cp))
            return false;
    }
    return !is_reserved_stem(c);
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
    // What the file system cannot hold is refused before any other look, so that a huge path
    // costs no more than its length.
    if (path.empty() || path.front() == '/' || path.size() > MAX_PATH_BYTES)
        return false;
    // Checks each slash-separated component in turn. Example: "a/b/" ends in an empty component
    // and is refused; "a/b" passes after two rounds.
    for (;;) {
        const std::size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        if (component.size() > MAX_COMPONENT_BYTES || !is_safe_component(component))
            return false;
        if (slash == std::string_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

// Objects sit in a folder named by the hash's first two characters: "ab12…" goes to
// "objects/ab/ab12…".
std::string object_path(std::string_view sha256) { return fmt::format("objects/{}/{}", sha256.substr(0, 2), sha256); }

std::string manifest_path(std::string_view version, Platform platform) {
    return fmt::format("manifests/{}-{}.json", version, path_name(platform));
}

// Every trailing ".json" is removed before ".sig" is added: "manifests/x.json" gives
// "manifests/x.sig", and "a.json.json" gives "a.sig".
std::string signature_path(std::string_view path) {
    while (path.ends_with(".json"))
        path.remove_suffix(5);
    return fmt::format("{}.sig", path);
}

// Renames only when the old path is a folder and stat fails on the new path, as when nothing is
// there; otherwise the new path is returned untouched. If the rename fails, a message goes to
// stderr and the old path is returned, so the caller keeps using the folder that exists.
std::filesystem::path adopt_old_name(const std::filesystem::path& old_path, const std::filesystem::path& new_path) {
    std::error_code ec;
    const bool old_is_dir = std::filesystem::is_directory(old_path, ec);
    struct stat st {};
    const bool new_examined = ::stat(new_path.c_str(), &st) == 0;
    if (!old_is_dir || new_examined)
        return new_path;
    std::filesystem::rename(old_path, new_path, ec);
    if (!ec)
        return new_path;
    const std::string message =
        fmt::format("renommage de {} en {} impossible : {}\n", old_path.string(), new_path.string(), io_text(ec));
    std::fwrite(message.data(), 1, message.size(), stderr);
    return old_path;
}

}  // namespace distrib
