#include "sync/account_center.h"

#include "fakes/scoped_env.h"
#include "platform/preferences.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/shared_instances.h"
#include "sync/account_keychain.h"
#include "sync/account_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace morvane;

namespace {

// The account center against the loopback server, keeping its account in the desktop's secret store as the
// application does: the Secret Service first, the file readable by the user alone where none answers. Each
// case runs on a bus of its own, started by ctest (with_secret_service.sh, with_bare_session_bus.sh).
class AccountSecretServiceTest : public test::LoopbackAccountTest {
protected:
    std::unique_ptr<Preferences> defaults = Preferences::inMemory("test");
    // As the application keeps them: on a thread of the store's own.
    std::unique_ptr<QueuedSecretStore> secrets = QueuedSecretStore::onItsOwnThread([] {
        return std::make_unique<SecretStoreWithFileFallback>(std::make_unique<KeychainSecretStore>(),
                                                             std::make_unique<FileSecretStore>());
    });
    const std::string service = AccountKeychain::service();

    std::unique_ptr<AccountCenter> make() {
        return std::make_unique<AccountCenter>(SyncServer(server.base(), &http),
                                               test::deskCenterConfig(*defaults, http, sockets, *secrets));
    }

    // A center made as a launch makes it, once it has read what was kept.
    std::unique_ptr<AccountCenter> launched() {
        auto center = make();
        EXPECT_TRUE(pump([&] { return !center->isReadingAccount(); }));
        return center;
    }

    std::unique_ptr<AccountCenter> signedIn() {
        auto center = launched();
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
    ASSERT_TRUE(pump([&] { return keyring.read(service, "sync").ok(); }));
    auto kept = keyring.read(service, "sync");
    EXPECT_EQ(service, "com.morvane.app.account");
    EXPECT_EQ(accountTokenIn(kept), token);
    EXPECT_FALSE(center->accountInFile.get());
    EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));

    // A relaunch finds the account there.
    center = launched();
    ASSERT_TRUE(center->account.get());
    EXPECT_EQ(center->account.get()->token, token);

    // Signed out while the server fails: "leaving" holds the account until a later start is confirmed.
    server.answers["POST /v1/signout"] = {500, R"({"error":"down"})"};
    center->signOut();
    ASSERT_TRUE(pump([&] { return keyring.read(service, "sync").status == SecretResult::Status::missing; }));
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
    ASSERT_TRUE(pump([&] { return center->accountInFile.get(); }));
    auto file = FileSecretStore::defaultFile();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(accountTokenIn(FileSecretStore(file).read(service, "sync")), token);

    center = launched();
    ASSERT_TRUE(center->account.get());
    EXPECT_TRUE(center->accountInFile.get());

    // Signing out clears the note, and the pending sign-out goes once the server confirms it.
    center->signOut();
    EXPECT_FALSE(center->accountInFile.get());
    ASSERT_TRUE(pump([&] { return FileSecretStore(file).read(service, "sync").status == SecretResult::Status::missing; }));
    ASSERT_TRUE(pump([&] { return FileSecretStore(file).read(service, "leaving").status == SecretResult::Status::missing; }));
    EXPECT_FALSE(server.tokens.count(token));
}

