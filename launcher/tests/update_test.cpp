// The update from start to end against the test server: the state file, the replay rule, the
// live record's checks, the installed-manifest logic and what an update leaves behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "launcher/seam.hpp"
#include "launcher/state.hpp"
#include "launcher/status.hpp"
#include "log_capture.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

// state_json writes a fixed key order with no spaces; parse_state accepts any white space, key
// order and unknown keys, and returns the empty State for anything it refuses.
TEST(StateFile, WrittenCompactAndReadStrictly) {
    EXPECT_EQ(state_json(State{7, "v1.2.3"}), R"({"sequence":7,"version":"v1.2.3"})");
    EXPECT_EQ(state_json(State{}), R"({"sequence":0,"version":""})");

    struct Case {
        const char* bytes;
        State expected;
    };
    // The empty State is the answer for every refused input, so a refusal reads the same as an
    // uninstalled game.
    const Case cases[] = {
        {R"({"sequence":7,"version":"v1.2.3"})", {7, "v1.2.3"}},
        {" \n{\"version\":\"v1\",\"sequence\":3}\t\n", {3, "v1"}},               // white space, any key order
        {R"({"sequence":3,"extra":[1,{"a":null}],"version":"v1"})", {3, "v1"}},  // unknown key skipped
        {R"([4,"v2.0.0"])", {4, "v2.0.0"}},                                      // the record reader's array form
        {R"({"sequence":3})", {}},                                               // missing key
        {R"({"sequence":3,"version":"v1","sequence":4})", {}},                   // repeated key
        {R"({"sequence":3,"version":"v1"} x)", {}},                              // trailing text
        {R"({"sequence":-1,"version":"v1"})", {}},
        {R"({"sequence":"3","version":"v1"})", {}},
        {"\x01garbage\xff", {}},
        {"", {}},
    };
    // Printing the bytes names the input that failed.
    for (const auto& c : cases)
        EXPECT_EQ(parse_state(c.bytes), c.expected) << c.bytes;
}

TEST(ReplayRule, SequenceOnlyGrowsAndPinsItsVersion) {
    struct Case {
        std::uint64_t live;
        const char* published;
        State state;
        bool accepted;
    };
    // Accepted when the live sequence is greater, or equal with the same version, or equal while
    // the installed version is empty; {0, "v1.0.0", {}} passes through that last case, with 0
    // equal to 0 and an empty version.
    const Case cases[] = {
        {6, "v1.0.0", {7, "v1.0.0"}, false},  // back in time
        {7, "v1.0.0", {7, "v1.0.0"}, true},   // the same record again
        {7, "v2.0.0", {7, "v1.0.0"}, false},  // same sequence, another version
        {7, "v2.0.0", {7, ""}, true},         // nothing installed: any version of that sequence
        {6, "v2.0.0", {7, ""}, false},        // ... but never an older sequence
        {8, "v2.0.0", {7, "v1.0.0"}, true},  {8, "v1.0.0", {7, "v1.0.0"}, true}, {0, "v1.0.0", {}, true},
    };
    for (const auto& c : cases) {
        auto verdict = check_replay(c.live, c.published, c.state);
        EXPECT_EQ(verdict.has_value(), c.accepted) << c.live << " " << c.published << " " << c.state.sequence;
        if (!verdict) {
            // A refusal carries the live sequence and the accepted one: live 7 of another version
            // against state 7 gives Replayed{7, 7}.
            EXPECT_EQ(verdict.error(), Error(Error::Replayed{c.live, c.state.sequence}));
        }
    }
    EXPECT_EQ(check_replay(6, "v1.0.0", {7, "v1.0.0"}).error().display(),
              "live.json rejoué : séquence 6, déjà acceptée 7");
}

