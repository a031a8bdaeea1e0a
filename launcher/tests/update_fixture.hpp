// Signed distributions published into a folder that the test server serves on 127.0.0.1, an
// engine over a fresh data folder, and a check that an installed tree is exactly a manifest.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "distrib/crypto.hpp"
#include "distrib/paths.hpp"
#include "engine_fixture.hpp"
#include "gzip_object.hpp"
#include "http_server.hpp"
#include "launcher/engine.hpp"
#include "publisher.hpp"
#include "temp_files.hpp"

namespace launcher {

// Readable values in test failures.
inline void PrintTo(const UpdateReport& r, std::ostream* os) {
    *os << "{" << r.version << ", downloaded " << r.downloaded << ", bytes " << r.bytes << ", resumed " << r.resumed
        << ", kept " << r.kept << (r.switched ? ", switched}" : ", not switched}");
}
// A progress report prints as its quoted message, then done and total, so a failed comparison of
// reports shows the text and both counts.
inline void PrintTo(const Progress& p, std::ostream* os) {
    *os << "{\"" << p.message << "\", " << p.done << ", " << p.total << "}";
}
// A State prints as its sequence, then its quoted version; the default State prints as {0, ""},
// the same value that state_json writes for it.
inline void PrintTo(const State& s, std::ostream* os) { *os << "{" << s.sequence << ", \"" << s.version << "\"}"; }

namespace testing {

// One file to publish: its path under the source folder, its bytes, and whether put_file gives it
// the execute bit.
struct GameFile {
    std::string path;
    std::string content;
    bool executable = false;
};
using GameFiles = std::vector<GameFile>;

// Empty when `tree` holds exactly the manifest's files (no other file), with their contents and
// executable flags; otherwise what differs first.
inline std::string tree_mismatch(const std::filesystem::path& tree, const distrib::Manifest& manifest) {
    // Every manifest path is collected here, so the walk over the tree below can tell an extra
    // file from an expected one.
    std::set<std::string> expected;
    for (const auto& entry : manifest.files) {
        expected.insert(entry.path);
        const auto file = tree / entry.path;
        // lstat does not follow a symlink, so a link at a manifest path fails S_ISREG and counts
        // as missing instead of being judged by its target.
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return "missing " + entry.path;
        // Contents are compared by SHA-256 hex digest, so a file of the right size but other bytes
        // reports "other content".
        if (distrib::sha256_hex(slurp(file)) != entry.sha256)
            return "other content " + entry.path;
        // Any of the three execute bits counts: mode 0744 reads as executable and 0644 does not,
        // and either must equal the entry's flag.
        if (((st.st_mode & 0111) != 0) != entry.executable)
            return "other mode " + entry.path;
    }
    // The error_code overload keeps a missing tree from throwing; with an empty manifest the first
    // loop passes, and a missing tree still reports "no tree".
    std::error_code ec;
    if (!std::filesystem::is_directory(tree, ec))
        return "no tree";
    // Second pass: each entry that is not a directory must be a manifest path; generic_string
    // gives '/' separators, which is the form the manifest paths are compared in.
    for (const auto& item : std::filesystem::recursive_directory_iterator(tree)) {
        if (item.is_directory())
            continue;
        auto relative = std::filesystem::relative(item.path(), tree).generic_string();
        if (!expected.contains(relative))
            return "extra " + relative;
    }
    // An empty string means the tree matches; callers compare the result with "".
    return {};
}

// The public half of the development key that publish signs with, copied into bytes, so the engine
// verifies exactly what this fixture publishes.
inline std::vector<std::uint8_t> dev_public_key() {
    auto key = publisher::development_key();
    return {key.public_key.begin(), key.public_key.end()};
}

// Each test gets a fresh temporary root that holds the served site, one source folder per version
// and the engine's data folder; TearDown removes all of it.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The site folder is created before the server is given it, and every later publish writes
        // into that same served folder.
        root_ = temp_folder("update");
        std::filesystem::create_directories(site());
        server.serve_folder(site());
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::filesystem::path site() const { return root_ / "site"; }
    std::filesystem::path data() const { return root_ / "data"; }
    // The game folder the engine works in: state.json, current.json, current.sig and the trees sit
    // here.
    std::filesystem::path game() const { return data() / "game"; }
    // The installed tree, two levels under the data folder: root/data/game/Tessal.app.
    std::filesystem::path current() const { return game() / "Tessal.app"; }

