// A listener on 127.0.0.1 for the targets that run the engine end to end: every connection
// made while a fetch runs gets an answer that a function makes from the request's head, sent
// raw, and is closed, so no fetch waits on the server.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz_loopback {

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
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Reads the request's head (up to its blank line, or what arrives within a second), then sends
// the answer made from it and closes.
inline void answer_one(int connection, const std::function<std::string(const std::string&)>& answer_for) {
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
    const std::string answer = answer_for(head);
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_RDWR);
    ::close(connection);
}

// Answers every connection until `done`: a redirect the engine follows comes back to this
// listener, and left in its backlog it would take the next input's answer (and the next fetch
// would wait out its time limits).
inline void answer_until(const Listener& listener, const std::atomic<bool>& done,
                         const std::function<std::string(const std::string&)>& answer_for) {
    while (!done.load()) {
        pollfd ready{listener.fd, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0)
            continue;
        const int connection = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer_one(connection, answer_for);
    }
}

}  // namespace fuzz_loopback