TEST(CheckLauncher, OnlyTheOwnPlatformsMinimumCounts) {
    using distrib::Platform;
    distrib::Live live;
    live.min_launcher[Platform::MacosArm64] = "v0.2.0";
    live.min_launcher[Platform::LinuxX86_64] = "v0.1.0";
    // Only the MacosArm64 minimum applies to a MacosArm64 launcher; v0.1.33 falls below v0.2.0,
    // and the error carries the required minimum.
    EXPECT_EQ(check_launcher(live, Platform::MacosArm64, "v0.1.33").error(), Error(Error::LauncherTooOld{"v0.2.0"}));
    EXPECT_TRUE(check_launcher(live, Platform::LinuxX86_64, "v0.1.33"));
    EXPECT_TRUE(check_launcher(live, Platform::WindowsX86_64, "v0.1.33"));  // no minimum
    // A version equal to the minimum meets it.
    EXPECT_TRUE(check_launcher(live, Platform::MacosArm64, "v0.2.0"));
    EXPECT_FALSE(check_launcher(live, Platform::MacosArm64, "v0.2.0-rc.1"));  // a pre-release is older
    EXPECT_FALSE(check_launcher(live, Platform::LinuxX86_64, "0.1.33"));      // unparsable counts as older
}

TEST_F(UpdateTest, FreshInstallDownloadsEverythingAndRecordsTheLiveSequence) {
    auto manifest = publish(sample_game_v1(), "v1.0.0", 5);
    auto engine = make(guarded_tuning());
    auto report = update(engine);
    ASSERT_TRUE(report) << report.error().display();

    // Keyed by digest, the three paths that share one digest add its compressed size once, so
    // `compressed` is what the six object downloads cost.
    std::map<std::string, std::uint64_t> objects;  // one per digest
    for (const auto& e : manifest.files)
        objects[e.sha256] = e.compressed_size;
    std::uint64_t compressed = 0;
    for (const auto& [digest, size] : objects)
        compressed += size;
    // Eight files count as downloaded although only six objects were fetched; nothing resumed,
    // nothing kept, and the new tree switched in.
    EXPECT_EQ(*report, (UpdateReport{"v1.0.0", 8, compressed, 0, 0, true}));
    EXPECT_EQ(tree_mismatch(current(), manifest), "");
    // The state records the live sequence, 5, with the version it accepted.
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":5,"version":"v1.0.0"})");
    // The installed manifest and its signature are byte copies of the published ones for this
    // platform.
    EXPECT_EQ(slurp(game() / "current.json"), slurp(site() / "manifests/v1.0.0-macos-arm64.json"));
    EXPECT_EQ(slurp(game() / "current.sig"), slurp(site() / "manifests/v1.0.0-macos-arm64.sig"));
    // No staging folder, next or previous tree, next manifest or temporary state file outlives a
    // successful fresh install.
    for (const char* gone : {"downloads", "next.app", "previous.app", "next.json", "next.sig", "state.json.tmp"})
        EXPECT_FALSE(std::filesystem::exists(game() / gone)) << gone;

    auto said = messages();
    // Two opening messages, then one per object fetched.
    ASSERT_EQ(said.size(), 2u + 6u);  // six distinct digests
    EXPECT_EQ(said[0], "v1.0.0 : 8 fichiers au manifeste");
    EXPECT_EQ(said[1], fmt::format("8 fichiers à télécharger, {} octets", compressed));
    // The first download report starts at 0 out of the total compressed bytes, and the last
    // reaches that total.
    EXPECT_EQ(reports[1].done, 0u);
    EXPECT_EQ(reports[1].total, compressed);
    // The last message's counter reads [8/8] after six objects: it counts files, not objects.
    EXPECT_EQ(said.back().substr(0, 5), "[8/8]");
    EXPECT_EQ(reports.back().done, compressed);
    // One object request per digest, although three paths share one.
    EXPECT_EQ(server.count("/" + distrib::object_path(distrib::sha256_hex("shared content\n"))), 1u);
}

TEST_F(UpdateTest, TheSameLiveRecordTwiceCostsTwoRequests) {
    publish(sample_game_v1(), "v1.0.0", 5);
    auto engine = make(guarded_tuning());
    ASSERT_TRUE(update(engine));
    // Forgetting the first run's requests leaves only the second run's to count.
    server.forget_requests();
    // The inode shows whether the installed file is rewritten or replaced by the second run.
    auto before = inode(current() / "Contents/MacOS/Tessal");

    auto again = update(engine);
    ASSERT_TRUE(again);
    // Nothing downloaded, nothing switched, and no progress reported.
    EXPECT_EQ(*again, (UpdateReport{"v1.0.0", 0, 0, 0, 0, false}));
    EXPECT_TRUE(reports.empty());
    auto requests = server.requests();
    // Only the live record and its signature are fetched, in that order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/live.json");
    EXPECT_EQ(requests[1].path, "/live.sig");
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":5,"version":"v1.0.0"})");
    EXPECT_EQ(inode(current() / "Contents/MacOS/Tessal"), before);
}

