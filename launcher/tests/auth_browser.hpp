// A raw-socket stand-in for the browser that comes back to the sign-in listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/os.hpp"
#include "launcher/auth.hpp"

namespace launcher::auth::testing {

inline std::uint16_t listener_port(const Request& request) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(request.listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline Fd connect_to(std::uint16_t port) {
    Fd fd(base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect to 127.0.0.1:" << port << " failed";
        fd = Fd();
    }
    return fd;
}

inline void send_text(const Fd& fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = base::os::send_some(fd.get(), bytes);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the listener sends until it closes; a generous wait so a slow build still passes,
// while a listener that never closes shows as a failure rather than a hang.
inline std::string read_to_end(const Fd& fd, int seconds = 10) {
    timeval timeout{seconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
        if (n == 0)
            return received;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                return received;
            ADD_FAILURE() << "the listener neither answered nor closed the connection";
            return received;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
}

// One round trip: the bytes sent as they are, the whole reply back.
inline std::string visit(std::uint16_t port, std::string_view bytes) {
    const Fd fd = connect_to(port);
    send_text(fd, bytes);
    return read_to_end(fd);
}

inline std::string get(std::uint16_t port, std::string_view target) {
    return visit(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
}

}  // namespace launcher::auth::testing
