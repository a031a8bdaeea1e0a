// Repair of a real installed tree against the test server, the verdict on one file, putting a
// file back, uninstallation, and the executable of a tree.
#include <sys/stat.h>

#include <chrono>

#include <gtest/gtest.h>

#include "distrib/paths.hpp"
#include "launcher/repair.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;

// Builds the request path of an entry's object: a leading slash, then the object path derived from
// the entry's digest. Tests pass it to server.count to count requests for that one object.
std::string object_url(const distrib::ManifestFile& entry) {
    std::string url = "/";  // appended: GCC 12 sees a false overlap in "/" + string
    url += distrib::object_path(entry.sha256);
    return url;
}

// Every test starts from an installed v1.0.0 that is published under sequence 1, installed by an
// update and checked file by file. The request log is then cleared.
class RepairTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        v1 = publish(sample_game_v1(), "v1.0.0", 1);
        ASSERT_TRUE(update(make(guarded_tuning())));
        ASSERT_EQ(tree_mismatch(current(), v1), "");
        // Clearing the log here keeps the install's own downloads out of the counts. Without it,
        // the checks that a repair asked for nothing would fail.
        server.forget_requests();
    }

    // Finds a v1 entry by a linear scan of the manifest. An unknown path records a non-fatal
    // failure and falls back to the first entry, so a caller still gets a reference and the test
    // can go on.
    const distrib::ManifestFile& entry(std::string_view path) const {
        for (const auto& e : v1.files)
            if (e.path == path)
                return e;
        ADD_FAILURE() << "no entry " << path;
        return v1.files.front();
    }

    // Clears steps before each run, so a test that repairs several times inspects only the
    // progress of its last repair.
    std::expected<RepairReport, Error> repair(const Launcher& engine) {
        steps.clear();
        return engine.repair([this](RepairStep s) { steps.push_back(s); });
    }

    // The sum of the uncompressed sizes of all v1 files. Every verification step reports it as its
    // total, whether or not a file turns out damaged.
    std::uint64_t total_size() const {
        std::uint64_t sum = 0;
        for (const auto& e : v1.files)
            sum += e.size;
        return sum;
    }

    // The verification reports: one per entry in manifest order, sizes adding up.
    void expect_verification_steps() {
        // A fatal assertion in this helper returns from the helper only, and the calling test
        // carries on. Its own later checks still run.
        ASSERT_GE(steps.size(), v1.files.size());
        std::uint64_t done = 0;
        // Each verification step carries false and a running sum of sizes. With files of 10 and 20
        // bytes, the steps are {false,10,30} then {false,30,30}.
        for (std::size_t i = 0; i < v1.files.size(); ++i) {
            done += v1.files[i].size;
            EXPECT_EQ(steps[i], (RepairStep{false, done, total_size()})) << i;
        }
    }

    distrib::Manifest v1;
    std::vector<RepairStep> steps;
};

// On an intact tree, every file counts as checked, with zero replaced and zero bytes. The steps
// are the verification ones alone, with no download phase after them.
TEST_F(RepairTest, AnIntactInstallationNeedsNoRequest) {
    const auto report = repair(make());
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(*report, (RepairReport{v1.files.size(), 0, 0}));
    expect_verification_steps();
    EXPECT_EQ(steps.size(), v1.files.size());
    EXPECT_TRUE(server.requests().empty());
    // When nothing has to be fetched, the downloads folder is never created.
    EXPECT_FALSE(std::filesystem::exists(game() / "downloads"));
}

