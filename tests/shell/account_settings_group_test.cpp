/*
 * Drives the account settings group through the UI harness, with HTTP, sockets and the secret
 * store all faked. The fixture's make() builds an account center and publishes it through the
 * static AccountSettingsGroup::preview, which is how a group built with no arguments finds it.
 * Answers arrive as run-loop posts, so a test changes something, runs the loop, settles the
 * harness, and then looks for texts. The static is shared by the tests and is cleared as each one
 * ends.
 */
#include "shell/account_settings_group.h"

#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "platform/ui/harness.h"
#include "sync/account_center.h"
#include "sync/account_keychain.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

// The account server's answers by "METHOD path", on the next turn.
struct AccountGroupHttp : HttpClient {
    std::map<std::string, std::pair<int, std::string>> answers;
    void send(const HttpRequest& r, std::function<void(HttpResponse)> done) override {
        auto path = r.url.substr(r.url.find('/', r.url.find("://") + 3));
        auto it = answers.find(r.method + " " + path);
        // A request with no listed answer still completes, with a default-built response, so its
        // caller is not left waiting.
        HttpResponse response;
        if (it != answers.end()) response = {true, it->second.first, it->second.second, {}};
        // Posted instead of called here, so the caller sees the answer only after send() has
        // returned and the loop has run. The response is captured by copy because the local is
        // gone by then.
        RunLoop::main().post([done, response] { done(response); });
    }
};

class AccountSettingsGroupTest : public test::WorldTest {
protected:
    std::unique_ptr<Preferences> defaults = Preferences::inMemory("test");
    test::FakeSecretStore secrets;
    QueuedSecretStore queued{secrets};
    test::FakeWebSocketClient sockets;
    AccountGroupHttp http;
    std::vector<std::string> opened;
    // Declared last, so it is destroyed first: its config holds plain pointers to the members
    // above.
    std::unique_ptr<AccountCenter> center;

    // Without a store the center uses the fixture's own queued one. A second call replaces the
    // center with one that reads its account afresh.
    void make(QueuedSecretStore* store = nullptr) {
        AccountCenter::Config c;
        c.device = "mac-0000abcd";
        c.deviceName = "Desk";
        c.defaults = defaults.get();
        c.read = [] { return SyncDocument(); };
        c.http = &http;
        c.sockets = &sockets;
        c.secrets = store ? store : &queued;
        c.googleClient = "123-abc.apps.googleusercontent.com";
        // Records the address instead of opening a browser, and reports success.
        c.openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        center = std::make_unique<AccountCenter>(SyncServer("https://sync.example", &http), std::move(c));
        AccountSettingsGroup::preview = center.get();
        world.loop().runPending();  // the kept account is read
    }
    // This body runs before the members are destroyed, so the static is cleared while the center
    // still exists.
    ~AccountSettingsGroupTest() override { AccountSettingsGroup::preview = nullptr; }
};

}  // namespace

TEST_F(AccountSettingsGroupTest, SignedOutOffersGoogleAndSignedInShowsTheLineDevicesAndTheAccountActions) {
    make();
    ui::Harness h(AccountSettingsGroup{}, {680, 400});
    h.root();
    EXPECT_NE(h.find("Text", "ACCOUNT"), nullptr);
    EXPECT_NE(h.find("Text", "Every device in step, instantly"), nullptr);
    h.click(h.byText("Continue with Google"));
    EXPECT_EQ(opened.size(), 1u);

    // Saved after make() has already read an empty store, so the signed-in texts below depend on
    // start() and the loop runs that follow.
    AccountKeychain::save(SyncAccount{"account-1", std::string("someone@example.com"), "google", "tok"}, "sync", secrets);
    // The second device has no name, so the "iPhone" expected below has to come from its platform.
    // The first is marked as here and reads "This computer".
    http.answers["GET /v1/account"] = {200, R"({"signIns":[{"provider":"google"}],"devices":[
        {"id":"mac-0000abcd","name":"Desk","platform":"linux","here":true},
        {"id":"ios-1","platform":"ios","here":false}]})"};
    center->start();
    h.settle();
    // The device list is a posted answer, so the loop must run and the view settle again before
    // the devices can be found.
    world.loop().runPending();
    h.settle();
    EXPECT_NE(h.find("Text", "someone@example.com"), nullptr);
    // The fake socket has not been opened yet, so the line is still connecting.
    EXPECT_NE(h.find("Text", "CONNECTING"), nullptr);
    EXPECT_NE(h.find("Text", "Google"), nullptr);
    EXPECT_NE(h.find("Text", "This computer"), nullptr);
    EXPECT_NE(h.find("Text", "iPhone"), nullptr);

    // Signing the other device out asks first.
    h.click(h.byText("Sign out"));
    h.settle();
    EXPECT_NE(h.find("Text", "Sign out iPhone?"), nullptr);

    // The line refused: its reason is the caption and the pill says so.
    sockets.last()->open();
    sockets.last()->receive(R"({"t":"hello"})");
    sockets.last()->receive(R"({"t":"no","reason":"size"})");
    world.loop().runPending();
    h.settle();
    EXPECT_NE(h.find("Text", "NOT SENDING"), nullptr);
    EXPECT_NE(h.find("Text", "There is too much in your lists to send. Remove a few sites."), nullptr);

    // A message over the line's limit closed it: the caption says so while the line is away.
    sockets.last()->end({"A message was too big (close code 1009)", WebSocketConnection::tooBig, 0});
    world.loop().runPending();
    h.settle();
    EXPECT_NE(h.find("Text", "OFFLINE"), nullptr);
    EXPECT_NE(h.find("Text", AccountSync::tooBigText), nullptr);
}

