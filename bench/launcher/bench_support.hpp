// What the launcher benchmarks share: synthetic objects written as the distribution server
// keeps them, child processes started from argument vectors, their peak memory, and the
// best of several runs. Each program defines `die`, which reports a failure and exits.
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"

extern char** environ;

namespace launcher_bench {

[[noreturn]] void die(const std::string& what);

// Writes the gzip object (level 1) of `size` bytes of half-compressible text drawn from `seed`
// under site/objects, streaming, and the plain content under `plain_root` when given; gives the
// manifest entry.
inline distrib::ManifestFile write_object(const std::filesystem::path& site, std::string path, std::uint64_t size,
                                          std::uint64_t seed, const std::filesystem::path& plain_root = {}) {
    namespace fs = std::filesystem;
    const auto tmp = site / ("object." + std::to_string(seed) + ".tmp");
    FILE* out = std::fopen(tmp.c_str(), "wbe");
    if (!out)
        die("cannot write " + tmp.string());
    FILE* plain = nullptr;
    if (!plain_root.empty()) {
        fs::create_directories((plain_root / path).parent_path());
        plain = std::fopen((plain_root / path).c_str(), "wbe");
        if (!plain)
            die("cannot write " + (plain_root / path).string());
    }
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        die("deflateInit2");
    distrib::Sha256 hash;
    std::mt19937_64 rng(seed);
    constexpr std::size_t PIECE = 1 << 20;
    std::vector<char> in(PIECE);
    std::vector<unsigned char> buf(PIECE);
    std::uint64_t left = size, compressed = 0;
    do {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, left));
        for (std::size_t i = 0; i < n; i += 8) {
            const std::uint64_t r = rng();
            for (std::size_t k = 0; k < 8 && i + k < n; ++k)
                in[i + k] = static_cast<char>('a' + ((r >> (k * 8)) & 15));
        }
        hash.update(std::string_view(in.data(), n));
        if (plain && std::fwrite(in.data(), 1, n, plain) != n)
            die("write failed");
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            const std::size_t have = buf.size() - z.avail_out;
            if (std::fwrite(buf.data(), 1, have, out) != have)
                die("write failed");
            compressed += have;
        } while (z.avail_out == 0);
    } while (left > 0);
    deflateEnd(&z);
    std::fclose(out);
    if (plain)
        std::fclose(plain);
    distrib::ManifestFile entry{std::move(path), hash.finish_hex(), size, compressed, false};
    const auto object = site / distrib::object_path(entry.sha256);
    fs::create_directories(object.parent_path());
    fs::rename(tmp, object);
    return entry;
}

// Peak resident size of a running process, from its own memory map (which starts afresh at
// exec; the rusage of a child would also count its parent's peak from before the exec).
inline long peak_kib_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Starts `argv` (looked up on PATH) with `in` and `out` as its standard input and output when
// they are not -1.
inline pid_t spawn(std::vector<std::string> argv, int in = -1, int out = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    std::vector<char*> args;
    for (auto& s : argv)
        args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0)
        die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
};

// The shortest time and the largest peak of the runs.
inline Run best(const std::vector<Run>& runs) {
    Run r = runs.front();
    for (const auto& x : runs) {
        r.seconds = std::min(r.seconds, x.seconds);
        r.peak_kib = std::max(r.peak_kib, x.peak_kib);
    }
    return r;
}

}  // namespace launcher_bench
