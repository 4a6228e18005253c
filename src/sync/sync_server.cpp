/*
 * Talks to the sync service over HTTP and turns its answers into typed results. Each call builds a
 * path and an optional JSON body and goes through request(), which adds the bearer token and sorts
 * the answer into a value or a failure. Small adapters then decode the body or throw it away
 * before the caller's callback runs. Only status 200 counts as success, and a 200 answer that
 * cannot be decoded is reported as unreachable. The only state is the base address and the HTTP
 * client, so calls do not depend on each other or on their order.
 */
#include "sync/sync_server.h"

#include "platform/run_loop.h"
#include "platform/text_rules.h"

#include <memory>

namespace morvane {

// ---- SyncAccount -------------------------------------------------------------------------------------

Json SyncAccount::toJson() const {
    Json j = {{"id", id}, {"provider", provider}, {"token", token}};
    // The key is left out when there is no address, which matches the optional read in fromJson().
    if (email) j["email"] = *email;
    return j;
}

std::optional<SyncAccount> SyncAccount::fromJson(const Json& j) {
    SyncAccount a;
    JsonReader r(j, DecodeRule::strict);
    r.required("id", a.id).optional("email", a.email).required("provider", a.provider).required("token", a.token);
    // A missing required field makes the whole account unreadable, so a half-filled one is never
    // returned.
    return r.ok() ? std::optional(std::move(a)) : std::nullopt;
}

// ---- Answers -----------------------------------------------------------------------------------------

SyncServer::Failure SyncServer::Failure::reading(int status, const std::string& answer) {
    auto parsed = parseJson(answer);
    // An answer that is not a JSON object is treated as an empty one. The lookups below then find
    // nothing, and the failure still carries its status with an empty text.
    Json object = parsed && parsed->is_object() ? *parsed : Json::object();
    // A conflict that names an existing sign-in gets its own kind of failure. A 409 without that
    // text falls through and is reported as an ordinary refusal.
    if (status == 409) {
        if (auto it = object.find("existing"); it != object.end() && it->is_string())
            return existing(it->get<std::string>());
    }
    if (auto it = object.find("error"); it != object.end() && it->is_string())
        return refused(status, it->get<std::string>());
    return refused(status, "");
}

std::optional<SyncServer::SignedIn> SyncServer::SignedIn::fromJson(const Json& j) {
    SignedIn s;
    JsonReader r(j, DecodeRule::strict);
    r.required("token", s.token).required("account", s.account).optional("email", s.email)
        .required("provider", s.provider);
    return r.ok() ? std::optional(std::move(s)) : std::nullopt;
}

std::optional<SyncServer::Details> SyncServer::Details::fromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto signIns = j.find("signIns");
    auto devices = j.find("devices");
    // Both lists must be present, though either may be empty.
    if (signIns == j.end() || !signIns->is_array() || devices == j.end() || !devices->is_array()) return std::nullopt;
    Details d;
    for (auto& e : *signIns) {
        SignIn s;
        JsonReader r(e, DecodeRule::strict);
        r.required("provider", s.provider).optional("email", s.email);
        // One unreadable entry rejects the whole answer, so the caller never shows a list with
        // silent gaps. The devices below follow the same rule.
        if (!r.ok()) return std::nullopt;
        d.signIns.push_back(std::move(s));
    }
    for (auto& e : *devices) {
        Device device;
        JsonReader r(e, DecodeRule::strict);
        r.required("id", device.id).optional("name", device.name).required("platform", device.platform)
            .required("here", device.here);
        if (!r.ok()) return std::nullopt;
        d.devices.push_back(std::move(device));
    }
    return d;
}

std::string SyncServer::Details::Device::displayName() const {
    // A name that is present but empty counts as no name and falls back to the platform.
    if (name && !name->empty()) return *name;
    if (platform == "ios") return "iPhone";
    if (platform == "macos") return "Mac";
    if (platform == "windows") return "Windows PC";
    if (platform == "android") return "Android phone";
    return "Device";
}

std::string SyncServer::Details::Device::symbol() const {
    if (platform == "ios" || platform == "android") return "iphone";
    if (platform == "macos") return "laptopcomputer";
    return "desktopcomputer";
}

// ---- Requests ----------------------------------------------------------------------------------------

SyncServer::SyncServer(std::string base, HttpClient* http) : base_(std::move(base)), http_(http) {}

// Used for each value that is placed in a path, so that a slash or question mark inside it cannot
// change which resource is addressed.
std::string SyncServer::encodedSegment(const std::string& segment) { return textrules::percentEncoded(segment); }

std::string SyncServer::url(const std::string& path) const {
    // Accepts a base with or without a closing slash. Paths are therefore written without a
    // leading one.
    if (base_.ends_with('/')) return base_ + path;
    return base_ + "/" + path;
}

std::string SyncServer::socketURL() const {
    std::string address = url("v1/sync");
    auto colon = address.find("://");
    if (colon == std::string::npos) return "wss://" + address;
    // Only plain "http" leads to the unencrypted "ws"; any other scheme, or none at all, gives
    // "wss". The rest is taken from the colon on, so the separator is kept.
    std::string scheme = address.substr(0, colon) == "http" ? "ws" : "wss";
    return scheme + address.substr(colon);
}