TEST_F(UpdateTest, RefusalsOfTheLiveRecordWriteNothing) {
    struct Case {
        const char* name;
        std::uint64_t live_sequence;
        std::string live_version;
        State state;
        std::optional<Error> error;
    };
    const Case cases[] = {
        {"older sequence", 6, "v1.0.0", {7, "v1.0.0"}, Error(Error::Replayed{6, 7})},
        {"same sequence, other version", 7, "v2.0.0", {7, "v1.0.0"}, Error(Error::Replayed{7, 7})},
        {"same sequence after an uninstall", 7, "v2.0.0", {7, ""}, std::nullopt},
        {"newer sequence", 8, "v2.0.0", {7, "v1.0.0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder, and its publish makes this case's sequence
        // and version the live record.
        std::filesystem::remove_all(data());
        publish(sample_game_v1(), c.live_version, c.live_sequence);
        auto engine = make();
        std::filesystem::create_directories(game());
        // The state is written directly, as if an earlier update had accepted it.
        ASSERT_TRUE(engine.write_state(c.state));
        auto report = update(engine);
        // A refusal leaves the state as written, installs no tree and reports no progress.
        if (c.error) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error(), *c.error);
            EXPECT_EQ(engine.state(), c.state);
            EXPECT_FALSE(std::filesystem::exists(current()));
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_TRUE(report) << report.error().display();
            EXPECT_EQ(engine.state(), (State{c.live_sequence, c.live_version}));
            EXPECT_TRUE(report->switched);
        }
    }
}

TEST_F(UpdateTest, NoVersionForThePlatformAndALauncherTooOld) {
    // Only Linux is published.
    {
        // A Linux-only publication with no sequence set, so no macOS arm64 version exists.
        const auto source = root_ / "linux";
        put_file(source / "uzo", "binary", true);
        publisher::Publication what;
        what.version = "v1.0.0";
        what.platform = distrib::Platform::LinuxX86_64;
        ASSERT_TRUE(publisher::publish(source, site(), publisher::development_key(), what));
    }
    auto engine = make();
    auto none = update(engine);
    ASSERT_FALSE(none);
    // The error names the platform that has no version.
    EXPECT_EQ(none.error().display(), "aucune version pour macos-arm64");

    // Sequence 2 asks for launcher v0.2.0; this launcher reports v0.1.33, which is below it.
    publish(sample_game_v1(), "v1.0.0", 2, "v0.2.0");
    auto old = update(engine);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().display(), "launcher v0.1.33 trop ancien, v0.2.0 au moins demandé");
    // The refusal comes before any state is recorded.
    EXPECT_FALSE(std::filesystem::exists(game() / "state.json"));

    // The sequence must still grow, and a minimum equal to the launcher's own version passes.
    publish(sample_game_v1(), "v1.0.0", 3, "v0.1.33");
    EXPECT_TRUE(update(engine));
}

TEST_F(UpdateTest, ABadSignatureIsADistributionErrorAndWritesNothing) {
    publish(sample_game_v1(), "v1.0.0", 1);
    // One flipped byte in the published manifest breaks its signature.
    ASSERT_TRUE(publisher::flip_byte(site() / "manifests/v1.0.0-macos-arm64.json", 3));
    auto engine = make();
    auto report = update(engine);
    ASSERT_FALSE(report);
    // A signature failure is a distribution error, and it leaves neither a state nor a tree
    // behind.
    EXPECT_EQ(report.error().kind(), Error::Kind::Distribution);
    EXPECT_FALSE(std::filesystem::exists(game() / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(current()));
}

TEST_F(UpdateTest, AGarbageStateFileCountsAsEmptyAndIsRewritten) {
    publish(sample_game_v1(), "v1.0.0", 4);
    std::filesystem::create_directories(game());
    // Truncated JSON, so parse_state refuses it.
    put_file(game() / "state.json", "{\"sequence\":99,");
    auto engine = make();
    // The unreadable state counts as empty, so any live sequence is accepted and the file is then
    // rewritten.
    EXPECT_EQ(engine.state(), State{});
    ASSERT_TRUE(update(engine));
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":4,"version":"v1.0.0"})");
}

