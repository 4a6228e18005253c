/*
 * Checks the client of the sync server against a loopback server, over real HTTP requests. A test
 * calls a client method through one of the await helpers, which run the event loop until the
 * callback has come, and then looks at the result and at the request the server recorded. The
 * server's token table decides which bearer tokens are accepted, and an entry in its answers,
 * keyed by method and path, replaces the normal reply. The last test needs no server: it covers
 * socket addresses, device names and the stored account.
 */
#include "sync/sync_server.h"

#include "sync/account_test_support.h"

#include <gtest/gtest.h>

using namespace morvane;
using Failure = SyncServer::Failure;

namespace {

class SyncServerTest : public test::LoopbackAccountTest {
protected:
    // The server and the HTTP client belong to the base class, which is built first, so both exist
    // when this member takes their addresses.
    SyncServer client{server.base(), &http};

    // Turns a callback into a return value. T has to be named by the caller, since it can't be
    // deduced from a lambda. If the answer doesn't come, the expectation fails and an empty T is
    // returned, so the test goes on to its own checks. With T an optional, an empty answer still
    // counts as having arrived.
    template <class T>
    T await(std::function<void(std::function<void(T)>)> call) {
        std::optional<T> out;
        call([&](T v) { out = std::move(v); });
        EXPECT_TRUE(pump([&] { return out.has_value(); }));
        return out.value_or(T{});
    }
    std::optional<Failure> awaitFailure(std::function<void(std::function<void(std::optional<Failure>)>)> call) {
        // A separate flag is needed because an empty failure means success: looking at the value
        // alone would wait forever on a call that worked.
        bool done = false;
        std::optional<Failure> out;
        call([&](std::optional<Failure> f) {
            out = f;
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done; }));
        return out;
    }
};

}  // namespace

TEST_F(SyncServerTest, SignsInWithTheIdentityTokenAndSendsTheCodeOnlyWhenGiven) {
    auto signedIn = await<SyncServer::Result<SyncServer::SignedIn>>([&](auto done) {
        client.signIn("google", "id-token", "raw-nonce", std::nullopt, "mac-0000abcd", "linux", "Desk", done);
    });
    ASSERT_TRUE(signedIn.ok());
    EXPECT_EQ(signedIn.value->provider, "google");
    EXPECT_EQ(signedIn.value->account, "account-1");
    EXPECT_EQ(signedIn.value->email, "someone@example.com");
    EXPECT_TRUE(server.tokens.count(signedIn.value->token));

    // Refers into the recorded requests, so it is used up before the next call adds another.
    auto& first = server.requests.back();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/v1/auth/google");
    // There is no account token yet at sign-in; the identity token travels in the body.
    EXPECT_EQ(first.headers.count("authorization"), 0u);
    EXPECT_EQ(first.headers["content-type"], "application/json");
    // Compared as JSON, so the order of members doesn't matter, but an extra one does: this also
    // shows that no "code" is sent when none was given.
    auto body = parseJson(first.body).value();
    EXPECT_EQ(body, Json::parse(R"({"token":"id-token","nonce":"raw-nonce",
        "device":{"id":"mac-0000abcd","platform":"linux","name":"Desk"}})"));

    await<SyncServer::Result<SyncServer::SignedIn>>([&](auto done) {
        client.signIn("apple", "id-token", "n", std::string("the-code"), "mac-0000abcd", "linux", "Desk", done);
    });
    EXPECT_EQ(parseJson(server.requests.back().body)->at("code"), "the-code");
}