void SyncServer::request(const std::string& method, const std::string& path, const std::optional<std::string>& token,
                         const std::optional<Json>& body, std::function<void(Result<std::string>)> done) const {
    HttpRequest r;
    r.url = url(path);
    r.method = method;
    r.timeout = timeout;
    if (token) r.headers["Authorization"] = "Bearer " + *token;
    if (body) {
        r.body = dumpJson(*body);
        r.headers["Content-Type"] = "application/json";
    }
    // Without a client of its own the server uses the shared one. A client that was passed in is
    // not owned here and must outlive the calls.
    HttpClient& http = http_ ? *http_ : HttpClient::shared();
    // The callback captures only the caller's function and not this object, so an answer may
    // arrive after the server object is gone.
    http.send(r, [done = std::move(done)](HttpResponse response) {
        Result<std::string> result;
        // No answer at all is kept apart from a refusal, because callers such as signOut() and
        // knows() draw conclusions from the status.
        if (!response.received) result.failure = Failure::unreachable();
        else if (response.status == 200) result.value = std::move(response.body);
        else result.failure = Failure::reading(response.status, response.body);
        done(std::move(result));
    });
}

namespace {

// Decodes a 200 answer with `decode`; an answer that does not decode is `unreachable`.
template <class T, class Decode>
std::function<void(SyncServer::Result<std::string>)> syncServerDecoding(Decode decode,
                                                                        std::function<void(SyncServer::Result<T>)> done) {
    return [decode, done = std::move(done)](SyncServer::Result<std::string> answer) {
        SyncServer::Result<T> result;
        // A failed request carries no value, so its failure passes through unchanged and decoding
        // is skipped.
        result.failure = answer.failure;
        if (answer.value) {
            auto json = parseJson(*answer.value);
            if (json) result.value = decode(*json);
            // Covers both a body that is not JSON and JSON that lacks the needed fields.
            if (!result.value) result.failure = SyncServer::Failure::unreachable();
        }
        done(std::move(result));
    };
}

std::function<void(SyncServer::Result<std::string>)> syncServerIgnoring(
    std::function<void(std::optional<SyncServer::Failure>)> done) {
    return [done = std::move(done)](SyncServer::Result<std::string> answer) {
        // The body of a successful answer is dropped; the callback receives nothing on success and
        // the failure otherwise.
        done(answer.ok() ? std::nullopt : std::optional(answer.failure));
    };
}

}  // namespace

void SyncServer::signIn(const std::string& provider, const std::string& token, const std::string& nonce,
                        const std::optional<std::string>& code, const std::string& device, const std::string& platform,
                        const std::string& name, std::function<void(Result<SignedIn>)> done) const {
    Json body = {{"token", token}, {"nonce", nonce}, {"device", {{"id", device}, {"platform", platform}, {"name", name}}}};
    if (code) body["code"] = *code;
    // Sent without a bearer token, since this call is what obtains one. The token in the body is
    // the caller's proof from the provider.
    request("POST", "v1/auth/" + encodedSegment(provider), std::nullopt, body,
            syncServerDecoding<SignedIn>([](const Json& j) { return SignedIn::fromJson(j); }, std::move(done)));
}

void SyncServer::signOut(const std::string& token, std::function<void(bool)> done) const {
    request("POST", "v1/signout", token, std::nullopt, [done = std::move(done)](Result<std::string> answer) {
        // A 401 means that the server no longer accepts the token, so the goal is already reached
        // and it counts as success. Other failures report false.
        done(answer.ok() || (answer.failure.kind == Failure::Kind::refused && answer.failure.status == 401));
    });
}

void SyncServer::details(const std::string& token, std::function<void(Result<Details>)> done) const {
    request("GET", "v1/account", token, std::nullopt,
            syncServerDecoding<Details>([](const Json& j) { return Details::fromJson(j); }, std::move(done)));
}

void SyncServer::addSignIn(const std::string& token, const std::string& provider, const std::string& identityToken,
                           const std::string& nonce, const std::optional<std::string>& code,
                           std::function<void(std::optional<Failure>)> done) const {
    // Two tokens are in play: the identity token for the new sign-in goes into the body, while the
    // account's own token goes into the header.
    Json body = {{"provider", provider}, {"token", identityToken}, {"nonce", nonce}};
    if (code) body["code"] = *code;
    request("POST", "v1/account/sign-ins", token, body, syncServerIgnoring(std::move(done)));
}

void SyncServer::signOutDevice(const std::string& token, const std::string& device,
                               std::function<void(std::optional<Failure>)> done) const {
    // "", "." and ".." stay moves in the path however they are written (URL libraries decode "%2E"), so
    // such an id is never sent: it would name the device list or the account itself.
    if (device.empty() || device == "." || device == "..") {
        // The failure is posted to the main loop rather than reported at once, so the callback
        // does not run before this method has returned.
        RunLoop::main().post([done = std::move(done)] { done(Failure::unreachable()); });
        return;
    }
    request("DELETE", "v1/devices/" + encodedSegment(device), token, std::nullopt, syncServerIgnoring(std::move(done)));
}

void SyncServer::deleteAccount(const std::string& token, std::function<void(std::optional<Failure>)> done) const {
    // Uses the same path as details(); only the method makes it a deletion.
    request("DELETE", "v1/account", token, std::nullopt, syncServerIgnoring(std::move(done)));
}

void SyncServer::knows(const std::string& token, std::function<void(std::optional<bool>)> done) const {
    request("GET", "v1/session", token, std::nullopt, [done = std::move(done)](Result<std::string> answer) {
        // Gives three answers: true for an accepted token, false only for a 401, and none for
        // everything else. A lost connection or a server error is thus not mistaken for a token
        // that has ended.
        if (answer.ok()) done(true);
        else if (answer.failure.kind == Failure::Kind::refused && answer.failure.status == 401) done(false);
        else done(std::nullopt);
    });
}

}  // namespace morvane