TEST_F(RepairTest, ALostExecuteBitIsSetInPlace) {
    const auto tool = current() / "Contents/MacOS/Tessal";
    const auto text = current() / "Contents/Resources/a.txt";
    // The inode is taken so the later check can show the mode was corrected on the same file.
    // Replacing it with a downloaded copy would give a new inode.
    const ino_t before = inode(tool);
    ::chmod(tool.c_str(), 0644);
    ::chmod(text.c_str(), 0700);  // and one that became executable
    // Wrong execute bits alone count as nothing replaced and cost no request. The lost bit comes
    // back (0755) and the gained one is removed (0644).
    const auto report = repair(make());
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(*report, (RepairReport{v1.files.size(), 0, 0}));
    EXPECT_EQ(mode_bits(tool), 0755u);
    EXPECT_EQ(mode_bits(text), 0644u);
    EXPECT_EQ(inode(tool), before);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

// The cases run in order on one tree, so each relies on the repair before it having restored
// everything. Each case uses a fresh engine and a cleared request log.
TEST_F(RepairTest, DamagedFilesAreDownloadedAndPutBack) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& tree)> damage;
        std::vector<std::string> replaced;
    };
    const Case cases[] = {
        {"same length, other content",
         [](const auto& tree) {
             auto file = tree / "Contents/Resources/levels/one.dat";
             auto content = slurp(file);
             // Flipping one bit of one byte keeps the size, so only the content digest can reveal
             // this damage.
             content[100] ^= 1;
             put_file(file, content);
         },
         {"Contents/Resources/levels/one.dat"}},
        {"cut short",
         [](const auto& tree) { std::filesystem::resize_file(tree / "Contents/MacOS/Tessal", 3); },
         {"Contents/MacOS/Tessal"}},
        {"missing",
         [](const auto& tree) { std::filesystem::remove(tree / "Contents/Info.plist"); },
         {"Contents/Info.plist"}},
        {"a folder where a file should be",
         [](const auto& tree) {
             std::filesystem::remove(tree / "Contents/Resources/tool.sh");
             // put_file creates the missing parent folders, so tool.sh becomes a folder with a
             // nested file. The repair has to remove that folder whole before it can put the file
             // back.
             put_file(tree / "Contents/Resources/tool.sh/inside/deep.txt", "x");
         },
         {"Contents/Resources/tool.sh"}},
        {"a file where a folder should be",
         [](const auto& tree) {
             std::filesystem::remove_all(tree / "Contents/Resources/levels");
             // The only entry listed as replaced is one.dat. This shows that in v1 the levels
             // folder holds that single file.
             put_file(tree / "Contents/Resources/levels", "not a folder");
         },
         {"Contents/Resources/levels/one.dat"}},
        {"a link where a folder should be",
         [this](const auto& tree) {
             // The real folder is moved outside the tree, its file is spoiled, and a link to it
             // takes its place. The check after the loop shows the repair did not write through
             // that link.
             std::filesystem::create_directories(root_ / "elsewhere");
             std::filesystem::rename(tree / "Contents/Resources/levels", root_ / "elsewhere/levels");
             put_file(root_ / "elsewhere/levels/one.dat", "broken");
             std::filesystem::create_directory_symlink(root_ / "elsewhere/levels", tree / "Contents/Resources/levels");
         },
         {"Contents/Resources/levels/one.dat"}},
        {"a link to the right content",
         [this](const auto& tree) {
             // The file's correct bytes are moved out of the tree and linked to. The entry is
             // still replaced, so a link is never accepted in place of a regular file, even when
             // its target matches.
             std::filesystem::rename(tree / "Contents/Resources/old.dat", root_ / "old.dat");
             std::filesystem::create_symlink(root_ / "old.dat", tree / "Contents/Resources/old.dat");
         },
         {"Contents/Resources/old.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage(current());
        server.forget_requests();
        const Launcher engine = make(guarded_tuning());
        const auto report = repair(engine);
        ASSERT_TRUE(report) << report.error().display();

        // Expected bytes are the compressed sizes of the replaced entries, because objects travel
        // compressed.
        std::uint64_t compressed = 0;
        for (const auto& path : c.replaced)
            compressed += entry(path).compressed_size;
        EXPECT_EQ(*report, (RepairReport{v1.files.size(), c.replaced.size(), compressed}));
        expect_verification_steps();
        // After the verification steps comes one download step at zero, then one per replaced
        // object. One damaged file of compressed size 500 gives {true,0,500} then {true,500,500}.
        ASSERT_EQ(steps.size(), v1.files.size() + 1 + c.replaced.size());
        EXPECT_EQ(steps[v1.files.size()], (RepairStep{true, 0, compressed}));
        EXPECT_EQ(steps.back(), (RepairStep{true, compressed, compressed}));
        for (const auto& path : c.replaced)
            EXPECT_EQ(server.count(object_url(entry(path))), 1u) << path;
        // Only object requests appear. The manifest was read from the installed copy rather than
        // fetched.
        EXPECT_EQ(server.requests().size(), c.replaced.size());  // objects only: the manifest copy served
        EXPECT_EQ(tree_mismatch(current(), v1), "");
        EXPECT_FALSE(std::filesystem::exists(game() / "downloads"));
        // A repair leaves the recorded sequence and version as they were.
        EXPECT_EQ(engine.state(), (State{1, "v1.0.0"}));  // never touched
    }
    // The link was replaced by a folder, not written through.
    EXPECT_EQ(slurp(root_ / "elsewhere/levels/one.dat"), "broken");
    // symlink_status inspects the path itself without following it. A directory result therefore
    // means a real folder replaced the link.
    EXPECT_EQ(std::filesystem::symlink_status(current() / "Contents/Resources/levels").type(),
              std::filesystem::file_type::directory);
}

// a.txt and c.txt are given identical broken content. In v1 they share one digest, so a single
// object download has to serve both paths.
TEST_F(RepairTest, PathsOfOneDigestShareOneDownload) {
    for (const char* name : {"a.txt", "c.txt"})
        put_file(current() / "Contents/Resources" / name, "broken\n");
    const auto report = repair(make(guarded_tuning()));
    ASSERT_TRUE(report) << report.error().display();
    const auto& shared = entry("Contents/Resources/a.txt");
    // Both paths count as replaced, but bytes holds the compressed size only once, the amount
    // actually downloaded.
    EXPECT_EQ(report->replaced, 2u);
    EXPECT_EQ(report->bytes, shared.compressed_size);
    EXPECT_EQ(server.count(object_url(shared)), 1u);
    // Progress counts the shared object once per path it is written to. With compressed size c,
    // the last step is {true, 2c, 2c} while the report says c.
    EXPECT_EQ(steps.back(), (RepairStep{true, 2 * shared.compressed_size, 2 * shared.compressed_size}));
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

// With current.json gone, the repair fetches the manifest and its signature, exactly two requests,
// before it can verify anything. It keeps both byte for byte as current.json and current.sig.
TEST_F(RepairTest, AMissingManifestCopyIsFetchedVerifiedAndKept) {
    std::filesystem::remove(game() / "current.json");
    const auto report = repair(make(guarded_tuning()));
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(*report, (RepairReport{v1.files.size(), 0, 0}));
    const auto manifest = distrib::manifest_path("v1.0.0", distrib::Platform::MacosArm64);
    EXPECT_EQ(server.count("/" + manifest), 1u);
    EXPECT_EQ(server.count("/" + distrib::signature_path(manifest)), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(slurp(game() / "current.json"), slurp(site() / manifest));
    EXPECT_EQ(slurp(game() / "current.sig"), slurp(site() / distrib::signature_path(manifest)));

    // Kept: the next repair asks nothing.
    server.forget_requests();
    // The second repair finds the kept copy and makes no request at all.
    ASSERT_TRUE(repair(make(guarded_tuning())));
    EXPECT_TRUE(server.requests().empty());
}

// With current.sig removed, the signature must come from the site, where one byte was altered.
// Verification then fails as a Distribution error before any file is checked, which is why there
// are no steps, and nothing is stored.
TEST_F(RepairTest, AManifestThatDoesNotVerifyIsNotKept) {
    std::filesystem::remove(game() / "current.sig");
    const auto manifest = distrib::manifest_path("v1.0.0", distrib::Platform::MacosArm64);
    ASSERT_TRUE(publisher::flip_byte(site() / distrib::signature_path(manifest), 7));
    const auto report = repair(make());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), Error::Kind::Distribution);
    EXPECT_FALSE(std::filesystem::exists(game() / "current.sig"));
    EXPECT_TRUE(steps.empty());
}

TEST_F(RepairTest, NothingInstalled) {
    const Launcher engine = make();
    // The engine is built before the tree is removed, so NotInstalled is decided when the repair
    // runs, not at construction.
    std::filesystem::remove_all(current());
    EXPECT_EQ(repair(engine), std::unexpected(Error(Error::NotInstalled{})));
    EXPECT_EQ(Error(Error::NotInstalled{}).display(), "aucune version installée");
    // After remove_game the state names no version, and the repair gives the same NotInstalled.
    // Neither case contacts the server.
    ASSERT_TRUE(engine.remove_game());
    EXPECT_EQ(repair(engine), std::unexpected(Error(Error::NotInstalled{})));
    EXPECT_TRUE(server.requests().empty());
}

// one.dat is spoiled so that the repair must download its object, which the script then refuses.
TEST_F(RepairTest, AFailedDownloadEndsTheRepairAndAnnouncesNoRetry) {
    const auto& one = entry("Contents/Resources/levels/one.dat");
    put_file(current() / one.path, "broken");
    Tuning tuning = guarded_tuning();
    tuning.patience = 200ms;
    // Refused at once, and refused until patience ran out after retries.
    for (int status : {404, 503}) {
        // The script refuses the object with the given status. A fresh engine and TestClock are
        // made for each status.
        server.script(object_url(one), {test_http::Reply::with_status(status)});
        const Launcher engine = make(tuning, std::make_shared<TestClock>());
        const auto report = repair(engine);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().status(), status);
        // After a failed repair there is no pending reconnection, and the damaged file is left
        // exactly as it was.
        EXPECT_EQ(engine.reconnecting(), std::nullopt) << status;
        EXPECT_EQ(slurp(current() / one.path), "broken");
    }
    // A 404 ends after one request, so a total above two means the 503 was asked for at least
    // twice.
    EXPECT_GT(server.count(object_url(one)), 2u);
}

