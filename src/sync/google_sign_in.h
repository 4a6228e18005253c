#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

class HttpClient;

// The random words of a sign-in (nonces, the PKCE verifier, the anti-forgery state) and their SHA-256 forms.
struct SignInWord {
    // 43 characters: the unpadded base64url form of 32 random bytes.
    static std::string make();
    // SHA-256 of the UTF-8 bytes as 64 lower-case hexadecimal digits.
    static std::string fingerprint(std::string_view text);
    // The PKCE S256 challenge (RFC 7636): the unpadded base64url form of the verifier's SHA-256.
    static std::string challenge(std::string_view verifier);
};

// Google's sign-in for installed applications.
struct GoogleSignIn {
    // The suffix Google gives the OAuth client ids of installed applications (Google's OAuth documentation
    // for iOS and desktop clients).
    static constexpr std::string_view installedClientSuffix = ".apps.googleusercontent.com";

    // The custom URL scheme of the sign-in redirect: the client id's dot-separated pieces (empty ones
    // dropped) in reverse order, for a client id of at least three pieces that ends with the installed-app
    // suffix; nothing otherwise.
    static std::optional<std::string> scheme(std::string_view client);

    // Google's endpoints: the "VXGoogleAuthorizationURL" and "VXGoogleTokenURL" settings of the bundle,
    // else Google's published addresses.
    static std::string authorizationEndpoint();
    static std::string tokenEndpoint();

    // The authorization page with the query items client_id, redirect_uri, response_type, scope,
    // code_challenge, code_challenge_method, state and nonce, in that order.
    static std::string page(const std::string& client, const std::string& redirect, const std::string& challenge,
                            const std::string& state, const std::string& nonce);
    // Pairs as a form body: names and values percent-encoded but for letters, digits and "-._~".
    static std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);
    // Exchanges the authorization code for the identity token; nothing for any failure. `http` is
    // HttpClient::shared() when none.
    static void identityToken(const std::string& client, const std::string& code, const std::string& verifier,
                              const std::string& redirect, std::function<void(std::optional<std::string>)> done,
                              HttpClient* http = nullptr);
};

}  // namespace morvane
