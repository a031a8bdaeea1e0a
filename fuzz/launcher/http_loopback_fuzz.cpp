// End to end over 127.0.0.1: a listener answers the engine's request for a small record with the
// input's bytes, raw, and closes; the engine fetches it through its one agent (libcurl, the
// head reader, the small-record cap, the time limits). Property: a body handed back is never
// longer than the cap, and a fetch always ends.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "launcher/engine.hpp"

namespace {

using namespace std::chrono_literals;

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;

    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 16) != 0)
            __builtin_trap();
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
};

// Reads the request's head (up to its blank line, or what arrives), then sends the answer.
void answer_one(int connection, const std::string& answer) {
    timeval limit{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

// Every connection made while the fetch runs gets the answer: a redirect the engine follows
// comes back to this listener, and left in its backlog it would take the next input's answer
// (and the next fetch would wait out its time limits).
void answer_until(int listener, const std::string& answer, const std::atomic<bool>& done) {
    while (!done.load()) {
        pollfd ready{listener, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer_one(connection, answer);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Listener listener;
    static const launcher::Tuning tuning = [] {
        launcher::Tuning t;
        t.connect_timeout = 2s;
        t.head_timeout = 1s;
        t.silence = 1s;
        t.small_timeout = 2s;
        t.small_limit = 64 * 1024;  // a cap the fuzzer can reach
        return t;
    }();
    static const launcher::Launcher engine("http://127.0.0.1:" + std::to_string(listener.port), "/nonexistent/fuzz",
                                           distrib::Platform::MacosArm64, std::vector<std::uint8_t>(32, 0), tuning);
    const std::string answer(reinterpret_cast<const char*>(data), size);
    std::atomic<bool> done = false;
    std::thread server([&] { answer_until(listener.fd, answer, done); });
    const auto fetched = engine.fetch_within("live.json", tuning.small_timeout);
    done = true;
    server.join();
    if (fetched && fetched->size() > tuning.small_limit)
        __builtin_trap();
    return 0;
}
