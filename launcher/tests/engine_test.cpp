// The engine's HTTP access: request pace, small records and their retries, Retry-After, time
// limits, the plain-HTTP rule, proxies and redirects.
#include <stdlib.h>

#include <algorithm>
#include <thread>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "scoped_env.hpp"
#include "tessal_test/eventually.hpp"
#include "tls_probe.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;
using test_http::Reply;
using test_http::Request;

TEST_F(EngineTest, BaseUrlLosesEveryTrailingSlash) {
    server.script("/live.json", {Reply::with_status(200, "{}")});
    auto engine = make(guarded_tuning(), server.url() + "///");
    // The base passed in ends in three slashes; every one is trimmed, so base_url() equals
    // server.url() and the fetch of "live.json" reaches the server as "/live.json", not
    // "////live.json".
    EXPECT_EQ(engine.base_url(), server.url());
    auto body = engine.fetch_small("live.json");
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ(*body, "{}");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/live.json");
}

// Every request start takes a turn: the i-th request to arrive cannot arrive before i paces
// after the engine was built, whatever the threads do.
TEST_F(EngineTest, RequestsFromFifteenThreadsKeepThePace) {
    server.script("/live.json", {Reply::with_status(200, "{}")});
    // Read before the engine is built, so each measured gap below can only be longer than the
    // engine's own gap from its construction; the check cannot be failed by construction time.
    auto built = test_http::Clock::now();
    auto engine = make(Tuning{});
    std::vector<std::thread> threads;
    // Fifteen threads times four fetches gives the sixty requests asserted below; a script with a
    // single reply answers every request with it (the 503 test below counts three requests against
    // one scripted 503).
    for (int i = 0; i < 15; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(engine.fetch_small("live.json"));
        });
    for (auto& t : threads)
        t.join();
    auto log = server.requests();
    ASSERT_EQ(log.size(), 60u);
    std::vector<test_http::Clock::time_point> arrivals;
    for (const auto& r : log)
        arrivals.push_back(r.arrival);
    // Sorting ranks requests by arrival, whichever thread sent them; with pace p the request at
    // index 3 must arrive at least 3p after `built`, the one at index 59 at least 59p.
    std::sort(arrivals.begin(), arrivals.end());
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - built, engine.tuning().pace * static_cast<int>(i)) << "request " << i;
    // Connections are kept for later requests: never more than one per thread.
    EXPECT_LE(server.connections(), 15u);
}

TEST_F(EngineTest, OneThreadKeepsUsingOneConnection) {
    server.script("/live.json", {Reply::with_status(200, "{}")});
    server.script("/missing.json", {Reply::with_status(404, "no")});
    auto engine = make(guarded_tuning());
    // Five rounds of one 200 and one 404 make the ten requests; one kept connection plus one lost
    // to each of the five 404s gives the bound of six.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(engine.fetch_within("live.json", 5s));
        EXPECT_FALSE(engine.fetch_within("missing.json", 5s));
    }
    // An error status whose body was not read costs its connection; a good answer keeps it.
    EXPECT_LE(server.connections(), 6u);
    EXPECT_EQ(server.requests().size(), 10u);
}

// libcurl 7.88 read freed memory (and aborted with "double free") when a reused handle met
// folded header lines on a kept connection; each request has its own handle, the connection stays.
TEST_F(EngineTest, FoldedHeaderLinesOnAKeptConnectionAreHarmless) {
    Reply folded = Reply::with_status(200, "{}");
    // Head lines that begin with a space are folded continuations of the previous header.
    folded.raw_head_lines = {" :x", " :y", " :z", " :w"};
    server.script("/live.json", {Reply::with_status(200, "{}"), folded, folded, Reply::with_status(200, "{}")});
    auto engine = make(guarded_tuning());
    // The first four results go unchecked: only the fifth must succeed. The script holds four
    // replies, so the fifth request gets its last one, a plain 200.
    for (int i = 0; i < 4; ++i)
        engine.fetch_within("live.json", 5s);
    EXPECT_TRUE(engine.fetch_within("live.json", 5s));
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(EngineTest, ServiceUnavailableThreeTimesGivesTwoRetryLinesThenTheStatus) {
    LogCapture log;
    server.script("/live.json", {Reply::with_status(503)});
    Tuning tuning = guarded_tuning();
    // With the default base the waits double from 1 s to 2 s; as RetryPolicy shows, limited mode
    // gives no third delay, so the third 503 is returned after three requests and two log lines.
    tuning.backoff_base = Tuning{}.backoff_base;  // the lines name the real delays
    auto engine = make(tuning, std::make_shared<TestClock>());
    auto body = engine.fetch_small("live.json");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), Error::Kind::HttpStatus);
    EXPECT_EQ(body.error().status(), 503);
    std::string url = server.url() + "/live.json";
    EXPECT_EQ(body.error().display(), "réseau : " + url + " : HTTP 503");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "launcher : réseau : " + url + " : HTTP 503, nouvel essai dans 1 s",
                               "launcher : réseau : " + url + " : HTTP 503, nouvel essai dans 2 s",
                           }));
    EXPECT_EQ(server.count("/live.json"), 3u);
}