TEST_F(SyncServerTest, ReadsRefusalsByStatusAndMembers) {
    struct Case {
        int status;
        std::string body;
        Failure expected;
    };
    // An existing sign-in is reported just for status 409 with a JSON object that names it; the
    // same member under 500 is ignored. Text that is no JSON, or an array, leaves the error empty.
    // 201 counts as a refusal as well, although it is a success status.
    std::vector<Case> cases = {
        {409, R"({"existing":"apple","error":"taken"})", Failure::existing("apple")},
        {409, R"({"error":"taken"})", Failure::refused(409, "taken")},
        {409, "not json", Failure::refused(409, "")},
        {409, R"(["existing"])", Failure::refused(409, "")},
        {500, R"({"error":"broken","existing":"apple"})", Failure::refused(500, "broken")},
        {201, R"({})", Failure::refused(201, "")},
        // Nested far beyond any answer (copying it would overflow the stack): a damaged answer.
        {500, R"({"error":"deep","x":)" + std::string(150000, '[') + std::string(150000, ']') + "}", Failure::refused(500, "")},
    };
    for (auto& c : cases) {
        // The prepared answer replaces the normal sign-in reply and is overwritten in each turn.
        server.answers["POST /v1/auth/google"] = {c.status, c.body};
        auto r = await<SyncServer::Result<SyncServer::SignedIn>>([&](auto done) {
            client.signIn("google", "t", "n", std::nullopt, "mac-0000abcd", "linux", "Desk", done);
        });
        // The message shows the first 80 characters, as the nested body is over 300,000 long.
        EXPECT_FALSE(r.ok()) << c.body.substr(0, 80);
        EXPECT_EQ(r.failure, c.expected) << c.status << " " << c.body.substr(0, 80);
    }
}

TEST_F(SyncServerTest, AccountOperationsCarryTheBearerTokenAndReadTheirAnswers) {
    // Registers the token directly, so the test needs no sign-in first.
    server.tokens["tok"] = "account-1";
    auto details = await<SyncServer::Result<SyncServer::Details>>([&](auto done) { client.details("tok", done); });
    ASSERT_TRUE(details.ok());
    EXPECT_EQ(details.value->devices.at(0).displayName(), "Desk");
    EXPECT_EQ(server.requests.back().headers["authorization"], "Bearer tok");
    EXPECT_EQ(server.requests.back().method, "GET");

    // Status 200, but without the devices. An answer that can't be read is reported like no
    // answer, not as an empty list.
    server.answers["GET /v1/account"] = {200, R"({"signIns":[]})"};
    details = await<SyncServer::Result<SyncServer::Details>>([&](auto done) { client.details("tok", done); });
    EXPECT_EQ(details.failure, Failure::unreachable());

    // Deleting does not take just any success status: 204 comes back as a refusal with an empty
    // error.
    server.answers["DELETE /v1/account"] = {204, ""};
    EXPECT_EQ(awaitFailure([&](auto done) { client.deleteAccount("tok", done); }), Failure::refused(204, ""));
    EXPECT_EQ(awaitFailure([&](auto done) { client.addSignIn("tok", "apple", "id", "n", std::nullopt, done); }),
              std::nullopt);
    EXPECT_EQ(server.requests.back().path, "/v1/account/sign-ins");
    // The provider is in the body here, not in the path as at sign-in, and the absent code is left
    // out.
    EXPECT_EQ(parseJson(server.requests.back().body).value(),
              Json::parse(R"({"provider":"apple","token":"id","nonce":"n"})"));
}

// A device id from the server is one path segment: a slash or dots cannot move the request elsewhere.
TEST_F(SyncServerTest, SigningADeviceOutEncodesItsIdAsOneSegment) {
    server.tokens["tok"] = "account-1";
    // A slash becomes %2F, so "../account" stays one segment below devices. A percent sign is
    // encoded too: "%2F.." goes out as "%252F..", and decoding it once gives back the id and not a
    // slash.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"mac-0000abcd", "/v1/devices/mac-0000abcd"},
        {"../account", "/v1/devices/..%2Faccount"},
        {"a b?c#d", "/v1/devices/a%20b%3Fc%23d"},
        {"%2F..", "/v1/devices/%252F.."},
    };
    for (auto& [device, path] : cases) {
        EXPECT_EQ(awaitFailure([&](auto done) { client.signOutDevice("tok", device, done); }), std::nullopt);
        EXPECT_EQ(server.requests.back().method, "DELETE");
        EXPECT_EQ(server.requests.back().path, path);
    }
    // Ids that stay moves in the path however they are written are never sent.
    auto sent = server.requests.size();
    for (std::string device : {"", ".", ".."})
        EXPECT_EQ(awaitFailure([&](auto done) { client.signOutDevice("tok", device, done); }), Failure::unreachable());
    // The count has not moved, so the failures above came from the client itself, before a request
    // was made.
    EXPECT_EQ(server.requests.size(), sent);
}

