// launcher.json as the window reads it at start-up (lang::saved, from a real file), and its
// property: a language read back saves and reads again as itself.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/lang.hpp"

namespace {

const std::filesystem::path& settings_file() {
    static const std::filesystem::path file = [] {
        auto folder = std::filesystem::temp_directory_path() / ("tessal_fuzz_settings_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder / "launcher.json";
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::filesystem::remove(settings_file());
    std::ofstream(settings_file(), std::ios::binary) << std::string(reinterpret_cast<const char*>(data), size);
    const std::optional<launcher::Lang> saved = launcher::lang::saved(settings_file());
    if (saved) {
        if (!launcher::lang::save(settings_file(), *saved) || launcher::lang::saved(settings_file()) != saved)
            __builtin_trap();
    }
    return 0;
}