TEST_F(UpdateTest, WithoutItsManifestCopyTheTreeIsFingerprintedAndLinked) {
    auto manifest = publish(sample_game_v1(), "v1.0.0", 1);
    auto engine = make();
    ASSERT_TRUE(update(engine));
    // Without current.json the engine has no installed manifest and must fingerprint the files in
    // the tree.
    std::filesystem::remove(game() / "current.json");
    // Right content without the execute bit, where the manifest says executable.
    ::chmod((current() / "Contents/MacOS/Tessal").c_str(), 0644);
    // Right size, other content: not kept.
    put_file(current() / "Contents/Resources/old.dat", std::string(3000, 'x'));
    const auto linked_before = inode(current() / "Contents/Resources/a.txt");
    const auto exe_before = inode(current() / "Contents/MacOS/Tessal");

    // v1.0.1 has the same files as v1.0.0, so only the damaged old.dat differs from the manifest.
    publish(sample_game_v1(), "v1.0.1", 2);
    server.forget_requests();
    auto report = update(engine);
    ASSERT_TRUE(report) << report.error().display();
    auto said = messages();
    ASSERT_GE(said.size(), 3u);
    EXPECT_EQ(said[0], "v1.0.1 : 8 fichiers au manifeste");
    EXPECT_EQ(said[1], "manifeste installé absent ou invalide : empreinte des fichiers installés");
    // old.dat's entry in v1.0.0's manifest; v1.0.1 has the same content, so its compressed size is
    // the whole download.
    const auto& old = *std::find_if(manifest.files.begin(), manifest.files.end(),
                                    [](const auto& e) { return e.path == "Contents/Resources/old.dat"; });
    EXPECT_EQ(said[2], fmt::format("1 fichiers à télécharger, {} octets", old.compressed_size));
    // One download, seven kept: the executable counts as kept by its content even though it gets a
    // new inode.
    EXPECT_EQ(report->downloaded, 1u);
    EXPECT_EQ(report->kept, 7u);
    // An unchanged file is carried over with its inode intact.
    EXPECT_EQ(inode(current() / "Contents/Resources/a.txt"), linked_before);
    // A hard link would share the old file's 0644 mode, so the executable gets a new inode and the
    // manifest's execute bits.
    EXPECT_NE(inode(current() / "Contents/MacOS/Tessal"), exe_before);  // copied with its mode
    EXPECT_EQ(mode_bits(current() / "Contents/MacOS/Tessal") & 0111, 0111u);
    EXPECT_EQ(tree_mismatch(current(), manifest), "");
}

// A tree that recovery put back is the version before the state's: the update must not call
// it up to date under the newer version's name.
TEST_F(UpdateTest, ARecoveredOlderTreeIsNotReportedUpToDate) {
    publish(sample_game_v1(), "v1.0.0", 1);
    auto engine = make();
    ASSERT_TRUE(update(engine));
    auto v2 = publish(sample_game_v2(), "v2.0.0", 2);
    ASSERT_TRUE(update(engine));
    // tree(2) is where the previous tree is kept; after this second update it holds v1.
    ASSERT_TRUE(std::filesystem::is_directory(engine.tree(2)));
    // The current tree vanishes; the previous one (v1) is still there until the game starts.
    std::filesystem::remove_all(current());

    // With the current tree gone, the update fingerprints instead of trusting the state's version,
    // installs v2 and switches.
    auto report = update(engine);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->switched);
    ASSERT_GE(messages().size(), 2u);
    EXPECT_EQ(messages()[1], "manifeste installé absent ou invalide : empreinte des fichiers installés");
    EXPECT_EQ(tree_mismatch(current(), v2), "");
    // v2's manifest is cached again after the switch.
    EXPECT_TRUE(engine.cached_manifest("v2.0.0"));
}