// Patience counts from the start of the replacement, not from the engine's last download.
TEST_F(RepairTest, ARepairLongAfterTheLastDownloadStillRetries) {
    // The clock is moved 400ms ahead, past the 300ms patience, before the repair starts. Success
    // after one 503 then proves the first retry still happened.
    const auto& one = entry("Contents/Resources/levels/one.dat");
    put_file(current() / one.path, "broken");
    Tuning tuning = guarded_tuning();
    tuning.patience = 300ms;
    const auto clock = std::make_shared<TestClock>();
    const Launcher engine = make(tuning, clock);
    clock->advance(400ms);
    server.script(object_url(one), {test_http::Reply::with_status(503),
                                    test_http::Reply::content({}, slurp(site() / distrib::object_path(one.sha256)))});
    const auto report = repair(engine);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->replaced, 1u);
    // Two requests: the refused one and the retry that succeeded.
    EXPECT_EQ(server.count(object_url(one)), 2u);
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

TEST_F(RepairTest, RemoveGameTwice) {
    const Launcher engine = make();
    // Fetching the changelog first creates changelog.json, so the test can check that removal
    // keeps it.
    ASSERT_TRUE(engine.fetch_changelog());
    // Leftovers of every kind.
    put_file(game() / "previous.app/x", "x");
    put_file(game() / "previous.json", "x");
    put_file(game() / "next.app/y", "y");
    put_file(game() / "next.sig", "y");
    put_file(game() / "downloads/z.part", "z");

    // Removal deletes the install and every leftover except changelog.json and state.json. The
    // state keeps sequence 1 with an empty version, so both installed version and size read as
    // absent, and the cached changelog is still readable.
    ASSERT_TRUE(engine.remove_game());
    std::vector<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(game()))
        left.push_back(item.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"changelog.json", "state.json"}));
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":1,"version":""})");
    EXPECT_EQ(engine.installed_version(), std::nullopt);
    EXPECT_EQ(engine.installed_size(), std::nullopt);
    EXPECT_TRUE(engine.cached_changelog());

    // A second removal succeeds and leaves the state unchanged.
    ASSERT_TRUE(engine.remove_game());
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":1,"version":""})");

    // The same live record installs again: its sequence was kept, no version pinned to it.
    ASSERT_TRUE(update(engine));
    // The reinstall lands on exactly the v1 tree.
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

