// state.json as the engine reads it, from a real file (read_record, then the lenient parse), and
// its property: whatever is read writes back in the compact form and reads again the same.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/engine.hpp"
#include "launcher/state.hpp"

namespace {

// One game folder per process, its state file rewritten for each input.
const std::filesystem::path& game_folder() {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("tessal_fuzz_state_" + std::to_string(::getpid())) / "game";
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(game_folder() / "state.json", std::ios::binary | std::ios::trunc) << bytes;
    static const launcher::Launcher engine("http://127.0.0.1:1", game_folder(), distrib::Platform::MacosArm64,
                                           std::vector<std::uint8_t>(32, 0), launcher::Tuning{});
    const launcher::State read = engine.state();
    if (read != launcher::parse_state(bytes))
        __builtin_trap();
    const std::string written = launcher::state_json(read);
    if (launcher::parse_state(written) != read || launcher::state_json(launcher::parse_state(written)) != written)
        __builtin_trap();
    return 0;
}
