// Object download with resume: what a part file found at the start leads to, what the server
// may answer, and how patient retries, the stop flag and the counters behave.
#include <sys/stat.h>

#include <thread>

#include "engine_fixture.hpp"
#include "gzip_object.hpp"
#include "log_capture.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;
using test_http::Reply;
using test_http::Request;

class DownloadTest : public EngineTest {
protected:
    // The update or the repair makes the downloads folder before fetching.
    void SetUp() override {
        EngineTest::SetUp();
        std::filesystem::create_directories(game() / "downloads");
    }

    Object object = Object::make(sample_content(300'000));

    // The server publishes `object`, honouring ranges.
    void publish() {
        server.handle(object.server_path(), [this](const Request& r) { return Reply::content(r, object.gz); });
    }
    std::filesystem::path part_path() const { return game() / "downloads" / (object.entry.sha256 + ".part"); }
    std::optional<std::string> range_of(std::size_t request) const {
        return server.requests_for(object.server_path()).at(request).header("range");
    }
    std::size_t fetches() const { return server.count(object.server_path()); }
};

// The resume table: what is found in the part file, what the server answers, and the outcome.
TEST_F(DownloadTest, ResumesAccordingToThePartFileAndTheAnswer) {
    const std::size_t n = object.gz.size() / 3;
    struct Case {
        const char* name;
        std::optional<std::string> part;  // none: no part file
        bool server_ignores_range;
        std::size_t requests;
        std::optional<std::string> range;  // of the first request
        bool resumed;
    };
    std::string corrupt = object.gz;
    corrupt[corrupt.size() / 2] ^= 0x55;
    Case cases[] = {
        {"no part", std::nullopt, false, 1, std::nullopt, false},
        {"empty part", std::string(), false, 1, std::nullopt, false},
        {"n bytes, 206", object.gz.substr(0, n), false, 1, "bytes=" + std::to_string(n) + "-", true},
        {"n bytes, 200", object.gz.substr(0, n), true, 1, "bytes=" + std::to_string(n) + "-", true},
        {"complete and corrupt", corrupt, false, 1, std::nullopt, false},
        {"longer than the object", object.gz + "tail", false, 1, std::nullopt, false},
        {"complete and right", object.gz, false, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(game());
        std::filesystem::create_directories(game() / "downloads");
        server.forget_requests();
        if (c.server_ignores_range) {
            server.script(object.server_path(), {Reply::with_status(200, object.gz)});
        } else {
            publish();
        }
        std::filesystem::create_directories(game() / "downloads");
        if (c.part)
            put_file(part_path(), *c.part);
        // Only the part file and the answer decide: a silence limit reached on a busy machine
        // would fail the fetch or add a request.
        auto engine = make(guarded_tuning());
        std::atomic<bool> stop{false};
        auto fetched = engine.fetch_object(object.entry, stop);
        ASSERT_TRUE(fetched) << fetched.error().display();
        EXPECT_EQ(fetched->resumed, c.resumed);
        EXPECT_EQ(slurp(fetched->content), object.content);
        EXPECT_EQ(slurp(part_path()), object.gz);
        ASSERT_EQ(fetches(), c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(range_of(0), c.range);
        }
    }
}

TEST_F(DownloadTest, ARangedAnswerNamesTheOffsetItContinuesFrom) {
    const std::size_t n = 1000;
    publish();
    put_file(part_path(), object.gz.substr(0, n));
    auto engine = make();
    std::atomic<bool> stop{false};
    auto fetched = engine.fetch_object(object.entry, stop);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(engine.received_bytes(), object.gz.size() - n);
    EXPECT_EQ(engine.part_len(object.entry), object.gz.size());
    EXPECT_EQ(engine.part(object.entry), part_path());
}

TEST_F(DownloadTest, AForeignContentRangeIsAStatusErrorAndNotRetried) {
    const std::size_t n = 1000;
    Reply foreign = Reply::with_status(206, object.gz.substr(0, 10));
    foreign.headers.emplace_back("Content-Range", "bytes 0-9/" + std::to_string(object.gz.size()));
    server.script(object.server_path(), {foreign});
    put_file(part_path(), object.gz.substr(0, n));
    std::atomic<bool> stop{false};
    auto fetched = make(guarded_tuning()).fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().status(), 206);
    EXPECT_EQ(fetches(), 1u);
    EXPECT_EQ(slurp(part_path()), object.gz.substr(0, n));  // left as it was
}

TEST_F(DownloadTest, OneByteMoreThanTheManifestSaysIsTooLarge) {
    server.script(object.server_path(), {Reply::with_status(200, object.gz + "!")});
    std::atomic<bool> stop{false};
    auto engine = make(guarded_tuning());
    auto fetched = engine.fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), Error::Kind::TooLarge);
    EXPECT_EQ(fetched.error().display(),
              distrib::object_path(object.entry.sha256) + " dépasse la taille annoncée par le manifeste");
    EXPECT_EQ(fetches(), 1u);
    EXPECT_LE(engine.part_len(object.entry), object.gz.size());
}

