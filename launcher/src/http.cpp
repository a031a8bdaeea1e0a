#include "launcher/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "distrib/urls.hpp"

namespace launcher::http {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at its stop flag and its deadlines.
constexpr std::chrono::milliseconds CHECK_INTERVAL{20};
constexpr int MAX_REDIRECTS = 5;
constexpr long CHUNK_BUFFER = 64 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool scheme_is(std::string_view url, std::string_view scheme) {
    return url.size() > scheme.size() + 3 && lower(url.substr(0, scheme.size() + 3)) == std::string(scheme) + "://";
}

// The target of a Location header against the URL that answered, or none.
std::optional<std::string> resolve(const std::string& base, std::string_view location) {
    CURLU* u = curl_url();
    if (!u)
        return std::nullopt;
    std::optional<std::string> out;
    std::string loc(location);
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, loc.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK)
            out = std::string(text);
        curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
}

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What a transfer's own loop enforces: a GET every limit, a form post none (libcurl keeps its
// one timeout).
struct Limits {
    std::optional<std::chrono::nanoseconds> silence;
    // From the moment the request is sent until its response head is complete.
    std::optional<std::chrono::nanoseconds> head;
    std::optional<std::chrono::nanoseconds> total;
    std::optional<std::chrono::nanoseconds> body;
    const std::atomic<bool>* stop = nullptr;
};

// One request on one session: the callbacks' shared view of the transfer.
struct Transfer {
    const Limits& limits;
    Receiver& receiver;
    const std::string& url;
    bool https_only;
    bool may_redirect;
    CURL* easy;

    Clock::time_point start = Clock::now();
    Clock::time_point last_byte = start;
    std::optional<Clock::time_point> head_at{};

    Head head{};
    bool in_head = true;
    std::optional<std::string> redirect{};
    bool stopped = false;    // the receiver said Stop
    bool cancelled = false;  // the stop flag was seen
    std::optional<std::string> timed_out{};

    bool aborting() const { return stopped || cancelled || timed_out || redirect; }

    // Looks at the stop flag and every deadline; true when the transfer must end now.
    bool check() {
        if (aborting())
            return true;
        if (limits.stop && limits.stop->load(std::memory_order_relaxed)) {
            cancelled = true;
            return true;
        }
        auto now = Clock::now();
        if (limits.silence && now - last_byte > *limits.silence) {
            timed_out = "délai dépassé : connexion silencieuse";
        } else if (limits.total && now - start > *limits.total) {
            timed_out = "délai dépassé : requête";
        } else if (head_at && limits.body && now - *head_at > *limits.body) {
            timed_out = "délai dépassé : corps de la réponse";
        } else if (!head_at && limits.head) {
            curl_off_t sent_us = 0;
            if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent_us) == CURLE_OK && sent_us > 0 &&
                now - (start + std::chrono::microseconds(sent_us)) > *limits.head)
                timed_out = "délai dépassé : en-tête de la réponse";
        }
        return timed_out.has_value();
    }

    // Time until the nearest deadline, at most CHECK_INTERVAL.
    std::chrono::milliseconds next_wait() const {
        auto now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(CHECK_INTERVAL);
        if (limits.silence)
            wait = std::min(wait, last_byte + *limits.silence - now);
        if (limits.total)
            wait = std::min(wait, start + *limits.total - now);
        if (head_at && limits.body)
            wait = std::min(wait, *head_at + *limits.body - now);
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait);
        return std::max(ms, std::chrono::milliseconds(0));
    }

    // The head is complete: follow a redirect that may be followed, else hand it over.
    bool head_done() {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<std::uint16_t>(code);
        if (code >= 100 && code < 200) {  // an interim answer: the real head follows
            head = Head{};
            return true;
        }
        in_head = false;
        head_at = Clock::now();
        if (may_redirect && is_redirect(head.status)) {
            if (auto location = head.header("location")) {
                auto target = resolve(url, *location);
                bool downgrade = scheme_is(url, "https") && !scheme_is(target.value_or(""), "https");
                if (target && !downgrade && url_allowed(*target, https_only)) {
                    redirect = std::move(target);
                    return false;
                }
            }
        }
        if (receiver.on_head && receiver.on_head(head) == Flow::Stop) {
            stopped = true;
            return false;
        }
        return true;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        size_t len = size * count;
        t.last_byte = Clock::now();
        std::string_view line(data, len);
        if (!t.in_head) {  // trailers are not looked at
            return len;
        }
        if (read_head_line(line, t.head) == HeadLine::End)
            return t.head_done() ? len : 0;
        return len;
    }

    static size_t on_data(char* data, size_t size, size_t count, void* user) {
        auto& t = *static_cast<Transfer*>(user);
        size_t len = size * count;
        t.last_byte = Clock::now();
        if (t.check())
            return CURL_WRITEFUNC_ERROR;
        if (t.receiver.on_body && t.receiver.on_body(std::span<const char>(data, len)) == Flow::Stop) {
            t.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto& t = *static_cast<Transfer*>(user);
        return t.check() ? 1 : 0;
    }
};