// Run three times by three_launches.sh on one home: signed in while gnome-keyring answers; launched with no
// session bus at all; launched with the keyring again. The middle launch, which reaches no keyring, must
// leave nothing that makes the last one take the account, or the OBS password kept beside it, for gone. What
// it gives anew (a second sign-in, a new password, kept in the 0600 file) is the latest word: the last launch
// keeps it, moves it into the keyring, and signs the first sign-in out on the server.
TEST_F(AccountSecretServiceTest, ALaunchWithoutAKeyringChangesNothingTheNextLaunchReads) {
    const char* launch = std::getenv("MORVANE_TEST_LAUNCH");
    const char* kept = std::getenv("MORVANE_TEST_KEPT_HOME");
    if (!launch || !kept) GTEST_SKIP() << "runs under three_launches.sh";
    test::ScopedEnv home{{"MORVANE_HOME", kept}};
    // The application's own stack: known-empty names, the Secret Service, the 0600 file.
    SharedInstances::install<QueuedSecretStore>(QueuedSecretStore::onItsOwnThread(&KeychainSecretStore::applicationStack));
    auto& secrets = QueuedSecretStore::shared();
    auto config = test::deskCenterConfig(*defaults, http, sockets, secrets);
    auto center = std::make_unique<AccountCenter>(SyncServer(server.base(), &http), config);
    ASSERT_TRUE(pump([&] { return !center->isReadingAccount(); }));
    std::optional<SecretResult> password;
    secrets.read("com.morvane.app", "vx_creatorGate_obsPassword", [&](const SecretResult& r) { password = r; });
    ASSERT_TRUE(pump([&] { return password.has_value(); }));
    const std::string names = test::readFile(SecretStoreWithKnownEmptyNames::defaultFile());

    switch (std::atoi(launch)) {
    case 1: {
        EXPECT_FALSE(center->account.get());
        center->signIn("google", "id-token", "nonce", std::nullopt);
        ASSERT_TRUE(pump([&] { return center->account.get().has_value() && !center->isBusy.get(); }));
        std::optional<SecretResult> written;
        secrets.write("com.morvane.app", "vx_creatorGate_obsPassword", "obs-password",
                      [&](const SecretResult& r) { written = r; });
        ASSERT_TRUE(pump([&] { return written.has_value(); }));
        ASSERT_TRUE(written->ok()) << written->message;
        EXPECT_FALSE(written->inFile);
        ASSERT_TRUE(pump([&] { return KeychainSecretStore().read(service, "sync").ok(); }));
        EXPECT_FALSE(center->accountInFile.get());
        std::ofstream(std::string(kept) + "/first-token") << center->account.get()->token;
        break;
    }
    case 2: {
        // Nothing answers: signed out for this launch, and nothing recorded for the next.
        EXPECT_FALSE(center->account.get());
        EXPECT_EQ(center->notice.get(), std::nullopt);
        EXPECT_EQ(password->status, SecretResult::Status::missing);
        EXPECT_TRUE(password->serviceAbsent);
        EXPECT_EQ(names.find("\"sync\""), std::string::npos) << names;
        EXPECT_EQ(names.find("vx_creatorGate_obsPassword"), std::string::npos) << names;
        // Signed in anew, and a new password given: both go to the 0600 file. The server knows the new
        // token, or the line the sign-in starts is refused and signs it out again before the file is seen.
        server.tokens["second-token"] = "account-1";
        server.answers["POST /v1/auth/google"] = {
            200, R"({"token":"second-token","account":"account-1","email":"someone@example.com","provider":"google"})"};
        center->signIn("google", "id-token", "nonce", std::nullopt);
        ASSERT_TRUE(pump([&] { return center->account.get().has_value() && !center->isBusy.get(); }));
        std::optional<SecretResult> written;
        secrets.write("com.morvane.app", "vx_creatorGate_obsPassword", "obs-password-2",
                      [&](const SecretResult& r) { written = r; });
        ASSERT_TRUE(pump([&] { return written.has_value(); }));
        EXPECT_TRUE(written->inFile);
        ASSERT_TRUE(pump([&] { return center->accountInFile.get(); }));
        break;
    }
    case 3: {
        ASSERT_TRUE(center->account.get());
        EXPECT_EQ(center->account.get()->token, "second-token");
        EXPECT_FALSE(center->accountInFile.get());
        ASSERT_TRUE(password->ok()) << password->message;
        EXPECT_EQ(password->secret, "obs-password-2");
        EXPECT_FALSE(password->inFile);
        KeychainSecretStore keyring;
        EXPECT_EQ(accountTokenIn(keyring.read(service, "sync")), "second-token");
        EXPECT_EQ(keyring.read("com.morvane.app", "vx_creatorGate_obsPassword").secret, "obs-password-2");
        FileSecretStore file;
        EXPECT_EQ(file.read(service, "sync").status, SecretResult::Status::missing);
        EXPECT_EQ(file.read("com.morvane.app", "vx_creatorGate_obsPassword").status, SecretResult::Status::missing);
        // The first sign-in is signed out on the server (which, being this run's, no longer knows it).
        const std::string first = test::readFile(std::string(kept) + "/first-token");
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(pump([&] {
            return std::any_of(server.requests.begin(), server.requests.end(), [&](auto& r) {
                return r.path == "/v1/signout" && r.headers["authorization"] == "Bearer " + first;
            });
        }));
        break;
    }
    default: FAIL() << launch;
    }
    center.reset();
}
