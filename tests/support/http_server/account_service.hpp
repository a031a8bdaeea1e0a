// An account service on a test server, for the demo and the tests that sign in through it: the
// OAuth authorisation page sends the browser straight back to the launcher's loopback address
// with a code (no password is asked), and the token endpoint answers as the tests' account
// server does: the code, with its PKCE verifier, for a session of one account; a refresh token
// for a new session, every refresh token used once; a revoked refresh token refused after.
#pragma once

#include <memory>
#include <string>

#include "http_server.hpp"

namespace test_http {

class AccountService {
public:
    // Answers "/oauth/authorize", "/oauth/token" and "/oauth/revoke" on `server`, whose URL is
    // the issuer the callback names; every session is `email`'s.
    AccountService(Server& server, std::string email);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace test_http
