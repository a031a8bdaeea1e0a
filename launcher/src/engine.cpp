/*
 * Carries the Launcher's network groundwork: paced GETs of small records and their signatures with
 * limited retries, back-off choice, and the link state that downloads report to. take_turn spaces
 * every request by tuning_.pace through a shared next_turn, which a 429 answer can push later.
 * fetch_signed calls fetch_small twice, and each call retries fetch_within. Downloads call
 * begin_download_phase, then note_received and note_retry_at, then end_download_phase.
 * retry_wait's patient mode reads the last_progress those calls keep, and reconnecting and link
 * report it.
 */
#include "launcher/engine.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "distrib/paths.hpp"
#include "distrib/text.hpp"
#include "distrib/urls.hpp"
#include "launcher/logbook.hpp"

namespace launcher {

// Heap-held so its mutexes and atomic keep one address across Launcher moves, and so const methods
// can update it. turn_mutex guards next_turn; link_mutex guards link and reached.
struct Launcher::Shared {
    // Relaxed: no other data is published through this counter.
    std::atomic<std::uint64_t> received{0};
    mutable std::mutex turn_mutex;
    // The earliest time the next request may start.
    Clock::time_point next_turn;
    mutable std::mutex link_mutex;
    Link link;
    // The furthest byte each object has reached in any attempt: only going beyond it is
    // progress, so a server that sends the same bytes again and again cannot keep us waiting.
    std::unordered_map<std::string, std::uint64_t> reached;
};

namespace {

std::string strip_slashes(std::string_view url) {
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return std::string(url);
}

}  // namespace

// Takes only the delta-seconds form. An HTTP date or any other non-digit text gives nullopt; for
// example, " +120 " gives 120 s.
std::optional<std::chrono::seconds> retry_after(const http::Head& head) {
    auto value = head.header("retry-after");
    if (!value || !http::visible_ascii(*value))
        return std::nullopt;
    std::string_view s = *value;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (s.starts_with('+'))
        s.remove_prefix(1);
    if (s.empty() || !std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Beyond what a duration holds (or 64 bits) is as good as forever: the cap applies anyway.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    // A digit string parse_decimal cannot take, such as one beyond 64 bits, counts as the largest
    // duration.
    auto seconds = distrib::parse_decimal(s).value_or(most);
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, most)));
}

http::Agent agent(std::string_view base_url, const Tuning& tuning) {
    return http::Agent(distrib::https_required(base_url), tuning);
}

// Becomes a Transport error, a kind retry_wait retries.
Error network(std::string_view what, std::string_view error) {
    return Error::Transport{fmt::format("{} : {}", what, error)};
}

Error network(std::string_view what, std::error_code error) { return network(what, distrib::io_text(error)); }

Launcher::Launcher(std::string_view base_url, std::filesystem::path game_dir, distrib::Platform platform,
                   std::vector<std::uint8_t> public_key, Tuning tuning, std::shared_ptr<const TimeSource> time)
    : base_url_(strip_slashes(base_url)), game_dir_(std::move(game_dir)), public_key_(std::move(public_key)),
      tuning_(tuning), time_(time ? std::move(time) : steady_time()),
      // The rule is taken from the URL as given, before its slashes go.
      agent_(launcher::agent(base_url, tuning)), shared_(std::make_unique<Shared>()), platform_(platform) {
    // Both clocks start at construction, so the first request waits for no turn and patience
    // counts from now.
    auto now = time_->now();
    shared_->next_turn = now;
    shared_->link.last_progress = now;
}

Launcher::Launcher(Launcher&&) noexcept = default;
Launcher& Launcher::operator=(Launcher&&) noexcept = default;
Launcher::~Launcher() = default;

// Each call reserves the slot under the lock but sleeps outside it. With a pace of 100 ms, three
// calls at t = 0 start at 0, 100 and 200 ms.
void Launcher::take_turn() const {
    Clock::time_point turn;
    {
        std::lock_guard lock(shared_->turn_mutex);
        turn = std::max(time_->now(), shared_->next_turn);
        shared_->next_turn = turn + tuning_.pace;
    }
    time_->sleep_until(turn);
}