// Where no keyring answers, the group says which file keeps the sign-in; an account in the keyring has no note.
TEST_F(AccountSettingsGroupTest, AnAccountKeptInTheFileSaysWhere) {
    auto keyring = std::make_unique<test::FakeSecretStore>();
    auto* service = keyring.get();
    // Set before the save, so that the account lands in the fallback file.
    service->serviceAnswers = false;
    SecretStoreWithFileFallback store(std::move(keyring), std::make_unique<FileSecretStore>());
    QueuedSecretStore queuedStore(store);
    SyncAccount account{"account-1", std::string("someone@example.com"), "google", "tok"};
    AccountKeychain::save(account, "sync", store);
    make(&queuedStore);
    std::string note = "No keyring answered: your sign-in is kept in " + FileSecretStore::defaultFile().string() +
                       ", a file only you can read.";
    {
        // The block ends this harness before make() below replaces the center its view was built
        // on.
        ui::Harness h(AccountSettingsGroup{}, {680, 400});
        h.root();
        EXPECT_NE(h.find("Text", note), nullptr);
        center->signOut();
        world.loop().runPending();
        h.settle();
        EXPECT_EQ(h.find("Text", note), nullptr);
    }

    // The same account is saved again, this time with the keyring answering, and a new center
    // reads it.
    service->serviceAnswers = true;
    AccountKeychain::save(account, "sync", store);
    make(&queuedStore);
    ui::Harness inKeyring(AccountSettingsGroup{}, {680, 400});
    inKeyring.root();
    // Shows that the account is on screen, so the missing note is not just the signed-out state.
    EXPECT_NE(inKeyring.find("Text", "someone@example.com"), nullptr);
    EXPECT_EQ(inKeyring.find("Text", note), nullptr);
}

// A sign-in the store could not keep says so under the account, in place of where it is kept.
TEST_F(AccountSettingsGroupTest, ASignInThatCannotBeKeptSaysSo) {
    // Reads still work; the writes fail from before the sign-in, so the new account has nowhere to
    // go.
    secrets.failWrites = true;
    http.answers["POST /v1/auth/google"] = {200, R"({"token":"tok","account":"account-1","provider":"google"})"};
    make();
    center->signIn("google", "id-token", "nonce", std::nullopt);
    world.loop().runPending();
    ui::Harness h(AccountSettingsGroup{}, {680, 400});
    h.root();
    EXPECT_NE(h.find("Text", "This sign-in couldn't be kept (the keyring is locked). It lasts until Morvane quits, "
                             "and this computer is then signed out."),
              nullptr);
    // Writes must work before the unlock is announced, or what runs in response would meet the
    // same refusal and the note would stay.
    secrets.failWrites = false;
    secrets.tellUnlocked();
    world.loop().runPending();
    h.settle();
    EXPECT_EQ(h.find("Text", "This sign-in couldn't be kept (the keyring is locked). It lasts until Morvane quits, "
                             "and this computer is then signed out."),
              nullptr);
}

TEST_F(AccountSettingsGroupTest, WithoutAnAccountServerTheGroupShowsNothing) {
    // make() is not called, so the preview pointer is still null when the group is built.
    ui::Harness h(AccountSettingsGroup{}, {680, 200});
    // No account center is provided to the view here, so the harness is told not to insist on one
    // before the first build.
    h.environment().setRequiresProvidedObjects(false);
    h.root();
    EXPECT_EQ(h.find("Text", "ACCOUNT"), nullptr);
}