TEST_F(RepairTest, RemoveGameOnAFreshFolder) {
    // The engine points at a game folder that does not exist yet.
    const Launcher engine(server.url(), root_ / "fresh" / "game", distrib::Platform::MacosArm64, dev_public_key(),
                          fast_tuning());
    // remove_game creates the folder and writes a state with sequence 0 and an empty version.
    ASSERT_TRUE(engine.remove_game());
    EXPECT_EQ(slurp(root_ / "fresh/game/state.json"), R"({"sequence":0,"version":""})");
}

class FoundTest : public TempFolderTest {};

TEST_F(FoundTest, VerdictOnOneFile) {
    const std::string content = sample_content(3 * 1024 * 1024 + 17, 3);  // more than one read block
    // The two entries have the same name, digest and size and differ only in their last field,
    // which sets the expected mode. The mode alone decides between Intact and WrongMode.
    const distrib::ManifestFile exec{"f", distrib::sha256_hex(content), content.size(), 1, true};
    const distrib::ManifestFile plain{"f", distrib::sha256_hex(content), content.size(), 1, false};
    // The third argument true writes the file executable, which is why it is Intact for exec.
    put_file(dir / "good", content, true);
    std::string other = content;
    other.back() ^= 1;
    put_file(dir / "other", other, true);
    put_file(dir / "short", content.substr(1), true);
    std::filesystem::create_directories(dir / "folder");
    std::filesystem::create_symlink(dir / "good", dir / "link");
    ::mkfifo((dir / "fifo").c_str(), 0644);

    struct Case {
        const char* name;
        const distrib::ManifestFile& entry;
        FileVerdict verdict;
    };
    // Matching content with the wrong mode gives WrongMode. Different or shorter content gives
    // Damaged, and so does anything at the path that is not a regular file: nothing at all, a
    // folder, a fifo, or a link, even one to the good file.
    const Case cases[] = {
        {"good", exec, FileVerdict::Intact},     {"good", plain, FileVerdict::WrongMode},
        {"other", exec, FileVerdict::Damaged},   {"short", exec, FileVerdict::Damaged},
        {"missing", exec, FileVerdict::Damaged}, {"folder", exec, FileVerdict::Damaged},
        {"link", exec, FileVerdict::Damaged},    {"fifo", exec, FileVerdict::Damaged},
    };
    // found gets the full path and the entry, whose own path field plays no part here.
    for (const Case& c : cases)
        EXPECT_EQ(repair::found(dir / c.name, c.entry), c.verdict) << c.name;
    ::chmod((dir / "good").c_str(), 0640);
    // With mode 0640 no execute bit is set, so the plain entry is Intact. The read and write bits
    // do not enter the verdict.
    EXPECT_EQ(repair::found(dir / "good", plain), FileVerdict::Intact);
    ::chmod((dir / "good").c_str(), 0010);  // any execute bit counts; unreadable to others only
    // With mode 0010 the owner cannot read, but root still can, so root sees the right content
    // with the wrong mode. Another user cannot read it, and an unreadable file counts as Damaged
    // rather than as an error.
    EXPECT_EQ(repair::found(dir / "good", plain), ::geteuid() == 0 ? FileVerdict::WrongMode : FileVerdict::Damaged);
}

