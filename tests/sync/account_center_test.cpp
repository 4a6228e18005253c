#include "sync/account_center.h"

#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "sync/account_keychain.h"
#include "sync/google_sign_in.h"

#include <gtest/gtest.h>

#include <deque>

using namespace morvane;

namespace {

// An account server answering from a script: by "METHOD path", the same answer every time; requests are
// answered on the next turn, or held while `holding`.
struct ScriptedAccountHttp : HttpClient {
    std::map<std::string, std::pair<int, std::string>> answers;
    std::vector<HttpRequest> requests;
    bool holding = false;
    std::deque<std::function<void()>> held;
    void send(const HttpRequest& r, std::function<void(HttpResponse)> done) override {
        requests.push_back(r);
        auto key = r.method + " " + pathOf(r.url);
        auto it = answers.find(key);
        HttpResponse response;
        if (it != answers.end()) response = {true, it->second.first, it->second.second, {}};
        else response.error = "offline";
        auto answer = [done, response] { done(response); };
        if (holding) held.push_back(answer);
        else RunLoop::main().post(answer);
    }
    static std::string pathOf(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }
    std::string lastPath() const { return pathOf(requests.back().url); }
};

// Stands in for a system's Sign in with Apple sheet: keeps each request and its answer for the test to give.
struct FakeAppleSignIn : AppleSignInProvider {
    std::vector<Request> requests;
    std::function<void(Outcome)> pending;
    void authorize(const Request& request, std::function<void(Outcome)> done) override {
        requests.push_back(request);
        pending = std::move(done);
    }
    void answer(Outcome outcome) {
        RunLoop::main().post([done = std::exchange(pending, {}), outcome] { done(outcome); });
    }
};

class AccountCenterTest : public test::WorldTest {
protected:
    std::unique_ptr<Preferences> defaults = Preferences::inMemory("test");
    test::FakeSecretStore secrets;
    QueuedSecretStore queued{secrets};  // answers on the next turns, as the application's thread does
    test::FakeWebSocketClient sockets;
    ScriptedAccountHttp http;
    std::vector<std::pair<SyncDocument, bool>> received;
    std::vector<std::string> opened;
    SyncAccount stored{"account-1", std::string("someone@example.com"), "google", "tok-1"};

    std::unique_ptr<AccountCenter> make(AppleSignInProvider* apple = nullptr, QueuedSecretStore* store = nullptr) {
        AccountCenter::Config c;
        c.apple = apple;
        c.device = "mac-0000abcd";
        c.deviceName = "Desk";
        c.defaults = defaults.get();
        c.read = [] { return SyncDocument(); };
        c.receive = [this](const SyncDocument& d, bool first) { received.emplace_back(d, first); };
        c.http = &http;
        c.sockets = &sockets;
        c.secrets = store ? store : &queued;
        c.googleClient = "123-abc.apps.googleusercontent.com";
        c.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        return std::make_unique<AccountCenter>(SyncServer("https://sync.example", &http), std::move(c));
    }
    void settle() { world.loop().runPending(); }
};

}  // namespace

TEST_F(AccountCenterTest, ASignInIsKeptAndBringsTheLineUp) {
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok-9","account":"account-1","provider":"google"})"};
    auto center = make();
    center->start();
    EXPECT_FALSE(center->account.get());
    EXPECT_TRUE(sockets.opened.empty());

    center->signIn("google", "id-token", "nonce", std::nullopt);
    EXPECT_TRUE(center->isBusy.get());
    settle();
    EXPECT_FALSE(center->isBusy.get());
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, "tok-9");
    EXPECT_EQ(AccountKeychain::read("sync", secrets), center->account.get());
    EXPECT_EQ(center->displayName(), "Signed in with Google");
    auto body = parseJson(http.requests.back().body).value();
    EXPECT_EQ(body["device"], Json::parse(R"({"id":"mac-0000abcd","platform":"linux","name":"Desk"})"));

    ASSERT_EQ(sockets.opened.size(), 1u);
    EXPECT_EQ(sockets.last()->request.headers.at("Authorization"), "Bearer tok-9");

    // The first document of a new account is a first meeting until the line caught up.
    auto rulesAt = [](int date) {
        return R"({\"rules\":{\"blocklists\":[],\"schedules\":[],\"pomodoro\":{}},\"stamp\":{\"date\":)" +
               std::to_string(date) + R"(,\"device\":\"x\"}})";
    };
    sockets.last()->open();
    sockets.last()->receive(R"({"t":"hello","parts":[{"part":"rules","payload":")" + rulesAt(5) + R"("}]})");
    settle();
    EXPECT_EQ(defaults->string(AccountCenter::joinedKey), "account-1");
    EXPECT_EQ(center->status(), AccountSync::Status::live());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first.rulesStamp.date, Date(5));
    EXPECT_TRUE(received[0].second);

    // Caught up: what comes next is merged; with another account's join on record, it is a first meeting.
    sockets.last()->receive(R"({"t":"part","part":"rules","payload":")" + rulesAt(6) + R"("})");
    settle();
    defaults->set(AccountCenter::joinedKey, "account-0");
    sockets.last()->receive(R"({"t":"part","part":"rules","payload":")" + rulesAt(7) + R"("})");
    settle();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_FALSE(received[1].second);
    EXPECT_TRUE(received[2].second);
}