TEST_F(UpdateTest, InstalledFileComesFromTheVerifiedCopy) {
    auto manifest = publish(sample_game_v1(), "v1.0.0", 1);
    auto engine = make();
    // Before any install there is no verified copy, so no file is known.
    EXPECT_FALSE(engine.installed_file("Contents/MacOS/Tessal"));
    ASSERT_TRUE(update(engine));
    auto entry = engine.installed_file("Contents/MacOS/Tessal");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->executable);
    EXPECT_EQ(entry->sha256, distrib::sha256_hex("#!/bin/sh\necho Tessal\n"));
    // Lookup is by exact, case-sensitive path, and a directory is not an entry.
    EXPECT_FALSE(engine.installed_file("contents/macos/tessal"));
    EXPECT_FALSE(engine.installed_file("Contents/MacOS"));
    // No manifest is cached for a version that was never installed.
    EXPECT_FALSE(engine.cached_manifest("v1.0.1"));
    // A copy that no longer verifies vouches for nothing.
    ASSERT_TRUE(publisher::flip_byte(game() / "current.json", 10));
    EXPECT_FALSE(engine.installed_file("Contents/MacOS/Tessal"));
}

// A download worker that cannot be started: the update fails before any switch.
TEST_F(UpdateTest, AWorkerThatCannotStartFailsTheUpdateWithoutASwitch) {
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    auto engine = make();
    ASSERT_TRUE(update(engine));
    publish(sample_game_v2(), "v2.0.0", 2);

    // The first worker, so that none runs at all; then the second, while the first downloads.
    static std::atomic<unsigned> refused{0};
    for (unsigned index : {0u, 1u}) {
        SCOPED_TRACE(index);
        // Index 0 refuses the first worker, so none runs; index 1 refuses the second while the
        // first is downloading.
        refused = index;
        seam::refuse_worker_hook = [](unsigned i) { return i == refused.load(); };
        auto report = update(engine);
        // The hook is cleared before the assertions, so a failing ASSERT cannot leave it set for
        // later tests.
        seam::refuse_worker_hook = nullptr;
        ASSERT_FALSE(report);
        // A refused start surfaces as a disk error carrying EAGAIN.
        EXPECT_EQ(report.error(), Error::disk(std::make_error_code(std::errc::resource_unavailable_try_again)));
        // State, tree, cached manifest and the absence of a previous tree are all as they were
        // after v1.
        EXPECT_EQ(engine.state(), (State{1, "v1.0.0"}));
        EXPECT_EQ(tree_mismatch(current(), v1), "");
        EXPECT_TRUE(engine.cached_manifest("v1.0.0"));
        EXPECT_FALSE(std::filesystem::exists(engine.tree(2)));
    }
    // With its workers, the same update goes through.
    EXPECT_TRUE(update(engine));
    EXPECT_EQ(engine.state(), (State{2, "v2.0.0"}));
}

// Another launcher (a second window, a headless run) holds the data folder's lock: whatever
// changes the game folder waits for it within a bound, then gives up touching nothing.
TEST_F(UpdateTest, AnotherLaunchersLockIsWaitedForThenTheAnswerIsBusy) {
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    ASSERT_TRUE(update(make()));
    publish(sample_game_v2(), "v2.0.0", 2);
    // Two updates by separate engines; after the second, v1 is the previous tree.
    ASSERT_TRUE(update(make()));  // v1 is now the previous tree
    const std::string state_before = slurp(game() / "state.json");

    // Opened without O_CREAT, so the lock file must already exist from the earlier updates.
    Fd other(::open((data() / "launcher.lock").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(other);
    // LOCK_NB keeps the test from blocking; this exclusive lock plays the other launcher.
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    server.forget_requests();
    LogCapture log;
    // The engine waits on this test clock, so the test can check how long it waited.
    auto clock = std::make_shared<TestClock>();
    const auto engine = make(fast_tuning(), clock);
    const auto start = clock->now();
    // Turns any result into its error, or into nullopt on success.
    auto error_of = [](const auto& result) { return result ? std::nullopt : std::optional(result.error()); };
    const struct {
        const char* name;
        std::function<std::optional<Error>()> operation;
    } cases[] = {
        {"update", [&] { return error_of(update(engine)); }},
        {"repair", [&] { return error_of(engine.repair([](RepairStep) {})); }},
        {"removal", [&] { return error_of(engine.remove_game()); }},
    };
    // Update, repair and removal each give up with a Busy error.
    for (const auto& c : cases) {
        auto error = c.operation();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), Error::Kind::Busy) << c.name;
    }
    // Each of the three operations waited its full bound once, so the test clock moved by exactly
    // three lock_wait periods.
    EXPECT_EQ(clock->now() - start, 3 * fast_tuning().lock_wait);
    EXPECT_EQ(Error(Error::Busy{}).display(), "un autre lanceur modifie déjà le dossier du jeu");
    // The first log line states that the launcher is waiting, with its bound.
    EXPECT_EQ(log.lines().front(), "launcher : un autre lanceur modifie le dossier du jeu, attente (au plus 30 s)");
    // The start of the game leaves the rollback copy to the next time.
    EXPECT_TRUE(engine.confirm_start());
    EXPECT_TRUE(std::filesystem::is_directory(engine.tree(2)));
    // No live record was fetched, the state is byte for byte as before, and the previous tree
    // still matches v1.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(slurp(game() / "state.json"), state_before);
    EXPECT_EQ(tree_mismatch(engine.tree(2), v1), "");

    // Released, it is taken at once.
    other = Fd();
    EXPECT_TRUE(engine.remove_game());
    EXPECT_FALSE(std::filesystem::exists(current()));
}