TEST_F(SyncServerTest, SignOutAndTokenCheckTellARejectedTokenFromAFailedCheck) {
    server.tokens["tok"] = "account-1";
    // Three results: true for a known token, false for one the server rejects, and empty when the
    // check itself failed, as with 403 below. Mixing up the last two would treat a working token
    // as rejected.
    EXPECT_EQ(await<std::optional<bool>>([&](auto done) { client.knows("tok", done); }), true);
    EXPECT_EQ(await<std::optional<bool>>([&](auto done) { client.knows("other", done); }), false);
    server.answers["GET /v1/session"] = {403, "{}"};
    EXPECT_EQ(await<std::optional<bool>>([&](auto done) { client.knows("tok", done); }), std::nullopt);

    EXPECT_TRUE(await<bool>([&](auto done) { client.signOut("other", done); }));  // 401: already out
    server.answers["POST /v1/signout"] = {500, "{}"};
    // A server error leaves it open whether the token still works, so signing out reports false,
    // unlike the 401 above.
    EXPECT_FALSE(await<bool>([&](auto done) { client.signOut("tok", done); }));

    // A certificate the client was not told to trust: no answer at all.
    QtHttpClient untrusting;
    SyncServer stranger(server.base(), &untrusting);
    EXPECT_FALSE(await<bool>([&](auto done) { stranger.signOut("tok", done); }));
    // Empty and not false: a failed connection says nothing about the token.
    EXPECT_EQ(await<std::optional<bool>>([&](auto done) { stranger.knows("tok", done); }), std::nullopt);
}

TEST(SyncServerValues, SocketAddressDevicesAndAccountJson) {
    // http becomes ws with its port, https becomes wss, and a slash at the end isn't doubled. HTTP
    // in capitals is not taken as plain http and ends up encrypted.
    EXPECT_EQ(SyncServer("http://h:8080").socketURL(), "ws://h:8080/v1/sync");
    EXPECT_EQ(SyncServer("https://h/").socketURL(), "wss://h/v1/sync");
    EXPECT_EQ(SyncServer("HTTP://h").socketURL(), "wss://h/v1/sync");

    using Device = SyncServer::Details::Device;
    // An empty name falls back to one made from the platform, while a given name wins. Platforms
    // are matched by exact case: "macOS" isn't recognized and gives the general "Device".
    EXPECT_EQ((Device{"1", "", "android", false}.displayName()), "Android phone");
    EXPECT_EQ((Device{"1", "", "android", false}.symbol()), "iphone");
    EXPECT_EQ((Device{"1", "Gaming", "windows", false}.displayName()), "Gaming");
    EXPECT_EQ((Device{"1", "Gaming", "windows", false}.symbol()), "desktopcomputer");
    EXPECT_EQ((Device{"1", std::nullopt, "macOS", false}.displayName()), "Device");
    EXPECT_EQ((Device{"1", std::nullopt, "macos", false}.symbol()), "laptopcomputer");

    SyncAccount a{"id-1", std::nullopt, "google", "tok"};
    // An absent email is left out when writing, and null is read as absent, so both forms give the
    // same account. A missing token gives no account at all.
    EXPECT_EQ(a.toJson(), Json::parse(R"({"id":"id-1","provider":"google","token":"tok"})"));
    auto back = SyncAccount::fromJson(Json::parse(R"({"id":"id-1","email":null,"provider":"google","token":"tok"})"));
    EXPECT_EQ(back, a);
    EXPECT_FALSE(SyncAccount::fromJson(Json::parse(R"({"id":"id-1","provider":"google"})")));
}