TEST_F(AccountCenterTest, FailedSignInsSayWhy) {
    struct Case {
        std::pair<int, std::string> answer;
        std::string notice;
    };
    std::vector<Case> cases = {
        {{503, R"({"error":"closed"})"}, "Signing in this way isn't open yet."},
        {{400, R"({"error":"bad"})"}, "The sign-in was refused. Try again."},
        {{409, R"({"existing":"apple"})"},
         "This address already has a Morvane account, opened with Apple. Continue with Apple, then add Google here in Settings."},
        {{0, ""}, "The server can't be reached right now. Check your connection and try again."},
    };
    auto center = make();
    for (auto& c : cases) {
        if (c.answer.first) http.answers["POST /v1/auth/google"] = c.answer;
        else http.answers.erase("POST /v1/auth/google");
        center->signIn("google", "id-token", "nonce", std::nullopt);
        settle();
        EXPECT_EQ(center->notice.get(), c.notice);
        EXPECT_FALSE(center->account.get());
        EXPECT_FALSE(center->isBusy.get());
    }
    EXPECT_TRUE(world.logged("the server refused the sign-in (503): closed"));
}

// A sign-out is kept as "leaving" before the server is asked: quitting while the request is under way, or
// an offline machine, leaves the sign-out to be sent at the next start.
TEST_F(AccountCenterTest, SigningOutOfflineIsRetriedAtTheNextStart) {
    AccountKeychain::save(stored, "sync", secrets);
    defaults->set(AccountCenter::joinedKey, "account-1");
    auto center = make();
    center->start();
    settle();
    ASSERT_TRUE(center->line());
    http.holding = true;
    center->signOut();
    EXPECT_FALSE(center->account.get());
    EXPECT_FALSE(center->line());
    settle();
    EXPECT_FALSE(AccountKeychain::read("sync", secrets));
    EXPECT_FALSE(defaults->contains(AccountCenter::joinedKey));
    EXPECT_EQ(AccountKeychain::read("leaving", secrets), stored);  // before any answer
    EXPECT_EQ(http.lastPath(), "/v1/signout");
    EXPECT_EQ(http.requests.back().headers.at("Authorization"), "Bearer tok-1");

    // No network: the answer fails and the record stays.
    http.holding = false;
    for (auto& answer : http.held) answer();
    http.held.clear();
    center.reset();
    EXPECT_EQ(AccountKeychain::read("leaving", secrets), stored);

    // The next launch sends it again; a 401 counts as done.
    http.answers["POST /v1/signout"] = {401, "{}"};
    auto next = make();
    next->start();
    settle();
    EXPECT_FALSE(AccountKeychain::read("leaving", secrets));
}

TEST_F(AccountCenterTest, ServerSigningThisDeviceOutForgetsTheAccount) {
    AccountKeychain::save(stored, "sync", secrets);
    auto center = make();
    center->start();
    settle();
    sockets.last()->end({"refused", 0, 401});
    settle();
    EXPECT_FALSE(center->account.get());
    EXPECT_FALSE(center->line());
    EXPECT_EQ(center->notice.get(), "This device was signed out of your account.");
    EXPECT_FALSE(AccountKeychain::read("sync", secrets));
}