// The body's time limit grows with the size; a size whose limit would not fit is refused
// before anything is asked of the server.
TEST_F(DownloadTest, ASizeTooLargeForItsTimeLimitIsRefusedUnasked) {
    publish();
    std::atomic<bool> stop{false};
    auto engine = make();
    const std::string object_path = distrib::object_path(object.entry.sha256);
    for (std::uint64_t total : {std::uint64_t{400'000'000'000'000}, std::numeric_limits<std::uint64_t>::max()}) {
        auto got = engine.download_into(object_path, part_path(), 0, total, stop);
        ASSERT_FALSE(got) << total;
        EXPECT_EQ(got.error().kind(), Error::Kind::TooLarge) << total;
    }
    EXPECT_EQ(fetches(), 0u);
    // Just below the limit the request goes out (and the short body is an interruption).
    auto got = engine.download_into(object_path, part_path(), 0, 300'000'000'000'000, stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Error::Kind::Interrupted);
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(DownloadTest, ContentThatDiffersFromAFreshDownloadIsNotRetried) {
    Object other = Object::make(sample_content(300'000, 2));
    other.gz.resize(object.gz.size(), 'x');  // the announced length, other bytes
    server.script(object.server_path(), {Reply::with_status(200, other.gz)});
    std::atomic<bool> stop{false};
    auto fetched = make(guarded_tuning()).fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().display(), "contenu différent du manifeste : data/file.bin");
    EXPECT_EQ(fetches(), 1u);
    EXPECT_FALSE(std::filesystem::exists(part_path()));
}

TEST_F(DownloadTest, AResumedPartWithOtherContentIsFetchedAgainFromZeroOnce) {
    const std::size_t n = 1000;
    std::string wrong = object.gz.substr(0, n);
    wrong[n / 2] ^= 0x20;
    publish();
    put_file(part_path(), wrong);
    std::atomic<bool> stop{false};
    auto fetched = make(guarded_tuning()).fetch_object(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_FALSE(fetched->resumed);
    ASSERT_EQ(fetches(), 2u);
    EXPECT_EQ(range_of(0), "bytes=" + std::to_string(n) + "-");
    EXPECT_EQ(range_of(1), std::nullopt);
    EXPECT_EQ(slurp(fetched->content), object.content);
}

// A connection cut halfway is retried after the first back-off (the part grew), and the retry
// continues from the new length.
TEST_F(DownloadTest, ACutAtHalfIsResumedFromTheNewLength) {
    LogCapture log;
    const std::size_t half = object.gz.size() / 2;
    Reply cut = Reply::with_status(200, object.gz);
    cut.close_after = half;
    server.handle(object.server_path(), [&](const Request& r) {
        return server.count(object.server_path()) == 1 ? cut : Reply::content(r, object.gz);
    });
    // Only the cut may fail an attempt: a silence limit reached on a busy machine would add one.
    Tuning tuning = guarded_tuning();
    tuning.backoff_base = Tuning{}.backoff_base;  // the line names the real delay
    auto engine = make(tuning);
    std::atomic<bool> stop{false};
    auto fetched = engine.fetch_patiently(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_TRUE(fetched->resumed);  // the attempt that succeeded continued the part
    ASSERT_EQ(fetches(), 2u);
    EXPECT_EQ(range_of(0), std::nullopt);
    EXPECT_EQ(range_of(1), "bytes=" + std::to_string(half) + "-");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("launcher : réseau : " + server.url() + object.server_path()))
        << log.lines()[0];
    EXPECT_TRUE(log.lines()[0].ends_with(", nouvel essai dans 1 s")) << log.lines()[0];
    EXPECT_EQ(engine.received_bytes(), object.gz.size());
    EXPECT_EQ(slurp(fetched->content), object.content);
}

TEST_F(DownloadTest, BusyAnswersAreRetriedWithTheBackOffGrowing) {
    LogCapture log;
    server.script(object.server_path(), {Reply::with_status(503), Reply::with_status(500), Reply::with_status(408),
                                         Reply::content(Request{}, object.gz)});
    std::atomic<bool> stop{false};
    auto engine = make(guarded_tuning());
    auto fetched = engine.fetch_patiently(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(fetches(), 4u);
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(engine.reconnecting(), std::nullopt);  // the received bytes cleared it
}

// Failures without progress double the wait; an attempt that received bytes starts it again.
TEST_F(DownloadTest, AnAttemptWithProgressRestartsTheBackOff) {
    LogCapture log;
    const std::uint64_t third = object.gz.size() / 3;
    server.handle(object.server_path(), [&](const Request& r) {
        const std::size_t n = server.count(object.server_path());
        if (n <= 2)
            return Reply::with_status(503);
        Reply reply = Reply::content(r, object.gz);
        if (n == 3)
            reply.close_after = third;
        return reply;
    });
    Tuning tuning = guarded_tuning();
    tuning.backoff_base = Tuning{}.backoff_base;  // the lines name the real delays
    auto engine = make(tuning, std::make_shared<TestClock>());
    std::atomic<bool> stop{false};
    auto fetched = engine.fetch_patiently(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(fetches(), 4u);
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_TRUE(log.lines()[0].ends_with(", nouvel essai dans 1 s")) << log.lines()[0];
    EXPECT_TRUE(log.lines()[1].ends_with(", nouvel essai dans 2 s")) << log.lines()[1];
    EXPECT_TRUE(log.lines()[2].ends_with(", nouvel essai dans 1 s")) << log.lines()[2];
}

TEST_F(DownloadTest, PatienceEndsRetriesWithoutProgress) {
    server.script(object.server_path(), {Reply::with_status(503)});
    Tuning tuning = guarded_tuning();
    tuning.patience = 200ms;
    std::atomic<bool> stop{false};
    auto fetched = make(tuning, std::make_shared<TestClock>()).fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().status(), 503);
    // Back-off 10, 20, 40, 80, 160 ms: the sixth failure comes 310 ms after the start, past patience.
    EXPECT_EQ(fetches(), 6u);
}

// The stop flag ends a retry wait at the next slice, and shows the pending retry meanwhile.
TEST_F(DownloadTest, StopDuringARetryWaitReturnsAtOnce) {
    server.script(object.server_path(), {Reply::with_status(503)});
    Tuning tuning = guarded_tuning();
    tuning.backoff_base = 120s;
    tuning.wait_slice = Tuning{}.wait_slice;
    auto engine = make(tuning);
    std::atomic<bool> stop{false};
    std::optional<std::expected<Fetched, Error>> result;
    std::thread worker([&] { result = engine.fetch_patiently(object.entry, stop); });
    while (!engine.reconnecting())
        std::this_thread::sleep_for(1ms);
    auto first = *engine.reconnecting();
    std::this_thread::sleep_for(20ms);
    EXPECT_LT(*engine.reconnecting(), first);
    EXPECT_GT(first, 20s);
    auto stopped = test_http::Clock::now();
    stop = true;
    worker.join();
    auto took = test_http::Clock::now() - stopped;
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().status(), 503);
    EXPECT_LT(took, 60s);  // a guard: the back-off alone would hold it 120 s
    EXPECT_EQ(fetches(), 1u);
}

// Two workers told to wait: the retry shown is the soonest, whichever was told first. The second
// answer is held until the first worker's retry shows, so the order is the case's.
TEST_F(DownloadTest, TheRetryShownIsTheSoonestAcrossWorkers) {
    const Object other = Object::make(sample_content(2000, 9), "data/other.bin");
    const struct {
        const char* name;
        int first_seconds;  // Retry-After of the answer the engine meets first
        int second_seconds;
        std::chrono::seconds soonest;
    } cases[] = {
        {"sooner first", 5, 40, 5s},
        {"sooner second", 40, 5, 5s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.forget_requests();
        LogCapture log;
        auto engine = make(guarded_tuning());
        std::atomic<bool> release{false};
        const auto busy = [](int seconds) {
            Reply reply = Reply::with_status(429);
            reply.headers.emplace_back("Retry-After", std::to_string(seconds));
            return reply;
        };
        // Bounded waits: a broken engine fails the test instead of holding the server's threads.
        const auto wait_for = [](const auto& done) {
            const auto until = test_http::Clock::now() + 10s;
            while (!done() && test_http::Clock::now() < until)
                std::this_thread::sleep_for(1ms);
            return done();
        };
        server.handle(object.server_path(), [&](const Request&) {
            wait_for([&] { return server.count(other.server_path()) > 0; });  // both asked before any answer
            return busy(c.first_seconds);
        });
        server.handle(other.server_path(), [&](const Request&) {
            wait_for([&] { return release.load(); });
            return busy(c.second_seconds);
        });
        std::atomic<bool> stop{false};
        std::thread first([&] { (void)engine.fetch_patiently(object.entry, stop); });
        std::thread second([&] { (void)engine.fetch_patiently(other.entry, stop); });
        EXPECT_TRUE(wait_for([&] { return engine.reconnecting().has_value(); }));
        release = true;
        // Each worker logs its retry just before it shows it; joined, both have shown theirs.
        EXPECT_TRUE(wait_for([&] { return log.lines().size() >= 2; }));
        stop = true;
        first.join();
        second.join();
        const auto shown = engine.reconnecting();
        ASSERT_TRUE(shown);
        EXPECT_LE(*shown, c.soonest);
        EXPECT_GT(*shown, c.soonest - 3s);  // the test's own time is far less
    }
}

// The stop flag also ends a transfer that is blocked waiting for bytes.
TEST_F(DownloadTest, StopDuringAStalledBodyIsInterrupted) {
    Reply stall = Reply::with_status(200, object.gz);
    stall.stall_after = 1000;
    server.script(object.server_path(), {stall});
    Tuning tuning = fast_tuning();
    tuning.silence = 60s;
    auto engine = make(tuning);
    std::atomic<bool> stop{false};
    std::optional<std::expected<void, Error>> result;
    std::thread worker([&] {
        std::filesystem::create_directories(game() / "downloads");
        result =
            engine.download_into(distrib::object_path(object.entry.sha256), part_path(), 0, object.gz.size(), stop);
    });
    while (engine.received_bytes() < 1000)
        std::this_thread::sleep_for(1ms);
    stop = true;
    worker.join();
    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().kind(), Error::Kind::Interrupted);
    EXPECT_EQ(result->error().display(), "téléchargement interrompu : " + distrib::object_path(object.entry.sha256));
    EXPECT_EQ(slurp(part_path()), object.gz.substr(0, 1000));
}

TEST_F(DownloadTest, ABodyThatEndsEarlyIsInterrupted) {
    Reply early = Reply::with_status(200, object.gz.substr(0, 500));
    early.omit_length = true;  // the body ends when the server closes
    server.script(object.server_path(), {early});
    std::filesystem::create_directories(game() / "downloads");
    std::atomic<bool> stop{false};
    auto got = make().download_into(distrib::object_path(object.entry.sha256), part_path(), 0, object.gz.size(), stop);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), Error::Kind::Interrupted);
}

TEST_F(DownloadTest, ADownloadsFolderThatCannotBeWrittenIsADiskError) {
    publish();
    std::filesystem::remove_all(game() / "downloads");
    put_file(game() / "downloads", "a file where the folder should be");
    std::atomic<bool> stop{false};
    auto fetched = make(guarded_tuning()).fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), Error::Kind::Disk);
    EXPECT_EQ(fetches(), 1u);
}