TEST_F(EngineTest, StatusesThatAreNotRetriedCostOneRequest) {
    LogCapture log;
    // None of these statuses is retried. A fresh engine and forget_requests() for each status keep
    // each count at one request, and no retry line is logged for any of them.
    for (int status : {404, 204, 206, 403}) {
        server.forget_requests();
        server.script("/live.json", {Reply::with_status(status, status == 204 ? "" : "x")});
        auto body = make(guarded_tuning()).fetch_small("live.json");
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().status(), status);
        EXPECT_EQ(server.count("/live.json"), 1u) << status;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineTest, TooManyRequestsHoldsBackEveryThread) {
    LogCapture log;
    Reply busy = Reply::with_status(429);
    // A Retry-After of 1 s is at least the first back-off of 1 s, so the logged retry names 1 s
    // (see "429 short" in RetryPolicy).
    busy.headers.emplace_back("Retry-After", "1");
    server.script("/live.json", {busy, Reply::with_status(200, "{}")});
    server.script("/other.json", {Reply::with_status(200, "{}")});
    auto engine = make(guarded_tuning());
    std::thread first([&] { EXPECT_TRUE(engine.fetch_small("live.json")); });
    // Once the retry is announced, every request of the engine waits for it.
    ASSERT_TRUE(log.wait_for("nouvel essai dans 1 s", 60s));
    std::vector<std::thread> others;
    for (int i = 0; i < 4; ++i)
        others.emplace_back([&] { EXPECT_TRUE(engine.fetch_within("other.json", 5s)); });
    first.join();
    for (auto& t : others)
        t.join();
    // Requests to /other.json had no refusal of their own, yet each arrives at least 1 s after the
    // 429: the hold applies to the whole engine, not just the refused path.
    auto refused = server.requests_for("/live.json").at(0).arrival;
    for (const auto& r : server.requests_for("/other.json"))
        EXPECT_GE(r.arrival - refused, 1s);
    EXPECT_GE(server.requests_for("/live.json").at(1).arrival - refused, 1s);
}

TEST_F(EngineTest, ASilentConnectionFailsAtTheSilenceLimit) {
    Reply stall = Reply::with_status(200, std::string(1000, 'x'));
    // The server sends ten body bytes, then nothing; the 2 s silence of fast_tuning ends the
    // transfer well before the 60 s limit on the whole request.
    stall.stall_after = 10;
    server.script("/live.json", {stall});
    Tuning tuning = fast_tuning();
    tuning.small_timeout = 60s;  // longer than the silence: the silence ends it
    auto body = make(tuning).fetch_within("live.json", tuning.small_timeout);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), Error::Kind::Transport);
    EXPECT_EQ(body.error().display(),
              "réseau : " + server.url() + "/live.json : délai dépassé : connexion silencieuse");
}

TEST_F(EngineTest, TimeLimitsOfHeadAndWholeRequest) {
    struct Case {
        const char* name;
        std::chrono::milliseconds head_delay;
        std::optional<std::uint64_t> stall_after;
        Tuning tuning;
        std::chrono::nanoseconds timeout;
        const char* text;
    };
    Tuning late_head = fast_tuning();
    late_head.silence = 10s;
    late_head.head_timeout = 200ms;
    Tuning whole = fast_tuning();
    whole.silence = 10s;
    // In "head" the head comes 3 s late against a 200 ms head limit; in "whole" one byte arrives,
    // then a stall, and the 300 ms whole-request limit comes first. Silence is 10 s in both, so
    // the text's suffix tells which limit fired.
    std::vector<Case> cases = {
        {"head", 3000ms, std::nullopt, late_head, 10s, "délai dépassé : en-tête de la réponse"},
        {"whole", 0ms, 1, whole, 300ms, "délai dépassé : requête"},
    };
    for (const auto& c : cases) {
        Reply r = Reply::with_status(200, "abc");
        r.head_delay = c.head_delay;
        r.stall_after = c.stall_after;
        server.script("/live.json", {r});
        auto body = make(c.tuning).fetch_within("live.json", c.timeout);
        ASSERT_FALSE(body) << c.name;
        EXPECT_EQ(body.error().kind(), Error::Kind::Transport) << c.name;
        EXPECT_TRUE(body.error().display().ends_with(c.text)) << c.name << ": " << body.error().display();
    }
}

