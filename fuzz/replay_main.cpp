// The entry of a fuzz target built without libFuzzer (the test tree, g++): runs the target's
// LLVMFuzzerTestOneInput once on every file named or found in the folders named, in name order,
// so that CI compiles every target and replays every committed seed under the sanitizers.
// A target's crash or trap ends the program; a run that found no seed at all fails too, since
// a target without seeds replays nothing. What a target writes under the temporary folder goes
// to a folder of this run's own, removed at the end.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as in libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The seed files of one argument: the file itself, or a folder's regular files (not below).
bool collect(const fs::path& path, std::vector<fs::path>& seeds) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        seeds.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "replay: %s: not a file or folder\n", path.c_str());
        return false;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file(error))
            found.push_back(entry.path());
    if (error) {
        std::fprintf(stderr, "replay: %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    std::sort(found.begin(), found.end());
    seeds.insert(seeds.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> seeds;
    for (int i = 1; i < argc; ++i)
        if (!collect(argv[i], seeds))
            return 2;
    if (seeds.empty()) {
        std::fprintf(stderr, "replay: no seed to run\n");
        return 2;
    }
    std::string scratch = (fs::temp_directory_path() / "fuzz-replay-XXXXXX").string();
    if (!::mkdtemp(scratch.data()) || ::setenv("TMPDIR", scratch.c_str(), 1) != 0) {
        std::fprintf(stderr, "replay: cannot make a temporary folder: %s\n", std::strerror(errno));
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    for (const fs::path& seed : seeds) {
        std::ifstream file(seed, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "replay: %s: cannot read: %s\n", seed.c_str(), std::strerror(errno));
            return 2;
        }
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // Named before it runs: a crash's report then follows the seed that caused it.
        std::fprintf(stderr, "replay: %s\n", seed.c_str());
        // A block of exactly the input's size (never null, as libFuzzer's), so that
        // AddressSanitizer sees a read past its end.
        const auto input = std::make_unique<std::uint8_t[]>(bytes.size());
        std::memcpy(input.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
    }
    std::fprintf(stderr, "replay: %zu seeds run\n", seeds.size());
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
