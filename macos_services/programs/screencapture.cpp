// `screencapture` as a Mac has it, for what this project asks of it: `-l<window number> <file>`
// writes that window's last presented frame as a PNG. The window server here is every running
// program's stand-in: each answers on its socket in the user's window-server folder whether it
// has the window. A window on an X display (its number is its X11 id) is read from the display.
// `-x` (no sound) and `-o` (no shadow) change nothing here.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "png_file.hpp"

namespace {

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

std::string window_server_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/macos_services-" + std::to_string(getuid());
}

constexpr int ASK_LIMIT_SECONDS = 5;

// The whole of it, however long it takes, as long as no wait for more passes the socket's bound:
// on a busy machine a big window comes slowly but steadily.
bool receive_all(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, bytes, size, MSG_WAITALL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Pixels> ask(const std::filesystem::path& socket_path, std::uint64_t number) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // A stopped program must not hold the capture: connect, send and each wait for more bounded.
    const timeval limit{ASK_LIMIT_SECONDS, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::optional<Pixels> answer;
    std::uint32_t size[2] = {0, 0};
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, &number, sizeof number, MSG_NOSIGNAL) == sizeof number && receive_all(fd, size, sizeof size) &&
        size[0] > 0 && size[1] > 0 && size[0] <= 16384 && size[1] <= 16384) {
        Pixels pixels{size[0], size[1], std::vector<std::uint8_t>(std::size_t{size[0]} * size[1] * 4)};
        if (receive_all(fd, pixels.bgra.data(), pixels.bgra.size()))
            answer = std::move(pixels);
    }
    close(fd);
    return answer;
}

// The window's pixels from the display named by DISPLAY, when the number is a window there.
std::optional<Pixels> ask_display(std::uint64_t number) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || number > UINT32_MAX)
        return std::nullopt;
    xcb_connection_t* xcb = xcb_connect(display, nullptr);
    std::optional<Pixels> answer;
    auto window = static_cast<xcb_window_t>(number);
    if (!xcb_connection_has_error(xcb)) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(xcb, xcb_get_geometry(xcb, window), nullptr);
        if (geometry && geometry->depth == 24) {
            xcb_get_image_reply_t* image =
                xcb_get_image_reply(xcb,
                                    xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                                                  geometry->height, UINT32_MAX),
                                    nullptr);
            const std::size_t size = std::size_t{geometry->width} * geometry->height * 4;
            if (image && static_cast<std::size_t>(xcb_get_image_data_length(image)) >= size) {
                Pixels pixels{geometry->width, geometry->height, std::vector<std::uint8_t>(size)};
                std::memcpy(pixels.bgra.data(), xcb_get_image_data(image), size);
                // Depth 24 leaves the fourth byte undefined: the window is opaque.
                for (std::size_t i = 3; i < size; i += 4)
                    pixels.bgra[i] = 255;
                answer = std::move(pixels);
            }
            std::free(image);
        }
        std::free(geometry);
    }
    xcb_disconnect(xcb);
    return answer;
}

int write(const std::string& file, const Pixels& pixels) {
    if (macos_services::write_bgra_png(file, pixels.width, pixels.height, pixels.bgra.data()))
        return 0;
    std::fprintf(stderr, "screencapture: cannot write %s\n", file.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::uint64_t> window;
    std::optional<std::string> file;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.starts_with("-l") && argument.size() > 2)
            window = std::strtoull(argument.c_str() + 2, nullptr, 10);
        else if (argument == "-x" || argument == "-o")
            continue;
        else if (!argument.starts_with("-"))
            file = argument;
    }
    if (!window || !file) {
        std::fprintf(stderr, "usage: screencapture [-x] [-o] -l<window number> <file>\n");
        return 1;
    }
    if (auto pixels = ask_display(*window))
        return write(*file, *pixels);
    // A window's number starts with its program's process number (modulo a million, times 100),
    // so that program is asked first and the others only when it does not have the window.
    std::vector<std::filesystem::path> servers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(window_server_folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("window-server-"))
            continue;
        const unsigned long pid = std::strtoul(name.c_str() + std::strlen("window-server-"), nullptr, 10);
        if (pid % 1000000 == *window / 100)
            servers.insert(servers.begin(), entry.path());
        else
            servers.push_back(entry.path());
    }
    for (const auto& server : servers)
        if (auto pixels = ask(server, *window))
            return write(*file, *pixels);
    std::fprintf(stderr, "could not create image from window\n");
    return 1;
}