TEST_F(DownloadTest, APartFileThatIsASymbolicLinkIsReplacedNotFollowed) {
    publish();
    std::filesystem::create_directories(game() / "downloads");
    auto target = folder_ / "elsewhere";
    put_file(target, object.gz.substr(0, 10));
    std::filesystem::create_symlink(target, part_path());
    std::atomic<bool> stop{false};
    auto fetched = make().fetch_object(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_FALSE(fetched->resumed);
    EXPECT_EQ(slurp(target), object.gz.substr(0, 10));
    EXPECT_FALSE(std::filesystem::is_symlink(part_path()));
    struct stat st {};
    ASSERT_EQ(::stat(part_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
}

// Patience counts from the furthest byte an object has reached: servers that send the same bytes
// again (ignoring Range, or a Content-Length a little short) end in failure once patience is
// over, while one that cuts every answer but moves on finishes however long it takes.
TEST_F(DownloadTest, OnlyBytesBeyondTheFurthestReachedRenewPatience) {
    const std::size_t size = object.gz.size();
    Reply cut_and_restarted = Reply::with_status(200, object.gz);
    cut_and_restarted.close_after = size / 2;
    const Reply a_little_short = Reply::with_status(200, object.gz.substr(0, size - 3));
    const struct {
        const char* name;
        std::optional<Reply> repeated;  // none: ranges honoured, each answer cut after an eighth
        bool fetched;
    } cases[] = {
        {"ignores Range and stops half way", cut_and_restarted, false},
        {"Content-Length three bytes short", a_little_short, false},
        {"every answer cut, ranges honoured", std::nullopt, true},
    };
    constexpr std::size_t BOUND = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(game() / "downloads");
        std::filesystem::create_directories(game() / "downloads");
        server.forget_requests();
        if (c.repeated) {
            // Past the bound, a refusal that is never retried: the run ends even without patience.
            std::vector<Reply> replies(BOUND, *c.repeated);
            replies.push_back(Reply::with_status(404));
            server.script(object.server_path(), replies);
        } else {
            server.handle(object.server_path(), [&](const Request& r) {
                Reply reply = Reply::content(r, object.gz);
                reply.close_after = size / 8 + 1;
                return reply;
            });
        }
        // Only the cuts may fail an attempt: a silence limit reached on a busy machine would add
        // one. Patience is the clock's, which moves only by the back-off.
        Tuning tuning = guarded_tuning();
        tuning.patience = 50ms;
        std::atomic<bool> stop{false};
        auto fetched = make(tuning, std::make_shared<TestClock>()).fetch_patiently(object.entry, stop);
        if (c.fetched) {
            ASSERT_TRUE(fetched) << fetched.error().display();
            EXPECT_EQ(slurp(fetched->content), object.content);
            EXPECT_EQ(fetches(), 8u);
        } else {
            ASSERT_FALSE(fetched);
            EXPECT_NE(fetched.error().status(), 404) << "patience never ran out";
            EXPECT_LT(fetches(), 8u);
        }
    }
}

// A part file of other content starts again from zero: its new bytes are progress again, even
// below what the wrong ones had reached.
TEST_F(DownloadTest, AFreshStartAfterOtherContentIsProgressAgain) {
    const std::size_t size = object.gz.size();
    std::atomic<int> calls{0};
    server.handle(object.server_path(), [&](const Request& r) {
        Reply reply = Reply::content(r, object.gz);
        if (++calls == 2)
            reply.close_after = size / 2;  // the fresh start is cut half way
        return reply;
    });
    put_file(part_path(), std::string(size / 3, 'x'));
    Tuning tuning = guarded_tuning();
    tuning.patience = 5ms;  // less than the request pace: only new bytes let it retry
    std::atomic<bool> stop{false};
    auto fetched = make(tuning, std::make_shared<TestClock>()).fetch_patiently(object.entry, stop);
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(slurp(fetched->content), object.content);
    EXPECT_EQ(fetches(), 3u);
    EXPECT_EQ(range_of(2), "bytes=" + std::to_string(size / 2) + "-");
}

// A worker told to stop announces no retry that will never come.
TEST_F(DownloadTest, AStoppingWorkerLogsNoRetry) {
    server.script(object.server_path(), {Reply::with_status(503)});
    LogCapture log;
    std::atomic<bool> stop{true};
    auto fetched = make().fetch_patiently(object.entry, stop);
    ASSERT_FALSE(fetched);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.find("nouvel essai"), std::string::npos) << line;
    EXPECT_EQ(make().reconnecting(), std::nullopt);
}

}  // namespace
}  // namespace launcher::testing