// One request's libcurl handle, its header list and its error text.
struct Easy {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    std::array<char, CURL_ERROR_SIZE> error{};

    Easy() = default;
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    ~Easy() { close(); }

    void close() {
        if (handle)
            curl_easy_cleanup(handle);
        handle = nullptr;
        curl_slist_free_all(headers);
        headers = nullptr;
    }
};

constexpr const char* UNAVAILABLE = "HTTP client unavailable";

// Every connection's socket is opened close-on-exec, so no program the launcher starts (the
// game above all) inherits a connection to the server, and never raises SIGPIPE on a Mac.
curl_socket_t open_socket_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
    auto fd = base::os::open_socket(address->family, address->socktype, address->protocol);
    return fd ? *fd : CURL_SOCKET_BAD;
}

// The proxy of a plain-HTTP URL named by HTTP_PROXY in capitals, when `http_proxy` names none.
// libcurl reads only the lower-case name for http (against httpoxy: a CGI program finds a
// request's Proxy header in its environment as HTTP_PROXY). The launcher is no CGI program: its
// environment is the player's, so HTTP_PROXY counts as HTTPS_PROXY and ALL_PROXY do, the
// lower-case name first. An empty value counts as unset.
std::optional<std::string> http_proxy_in_capitals(const std::string& url) {
    if (!scheme_is(url, "http"))
        return std::nullopt;
    if (const char* lower = std::getenv("http_proxy"); lower != nullptr && *lower != '\0')
        return std::nullopt;  // libcurl's own
    const char* upper = std::getenv("HTTP_PROXY");
    if (upper == nullptr || *upper == '\0')
        return std::nullopt;
    return std::string(upper);
}

// The one gate of every request, each hop of a GET as a form post: https, or plain HTTP to a
// loopback host of an agent that allows it. Anything else, a URL without a scheme among them
// (libcurl would guess one), is refused before a handle exists.
std::optional<Failure> refusal(std::string_view url, bool https_only) {
    if (url_allowed(url, https_only))
        return std::nullopt;
    return Failure{"adresse refusée : https exigé hors de la boucle locale"};
}

// What every request of the agent sets: HTTP/1.1, TLS 1.2 or later verified against the
// system's roots, no signals, no redirect followed by libcurl itself, plain HTTP only to a
// loopback host of an agent that allows it, and the transfer's callbacks.
void set_common_options(Easy& easy, const std::string& url, CURLSH* share, bool https_only, Transfer& t) {
    CURL* handle = easy.handle;
    const bool plain_http_allowed = !https_only && !distrib::https_required(url);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain_http_allowed ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, CHUNK_BUFFER);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, easy.error.data());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Transfer::on_data);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket_close_on_exec);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, nullptr);
    if (const auto proxy = http_proxy_in_capitals(url))
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
}

// How a transfer that was not redirected ended.
base::Expected<Ending, Failure> ending_of(const Transfer& t, CURLcode result, const Easy& easy) {
    if (t.cancelled)
        return Ending::Cancelled;
    if (t.timed_out)
        return std::unexpected(Failure{*t.timed_out});
    if (t.stopped)
        return Ending::Stopped;
    if (result == CURLE_OK)
        return Ending::Complete;
    std::string text = easy.error[0] ? std::string(easy.error.data()) : std::string(curl_easy_strerror(result));
    return std::unexpected(Failure{std::string(trim(text))});
}

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool visible_ascii(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b >= 32 && b <= 126) || b == '\t';
    });
}

HeadLine read_head_line(std::string_view line, Head& head) {
    if (line.starts_with("HTTP/")) {
        head.headers.clear();
        return HeadLine::Status;
    }
    if (trim(line).empty())
        return HeadLine::End;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return HeadLine::Skipped;
    head.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return HeadLine::Field;
}

std::optional<std::string_view> Head::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name)
            return std::string_view(v);
    return std::nullopt;
}

