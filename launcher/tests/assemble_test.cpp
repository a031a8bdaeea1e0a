// Assembly of the next tree: the order of the download queue, the number of workers, links,
// copies and downloads chosen per file, and how one failed download ends the phase.
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/seam.hpp"
#include "tessal_test/eventually.hpp"
#include "update_fixture.hpp"

namespace launcher::testing {
namespace {

std::vector<distrib::ManifestFile> entries_of_sizes(const std::vector<std::uint64_t>& sizes) {
    std::vector<distrib::ManifestFile> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        entries.push_back({fmt::format("f{}", i), fmt::format("{:064x}", i), 1, sizes[i], false});
    return entries;
}

TEST(DownloadQueue, HandsOutTheLargestThenTheSmallestInTurn) {
    struct Case {
        std::vector<std::uint64_t> sizes;  // in digest order
        std::vector<std::size_t> order;    // group indices in queue order
    };
    const Case cases[] = {
        {{10, 20, 30, 40, 50}, {4, 0, 3, 1, 2}},  // 50, 10, 40, 20, 30
        {{50, 40, 30, 20, 10}, {0, 4, 1, 3, 2}},
        {{7, 7, 7}, {0, 2, 1}},  // equal sizes keep the digest order before alternating
        {{5, 9, 5, 9}, {1, 2, 3, 0}},
        {{1}, {0}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        auto entries = entries_of_sizes(c.sizes);
        std::vector<const distrib::ManifestFile*> pointers;
        for (const auto& entry : entries)
            pointers.push_back(&entry);
        std::vector<DownloadGroup> groups;
        for (std::size_t i = 0; i < entries.size(); ++i)
            groups.push_back({i, std::span(pointers).subspan(i, 1)});
        std::vector<std::size_t> got;
        DownloadQueue queue = by_alternating_size(groups);
        while (auto g = queue.pop())
            got.push_back(g->index);
        EXPECT_EQ(got, c.order) << ::testing::PrintToString(c.sizes);
    }
}

class AssembleTest : public UpdateTest {
protected:
    // Installs v1 of `files`, publishes `next` as v2, and assembles it against the installed
    // manifest without switching.
    std::expected<UpdateReport, Error> assemble_from(const GameFiles& files, const GameFiles& next) {
        prepare(files, next);
        return assemble_now();
    }
    void prepare(const GameFiles& files, const GameFiles& next) {
        publish(files, "v1.0.0", 1);
        if (!update(*engine_))
            ADD_FAILURE() << "install failed";
        target_ = publish(next, "v2.0.0", 2);
        installed_ = *engine_->cached_manifest("v1.0.0");
        server.forget_requests();
        reports.clear();
    }
    std::expected<UpdateReport, Error> assemble_now() {
        return engine_->assemble(target_, installed_, [this](const Progress& p) { reports.push_back(p); });
    }
    std::filesystem::path next_tree() const { return game() / "next.app"; }
    const distrib::ManifestFile& target_entry(std::string_view path) const {
        return *std::find_if(target_.files.begin(), target_.files.end(), [&](const auto& e) { return e.path == path; });
    }

    void SetUp() override {
        UpdateTest::SetUp();
        // The tests count requests: a limit reached on a busy machine would add one.
        engine_.emplace(make(guarded_tuning()));
    }

    std::optional<Launcher> engine_;
    distrib::Manifest target_, installed_;
};

TEST_F(AssembleTest, OneChangedFileIsOneDownloadAndTheRestIsLinked) {
    GameFiles next = sample_game_v1();
    next[7].content = sample_content(20000, 99);  // levels/one.dat
    auto report = assemble_from(sample_game_v1(), next);
    ASSERT_TRUE(report) << report.error().display();
    const auto& changed = target_entry("Contents/Resources/levels/one.dat");
    EXPECT_EQ(*report, (UpdateReport{"", 1, changed.compressed_size, 0, 7, false}));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (Progress{fmt::format("1 fichiers à télécharger, {} octets", changed.compressed_size), 0,
                                    changed.compressed_size}));
    EXPECT_EQ(reports[1],
              (Progress{"[1/1] Contents/Resources/levels/one.dat", changed.compressed_size, changed.compressed_size}));
    EXPECT_EQ(tree_mismatch(next_tree(), target_), "");
    for (const char* same : {"Contents/Info.plist", "Contents/MacOS/Tessal", "Contents/Resources/a.txt"})
        EXPECT_EQ(inode(next_tree() / same), inode(current() / same)) << same;
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AssembleTest, AModeFlipIsACopyWithTheNewModeAndAResizedFileIsDownloaded) {
    GameFiles next = sample_game_v1();
    next[5].executable = true;   // tool.sh
    next[1].executable = false;  // Tessal
    publish(sample_game_v1(), "v1.0.0", 1);
    ASSERT_TRUE(update(*engine_));
    // On disk, old.dat no longer has the size its manifest entry says.
    put_file(current() / "Contents/Resources/old.dat", "short");
    target_ = publish(next, "v2.0.0", 2);
    installed_ = *engine_->cached_manifest("v1.0.0");
    server.forget_requests();
    auto report = engine_->assemble(target_, installed_, [this](const Progress& p) { reports.push_back(p); });
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->downloaded, 1u);
    EXPECT_EQ(report->kept, 7u);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/" + distrib::object_path(target_entry("Contents/Resources/old.dat").sha256));
    EXPECT_EQ(tree_mismatch(next_tree(), target_), "");
    EXPECT_EQ(mode_bits(next_tree() / "Contents/Resources/tool.sh"), 0755u);
    EXPECT_EQ(mode_bits(next_tree() / "Contents/MacOS/Tessal"), 0644u);
    EXPECT_NE(inode(next_tree() / "Contents/Resources/tool.sh"), inode(current() / "Contents/Resources/tool.sh"));
    EXPECT_EQ(mode_bits(current() / "Contents/Resources/tool.sh"), 0644u);  // the current tree is untouched
}

TEST_F(AssembleTest, ThreePathsOfOneDigestAreOneFetchAndThreeFiles) {
    GameFiles next = sample_game_v1();
    for (auto& f : next)
        if (f.content == "shared content\n")
            f.content = "new shared content\n";
    next[3].executable = true;  // b.txt: same digest, its own mode
    auto report = assemble_from(sample_game_v1(), next);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->downloaded, 3u);
    EXPECT_EQ(report->kept, 5u);
    EXPECT_EQ(server.count("/" + distrib::object_path(distrib::sha256_hex("new shared content\n"))), 1u);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].message.starts_with("3 fichiers à télécharger, ")) << reports[0].message;
    EXPECT_EQ(reports[1].message, "[3/3] Contents/Resources/a.txt");
    EXPECT_EQ(tree_mismatch(next_tree(), target_), "");
    EXPECT_NE(inode(next_tree() / "Contents/Resources/a.txt"), inode(next_tree() / "Contents/Resources/b.txt"));
}

