#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Sign in with Apple as a system framework offers it: shows its own sheet for a request and answers once.
// Linux has no such framework and no back end exists here; the account center offers Apple only when one
// is given to it.
class AppleSignInProvider {
public:
    struct Request {
        std::vector<std::string> scopes;  // what the account shares: "email" alone
        std::string nonce;                // the fingerprint of the raw nonce the server receives later
    };
    struct Outcome {
        enum class Kind { authorized, cancelled, failed };
        Kind kind = Kind::failed;
        // An authorized credential's identity token and authorization code as UTF-8 text; no token when
        // the credential is not an Apple ID one or its token is not text.
        std::optional<std::string> identityToken;
        std::optional<std::string> code;
        std::string error;  // why it failed, for the log
    };

    virtual ~AppleSignInProvider() = default;
    // Shows the sheet for the request; `done` runs once, on the main run loop, after the call returned.
    virtual void authorize(const Request& request, std::function<void(Outcome)> done) = 0;
};

}  // namespace morvane