base::Expected<std::string, Error> Launcher::fetch_within(std::string_view path,
                                                          std::chrono::nanoseconds timeout) const {
    std::string url = fmt::format("{}/{}", base_url_, path);
    take_turn();
    http::Request request;
    request.url = url;
    request.total_timeout = timeout;
    std::string body;
    std::optional<Error> error;
    http::Receiver receiver;
    receiver.on_head = [&](const http::Head& head) {
        if (head.status != 200) {
            error = Error::HttpStatus{url, head.status, retry_after(head)};
            return http::Flow::Stop;
        }
        // A manifest is held for the whole update: at its size, not at what growing by doubling
        // leaves.
        if (const auto length = head.header("content-length")) {
            // Only an exact decimal within small_limit is reserved; otherwise the body grows chunk
            // by chunk.
            std::uint64_t bytes = 0;
            const char* end = length->data() + length->size();
            if (auto read = std::from_chars(length->data(), end, bytes);
                read.ec == std::errc() && read.ptr == end && bytes <= tuning_.small_limit)
                body.reserve(static_cast<std::size_t>(bytes));
        }
        return http::Flow::Continue;
    };
    receiver.on_body = [&](std::span<const char> chunk) {
        if (body.size() + chunk.size() > tuning_.small_limit) {
            error = network(url, fmt::format("réponse de plus de {} octets", tuning_.small_limit));
            return http::Flow::Stop;
        }
        body.append(chunk.data(), chunk.size());
        return http::Flow::Continue;
    };
    auto ending = agent_.get(request, receiver);
    // The receiver's own error outranks what the agent reports for the transfer it stopped.
    if (error)
        return std::unexpected(std::move(*error));
    if (!ending)
        return std::unexpected(network(url, ending.error().text));
    body.shrink_to_fit();
    return body;
}

// Attempts count from 1, and the limited mode refuses once attempt reaches small_tries. With 3
// tries, two retries follow failures and the third failure is returned. The pause watches no stop
// flag.
base::Expected<std::string, Error> Launcher::fetch_small(std::string_view path) const {
    for (std::uint32_t attempt = 1;; ++attempt) {
        auto body = fetch_within(path, tuning_.small_timeout);
        if (body)
            return body;
        auto delay = retry_wait(body.error(), attempt, RetryMode::Limited);
        if (!delay)
            return body;
        log_retry(body.error(), *delay);
        pause(*delay, nullptr);
    }
}

// Fetches the record, then its signature, each with its own retries. Nothing is verified here.
base::Expected<Launcher::Signed, Error> Launcher::fetch_signed(std::string_view path) const {
    auto json = fetch_small(path);
    if (!json)
        return std::unexpected(std::move(json.error()));
    auto signature = fetch_small(distrib::signature_path(path));
    if (!signature)
        return std::unexpected(std::move(signature.error()));
    return Signed{std::move(*json), std::move(*signature)};
}

std::optional<std::chrono::nanoseconds> Launcher::retry_wait(const Error& error, std::uint32_t attempt,
                                                             RetryMode mode) const {
    // nullopt means the error is final.
    if (mode == RetryMode::Limited && attempt >= tuning_.small_tries)
        return std::nullopt;
    if (mode == RetryMode::Patient) {
        std::lock_guard lock(shared_->link_mutex);
        // The patient mode gives up once no new byte has arrived for longer than patience.
        if (time_->now() - shared_->link.last_progress > tuning_.patience)
            return std::nullopt;
    }
    std::uint16_t status = error.status();
    bool retried = error.kind() == Error::Kind::Transport || error.kind() == Error::Kind::Interrupted ||
                   status == 408 || status == 429 || (status >= 500 && status <= 599);
    if (!retried)
        return std::nullopt;
    // The delay is backoff_base × 2^min(attempt−1, 4). With a 1 s base, attempts 1 to 5 wait 1, 2,
    // 4, 8 and 16 s, later attempts stay at 16 s, and attempt 0 counts as 1.
    std::uint32_t exponent = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 4);
    std::chrono::nanoseconds delay = tuning_.backoff_base * (1 << exponent);
    if (status == 429) {
        auto after = error.get<Error::HttpStatus>()->retry_after.value_or(std::chrono::seconds(0));
        // Compared in whole seconds: a huge count must not overflow on its way to nanoseconds.
        const auto cap_seconds = std::chrono::floor<std::chrono::seconds>(tuning_.retry_after_cap);
        // Retry-After is clamped to retry_after_cap. The wait is the larger of that and the
        // back-off; for example, Retry-After 30 s against a back-off of 4 s gives 30 s.
        std::chrono::nanoseconds told = after > cap_seconds ? tuning_.retry_after_cap : std::chrono::nanoseconds(after);
        delay = std::max(delay, told);
        std::lock_guard lock(shared_->turn_mutex);
        // Pushing next_turn makes every thread's next take_turn wait too, not only this retry.
        shared_->next_turn = std::max(shared_->next_turn, time_->now() + delay);
    }
    return delay;
}

