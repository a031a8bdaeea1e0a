// tessal-test-server [--serve DIR] [--rate BYTES] [--accounts EMAIL] [--port N] [--port-file FILE]
// Serves DIR on 127.0.0.1 (Range supported), at most BYTES a second in all when asked, and an
// account service whose one account is EMAIL; prints the port on standard output, writes it to
// FILE when asked (through a temporary name and a rename, so a reader never sees half of it),
// and runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "account_service.hpp"
#include "http_server.hpp"

namespace {

constexpr const char* USAGE =
    "usage: tessal-test-server [--serve DIR] [--rate BYTES] [--accounts EMAIL] [--port N] [--port-file FILE]\n"
    "  --serve DIR        serves the files of DIR (a published distribution), with ranges\n"
    "  --rate BYTES       sends those files at most BYTES a second, every connection together\n"
    "  --accounts EMAIL   an account service: /oauth/authorize sends the browser straight back\n"
    "                     to the launcher with a code, /oauth/token gives EMAIL's session\n"
    "  --port N           listens on 127.0.0.1:N (default: a free port)\n"
    "  --port-file FILE   writes the port to FILE once it listens\n"
    "Prints the port, then serves until SIGINT or SIGTERM.\n";

int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

bool number(const char* text, unsigned long long limit, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0 && value <= limit;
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
    std::string accounts;
    unsigned long long port = 0;
    unsigned long long rate = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return usage();
        if (arg == "--serve") {
            folder = argv[++i];
        } else if (arg == "--port-file") {
            port_file = argv[++i];
        } else if (arg == "--accounts") {
            accounts = argv[++i];
        } else if (arg == "--port") {
            if (!number(argv[++i], 65535, port))
                return usage();
        } else if (arg == "--rate") {
            if (!number(argv[++i], ~0ull, rate) || rate == 0)
                return usage();
        } else {
            return usage();
        }
    }
    if (folder.empty() && accounts.empty())
        return usage();

    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    test_http::Server server(static_cast<std::uint16_t>(port));
    if (!folder.empty())
        server.serve_folder(folder);
    server.limit_rate(rate);
    std::optional<test_http::AccountService> account_service;
    if (!accounts.empty())
        account_service.emplace(server, accounts);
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
