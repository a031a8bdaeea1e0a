// Window pixels for other programs: a thread accepting connections on
// <folder>/window-server-<pid>.sock; a request is a window number (8 bytes, host order), the
// answer its width and height (4 bytes each, 0 x 0 when this process has no such window) and
// BGRA rows top to bottom.
#include "appkit_window_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace macos_services {

namespace {

// Loops because send may write only part of the buffer; MSG_NOSIGNAL makes a closed peer give an
// error instead of SIGPIPE. Answers false on an error or a zero-byte send.
bool write_all(int fd, const void* data, std::size_t size) {
    auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string socket_path() { return window_server_folder() + "/window-server-" + std::to_string(getpid()) + ".sock"; }

void remove_socket() { unlink(socket_path().c_str()); }

}  // namespace

// TMPDIR is used only when it is set and non-empty; the uid suffix gives each user a folder of
// their own.
std::string window_server_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/macos_services-" + std::to_string(getuid());
}

void serve_window_pixels(std::function<WindowPixels(std::uint64_t)> lookup) {
    static std::once_flag once;
    // If setup returns early, the once flag is still spent, so later calls do not try again.
    std::call_once(once, [&] {
        std::string folder = window_server_folder();
        // mkdir fails when the folder already exists, and that result is ignored.
        mkdir(folder.c_str(), 0700);
        std::string path = socket_path();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must hold the path and its terminating NUL.
        if (path.size() >= sizeof address.sun_path)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return;
        // Removes a socket left at this path so that bind can succeed.
        unlink(path.c_str());
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
            close(listener);
            return;
        }
        std::atexit(remove_socket);
        std::thread([listener, lookup = std::move(lookup)] {
            // Serves one connection at a time: one request, one answer, then close; a failed
            // accept is retried.
            for (;;) {
                int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0)
                    continue;
                std::uint64_t number = 0;
                // A request shorter than 8 bytes is closed without an answer.
                if (recv(connection, &number, sizeof number, MSG_WAITALL) == sizeof number) {
                    WindowPixels pixels = lookup(number);
                    std::uint32_t size[2] = {pixels.width, pixels.height};
                    if (write_all(connection, size, sizeof size))
                        write_all(connection, pixels.bgra.data(), pixels.bgra.size());
                }
                close(connection);
            }
        }).detach();
    });
}

}  // namespace macos_services
