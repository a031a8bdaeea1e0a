// bench_download [--size-mib N] [--runs N]
//
// One large gzip object served from 127.0.0.1 (the test server, streaming from disk), fetched
// by the engine (download into the part file, then decode and hash it into the content file)
// and, in the same run, by `curl | gzip -d | sha256sum`, the two alternating pair by pair, each
// in processes of its own. Prints the median and quartiles of the throughput of each and of the
// peak resident memory of each process (for the pipeline, its largest process), and of their
// ratios pair by pair. A second, smaller object shows that the engine's peak memory does not
// grow with the object.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../pairs.hpp"
#include "bench_support.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "http_server.hpp"
#include "launcher/engine.hpp"

namespace launcher_bench {

void die(const std::string& what) {
    std::fprintf(stderr, "bench_download: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace launcher_bench

namespace {

using namespace launcher_bench;
using Clock = std::chrono::steady_clock;

// Child mode: fetches one object with a fresh engine and prints the seconds it took.
int fetch_one(char** argv) {
    std::string url = argv[0];
    std::filesystem::path work = argv[1];
    distrib::ManifestFile entry{"big.bin", argv[2], std::strtoull(argv[3], nullptr, 10),
                                std::strtoull(argv[4], nullptr, 10), false};
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "game" / "downloads");
    launcher::Launcher engine(url, work / "game", distrib::Platform::MacosArm64, std::vector<std::uint8_t>(32, 0));
    std::atomic<bool> stop{false};
    auto start = Clock::now();
    auto fetched = engine.fetch_object(entry, stop);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!fetched)
        die("engine: " + fetched.error().display());
    std::printf("%.6f %ld\n", seconds, peak_kib_of(::getpid()));
    return 0;
}

std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

void reap(pid_t pid, const char* what) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(std::string(what) + " failed");
}

// The engine in a process of its own, so that its peak memory compares with curl's.
Run engine_run(const std::string& url, const std::filesystem::path& work, const distrib::ManifestFile& entry) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC))
        die("pipe");
    pid_t pid = spawn({"/proc/self/exe", "--fetch-one", url, work.string(), entry.sha256, std::to_string(entry.size),
                       std::to_string(entry.compressed_size)},
                      -1, out[1]);
    ::close(out[1]);
    std::string printed = read_all(out[0]);
    reap(pid, "engine");
    Run run;
    char* rest = nullptr;
    run.seconds = std::strtod(printed.c_str(), &rest);
    run.peak_kib = std::strtol(rest, nullptr, 10);
    return run;
}

// curl -s URL | gzip -d | sha256sum, started from argument vectors.
Run curl_run(const std::string& url, const std::string& sha256) {
    int a[2], b[2], c[2];
    if (::pipe2(a, O_CLOEXEC) || ::pipe2(b, O_CLOEXEC) || ::pipe2(c, O_CLOEXEC))
        die("pipe");
    auto start = Clock::now();
    pid_t p1 = spawn({"curl", "-s", "-f", url}, -1, a[1]);
    pid_t p2 = spawn({"gzip", "-d"}, a[0], b[1]);
    pid_t p3 = spawn({"sha256sum"}, b[0], c[1]);
    for (int fd : {a[0], a[1], b[0], b[1], c[1]})
        ::close(fd);
    // Sample the three peaks while the digest is awaited; they only grow.
    Run run;
    std::string printed;
    for (;;) {
        for (pid_t p : {p1, p2, p3})
            run.peak_kib = std::max(run.peak_kib, peak_kib_of(p));
        pollfd wait{c[0], POLLIN, 0};
        if (::poll(&wait, 1, 5) <= 0)
            continue;
        char buf[256];
        ssize_t n = ::read(c[0], buf, sizeof buf);
        if (n <= 0)
            break;
        printed.append(buf, static_cast<std::size_t>(n));
    }
    ::close(c[0]);
    for (pid_t p : {p1, p2, p3})
        reap(p, "curl pipeline");
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (printed.substr(0, 64) != sha256)
        die("curl pipeline: other digest " + printed);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string_view(argv[1]) == "--fetch-one")
        return fetch_one(argv + 2);
    std::uint64_t size_mib = 128;
    int runs = 9;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--size-mib") {
            size_mib = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else {
            die("usage: bench_download [--size-mib N] [--runs N]");
        }
    }
    auto root = std::filesystem::temp_directory_path() / ("bench_download_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "site");
    auto big = write_object(root / "site", "big.bin", size_mib << 20, 1);
    auto small = write_object(root / "site", "big.bin", std::max<std::uint64_t>(1, size_mib / 8) << 20, 2);

    test_http::Server server;
    server.serve_folder(root / "site");
    std::string url = server.url();

    std::vector<Run> engine_runs, curl_runs, small_runs;
    // Which of the pair runs first changes every other pair, as bench/pairs.py does.
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 1)
            curl_runs.push_back(curl_run(url + "/" + distrib::object_path(big.sha256), big.sha256));
        engine_runs.push_back(engine_run(url, root / "work", big));
        if (i % 2 == 0)
            curl_runs.push_back(curl_run(url + "/" + distrib::object_path(big.sha256), big.sha256));
        small_runs.push_back(engine_run(url, root / "work", small));
    }
    std::filesystem::remove_all(root);

    const double mib = static_cast<double>(big.size) / (1 << 20);
    const double gz_mib = static_cast<double>(big.compressed_size) / (1 << 20);
    auto throughput = [mib](const std::vector<Run>& of) {
        std::vector<double> values;
        for (const Run& run : of)
            values.push_back(mib / run.seconds);
        return values;
    };
    auto peak_mib = [](const std::vector<Run>& of) {
        std::vector<double> values;
        for (const Run& run : of)
            values.push_back(static_cast<double>(run.peak_kib) / 1024);
        return values;
    };
    auto print = [](const std::string& what, const std::vector<double>& values) {
        const bench_pairs::Spread s = bench_pairs::spread(values);
        std::printf("  %-32s %7.1f (%.1f to %.1f)\n", what.c_str(), s.median, s.lower_quartile, s.upper_quartile);
    };
    auto print_ratio = [](const std::string& what, const bench_pairs::Spread& s) {
        std::printf("  %-32s %7.2fx (%.2fx to %.2fx)\n", what.c_str(), s.median, s.lower_quartile, s.upper_quartile);
    };
    std::printf("object: %.0f MiB content, %.1f MiB gzip; %d alternating pairs, wall time; median (quartiles)\n", mib,
                gz_mib, runs);
    std::printf(
        "the engine downloads to its part file, then decodes and hashes into the content file;\n"
        "curl | gzip -d | sha256sum writes nothing (its peak is the largest of the three)\n");
    print("engine, MiB/s of content", throughput(engine_runs));
    print("curl pipeline, MiB/s of content", throughput(curl_runs));
    print_ratio("throughput engine/curl", bench_pairs::ratio_spread(throughput(engine_runs), throughput(curl_runs)));
    print("engine peak, MiB", peak_mib(engine_runs));
    print("curl pipeline peak, MiB", peak_mib(curl_runs));
    print_ratio("peak engine/curl", bench_pairs::ratio_spread(peak_mib(engine_runs), peak_mib(curl_runs)));
    const std::string small_object = std::to_string(small.size >> 20) + " MiB object";
    print("engine peak, " + small_object + ", MiB", peak_mib(small_runs));
    print_ratio("engine peak, big/" + small_object,
                bench_pairs::ratio_spread(peak_mib(engine_runs), peak_mib(small_runs)));
    return 0;
}