bool url_allowed(std::string_view url, bool https_only) {
    if (scheme_is(url, "https"))
        return true;
    if (scheme_is(url, "http"))
        return !https_only && !distrib::https_required(url);
    return false;
}

struct Agent::Pool {
    // The multi handle keeps the connection; each request gets a fresh easy handle, because
    // libcurl 7.88 reads freed memory when a reset handle meets a folded header line.
    struct Session {
        CURLM* multi = nullptr;
    };

    std::mutex mutex;
    std::vector<Session> idle;
    std::size_t max_idle = 15;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    Pool() {
        global_init();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Pool() {
        for (auto& s : idle)
            destroy(s);
        curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Pool*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    static void destroy(Session& s) { curl_multi_cleanup(s.multi); }

    // A session whose connection (if any) may be reused; each keeps at most one.
    Session take() {
        {
            std::lock_guard guard(mutex);
            if (!idle.empty()) {
                Session s = idle.back();
                idle.pop_back();
                return s;
            }
        }
        Session s{curl_multi_init()};
        curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, 1L);
        return s;
    }

    void give_back(Session s) {
        {
            std::lock_guard guard(mutex);
            if (idle.size() < max_idle) {
                idle.push_back(s);
                return;
            }
        }
        destroy(s);
    }

    // Runs a request on a session until it ends or its transfer must end, then closes its
    // handle. A transfer cut here leaves a connection that must not be reused.
    CURLcode run(Easy& easy, Transfer& t) {
        Session session = take();
        CURLcode result = CURLE_OK;
        bool done = false;
        bool broken = false;
        curl_multi_add_handle(session.multi, easy.handle);
        while (!done) {
            int running = 0;
            if (curl_multi_perform(session.multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(session.multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (t.check()) {
                broken = true;
                break;
            }
            curl_multi_poll(session.multi, nullptr, 0, static_cast<int>(t.next_wait().count()), nullptr);
        }
        curl_multi_remove_handle(session.multi, easy.handle);
        easy.close();
        if (broken) {
            destroy(session);
        } else {
            give_back(session);
        }
        return result;
    }
};

Agent::Agent(bool https_only, const Tuning& tuning)
    : pool_(std::make_shared<Pool>()), https_only_(https_only), tuning_(tuning) {
    pool_->max_idle = tuning.idle_connections;
}

Agent::~Agent() = default;

bool Agent::https_only() const { return https_only_; }

base::Expected<Ending, Failure> Agent::get(const Request& request, Receiver& receiver) const {
    const base::os::QuietSocketWrites quiet_writes;
    const Limits limits{tuning_.silence, tuning_.head_timeout, request.total_timeout, request.body_timeout,
                        request.stop};
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        if (auto refused = refusal(url, https_only_))
            return std::unexpected(std::move(*refused));

        Easy easy;
        if (!easy.handle)
            return std::unexpected(Failure{UNAVAILABLE});
        Transfer t{limits, receiver, url, https_only_, hop < MAX_REDIRECTS, easy.handle};
        set_common_options(easy, url, pool_->share, https_only_, t);
        curl_easy_setopt(
            easy.handle, CURLOPT_CONNECTTIMEOUT_MS,
            static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(tuning_.connect_timeout).count()));
        for (const auto& h : request.headers)
            easy.headers = curl_slist_append(easy.headers, h.c_str());
        curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);

        const CURLcode result = pool_->run(easy, t);
        if (t.redirect) {
            url = *t.redirect;
            continue;
        }
        return ending_of(t, result, easy);
    }
}

base::Expected<Ending, Failure> Agent::post_form(const FormPost& post, Receiver& receiver) const {
    const base::os::QuietSocketWrites quiet_writes;
    if (auto refused = refusal(post.url, https_only_))
        return std::unexpected(std::move(*refused));
    const Limits limits{};  // the whole request's timeout is libcurl's
    Easy easy;
    if (!easy.handle)
        return std::unexpected(Failure{UNAVAILABLE});
    Transfer t{limits, receiver, post.url, https_only_, false, easy.handle};
    set_common_options(easy, post.url, pool_->share, https_only_, t);
    curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, post.timeout.count())));
    curl_easy_setopt(easy.handle, CURLOPT_USERAGENT, post.user_agent.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_POST, 1L);
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, post.body.c_str());
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    easy.headers = curl_slist_append(nullptr, "Expect:");  // send the body at once
    curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode result = pool_->run(easy, t);
    return ending_of(t, result, easy);
}

}  // namespace launcher::http