TEST_F(AccountCenterTest, DevicesAddedSignInsAndDeletingTheAccount) {
    AccountKeychain::save(stored, "sync", secrets);
    http.answers["GET /v1/account"] = {200, R"({"signIns":[{"provider":"google"},{"provider":"apple"}],"devices":[]})"};
    auto center = make();
    center->start();
    settle();
    center->loadDetails();
    settle();
    EXPECT_EQ(center->signInNames(), "Google and Apple");

    center->signOut(std::string("../account"));
    settle();
    EXPECT_EQ(http.lastPath(), "/v1/devices/..%2Faccount");
    EXPECT_EQ(center->notice.get(), "That device couldn't be signed out right now. Try again.");

    http.answers["POST /v1/account/sign-ins"] = {409, "{}"};
    center->signIn("apple", "id", "n", std::nullopt);
    settle();
    EXPECT_EQ(center->notice.get(), "That Apple account has its own Morvane account, with a device signed in to it. "
                                    "Sign in with Apple on that device and delete that account, then add Apple here.");

    http.answers["DELETE /v1/account"] = {500, "{}"};
    std::optional<bool> deleted;
    center->deleteAccount([&](bool d) { deleted = d; });
    settle();
    EXPECT_EQ(deleted, false);
    EXPECT_EQ(center->notice.get(), "The account couldn't be deleted right now. Check your connection and try again.");
    http.answers["DELETE /v1/account"] = {401, "{}"};
    center->deleteAccount([&](bool d) { deleted = d; });
    settle();
    EXPECT_EQ(deleted, true);
    EXPECT_FALSE(center->account.get());
    EXPECT_EQ(center->notice.get(), std::nullopt);
}

TEST_F(AccountCenterTest, AccountRecordsLiveUnderTheAccountServiceAndABadRecordReadsAsNone) {
    EXPECT_EQ(AccountKeychain::service(), "com.morvane.app.account");
    EXPECT_TRUE(AccountKeychain::save(std::nullopt, "sync", secrets));
    secrets.secrets[{AccountKeychain::service(), "sync"}] = "{not json";
    EXPECT_FALSE(AccountKeychain::read("sync", secrets));
    EXPECT_EQ(AccountKeychain::selfCheck(secrets), "ok, in the secret service");
    secrets.failWrites = true;
    EXPECT_EQ(AccountKeychain::selfCheck(secrets), "could not be written");
}

TEST_F(AccountCenterTest, GoogleSignInChecksTheStateExchangesTheCodeAndSignsIn) {
    auto center = make();
    ASSERT_TRUE(center->offersGoogle());
    EXPECT_FALSE(center->offersApple());
    center->continueWithGoogle();
    ASSERT_EQ(opened.size(), 1u);
    auto page = opened[0];
    EXPECT_TRUE(page.starts_with("https://accounts.google.com/o/oauth2/v2/auth?client_id=123-abc.apps.googleusercontent.com"
                                 "&redirect_uri=com.googleusercontent.apps.123-abc%3A%2Foauthredirect"));
    auto state = page.substr(page.find("&state=") + 7, 43);

    // An answer to another attempt, or Google's own error, says so and ends the attempt.
    center->googleFinish("com.googleusercontent.apps.123-abc:/oauthredirect?state=other&code=c");
    EXPECT_EQ(center->notice.get(), "Sign in with Google didn't go through. Try again.");
    EXPECT_TRUE(world.logged("Sign in with Google: an answer to another attempt"));
    center->continueWithGoogle();
    page = opened.back();
    center->googleFinish("com.googleusercontent.apps.123-abc:/oauthredirect?error=access_denied");
    EXPECT_TRUE(world.logged("Sign in with Google: access_denied"));

    // A new attempt replaces the one before it; its redirect signs in.
    center->continueWithGoogle();
    center->continueWithGoogle();
    page = opened.back();
    state = page.substr(page.find("&state=") + 7, 43);
    auto challenge = page.substr(page.find("&code_challenge=") + 16, 43);
    http.answers["POST /token"] = {200, R"({"id_token":"google-id-token","access_token":"x"})"};
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok-g","account":"account-2","provider":"google"})"};
    EXPECT_TRUE(center->isGoogleRedirect("com.googleusercontent.apps.123-abc:/oauthredirect?state=" + state));
    center->googleFinish("com.googleusercontent.apps.123-abc:/oauthredirect?state=" + state + "&code=4%2F0Ab&scope=email");
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, "tok-g");

    auto& exchange = http.requests.at(http.requests.size() - 2);
    EXPECT_EQ(exchange.url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(exchange.headers.at("Content-Type"), "application/x-www-form-urlencoded");
    auto verifier = exchange.body.substr(exchange.body.find("code_verifier=") + 14, 43);
    EXPECT_EQ(SignInWord::challenge(verifier), challenge);
    EXPECT_TRUE(exchange.body.starts_with("client_id=123-abc.apps.googleusercontent.com&code=4%2F0Ab&code_verifier="));
    auto signIn = parseJson(http.requests.back().body).value();
    EXPECT_EQ(signIn["token"], "google-id-token");
    auto nonce = signIn["nonce"].get<std::string>();
    EXPECT_NE(page.find("&nonce=" + SignInWord::fingerprint(nonce)), std::string::npos);
}

