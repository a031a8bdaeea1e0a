// bench_launcher_update [--only a|b|c] [--runs N] [--files N] [--manifest-limit-mib N] [--big-mib N]
//                       [--program PATH [--program-only]]
//
// The engine's headless update (Launcher::update, as `launcher --update-only` runs it) against
// synthetic signed distributions served from 127.0.0.1 by the test server, each beside a
// baseline doing the same data work with standard tools, in processes of their own:
//   (a) install of 2,000 small files (--files N: of N): bound by the engine's request pace (120
//       per second); the engine's manifest limit, 4 MiB, holds about 24,000 of them
//       (--manifest-limit-mib raises it for the engine run in the bench's child);
//   (b) install of 4 files of 256 MiB: bound by throughput;
//   (c) update of 10,000 files of which 1 % changed.
// Baseline: `curl --parallel --parallel-max 15` fetches the objects, `gzip -d` and `sha256sum -c`
// run in up to 15 processes at once, `cp` puts the files in place (for the update, `cp -al`
// links the old tree first). It checks no signature and flushes nothing to disk; the engine does
// both. Printed: wall-clock seconds, the ratio engine/baseline, and the peak resident memory of
// the engine's process and of the baseline's largest process. With --program (the launcher
// executable), each install also runs `PATH --update-only` over a fresh data folder and prints
// its time and peak resident size: the program as shipped, with everything it links; with
// --program-only, only that (the peak's growth with the number of files, without the engine's
// and the baseline's runs beside it).
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "bench_support.hpp"
#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "distrib/records.hpp"
#include "http_server.hpp"
#include "launcher/engine.hpp"
#include "publisher.hpp"

namespace launcher_bench {

constexpr const char* USAGE =
    "usage: bench_launcher_update [--only a|b|c] [--runs N] [--files N] [--manifest-limit-mib N] [--big-mib N] "
    "[--program PATH [--program-only]]";

void die(const std::string& what) {
    std::fprintf(stderr, "bench_launcher_update: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace launcher_bench

namespace {

using namespace launcher_bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr unsigned PARALLEL = 15;

void publish(const fs::path& site, const distrib::Manifest& manifest, std::uint64_t sequence,
             const publisher::Key& key) {
    if (auto ok = publisher::publish_manifest(site, manifest, key); !ok)
        die(ok.error());
    distrib::Live live;
    live.sequence = sequence;
    live.platforms[manifest.platform] = manifest.version;
    if (auto ok = publisher::publish_live(site, live, key); !ok)
        die(ok.error());
}

// Runs the commands at once and waits for all, sampling their peaks; the largest peak.
long run_all(std::vector<std::vector<std::string>> commands) {
    std::vector<pid_t> pids;
    for (auto& c : commands)
        pids.push_back(spawn(std::move(c)));
    long peak = 0;
    std::size_t left = pids.size();
    std::vector<bool> done(pids.size(), false);
    while (left > 0) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (done[i])
                continue;
            peak = std::max(peak, peak_kib_of(pids[i]));
            int status = 0;
            if (::waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                done[i] = true;
                --left;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    die("baseline step failed");
            }
        }
        if (left > 0)
            ::usleep(2000);
    }
    return peak;
}

// Child mode: one update with a fresh engine over `game`; prints its peak memory.
int child_update(const std::string& url, const fs::path& game, const std::string& key_hex,
                 std::uint64_t manifest_limit) {
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i + 1 < key_hex.size(); i += 2)
        key.push_back(static_cast<std::uint8_t>(std::stoul(key_hex.substr(i, 2), nullptr, 16)));
    launcher::Tuning tuning;
    if (manifest_limit > 0)
        tuning.small_limit = manifest_limit;
    launcher::Launcher engine(url, game, distrib::Platform::MacosArm64, key, tuning);
    auto report = engine.update([](const launcher::Progress&) {});
    if (!report)
        die("engine: " + report.error().display());
    std::printf("%ld\n", peak_kib_of(::getpid()));
    return 0;
}

// The small-record limit of the engine run in the bench's child (--manifest-limit-mib): the
// design's 4 MiB holds the manifest of about 24,000 of these files; 0 keeps it.
std::uint64_t manifest_limit = 0;

Run engine_run(const std::string& url, const fs::path& game, const publisher::Key& key) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC))
        die("pipe");
    auto start = Clock::now();
    pid_t pid = spawn({"/proc/self/exe", "--child-update", url, game.string(), base::hex(key.public_key),
                       std::to_string(manifest_limit)},
                      -1, out[1]);
    ::close(out[1]);
    std::string printed;
    char buf[128];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("engine run failed");
    return {std::chrono::duration<double>(Clock::now() - start).count(), std::strtol(printed.c_str(), nullptr, 10)};
}

