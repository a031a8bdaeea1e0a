// tessal-test-server --serve DIR [--port N] [--port-file FILE]
// Serves DIR on 127.0.0.1 (Range supported), prints the port on standard output, writes it to
// FILE when asked (through a temporary name and a rename, so a reader never sees half of it),
// and runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http_server.hpp"

namespace {

int usage() {
    std::fprintf(stderr, "usage: tessal-test-server --serve DIR [--port N] [--port-file FILE]\n");
    return 2;
}

bool write_port_file(const std::string& path, std::uint16_t port) {
    std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string text = std::to_string(port) + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string port_file;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (arg == "--serve") {
            folder = argv[++i];
        } else if (arg == "--port-file") {
            port_file = argv[++i];
        } else if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535)
                return usage();
        } else {
            return usage();
        }
    }
    if (folder.empty())
        return usage();

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    test_http::Server server(static_cast<std::uint16_t>(port));
    server.serve_folder(folder);
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    if (!port_file.empty() && !write_port_file(port_file, server.port())) {
        std::fprintf(stderr, "tessal-test-server: cannot write %s: %s\n", port_file.c_str(), std::strerror(errno));
        return 1;
    }
    int sig = 0;
    sigwait(&stop, &sig);
    return 0;
}