TEST_F(FoundTest, PutBackAtTheTopAndWithATemporaryLeftBehind) {
    put_file(dir / "content", "new bytes");
    const distrib::ManifestFile top{"top.bin", distrib::sha256_hex("new bytes"), 9, 1, true};
    put_file(dir / "tree" / ".top.bin.repair", "stale temporary");
    put_file(dir / "tree" / "top.bin", "old");
    ASSERT_TRUE(repair::put_back(dir / "tree", top, dir / "content"));
    EXPECT_EQ(slurp(dir / "tree/top.bin"), "new bytes");
    // An executable entry gets mode 0755.
    EXPECT_EQ(mode_bits(dir / "tree/top.bin"), 0755u);
    EXPECT_FALSE(std::filesystem::exists(dir / "tree/.top.bin.repair"));
    EXPECT_EQ(slurp(dir / "content"), "new bytes");  // the content file stays for other entries

    const distrib::ManifestFile deep{"a/b/c.txt", distrib::sha256_hex("new bytes"), 9, 1, false};
    // The missing folders a and b are created. A non-executable entry gets mode 0644.
    ASSERT_TRUE(repair::put_back(dir / "tree", deep, dir / "content"));
    EXPECT_EQ(slurp(dir / "tree/a/b/c.txt"), "new bytes");
    EXPECT_EQ(mode_bits(dir / "tree/a/b/c.txt"), 0644u);

    // A content that cannot be read leaves the destination as it was and no temporary.
    ASSERT_FALSE(repair::put_back(dir / "tree", deep, dir / "missing"));
    // The earlier content of c.txt survives the failed call.
    EXPECT_EQ(slurp(dir / "tree/a/b/c.txt"), "new bytes");
    EXPECT_FALSE(std::filesystem::exists(dir / "tree/a/b/.c.txt.repair"));
}