// The baseline: fetch `entries` into staging as .gz, decode, check, copy into `tree`; with
// `link_from`, the tree starts as hard links of that tree (an update).
Run baseline_run(const std::string& url, const std::vector<distrib::ManifestFile>& entries, const fs::path& work,
                 const fs::path& tree, const std::optional<fs::path>& link_from) {
    const auto staging = work / "staging";
    fs::remove_all(staging);
    fs::remove_all(tree);
    fs::create_directories(staging);
    fs::create_directories(tree);
    {
        std::ofstream config(work / "curl.conf");
        for (const auto& e : entries)
            config << fmt::format("url = \"{}/{}\"\noutput = \"{}.gz\"\n", url, distrib::object_path(e.sha256),
                                  (staging / e.path).string());
    }
    std::vector<std::vector<std::string>> gunzip, check;
    const std::size_t batches = std::min<std::size_t>(PARALLEL, entries.size());
    for (std::size_t b = 0; b < batches; ++b) {
        std::vector<std::string> g{"gzip", "-d", "-f", "-q"};
        auto list = work / fmt::format("sums.{}", b);
        std::ofstream sums(list);
        for (std::size_t i = b; i < entries.size(); i += batches) {
            g.push_back((staging / entries[i].path).string() + ".gz");
            sums << entries[i].sha256 << "  " << (staging / entries[i].path).string() << "\n";
        }
        gunzip.push_back(std::move(g));
        check.push_back({"sha256sum", "-c", "--quiet", list.string()});
    }

    Run run;
    auto start = Clock::now();
    if (link_from)
        run.peak_kib = run_all({{"cp", "-al", link_from->string() + "/.", tree.string()}});
    run.peak_kib = std::max(
        run.peak_kib, run_all({{"curl", "-s", "--no-progress-meter", "-f", "--create-dirs", "--parallel",
                                "--parallel-max", std::to_string(PARALLEL), "-K", (work / "curl.conf").string()}}));
    run.peak_kib = std::max(run.peak_kib, run_all(gunzip));
    run.peak_kib = std::max(run.peak_kib, run_all(check));
    run.peak_kib =
        std::max(run.peak_kib, run_all({{"cp", "-a", "--remove-destination", staging.string() + "/.", tree.string()}}));
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

void report(const char* name, const Run& engine, const Run& base, const std::string& note) {
    std::printf("%s\n", name);
    std::printf("  engine   %8.2f s   peak %7ld KiB\n", engine.seconds, engine.peak_kib);
    std::printf("  baseline %8.2f s   peak %7ld KiB   (curl + gzip -d + sha256sum + cp)\n", base.seconds,
                base.peak_kib);
    std::printf("  ratio engine/baseline: time %.2f, peak memory %.2f%s\n", engine.seconds / base.seconds,
                static_cast<double>(engine.peak_kib) / static_cast<double>(std::max(1L, base.peak_kib)), note.c_str());
    std::fflush(stdout);
}

// The program given with --program (the launcher), run as `<program> --update-only` over a fresh
// data folder: the site is then signed with the development key, the program's own.
std::string program;
bool program_only = false;

Run program_run(const std::string& url, const fs::path& data) {
    ::setenv("UZO_DL_URL", url.c_str(), 1);
    ::setenv("UZO_LAUNCHER_DIR", data.c_str(), 1);
    const auto start = Clock::now();
    Run run;
    run.peak_kib = run_all({{program, "--update-only"}});
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::unsetenv("UZO_DL_URL");
    ::unsetenv("UZO_LAUNCHER_DIR");
    return run;
}

// An install of `files` (path, size) from nothing.
void install_case(const char* name, const fs::path& root, test_http::Server& server, const publisher::Key& key,
                  const std::vector<std::pair<std::string, std::uint64_t>>& files, int runs, const std::string& note) {
    const auto site = root / "site";
    fs::remove_all(site);
    fs::create_directories(site);
    server.serve_folder(site);
    distrib::Manifest manifest{"v1.0.0", distrib::Platform::MacosArm64, 1, {}};
    std::uint64_t seed = 1;
    for (const auto& [path, size] : files)
        manifest.files.push_back(write_object(site, path, size, seed++));
    publish(site, manifest, 1, key);

    std::vector<Run> engine, base;
    for (int i = 0; i < runs && !program_only; ++i) {
        fs::remove_all(root / "work");
        base.push_back(baseline_run(server.url(), manifest.files, root / "work", root / "work" / "tree", std::nullopt));
        fs::remove_all(root / "work");
        fs::remove_all(root / "data");
        engine.push_back(engine_run(server.url(), root / "data" / "game", key));
        fs::remove_all(root / "data");
    }
    if (!program_only)
        report(name, best(engine), best(base), note);
    if (program.empty())
        return;
    if (program_only)
        std::printf("%s\n", name);
    std::vector<Run> programs;
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(root / "data");
        programs.push_back(program_run(server.url(), root / "data"));
        fs::remove_all(root / "data");
    }
    const Run& ran = best(programs);
    std::printf("  %s --update-only %8.2f s   peak %7ld KiB (%.1f MiB)\n", fs::path(program).filename().c_str(),
                ran.seconds, ran.peak_kib, static_cast<double>(ran.peak_kib) / 1024.0);
    std::fflush(stdout);
}