    // Every engine targets this test's server and game folder, macOS arm64 and the development
    // public key; fast_tuning is used unless a test passes another tuning.
    Launcher make(Tuning tuning = fast_tuning()) const {
        return Launcher(server.url(), game(), distrib::Platform::MacosArm64, dev_public_key(), tuning);
    }
    // An engine whose time is `clock`'s.
    Launcher make(Tuning tuning, std::shared_ptr<const TestClock> clock) const {
        // The clock is moved into the engine, which shares it with the test, so the test can read
        // how far the engine moved time.
        return Launcher(server.url(), game(), distrib::Platform::MacosArm64, dev_public_key(), tuning,
                        std::move(clock));
    }

    // Writes the files into a source folder of their own and publishes them as `version`.
    distrib::Manifest publish(const GameFiles& files, const std::string& version, std::uint64_t sequence,
                              std::optional<std::string> min_launcher = std::nullopt) {
        // Each version gets its own source folder, emptied first so that files from an earlier
        // publish under the same version name cannot slip into this one.
        const auto source = root_ / "source" / version;
        std::filesystem::remove_all(source);
        std::filesystem::create_directories(source);
        for (const auto& f : files)
            put_file(source / f.path, f.content, f.executable);
        publisher::Publication what;
        what.version = version;
        what.sequence = sequence;
        what.min_launcher = std::move(min_launcher);
        // Signs with the development key and writes the manifest, the objects and the live record
        // into the served site.
        auto manifest = publisher::publish(source, site(), publisher::development_key(), what);
        // A failed publish adds a non-fatal failure and returns an empty manifest, so the test
        // goes on and its later checks fail too.
        if (!manifest)
            ADD_FAILURE() << manifest.error();
        return manifest.value_or(distrib::Manifest{});
    }

    // Updates and keeps every progress report.
    std::expected<UpdateReport, Error> update(const Launcher& engine) {
        // Clearing first keeps reports and messages() to this one update's progress.
        reports.clear();
        return engine.update([this](const Progress& p) { reports.push_back(p); });
    }

    // The messages of the last update's progress reports, in the order they came.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& p : reports)
            out.push_back(p.message);
        return out;
    }

    test_http::Server server;
    // Only the progress of the latest update() call; update() clears it before each run.
    std::vector<Progress> reports;
    std::filesystem::path root_;
};

// A small bundle-shaped game: an executable, one digest shared by three paths, one file that
// becomes executable, one that goes, one that changes.
inline GameFiles sample_game_v1() {
    // Eight paths but six distinct contents, since a, b and c are equal; a fresh install therefore
    // fetches six objects for eight files.
    return {
        {"Contents/Info.plist", "<plist><dict><key>CFBundleExecutable</key><string>Tessal</string></dict></plist>\n"},
        {"Contents/MacOS/Tessal", "#!/bin/sh\necho Tessal\n", true},
        {"Contents/Resources/a.txt", "shared content\n"},
        {"Contents/Resources/b.txt", "shared content\n"},
        {"Contents/Resources/c.txt", "shared content\n"},
        {"Contents/Resources/tool.sh", "#!/bin/sh\necho tool\n"},
        {"Contents/Resources/old.dat", sample_content(3000, 7)},
        {"Contents/Resources/levels/one.dat", sample_content(20000, 8)},
    };
}

// The next version keeps eight files: old.dat goes, tool.sh becomes executable, one.dat gets other
// content and two.dat is new.
inline GameFiles sample_game_v2() {
    GameFiles files = sample_game_v1();
    // Removal by exact path; the same comparison selects the entries changed below.
    std::erase_if(files, [](const GameFile& f) { return f.path == "Contents/Resources/old.dat"; });
    for (auto& f : files) {
        if (f.path == "Contents/Resources/tool.sh")
            f.executable = true;
        if (f.path == "Contents/Resources/levels/one.dat")
            f.content = sample_content(21000, 9);
    }
    files.push_back({"Contents/Resources/levels/two.dat", sample_content(5000, 10)});
    return files;
}

}  // namespace testing
}  // namespace launcher
