/*
 * Prepares an OAuth authorization-code sign-in with PKCE and trades the resulting code for an
 * identity token. The caller makes a verifier, puts only its challenge into the page's URL, and
 * later hands over the verifier itself with the code. The server compares the two, so both steps
 * need the same verifier, and the same redirect too. Nothing is kept here between the steps; the
 * caller holds these values.
 */
#include "sync/google_sign_in.h"

#include "platform/bundle.h"
#include "platform/bytes.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/text_rules.h"

#include <vector>

namespace morvane {

namespace {

std::string signInWordBase64Url(const Bytes& bytes) {
    std::string out;
    for (char c : base64Encode(bytes)) {
        // Plus and slash would need escaping in a URL, so they are swapped; padding is dropped.
        // For 32 bytes, base64 gives 44 characters, the last of them "=", which leaves 43.
        if (c == '+') out += '-';
        else if (c == '/') out += '_';
        else if (c != '=') out += c;
    }
    return out;
}

Bytes signInWordBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

std::string SignInWord::make() {
    Bytes bytes(32);
    fillRandomBytes(bytes.data(), bytes.size());
    return signInWordBase64Url(bytes);
}

std::string SignInWord::fingerprint(std::string_view text) { return hexString(sha256(signInWordBytes(text))); }

// Hashes the verifier's characters, not the random bytes they encode, because the server hashes
// the text it gets as code_verifier.
std::string SignInWord::challenge(std::string_view verifier) {
    return signInWordBase64Url(sha256(signInWordBytes(verifier)));
}

std::optional<std::string> GoogleSignIn::scheme(std::string_view client) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= client.size();) {
        auto dot = client.find('.', start);
        // The last piece has no dot after it, so the end of the text closes it; start then passes
        // the size and the loop ends.
        if (dot == std::string_view::npos) dot = client.size();
        if (dot > start) pieces.push_back(client.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() < 3 || !client.ends_with(installedClientSuffix)) return std::nullopt;
    std::string out;
    // For example, "12-ab.apps.googleusercontent.com" becomes "com.googleusercontent.apps.12-ab".
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

std::string GoogleSignIn::authorizationEndpoint() {
    return Bundle::main().info("VXGoogleAuthorizationURL").value_or("https://accounts.google.com/o/oauth2/v2/auth");
}

std::string GoogleSignIn::tokenEndpoint() {
    return Bundle::main().info("VXGoogleTokenURL").value_or("https://oauth2.googleapis.com/token");
}

std::string GoogleSignIn::page(const std::string& client, const std::string& redirect, const std::string& challenge,
                               const std::string& state, const std::string& nonce) {
    // The "?" is added unconditionally, so a configured address must not carry a query of its own.
    return authorizationEndpoint() + "?" +
           form({{"client_id", client},
                 {"redirect_uri", redirect},
                 {"response_type", "code"},
                 {"scope", "openid email"},
                 {"code_challenge", challenge},
                 {"code_challenge_method", "S256"},
                 {"state", state},
                 {"nonce", nonce}});
}

std::string GoogleSignIn::form(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (auto& [name, value] : pairs) {
        // Even a pair of empty strings adds "=", so out is empty only before the first pair.
        if (!out.empty()) out += '&';
        out += textrules::percentEncoded(name) + "=" + textrules::percentEncoded(value);
    }
    return out;
}

void GoogleSignIn::identityToken(const std::string& client, const std::string& code, const std::string& verifier,
                                 const std::string& redirect, std::function<void(std::optional<std::string>)> done,
                                 HttpClient* http) {
    HttpRequest r;
    r.url = tokenEndpoint();
    r.method = "POST";
    r.timeout = 20;
    r.headers["Content-Type"] = "application/x-www-form-urlencoded";
    r.body = form({{"client_id", client},
                   {"code", code},
                   {"code_verifier", verifier},
                   {"grant_type", "authorization_code"},
                   {"redirect_uri", redirect}});
    (http ? *http : HttpClient::shared()).send(r, [done = std::move(done)](HttpResponse response) {
        // A lost connection, a refused code and an unusable answer all reach done as nothing; the
        // caller cannot tell them apart.
        if (!response.received || response.status != 200) return done(std::nullopt);
        auto answer = parseJson(response.body);
        if (!answer || !answer->is_object()) return done(std::nullopt);
        auto token = answer->find("id_token");
        if (token == answer->end() || token->is_null()) return done(std::nullopt);
        if (!token->is_string()) return done(std::nullopt);
        done(token->get<std::string>());
    });
}

}  // namespace morvane