std::uint64_t Launcher::received_bytes() const { return shared_->received.load(std::memory_order_relaxed); }

std::optional<std::chrono::nanoseconds> Launcher::reconnecting() const {
    std::lock_guard lock(shared_->link_mutex);
    if (!shared_->link.retry_at)
        return std::nullopt;
    // The time left until the pending retry, clamped to zero once that time has passed.
    return std::max(std::chrono::nanoseconds(0), *shared_->link.retry_at - time_->now());
}

Link Launcher::link() const {
    std::lock_guard lock(shared_->link_mutex);
    return shared_->link;
}

void Launcher::begin_download_phase() const {
    std::lock_guard lock(shared_->link_mutex);
    shared_->link.retry_at.reset();
    shared_->link.last_progress = time_->now();
    // Each phase fetches its objects anew (a repair may fetch again what an update had).
    shared_->reached.clear();
}

void Launcher::forget_reached(std::string_view object) const {
    std::lock_guard lock(shared_->link_mutex);
    shared_->reached.erase(std::string(object));
}

// Every byte is counted, but progress moves only past the furthest end. With 1000 reached, a
// restart sending up to 800 adds to received but leaves last_progress unchanged.
void Launcher::note_received(std::string_view object, std::uint64_t end, std::uint64_t bytes) const {
    shared_->received.fetch_add(bytes, std::memory_order_relaxed);
    std::lock_guard lock(shared_->link_mutex);
    // Arriving bytes mean no retry is pending.
    shared_->link.retry_at.reset();
    auto [furthest, added] = shared_->reached.try_emplace(std::string(object), 0);
    if (end <= furthest->second)
        return;
    furthest->second = end;
    shared_->link.last_progress = time_->now();
}

void Launcher::note_retry_at(Clock::time_point at) const {
    std::lock_guard lock(shared_->link_mutex);
    auto& pending = shared_->link.retry_at;
    // Keeps the earlier pending retry while it is still ahead. Pending at now+5 s against a new
    // now+8 s stays at 5 s; a pending time already past is replaced.
    if (pending && *pending > time_->now() && *pending < at)
        return;
    pending = at;
}

void Launcher::end_download_phase() const {
    std::lock_guard lock(shared_->link_mutex);
    shared_->link.retry_at.reset();
}

// Sleeps in wait_slice steps so a stop is seen within one slice, checking before the first sleep.
// It returns false on stop; with a null stop it always returns true.
bool Launcher::pause(std::chrono::nanoseconds delay, const std::atomic<bool>* stop) const {
    auto end = time_->now() + delay;
    for (;;) {
        if (stop && stop->load())
            return false;
        auto now = time_->now();
        if (now >= end)
            return true;
        time_->sleep_until(std::min<Clock::time_point>(end, now + tuning_.wait_slice));
    }
}

void Launcher::log_retry(const Error& error, std::chrono::nanoseconds delay) const {
    // The delay is truncated to whole seconds, so 1.5 s logs as 1.
    logbook::write(fmt::format("launcher : {}, nouvel essai dans {} s", error.display(),
                               std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
}

}  // namespace launcher
