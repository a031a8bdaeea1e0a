#include "tls_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/os.hpp"

namespace test_http {

namespace {

// Any failure in setting up the probe aborts the process, with the reason on standard error.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test_http: tls probe: %s\n", what);
    std::abort();
}

}  // namespace

struct TlsProbe::State {
    int listen_fd = -1;
    int stop_pipe[2] = {-1, -1};
    std::uint16_t port = 0;
    SSL_CTX* ctx = nullptr;
    // Atomic because serve increments them on the loop thread while the accessors read them from
    // other threads.
    std::atomic<std::uint64_t> begun{0};
    std::atomic<std::uint64_t> completed{0};
    std::thread thread;

    void make_context() {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* cert = X509_new();
        if (!key || !cert)
            fail("key");
        // The value 2 means X.509 v3, which the subjectAltName extension below requires.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to a day ahead, so a small clock difference does not make the
        // certificate not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, san, -1);
        X509_EXTENSION_free(san);
        if (X509_sign(cert, key, EVP_sha256()) == 0)
            fail("sign");
        ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
            fail("context");
        // The context holds its own references to the certificate and key, so the local ones are
        // released here.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    void serve(int fd) {
        // The timeouts keep a client that stalls mid-handshake from blocking the single loop
        // thread for longer than five seconds, since connections are served one after another.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        ++begun;
        if (SSL_accept(ssl) == 1) {
            ++completed;
            char buf[4096];
            // The request is read only to be discarded; the same answer goes out whatever it says.
            SSL_read(ssl, buf, sizeof buf);
            static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            SSL_write(ssl, answer, sizeof answer - 1);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    void loop() {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            // A poll error, such as an interrupted call, just retries.
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Stop is checked first, so a pending connection is not served once the pipe has been
            // written.
            if (fds[1].revents)
                return;
            if (auto fd = base::os::accept_connection(listen_fd))
                serve(*fd);
        }
    }
};

TlsProbe::TlsProbe() : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.make_context();
    const auto stop = base::os::open_pipe();
    if (!stop)
        fail("pipe");
    s.stop_pipe[0] = stop->read;
    s.stop_pipe[1] = stop->write;
    s.listen_fd = base::os::open_socket(AF_INET, SOCK_STREAM, 0).value_or(-1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port in addr lets the system choose one; getsockname reads it back.
    if (s.listen_fd < 0 || ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s.listen_fd, 16) != 0)
        fail("listen");
    socklen_t len = sizeof addr;
    ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    s.port = ntohs(addr.sin_port);
    // The thread holds a reference to State, which the unique_ptr keeps at one address until the
    // destructor has joined the thread.
    s.thread = std::thread([&s] { s.loop(); });
}

TlsProbe::~TlsProbe() {
    auto& s = *state_;
    char b = 1;
    // A failed write would leave loop blocked and the join hanging, so the process aborts instead.
    if (::write(s.stop_pipe[1], &b, 1) < 0)
        std::abort();
    s.thread.join();
    ::close(s.listen_fd);
    ::close(s.stop_pipe[0]);
    ::close(s.stop_pipe[1]);
    SSL_CTX_free(s.ctx);
}

std::uint16_t TlsProbe::port() const { return state_->port; }
std::string TlsProbe::url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
std::uint64_t TlsProbe::handshakes_begun() const { return state_->begun; }
std::uint64_t TlsProbe::handshakes_completed() const { return state_->completed; }

}  // namespace test_http