// Every time limit only a guard against a hang: a loaded machine takes seconds over a record
// this size, and a limit reached would give the clock's failure instead of the cap's.
TEST_F(EngineTest, SmallRecordsAreCappedAtFourMebibytes) {
    // The cap is 4 × 1024 × 1024 = 4194304 bytes: one byte more is a transport error, exactly the
    // cap is accepted.
    server.script("/big.json", {Reply::with_status(200, std::string(4 * 1024 * 1024 + 1, ' '))});
    server.script("/fits.json", {Reply::with_status(200, std::string(4 * 1024 * 1024, ' '))});
    auto engine = make(guarded_tuning());
    auto big = engine.fetch_within("big.json", tessal::testing::HANG_GUARD);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), Error::Kind::Transport);
    EXPECT_TRUE(big.error().display().ends_with("réponse de plus de 4194304 octets")) << big.error().display();
    auto fits = engine.fetch_within("fits.json", tessal::testing::HANG_GUARD);
    ASSERT_TRUE(fits) << fits.error().display();
    EXPECT_EQ(fits->size(), 4u * 1024 * 1024);
}

// A proxy from the environment points at the local server, so any connection the agent made
// would show there.
TEST_F(EngineTest, PlainHttpToARemoteHostIsRefusedBeforeAnyConnection) {
    // Both spellings of each proxy variable point at the local server, and clearing no_proxy
    // leaves no host exempt, so a request that got past the rule would show up as a connection.
    ScopedEnv env({{"http_proxy", server.url()},
                   {"HTTP_PROXY", server.url()},
                   {"ALL_PROXY", server.url()},
                   {"all_proxy", server.url()},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}});
    // A remote name, a name that only begins like a loopback address, and "localhost." with its
    // trailing dot: each counts as remote for plain HTTP.
    for (const char* base : {"http://dl.tessal.example", "http://127.0.0.1.example", "http://localhost.:8080"}) {
        auto body = make(fast_tuning(), base).fetch_small("live.json");
        ASSERT_FALSE(body) << base;
        EXPECT_EQ(body.error().kind(), Error::Kind::Transport) << base;
    }
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(EngineTest, HttpsGoesThroughTheProxyOfTheEnvironment) {
    ScopedEnv env({{"https_proxy", server.url()},
                   {"HTTPS_PROXY", server.url()},
                   {"no_proxy", std::nullopt},
                   {"NO_PROXY", std::nullopt}});
    // The script is keyed by the CONNECT target; the proxy's 403 refuses the tunnel, which the
    // engine reports as a transport error, not as an HTTP status.
    server.script("dl.tessal.example:443", {Reply::with_status(403)});
    auto body = make(guarded_tuning(), "https://dl.tessal.example").fetch_within("live.json", 5s);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), Error::Kind::Transport);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "CONNECT");
    EXPECT_EQ(server.requests()[0].target, "dl.tessal.example:443");
}

TEST_F(EngineTest, RedirectsAreFollowedFiveTimesAtMostAndOnlyWhereAllowed) {
    auto redirect = [](std::string to) {
        Reply r = Reply::with_status(302);
        r.headers.emplace_back("Location", std::move(to));
        return r;
    };
    // Chain: /live.json to /r1, then relative "r2".."r6" resolved against each path, so /r5 points
    // to /r6. /short.json jumps straight to /r5 with an absolute URL.
    server.script("/live.json", {redirect("/r1")});
    for (int i = 1; i <= 5; ++i)
        server.script("/r" + std::to_string(i), {redirect("r" + std::to_string(i + 1))});
    server.script("/r6", {Reply::with_status(200, "six")});
    server.script("/short.json", {redirect(server.url() + "/r5")});
    server.script("/away.json", {redirect("http://dl.tessal.example/live.json")});
    server.script("/odd.json", {redirect("ftp://127.0.0.1/live.json")});
    auto engine = make(guarded_tuning());

    auto shortened = engine.fetch_within("short.json", 5s);  // two hops
    ASSERT_TRUE(shortened) << shortened.error().display();
    EXPECT_EQ(*shortened, "six");

    // /live.json through /r5 is five followed redirects; the 302 from /r5 would be the sixth, so
    // it is returned and /r6 is never asked. /r6's single request and /r5's second both come from
    // the short chain.
    auto chain = engine.fetch_within("live.json", 5s);  // six hops: the sixth is handed back
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().status(), 302);
    EXPECT_EQ(server.count("/r5"), 2u);
    EXPECT_EQ(server.count("/r6"), 1u);

    // Neither redirect is followed: one leads to plain HTTP on a remote host, the other to a
    // scheme other than http or https; the 302 is returned as is.
    for (const char* path : {"away.json", "odd.json"}) {
        auto refused = engine.fetch_within(path, 5s);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().status(), 302) << path;
    }
}