TEST_F(AccountCenterTest, SignInWithAppleThroughItsProviderSignsInAddsAndSaysWhyNot) {
    using Kind = AppleSignInProvider::Outcome::Kind;
    EXPECT_FALSE(make()->offersApple());
    FakeAppleSignIn apple;
    auto center = make(&apple);
    EXPECT_TRUE(center->offersApple());
    EXPECT_FALSE(center->canAddApple());  // nothing to add to

    // A credential with no request of ours before it has no nonce to go with it.
    auto fresh = make(&apple);
    fresh->finish({Kind::authorized, std::string("apple-id-token"), std::nullopt, {}});
    EXPECT_EQ(fresh->notice.get(), "Sign in with Apple didn't go through. Try again.");
    EXPECT_TRUE(http.requests.empty());

    // Cancelling leaves no trace; a failure or an unusable credential says so, the failure in the log too.
    std::size_t logsBefore = world.logs().size();
    center->continueWithApple();
    apple.answer({Kind::cancelled, {}, {}, {}});
    settle();
    EXPECT_EQ(center->notice.get(), std::nullopt);
    EXPECT_EQ(world.logs().size(), logsBefore);
    center->continueWithApple();
    apple.answer({Kind::authorized, std::nullopt, std::string("code"), {}});
    settle();
    EXPECT_EQ(center->notice.get(), "Sign in with Apple didn't go through. Try again.");
    EXPECT_EQ(world.logs().size(), logsBefore);
    center->continueWithApple();
    apple.answer({Kind::failed, {}, {}, "The operation couldn't be completed."});
    settle();
    EXPECT_TRUE(world.logged("Sign in with Apple: The operation couldn't be completed."));
    EXPECT_FALSE(center->account.get());
    EXPECT_TRUE(http.requests.empty());

    // The sheet sees the nonce's fingerprint and asks for the e-mail alone; the server gets the raw nonce.
    http.answers["POST /v1/auth/apple"] = {
        200, R"({"token":"tok-a","account":"account-3","email":"x1@privaterelay.appleid.com","provider":"apple"})"};
    center->continueWithApple();
    ASSERT_EQ(apple.requests.size(), 4u);
    EXPECT_NE(apple.requests[2].nonce, apple.requests[3].nonce);  // each request a fresh nonce
    EXPECT_EQ(apple.requests.back().scopes, std::vector<std::string>{"email"});
    apple.answer({Kind::authorized, std::string("apple-id-token"), std::string("apple-code"), {}});
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->provider, "apple");
    EXPECT_EQ(center->displayName(), "Signed in with Apple");
    EXPECT_EQ(center->notice.get(), std::nullopt);
    EXPECT_EQ(AccountKeychain::read("sync", secrets), center->account.get());
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.lastPath(), "/v1/auth/apple");
    auto body = parseJson(http.requests.back().body).value();
    EXPECT_EQ(body["token"], "apple-id-token");
    EXPECT_EQ(body["code"], "apple-code");
    EXPECT_EQ(SignInWord::fingerprint(body["nonce"].get<std::string>()), apple.requests.back().nonce);

    // Signed in with Google alone, Apple can be added; a refusal names Apple.
    AccountKeychain::save(stored, "sync", secrets);
    center = make(&apple);
    settle();
    http.answers["GET /v1/account"] = {200, R"({"signIns":[{"provider":"google"}],"devices":[]})"};
    center->loadDetails();
    settle();
    EXPECT_TRUE(center->canAddApple());
    http.answers["POST /v1/account/sign-ins"] = {400, R"({"error":"bad token"})"};
    center->continueWithApple();
    apple.answer({Kind::authorized, std::string("second-token"), std::nullopt, {}});
    settle();
    EXPECT_EQ(center->notice.get(), "Apple couldn't be added. Try again.");
    EXPECT_TRUE(world.logged("the server refused to add apple (400): bad token"));
    auto add = parseJson(http.requests.back().body).value();
    EXPECT_EQ(add["provider"], "apple");
    EXPECT_FALSE(add.contains("code"));
    EXPECT_EQ(http.requests.back().headers.at("Authorization"), "Bearer tok-1");

    http.answers["POST /v1/account/sign-ins"] = {200, "{}"};
    http.answers["GET /v1/account"] = {200, R"({"signIns":[{"provider":"google"},{"provider":"apple"}],"devices":[]})"};
    center->continueWithApple();
    apple.answer({Kind::authorized, std::string("second-token"), std::nullopt, {}});
    settle();
    EXPECT_EQ(center->notice.get(), std::nullopt);
    EXPECT_FALSE(center->canAddApple());
    EXPECT_FALSE(center->isBusy.get());

    // An answer that comes after the center is gone reaches nothing.
    center->continueWithApple();
    center.reset();
    apple.answer({Kind::failed, {}, {}, "late"});
    settle();
    EXPECT_FALSE(world.logged("Sign in with Apple: late"));
}

