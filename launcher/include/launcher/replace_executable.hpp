// Puts new content in place of an executable file, atomically for anyone who opens it: a
// process running the old file keeps its image, the next start runs the new one.
#pragma once

#include <filesystem>
#include <string_view>

#include "launcher/files.hpp"

namespace launcher {

// Writes `bytes` beside the file as ".{name}.new" (mode 0755, flushed), renames it over the
// file and flushes the folder. On failure the file is as it was and no temporary is left.
IoResult replace_executable(const std::filesystem::path& path, std::string_view bytes);

}  // namespace launcher
