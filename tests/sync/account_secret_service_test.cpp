#include "sync/account_center.h"

#include "platform/preferences.h"
#include "platform/qt/keychain_secret_store.h"
#include "sync/account_keychain.h"
#include "sync/account_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace morvane;

namespace {

// The account center against the loopback server, keeping its account in the desktop's secret store as the
// application does: the Secret Service first, the file readable by the user alone where none answers. Each
// case runs on a bus of its own, started by ctest (with_secret_service.sh, with_bare_session_bus.sh).
class AccountSecretServiceTest : public test::LoopbackAccountTest {
protected:
    std::unique_ptr<Preferences> defaults = Preferences::inMemory("test");
    SecretStoreWithFileFallback secrets{std::make_unique<KeychainSecretStore>(), std::make_unique<FileSecretStore>()};
    const std::string service = AccountKeychain::service();

    std::unique_ptr<AccountCenter> make() {
        return std::make_unique<AccountCenter>(SyncServer(server.base(), &http),
                                               test::deskCenterConfig(*defaults, http, sockets, secrets));
    }

    std::unique_ptr<AccountCenter> signedIn() {
        auto center = make();
        center->signIn("google", "id-token", "nonce", std::nullopt);
        EXPECT_TRUE(pump([&] { return center->account.get().has_value() && !center->isBusy.get(); }));
        return center;
    }

    int signOutsSent() const {
        return static_cast<int>(std::count_if(server.requests.begin(), server.requests.end(),
                                              [](auto& r) { return r.path == "/v1/signout"; }));
    }
};

std::string accountTokenIn(const SecretResult& kept) {
    auto json = parseJson(kept.secret);
    return json ? json->value("token", "") : "";
}

}  // namespace

TEST_F(AccountSecretServiceTest, TheAccountAndAPendingSignOutLiveInTheKeyring) {
    if (!std::getenv("MORVANE_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
    KeychainSecretStore keyring;
    auto center = signedIn();
    ASSERT_TRUE(center->account.get());
    std::string token = center->account.get()->token;
    auto kept = keyring.read(service, "sync");
    ASSERT_TRUE(kept.ok()) << kept.message;
    EXPECT_EQ(service, "com.morvane.app.account");
    EXPECT_EQ(accountTokenIn(kept), token);
    EXPECT_FALSE(center->accountInFile.get());
    EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));

    // A relaunch finds the account there.
    center = make();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, token);

    // Signed out while the server fails: "leaving" holds the account until a later start is confirmed.
    server.answers["POST /v1/signout"] = {500, R"({"error":"down"})"};
    center->signOut();
    EXPECT_EQ(keyring.read(service, "sync").status, SecretResult::Status::missing);
    EXPECT_EQ(accountTokenIn(keyring.read(service, "leaving")), token);
    ASSERT_TRUE(pump([&] { return signOutsSent() == 1; }));
    center.reset();

    server.answers.erase("POST /v1/signout");
    center = make();
    center->start();
    ASSERT_TRUE(pump([&] { return keyring.read(service, "leaving").status == SecretResult::Status::missing; }));
    EXPECT_EQ(signOutsSent(), 2);
    EXPECT_FALSE(server.tokens.count(token));
    EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));
}

TEST_F(AccountSecretServiceTest, OnABusWithoutAKeyringTheAccountIsKeptInTheUsersOwnFile) {
    if (!std::getenv("MORVANE_TEST_BARE_BUS")) GTEST_SKIP() << "runs under with_bare_session_bus.sh";
    auto center = signedIn();
    ASSERT_TRUE(center->account.get());
    std::string token = center->account.get()->token;
    EXPECT_TRUE(center->accountInFile.get());
    auto file = FileSecretStore::defaultFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(accountTokenIn(FileSecretStore(file).read(service, "sync")), token);

    center = make();
    ASSERT_TRUE(center->account.get());
    EXPECT_TRUE(center->accountInFile.get());

    // Signing out clears the note, and the pending sign-out goes once the server confirms it.
    center->signOut();
    EXPECT_FALSE(center->accountInFile.get());
    EXPECT_EQ(FileSecretStore(file).read(service, "sync").status, SecretResult::Status::missing);
    ASSERT_TRUE(pump([&] { return FileSecretStore(file).read(service, "leaving").status == SecretResult::Status::missing; }));
    EXPECT_FALSE(server.tokens.count(token));
}