// The kept account comes from a secret store that answers on its own thread, late: nothing waits for it,
// the line starts once it is read, a sign-in made meanwhile is not undone by it, and a store that cannot
// be read says why rather than passing for "signed out".
TEST_F(AccountCenterTest, TheKeptAccountComesWhenTheStoreAnswersAndASignInMeanwhileStands) {
    auto gate = std::make_shared<test::SecretStoreGate>();
    AccountKeychain::save(stored, "sync", gate->kept);
    auto late = QueuedSecretStore::onItsOwnThread([gate] { return std::make_unique<test::HeldSecretStore>(gate); });
    auto makeOn = [&](QueuedSecretStore& store) {
        AccountCenter::Config c;
        c.device = "mac-0000abcd";
        c.defaults = defaults.get();
        c.http = &http;
        c.sockets = &sockets;
        c.secrets = &store;
        c.receive = [this](const SyncDocument& d, bool first) { received.emplace_back(d, first); };
        return std::make_unique<AccountCenter>(SyncServer("https://sync.example", &http), std::move(c));
    };

    auto center = makeOn(*late);
    center->start();
    ASSERT_TRUE(gate->waitForCalls(1));
    settle();
    EXPECT_TRUE(center->isReadingAccount());
    EXPECT_FALSE(center->account.get());
    EXPECT_TRUE(sockets.opened.empty());
    gate->letThrough();
    ASSERT_TRUE(world.loop().runUntil([&] { return !sockets.opened.empty(); }, 30));
    EXPECT_EQ(center->account.get(), stored);
    EXPECT_EQ(sockets.last()->request.headers.at("Authorization"), "Bearer tok-1");

    // Signed in while the read waits: the read's older account does not replace the new one.
    auto slow = std::make_shared<test::SecretStoreGate>();
    AccountKeychain::save(stored, "sync", slow->kept);
    auto later = QueuedSecretStore::onItsOwnThread([slow] { return std::make_unique<test::HeldSecretStore>(slow); });
    center = makeOn(*later);
    ASSERT_TRUE(slow->waitForCalls(1));
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok-new","account":"account-1","provider":"google"})"};
    center->signIn("google", "id-token", "nonce", std::nullopt);
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, "tok-new");
    slow->letThrough();
    ASSERT_TRUE(world.loop().runUntil([&] { return slow->made().size() >= 3; }, 30));  // read, write, leaving
    settle();
    EXPECT_EQ(center->account.get()->token, "tok-new");
    center.reset();

    // A store that fails: the notice says why.
    auto broken = std::make_shared<test::SecretStoreGate>();
    broken->failure = "the file /home/u/Library/secrets.json can't be read (Permission denied)";
    broken->letThrough();
    auto failing = QueuedSecretStore::onItsOwnThread([broken] { return std::make_unique<test::HeldSecretStore>(broken); });
    center = makeOn(*failing);
    ASSERT_TRUE(world.loop().runUntil([&] { return !center->isReadingAccount(); }, 30));
    EXPECT_FALSE(center->account.get());
    EXPECT_EQ(center->notice.get(), "Your sign-in couldn't be read: the file /home/u/Library/secrets.json can't be "
                                    "read (Permission denied).");
    EXPECT_TRUE(world.logged("the sign-in couldn't be read: the file /home/u/Library/secrets.json can't be read "
                             "(Permission denied)"));
    center.reset();
}