// A huge file (sparse, so that it costs no disk) or a FIFO where a record should be is an
// unreadable record: never held whole, never waited on.
TEST_F(UpdateTest, HugeOrSpecialRecordsCountAsUnreadable) {
    publish(sample_game_v1(), "v1.0.0", 3);
    const auto engine = make();
    ASSERT_TRUE(update(engine));
    const struct {
        const char* file;
        bool fifo;
    } cases[] = {{"state.json", false}, {"state.json", true}, {"current.json", false}, {"current.sig", true}};
    for (const auto& c : cases) {
        const auto path = game() / c.file;
        // The original bytes, kept so the record can be put back after this case.
        const std::string kept = slurp(path);
        std::filesystem::remove(path);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        } else {
            // Creates an empty file, then makes it 100 GiB (100 << 30 bytes) without writing any
            // data.
            std::ofstream{path};
            std::filesystem::resize_file(path, std::uint64_t{100} << 30);
        }
        // An unreadable state reads as the empty State; an unreadable manifest or signature leaves
        // the state {3, "v1.0.0"} but makes the v1.0.0 manifest unavailable.
        const State expected = std::string_view(c.file) == "state.json" ? State{} : State{3, "v1.0.0"};
        EXPECT_EQ(engine.state(), expected) << c.file;
        EXPECT_EQ(engine.cached_manifest("v1.0.0").has_value(), std::string_view(c.file) == "state.json") << c.file;
        std::filesystem::remove(path);
        // Restored, so each case breaks only its own file.
        put_file(path, kept);
    }
}

// A folder planted where the state or the game folder's lock belongs fails the run at once,
// naming that path, before anything is fetched or switched; the engine's text and the window's
// both carry the path.
TEST_F(UpdateTest, AFolderPlantedAtTheStateOrTheLockIsNamed) {
    const auto v1 = publish(sample_game_v1(), "v1.0.0", 3);
    const auto engine = make();
    ASSERT_TRUE(update(engine));
    publish(sample_game_v2(), "v2.0.0", 4);
    // The state file, then the lock in the data folder.
    for (const auto& planted : {game() / "state.json", data() / "launcher.lock"}) {
        SCOPED_TRACE(planted.string());
        const std::string kept = slurp(planted);
        std::filesystem::remove(planted);
        // A folder holding an entry now stands where a file belongs.
        std::filesystem::create_directories(planted / "inside");
        server.forget_requests();
        auto report = update(engine);
        ASSERT_FALSE(report);
        ASSERT_EQ(report.error().kind(), Error::Kind::Disk);
        // The error gives the planted path and the system's text for EISDIR.
        EXPECT_EQ(report.error().display(),
                  "disque : " + planted.string() + " : " + std::make_error_code(std::errc::is_a_directory).message());
        // The French explanation shown in the window also contains the path.
        EXPECT_NE(status::explain(Lang::French, report.error()).find(planted.string()), std::string::npos);
        // The run fails before any request, and the installed v1 tree is untouched.
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(tree_mismatch(current(), v1), "");
        // remove_all, since the planted folder is not empty.
        std::filesystem::remove_all(planted);
        // A file that was empty, as the lock may be, is not written back.
        if (!kept.empty())
            put_file(planted, kept);
    }
}

}  // namespace
}  // namespace launcher::testing