TEST_F(EngineTest, HttpsRefusesACertificateThatNoRootVouchesFor) {
    test_http::TlsProbe probe;
    // A sanitized handshake on a busy machine can outlast the product's connect limit (which
    // counts the handshake); the failure looked for is the certificate's, not the clock's.
    auto body = make(guarded_tuning(), probe.url()).fetch_within("live.json", 2 * tessal::testing::HANG_GUARD);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), Error::Kind::Transport);
    EXPECT_NE(body.error().display().find("certificate"), std::string::npos) << body.error().display();
    // A begun handshake that never completes shows the refusal happened while checking the
    // certificate, not before connecting.
    EXPECT_GE(probe.handshakes_begun(), 1u);
    EXPECT_EQ(probe.handshakes_completed(), 0u);
}

TEST(HttpRule, UrlsTheAgentMayUse) {
    struct Case {
        const char* url;
        bool https_only;
        bool allowed;
    } cases[] = {
        {"https://dl.tessal.example/x", true, true},  {"HTTPS://dl.tessal.example/x", true, true},
        {"http://127.0.0.1:80/x", true, false},       {"http://127.0.0.1:80/x", false, true},
        {"http://[::1]:80/x", false, true},           {"http://LocalHost/x", false, true},
        {"http://dl.tessal.example/x", false, false}, {"http://127.0.0.1.example/x", false, false},
        {"ftp://127.0.0.1/x", false, false},          {"file:///etc/passwd", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::url_allowed(c.url, c.https_only), c.allowed) << c.url;
}

TEST(RetryAfter, OnlyWholeSecondsAreTaken) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"120", 120},
        {" \t+5 ", 5},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", std::numeric_limits<std::int64_t>::max()},
        {"18446744073709551616", std::numeric_limits<std::int64_t>::max()},
        {"123456789012345678901234567890", std::numeric_limits<std::int64_t>::max()},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"5\x01", std::nullopt},
        {"5\xc3\xa9", std::nullopt},
    };
    // Whitespace around the value and a leading plus are accepted; counts too large for int64
    // saturate at its maximum. Dates, a minus sign, decimals, an empty value and any trailing
    // non-digit byte give no value.
    for (const auto& c : cases) {
        http::Head head{429, {{"retry-after", c.value}}};
        auto got = retry_after(head);
        ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value;
        if (got) {
            EXPECT_EQ(got->count(), *c.seconds) << c.value;
        }
    }
    // A head without the header gives no value.
    EXPECT_FALSE(retry_after(http::Head{429, {}}));
}