// A sign-in made while no keyring answered is kept in the file readable by the user alone; the keyring still
// holds the account from before. The next launch with the keyring takes the later sign-in, keeps it in the
// keyring (the file's copy goes) and signs the older one out on the server, through the record of a sign-out
// still to be sent, so that a server out of reach is asked again at the next start.
TEST_F(AccountCenterTest, TheLatestSignInWinsOverOneKeptInTheKeyringBefore) {
    SyncAccount older{"account-1", std::nullopt, "google", "tok-older"};
    SyncAccount later{"account-1", std::string("someone@example.com"), "google", "tok-later"};
    const auto service = AccountKeychain::service();
    auto keyring = std::make_unique<test::FakeSecretStore>();
    auto& ring = *keyring;
    ring.secrets[{service, "sync"}] = dumpJson(older.toJson());
    FileSecretStore file;
    ASSERT_TRUE(AccountKeychain::save(later, "sync", file));
    SecretStoreWithFileFallback both(std::move(keyring), std::make_unique<FileSecretStore>());
    QueuedSecretStore stack(both);

    auto center = make(nullptr, &stack);
    center->start();
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, "tok-later");
    EXPECT_FALSE(center->accountInFile.get());
    EXPECT_EQ(AccountKeychain::read("sync", ring), later);
    EXPECT_EQ(file.read(service, "sync").status, SecretResult::Status::missing);
    auto signOuts = [&] {
        std::vector<std::string> bearers;
        for (auto& r : http.requests)
            if (ScriptedAccountHttp::pathOf(r.url) == "/v1/signout") bearers.push_back(r.headers.at("Authorization"));
        return bearers;
    };
    // Offline: the older sign-in waits as a sign-out to send.
    EXPECT_EQ(signOuts(), std::vector<std::string>{"Bearer tok-older"});
    EXPECT_EQ(AccountKeychain::read("leaving", ring), older);
    EXPECT_EQ(sockets.last()->request.headers.at("Authorization"), "Bearer tok-later");

    center.reset();
    http.answers["POST /v1/signout"] = {200, "{}"};
    center = make(nullptr, &stack);
    center->start();
    settle();
    EXPECT_EQ(center->account.get()->token, "tok-later");
    EXPECT_EQ(signOuts().back(), "Bearer tok-older");
    EXPECT_EQ(AccountKeychain::read("leaving", ring), std::nullopt);
}

namespace {
std::vector<std::string> signOutBearers(const ScriptedAccountHttp& http) {
    std::vector<std::string> bearers;
    for (auto& r : http.requests)
        if (ScriptedAccountHttp::pathOf(r.url) == "/v1/signout") bearers.push_back(r.headers.at("Authorization"));
    return bearers;
}
}  // namespace