TEST_F(AssembleTest, NothingToDownloadStartsNoWorker) {
    static std::atomic<unsigned> started{0};
    started = 0;
    prepare(sample_game_v1(), sample_game_v1());
    seam::refuse_worker_hook = [](unsigned) {
        ++started;
        return false;
    };
    auto report = assemble_now();
    seam::refuse_worker_hook = nullptr;
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (UpdateReport{"", 0, 0, 0, 8, false}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Progress{"0 fichiers à télécharger, 0 octets", 0, 0}));
    EXPECT_EQ(started.load(), 0u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AssembleTest, OneWorkerPerGroupUpToFifteen) {
    static std::mutex mutex;
    static unsigned highest = 0;
    seam::refuse_worker_hook = [](unsigned index) {
        std::lock_guard lock(mutex);
        highest = std::max(highest, index + 1);
        return false;
    };
    for (unsigned groups : {7u, 30u}) {
        highest = 0;
        std::filesystem::remove_all(data());
        GameFiles files;
        for (unsigned i = 0; i < groups; ++i)
            files.push_back({fmt::format("Contents/f{}.dat", i), sample_content(100, i)});
        publish(files, fmt::format("v1.0.{}", groups), groups);
        auto report = update(*engine_);
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_EQ(report->downloaded, groups);
        EXPECT_EQ(highest, std::min(groups, 15u)) << groups << " groups";
    }
    seam::refuse_worker_hook = nullptr;
}

