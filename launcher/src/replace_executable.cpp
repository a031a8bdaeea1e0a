/*
 * Replaces a file so that its path names either the old file or the complete new one. The bytes go
 * to a hidden sibling first, which is then renamed over the target, and the parent folder is
 * synced.
 */
#include "launcher/replace_executable.hpp"

#include <cstdio>
#include <string>

#include "base/utf8.hpp"

namespace launcher {

namespace fs = std::filesystem;

IoResult replace_executable(const fs::path& path, std::string_view bytes) {
    std::string name = path.filename().string();
    // If the name is not valid UTF-8, a fixed name is used instead. For example, target "x" uses
    // ".x.new", and an invalid name uses ".launcher.new".
    if (!base::utf8::is_valid(name))
        name = "launcher";
    fs::path temporary = path;
    temporary.replace_filename("." + name + ".new");
    // A temporary file left over from an earlier run is cleared first, so the write starts from
    // nothing.
    if (auto removed = remove_any(temporary); !removed)
        return removed;
    if (auto written = write_new(temporary, bytes, true); !written) {
        (void)remove_any(temporary);  // a partial file is of no use to anyone
        return written;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        std::error_code error = last_error();
        (void)remove_any(temporary);
        return std::unexpected(error);
    }
    if (path.has_parent_path())
        return sync_dir(path.parent_path());
    return {};
}

}  // namespace launcher