// A keyring locked at launch and opened later: the sign-in it keeps is read again when the store says the
// keyring opened, or else at the hub's next look, and the line then comes up; the notice of the failed read
// goes.
TEST_F(AccountCenterTest, AKeptSignInThatCouldNotBeReadIsReadOnceTheKeyringOpens) {
    for (const char* how : {"told", "next look"}) {
        secrets.secrets.clear();
        AccountKeychain::save(stored, "sync", secrets);
        secrets.failReads = true;
        auto center = make();
        center->start();
        settle();
        EXPECT_FALSE(center->account.get()) << how;
        EXPECT_EQ(center->notice.get(), "Your sign-in couldn't be read: the keyring is locked.") << how;
        center->refresh("minute");  // still locked: asked again, and still unread
        settle();
        EXPECT_FALSE(center->account.get()) << how;

        secrets.failReads = false;
        if (std::string(how) == "told") secrets.tellUnlocked();
        else center->refresh("minute");
        settle();
        EXPECT_EQ(center->account.get(), stored) << how;
        EXPECT_EQ(center->notice.get(), std::nullopt) << how;
        ASSERT_FALSE(sockets.opened.empty()) << how;
        EXPECT_EQ(sockets.last()->request.headers.at("Authorization"), "Bearer tok-1") << how;
        EXPECT_EQ(center->keepProblem.get(), std::nullopt) << how;
        sockets.opened.clear();
    }
}

// Signed in while the sign-in kept before could not be read: the new one does not write over it unseen. It
// waits, said under the account, until the old one can be read; the old one is then signed out on the
// server (a sign-out still to be sent, while the server is out of reach) and the new one kept.
TEST_F(AccountCenterTest, ASignInOverOneThatCouldNotBeReadSignsTheOldOneOutOnceItCanBeRead) {
    AccountKeychain::save(stored, "sync", secrets);
    secrets.failReads = true;
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok-new","account":"account-1","provider":"google"})"};
    // What the keyring holds, looked at past its lock.
    auto keptToken = [&](const char* name) {
        const bool locked = std::exchange(secrets.failReads, false);
        auto kept = AccountKeychain::read(name, secrets);
        secrets.failReads = locked;
        return kept ? kept->token : std::string();
    };
    auto center = make();
    center->start();
    settle();
    center->signIn("google", "id-token", "nonce", std::nullopt);
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, "tok-new");
    EXPECT_EQ(keptToken("sync"), "tok-1") << "written over unread";
    EXPECT_EQ(center->keepProblem.get(),
              "This sign-in isn't kept yet: the one kept before it couldn't be read (the keyring is locked). It is "
              "kept once that one can be read; if Morvane quits first, this computer is signed out.");
    EXPECT_TRUE(signOutBearers(http).empty());

    secrets.failReads = false;
    secrets.tellUnlocked();
    settle();
    EXPECT_EQ(signOutBearers(http), std::vector<std::string>{"Bearer tok-1"});
    EXPECT_EQ(AccountKeychain::read("leaving", secrets), stored);
    EXPECT_EQ(keptToken("sync"), "tok-new");
    EXPECT_EQ(center->keepProblem.get(), std::nullopt);
    EXPECT_EQ(center->account.get()->token, "tok-new");
    // Kept now: quitting signs nothing out.
    center->willQuit(1);
    EXPECT_EQ(signOutBearers(http).size(), 1u);
}

// A sign-in the store cannot keep (no keyring, and a secrets file that cannot be read) is said under the
// account, and signed out on the server when the application quits: no launch will know its token.
TEST_F(AccountCenterTest, ASignInThatCannotBeKeptIsSaidAndSignedOutAtQuit) {
    secrets.failWrites = true;
    secrets.failure = "the file /home/u/Library/secrets.json can't be read (Permission denied)";
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok-9","account":"account-1","provider":"google"})"};
    http.answers["POST /v1/signout"] = {200, "{}"};
    auto center = make();
    center->start();
    settle();
    center->signIn("google", "id-token", "nonce", std::nullopt);
    settle();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->keepProblem.get(),
              "This sign-in couldn't be kept (the file /home/u/Library/secrets.json can't be read (Permission "
              "denied)). It lasts until Morvane quits, and this computer is then signed out.");
    EXPECT_TRUE(world.logged("the sign-in couldn't be kept in the secret store: it lasts until the app quits"));
    center->willQuit(5);
    EXPECT_EQ(signOutBearers(http), std::vector<std::string>{"Bearer tok-9"});
    EXPECT_TRUE(world.logged("a sign-in that was not kept is signed out before quitting"));

    // The keyring opens meanwhile and takes it: kept after all, and nothing said.
    secrets.failWrites = false;
    secrets.tellUnlocked();
    settle();
    EXPECT_EQ(center->keepProblem.get(), std::nullopt);
    EXPECT_EQ(AccountKeychain::read("sync", secrets).value_or(SyncAccount{}).token, "tok-9");
}