TEST_F(EngineTest, RetryPolicy) {
    auto engine = make(Tuning{});
    auto status = [](std::uint16_t code, std::optional<std::chrono::seconds> after = std::nullopt) {
        return Error(Error::HttpStatus{"u", code, after});
    };
    struct Case {
        const char* name;
        Error error;
        std::uint32_t attempt;
        RetryMode mode;
        std::optional<std::chrono::nanoseconds> delay;
    } cases[] = {
        {"transport 1", Error::Transport{"t"}, 1, RetryMode::Limited, 1s},
        {"transport 2", Error::Transport{"t"}, 2, RetryMode::Limited, 2s},
        {"limited third", Error::Transport{"t"}, 3, RetryMode::Limited, std::nullopt},
        {"patient 3", Error::Interrupted{"o"}, 3, RetryMode::Patient, 4s},
        {"patient 4", status(500), 4, RetryMode::Patient, 8s},
        {"patient 5", status(599), 5, RetryMode::Patient, 16s},
        {"patient 9", status(408), 9, RetryMode::Patient, 16s},
        {"429 long", status(429, 120s), 1, RetryMode::Limited, 60s},
        {"429 zero", status(429, 0s), 1, RetryMode::Limited, 1s},
        {"429 none", status(429), 1, RetryMode::Limited, 1s},
        {"429 short", status(429, 3s), 1, RetryMode::Patient, 3s},
        {"429 below back-off", status(429, 3s), 4, RetryMode::Patient, 8s},
        {"503 ignores Retry-After", status(503, 30s), 1, RetryMode::Limited, 1s},
        {"404", status(404), 1, RetryMode::Patient, std::nullopt},
        {"206", status(206), 1, RetryMode::Patient, std::nullopt},
        {"600", status(600), 1, RetryMode::Patient, std::nullopt},
        {"too large", Error::TooLarge{"o"}, 1, RetryMode::Patient, std::nullopt},
        {"disk", Error::disk(std::make_error_code(std::errc::io_error)), 1, RetryMode::Patient, std::nullopt},
        {"distribution", distrib::Error(distrib::ErrorKind::ContentMismatch, "a"), 1, RetryMode::Patient, std::nullopt},
    };
    // Limited mode allows two retries (1 s, 2 s). Patient mode doubles from 1 s and stops growing
    // at 16 s. A 429's Retry-After counts only if longer than the back-off and is capped at 60 s;
    // 503 ignores it. Statuses outside the retried ones, TooLarge, disk and distribution errors
    // get no delay.
    for (const auto& c : cases)
        EXPECT_EQ(engine.retry_wait(c.error, c.attempt, c.mode), c.delay) << c.name;

    Tuning impatient = Tuning{};
    impatient.patience = 0s;
    const auto clock = std::make_shared<TestClock>();
    auto tired = make(impatient, clock);
    // With zero patience, one nanosecond of clock time exhausts it: patient mode stops retrying,
    // while limited mode ignores patience and still gives its first 1 s.
    clock->advance(1ns);
    EXPECT_EQ(tired.retry_wait(Error::Transport{"t"}, 1, RetryMode::Patient), std::nullopt);
    EXPECT_EQ(tired.retry_wait(Error::Transport{"t"}, 1, RetryMode::Limited), 1s);
}

// The cap holds for every count a server may send, however large.
TEST_F(EngineTest, RetryAfterIsCappedWhateverItsSize) {
    auto engine = make(Tuning{});
    struct Case {
        const char* value;
        std::chrono::nanoseconds delay;
    } cases[] = {
        {"60", 60s},
        {"61", 60s},
        {"9223372036", 60s},
        {"9223372037", 60s},
        {"18446744073709551615", 60s},
        {"123456789012345678901234567890", 60s},
    };
    // 9223372036 s is the largest whole-second count whose nanoseconds fit in int64 and 9223372037
    // the first that does not; both, like the saturated values, end at the 60 s cap.
    for (const auto& c : cases) {
        Error error = Error::HttpStatus{"u", 429, retry_after(http::Head{429, {{"retry-after", c.value}}})};
        EXPECT_EQ(engine.retry_wait(error, 1, RetryMode::Limited), c.delay) << c.value;
    }
}

TEST(LauncherError, DisplayTexts) {
    struct Case {
        Error error;
        const char* text;
    } cases[] = {
        {Error::Transport{"u : x"}, "réseau : u : x"},
        {Error::HttpStatus{"http://h/live.json", 503, std::nullopt}, "réseau : http://h/live.json : HTTP 503"},
        {distrib::Error(distrib::ErrorKind::BadSignature), "signature invalide"},
        {Error::Replayed{6, 7}, "live.json rejoué : séquence 6, déjà acceptée 7"},
        {Error::NoVersion{distrib::Platform::LinuxX86_64}, "aucune version pour linux-x86_64"},
        {Error::Interrupted{"objects/ab/abc"}, "téléchargement interrompu : objects/ab/abc"},
        {Error::TooLarge{"objects/ab/abc"}, "objects/ab/abc dépasse la taille annoncée par le manifeste"},
        {Error::LauncherTooOld{"v0.2.0"}, "launcher v0.1.33 trop ancien, v0.2.0 au moins demandé"},
        {Error::NotInstalled{}, "aucune version installée"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.display(), c.text);
    Error disk = Error::disk(std::make_error_code(std::errc::no_space_on_device));
    // Only the prefix is checked, since the rest is the system's text for the error code.
    EXPECT_TRUE(disk.display().starts_with("disque : ")) << disk.display();
    EXPECT_EQ(disk.kind(), Error::Kind::Disk);
    EXPECT_EQ(network("http://h/x", "boom").display(), "réseau : http://h/x : boom");
}

TEST_F(EngineTest, ReconnectingIsNoneOnAFreshEngine) {
    // A fresh engine has no pending retry to show and has received no bytes.
    EXPECT_EQ(make().reconnecting(), std::nullopt);
    EXPECT_EQ(make().received_bytes(), 0u);
}

}  // namespace
}  // namespace launcher::testing
