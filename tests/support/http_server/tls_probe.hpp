// A TLS listener on 127.0.0.1 with a self-signed certificate made at start-up, which no system
// root vouches for. It counts handshakes begun and completed, and answers "ok" to a request
// that gets through: a client that verifies certificates never completes one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace test_http {

class TlsProbe {
public:
    TlsProbe();
    ~TlsProbe();
    TlsProbe(const TlsProbe&) = delete;
    TlsProbe& operator=(const TlsProbe&) = delete;

    std::uint16_t port() const;
    std::string url() const;  // "https://127.0.0.1:<port>"
    std::uint64_t handshakes_begun() const;
    std::uint64_t handshakes_completed() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace test_http