// Every file of a group gets the manifest's mode exactly, the renamed one and its copies alike,
// whatever the umask; decoded objects a failed run left behind do not pile up.
TEST_F(AssembleTest, ModesIgnoreTheUmaskAndOldScratchFilesGo) {
    GameFiles next = sample_game_v1();
    for (auto& f : next)
        if (f.content == "shared content\n")
            f.content = "new shared content\n";
    next[3].executable = true;  // b.txt
    prepare(sample_game_v1(), next);
    put_file(game() / "downloads" / (std::string(64, 'f') + ".content"), "left by a failed run");
    const mode_t before = ::umask(077);
    auto report = assemble_now();
    ::umask(before);
    ASSERT_TRUE(report) << report.error().display();
    auto mode = [&](const char* path) {
        struct stat st {};
        EXPECT_EQ(::lstat((next_tree() / path).c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("Contents/Resources/a.txt"), 0644u);
    EXPECT_EQ(mode("Contents/Resources/b.txt"), 0755u);
    EXPECT_EQ(mode("Contents/Resources/c.txt"), 0644u);
    EXPECT_FALSE(std::filesystem::exists(game() / "downloads" / (std::string(64, 'f') + ".content")));
}

TEST_F(AssembleTest, AFailedDownloadStopsTheOthersAndIsTheError) {
    GameFiles files = sample_game_v1();
    files.push_back({"Contents/Resources/big.dat", sample_content(400000, 11)});
    target_ = publish(files, "v1.0.0", 1);
    const auto big = target_entry("Contents/Resources/big.dat");
    const auto missing = target_entry("Contents/Resources/levels/one.dat");
    // Only the stop flag can end the stalled transfer: every limit is a guard.
    auto engine = make(guarded_tuning());
    // The large object stalls half way; another object is gone from the server, and says so
    // once the large one is under way.
    server.handle("/" + distrib::object_path(big.sha256), [&](const test_http::Request& r) {
        auto reply = test_http::Reply::file_content(r, site() / distrib::object_path(big.sha256));
        reply.stall_after = big.compressed_size / 2;
        return reply;
    });
    server.handle("/" + distrib::object_path(missing.sha256), [&](const test_http::Request&) {
        (void)tessal::testing::eventually([&] { return engine.part_len(big) > 0; });
        return test_http::Reply::with_status(404);
    });
    auto report = update(engine);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().status(), 404);
    EXPECT_FALSE(std::filesystem::exists(current()));
    EXPECT_FALSE(std::filesystem::exists(game() / "state.json"));
    // The stalled download left its bytes for the next attempt, and was cut by the stop flag
    // (not by its silence limit, which would have led to another attempt).
    EXPECT_GT(engine.part_len(big), 0u);
    EXPECT_EQ(server.count("/" + distrib::object_path(big.sha256)), 1u);
}

// A folder of the installed tree that is a link to a folder outside, holding a file of the right
// size: the next tree takes nothing through it, the file is downloaded.
TEST_F(AssembleTest, AFolderLinkInTheInstalledTreeIsNotFollowed) {
    GameFiles next = sample_game_v1();
    next[6].content = sample_content(3000, 70);  // old.dat: an update to assemble
    prepare(sample_game_v1(), next);
    const auto outside = root_ / "outside";
    put_file(outside / "one.dat", std::string(20000, 'E'));
    std::filesystem::remove_all(current() / "Contents/Resources/levels");
    std::filesystem::create_directory_symlink(outside, current() / "Contents/Resources/levels");

    auto report = assemble_now();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->downloaded, 2u);
    EXPECT_EQ(report->kept, 6u);
    EXPECT_EQ(tree_mismatch(next_tree(), target_), "");
    EXPECT_NE(inode(next_tree() / "Contents/Resources/levels/one.dat"), inode(outside / "one.dat"));
    EXPECT_EQ(slurp(outside / "one.dat"), std::string(20000, 'E'));
}

}  // namespace
}  // namespace launcher::testing
