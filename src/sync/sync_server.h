#pragma once

#include "platform/http_client.h"
#include "platform/json.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The signed-in account, kept as JSON in the secret store: `id`, `provider` and `token` always written,
// `email` only when present.
struct SyncAccount {
    std::string id;
    std::optional<std::string> email;
    std::string provider;  // "apple" or "google"
    std::string token;     // the bearer token of the account server

    bool operator==(const SyncAccount&) const = default;

    Json toJson() const;
    static std::optional<SyncAccount> fromJson(const Json& j);
};

// The account server's HTTP client. A value holding the server's base address; each operation is one
// request with a 20 s deadline that takes the session token as an argument, and answers on the main run
// loop. Every failure is a `Failure`.
class SyncServer {
public:
    struct Failure {
        enum class Kind { refused, existing, unreachable };
        Kind kind = Kind::unreachable;
        int status = 0;         // refused: the HTTP status
        std::string message;    // refused: the answer's "error" text, or empty
        std::string provider;   // existing: the provider already holding this identity

        static Failure refused(int status, std::string message) { return {Kind::refused, status, std::move(message), {}}; }
        static Failure existing(std::string provider) { return {Kind::existing, 0, {}, std::move(provider)}; }
        static Failure unreachable() { return {}; }
        bool operator==(const Failure&) const = default;

        // The failure a non-200 answer makes.
        static Failure reading(int status, const std::string& answer);
    };

    // A value, or the failure that kept it.
    template <class T>
    struct Result {
        std::optional<T> value;
        Failure failure;
        bool ok() const { return value.has_value(); }
    };

    struct SignedIn {
        std::string token;
        std::string account;
        std::optional<std::string> email;
        std::string provider;
        static std::optional<SignedIn> fromJson(const Json& j);
    };

    struct Details {
        struct SignIn {
            std::string provider;
            std::optional<std::string> email;
            bool operator==(const SignIn&) const = default;
        };
        struct Device {
            std::string id;
            std::optional<std::string> name;
            std::string platform;
            bool here = false;
            bool operator==(const Device&) const = default;
            std::string displayName() const;
            std::string symbol() const;  // the symbol's name in the icon table
        };
        std::vector<SignIn> signIns;
        std::vector<Device> devices;
        bool operator==(const Details&) const = default;
        static std::optional<Details> fromJson(const Json& j);
    };

    static constexpr double timeout = 20;

    // `http` answers the requests; HttpClient::shared() when none.
    explicit SyncServer(std::string base, HttpClient* http = nullptr);

    const std::string& base() const { return base_; }

    void signIn(const std::string& provider, const std::string& token, const std::string& nonce,
                const std::optional<std::string>& code, const std::string& device, const std::string& platform,
                const std::string& name, std::function<void(Result<SignedIn>)> done) const;
    // True once the server forgot the token (also when it answers 401), false for any other failure.
    void signOut(const std::string& token, std::function<void(bool)> done) const;
    void details(const std::string& token, std::function<void(Result<Details>)> done) const;
    void addSignIn(const std::string& token, const std::string& provider, const std::string& identityToken,
                   const std::string& nonce, const std::optional<std::string>& code,
                   std::function<void(std::optional<Failure>)> done) const;
    // The device id is sent as one path segment, percent-encoded, whatever characters it holds; an id that
    // can only be a move in the path ("", ".", "..") fails as `unreachable` without a request.
    void signOutDevice(const std::string& token, const std::string& device,
                       std::function<void(std::optional<Failure>)> done) const;
    void deleteAccount(const std::string& token, std::function<void(std::optional<Failure>)> done) const;
    // True when the server knows the token, false when it answers 401, nothing when it cannot tell.
    void knows(const std::string& token, std::function<void(std::optional<bool>)> done) const;

    // The account line's address: "v1/sync" under the base, "ws" for an "http" base and "wss" otherwise.
    std::string socketURL() const;

    // `segment` with every byte outside the unreserved set (RFC 3986) percent-encoded.
    static std::string encodedSegment(const std::string& segment);

private:
    // The answer's bytes on status 200, else the failure.
    void request(const std::string& method, const std::string& path, const std::optional<std::string>& token,
                 const std::optional<Json>& body, std::function<void(Result<std::string>)> done) const;
    std::string url(const std::string& path) const;

    std::string base_;
    HttpClient* http_;
};

}  // namespace morvane