void update_case(const fs::path& root, test_http::Server& server, const publisher::Key& key, int runs) {
    const auto site = root / "site";
    fs::remove_all(site);
    fs::create_directories(site);
    server.serve_folder(site);
    constexpr unsigned FILES = 10000, CHANGED = 100;
    // The installed v1 tree is written beside its objects: installing 10,000 files through the
    // engine's pace would take 84 s that measure nothing here.
    const auto v1_tree = root / "v1_tree";
    distrib::Manifest v1{"v1.0.0", distrib::Platform::MacosArm64, 1, {}};
    for (unsigned i = 0; i < FILES; ++i)
        v1.files.push_back(write_object(site, fmt::format("Contents/Resources/d{:03}/f{:05}.dat", i % 100, i),
                                        512 + i % 1024, i + 1, v1_tree));
    publish(site, v1, 1, key);
    const auto v1_json = site / distrib::manifest_path("v1.0.0", distrib::Platform::MacosArm64);
    distrib::Manifest v2 = v1;
    v2.version = "v1.1.0";
    std::vector<distrib::ManifestFile> changed;
    for (unsigned k = 0; k < CHANGED; ++k) {
        auto& entry = v2.files[k * (FILES / CHANGED)];
        entry = write_object(site, entry.path, entry.size, 1000000 + k);
        changed.push_back(entry);
    }

    std::vector<Run> engine, base;
    for (int i = 0; i < runs; ++i) {
        // v1 as an update would have left it.
        const auto game = root / "data" / "game";
        fs::remove_all(root / "data");
        fs::create_directories(game);
        const auto installed = game / "Tessal.app";
        fs::copy(v1_tree, installed, fs::copy_options::recursive);
        fs::copy_file(v1_json, game / "current.json");
        fs::copy_file(distrib::signature_path(v1_json.string()), game / "current.sig");
        std::ofstream(game / "state.json") << R"({"sequence":1,"version":"v1.0.0"})";
        fs::remove_all(root / "work");
        base.push_back(baseline_run(server.url(), changed, root / "work", root / "work" / "tree", installed));
        fs::remove_all(root / "work");
        publish(site, v2, 2, key);
        engine.push_back(engine_run(server.url(), root / "data" / "game", key));
    }
    fs::remove_all(root / "data");
    fs::remove_all(v1_tree);
    report("(c) update of 10,000 files, 100 changed (1 %)", best(engine), best(base),
           fmt::format(" (the request pace alone takes {:.2f} s)", (CHANGED + 4) / 120.0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--child-update")
        return child_update(argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10));
    std::string only;
    int runs = 1;
    unsigned small_files = 2000;
    std::uint64_t big_mib = 256;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--program-only") {
            program_only = true;
            continue;
        }
        if (i + 1 == argc)
            die(USAGE);
        if (arg == "--files") {
            small_files = static_cast<unsigned>(std::max(1L, std::atol(argv[++i])));
        } else if (arg == "--only") {
            only = argv[++i];
        } else if (arg == "--runs") {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--program") {
            program = fs::absolute(argv[++i]).string();
        } else if (arg == "--manifest-limit-mib") {
            manifest_limit = std::strtoull(argv[++i], nullptr, 10) << 20;
        } else if (arg == "--big-mib") {
            big_mib = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            die(USAGE);
        }
    }
    if (program_only && program.empty())
        die(USAGE);

    const auto root = fs::temp_directory_path() / fmt::format("bench_launcher_update_{}", ::getpid());
    fs::create_directories(root);
    test_http::Server server;
    const auto key = program.empty() ? publisher::generate_key() : publisher::development_key();
    std::printf(
        "headless update from 127.0.0.1; best of %d run%s; the engine flushes every file and folder and "
        "checks signatures, the baseline does neither\n",
        runs, runs == 1 ? "" : "s");

    if (only.empty() || only == "a") {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (unsigned i = 0; i < small_files; ++i)
            files.emplace_back(fmt::format("Contents/Resources/d{:02}/f{:04}.dat", i % 40, i), 1024 + (i * 37) % 3072);
        install_case(fmt::format("(a) install of {} small files", small_files).c_str(), root, server, key, files, runs,
                     fmt::format(" (the request pace alone takes {:.1f} s)", (small_files + 4) / 120.0));
    }
    if (only.empty() || only == "b") {
        std::vector<std::pair<std::string, std::uint64_t>> files;
        for (unsigned i = 0; i < 4; ++i)
            files.emplace_back(fmt::format("Contents/Resources/pack{}.pak", i), big_mib << 20);
        install_case(fmt::format("(b) install of 4 files of {} MiB", big_mib).c_str(), root, server, key, files, runs,
                     "");
    }
    if (only.empty() || only == "c")
        update_case(root, server, key, runs);
    fs::remove_all(root);
    return 0;
}