// The value read is the first CFBundleExecutable key's string. The cases show it must be a closed
// string element right after the exact key, with only whitespace between them. It is trimmed, and
// it must be a single name: no slash or backslash, not . or .., and not empty or blank.
TEST(BundleExecutable, ReadsOnlyASafeFileName) {
    struct Case {
        const char* plist;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"<dict><key>CFBundleExecutable</key><string>Tessal</string></dict>", "Tessal"},
        {"<key>CFBundleExecutable</key><string>\xC2\xA0Tessal\xE3\x80\x80</string>", "Tessal"},
        {"<key>CFBundleExecutable</key>\n\t  <string>  Tessal Game \n</string>", "Tessal Game"},
        {"<key>CFBundleName</key><string>x</string><key>CFBundleExecutable</key><string>T</string>", "T"},
        {"<key>CFBundleExecutable</key><string>A</string><key>CFBundleExecutable</key><string>B</string>", "A"},
        {"<key>CFBundleExecutable</key><integer>1</integer><string>T</string>", std::nullopt},
        {"<key>CFBundleExecutable</key>x<string>T</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>Tessal", std::nullopt},
        {"<key>CFBundleExecutable</key>", std::nullopt},
        {"<key>CFBundleExecutable </key><string>T</string>", std::nullopt},
        {"<string>T</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>../Tessal</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>..</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>.</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>MacOS/Tessal</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>/bin/sh</string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string></string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>   </string>", std::nullopt},
        {"<key>CFBundleExecutable</key><string>a\\b</string>", std::nullopt},
        {"", std::nullopt},
    };
    // A plist that yields nothing gives nullopt.
    for (const Case& c : cases)
        EXPECT_EQ(bundle_executable(c.plist), c.name) << c.plist;
}

TEST_F(FoundTest, GameExecutableOfEachPlatform) {
    const auto tree = dir / "Tessal.app";
    // On Linux and Windows the name inside the tree is fixed and read from no file.
    EXPECT_EQ(game_executable(tree, distrib::Platform::LinuxX86_64), tree / "uzo");
    EXPECT_EQ(game_executable(tree, distrib::Platform::LinuxAarch64), tree / "uzo");
    EXPECT_EQ(game_executable(tree, distrib::Platform::WindowsX86_64), tree / "UZO.exe");
    // On macOS the name comes from Contents/Info.plist, so with no plist there is no executable.
    EXPECT_EQ(game_executable(tree, distrib::Platform::MacosArm64), std::nullopt);  // no Info.plist

    put_file(tree / "Contents/Info.plist",
             "<?xml version=\"1.0\"?>\n<plist><dict>\n\t<key>CFBundleExecutable</key>\n\t<string>Tessal</string>\n"
             "</dict></plist>\n");
    // The name read from the plist is placed under Contents/MacOS.
    EXPECT_EQ(game_executable(tree, distrib::Platform::MacosArm64), tree / "Contents/MacOS/Tessal");
    put_file(tree / "Contents/Info.plist", "<key>CFBundleExecutable</key><string>../../evil</string>");
    // A name that climbs out of the tree is refused.
    EXPECT_EQ(game_executable(tree, distrib::Platform::MacosArm64), std::nullopt);
    put_file(tree / "Contents/Info.plist", "<key>CFBundleExecutable</key><string>T\xff</string>");
    EXPECT_EQ(game_executable(tree, distrib::Platform::MacosArm64), std::nullopt);  // not text
}

// A link where a folder of the tree should be is a file to replace, even when what it leads to
// holds the right content: the repaired folder is a real one and the outside stays as it was.
TEST_F(RepairTest, AFolderLinkIsReplacedByARealFolder) {
    const auto levels = current() / "Contents/Resources/levels";
    const auto outside = root_ / "outside";
    // The outside copy holds the correct bytes, so only the link itself makes the folder wrong.
    put_file(outside / "one.dat", slurp(levels / "one.dat"));
    std::filesystem::remove_all(levels);
    std::filesystem::create_directory_symlink(outside, levels);

    auto report = repair(make());
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->replaced, 1u);
    EXPECT_FALSE(std::filesystem::is_symlink(levels));
    EXPECT_EQ(tree_mismatch(current(), v1), "");
    // Different inodes show the repaired file is new and lives in a real folder. It is not the
    // outside file seen through a link.
    EXPECT_NE(inode(levels / "one.dat"), inode(outside / "one.dat"));
    // The outside folder keeps just its own file, untouched.
    EXPECT_EQ(names_in(outside), (std::set<std::string>{"one.dat"}));
}

}  // namespace
}  // namespace launcher::testing
