#include "rules/creator/creator_gate_store.h"

#include "model/known_hosts.h"
#include "platform/bytes.h"
#include "platform/qt/keychain_secret_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"

#include "fakes/fake_secret_store.h"
#include "fakes/stand_in_secret_service.h"
#include "fakes/test_world.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace morvane;

namespace {

class CreatorGateStoreTest : public test::WorldTest {
protected:
    CreatorGateStoreTest() : secrets(SharedInstances::install<SecretStore>(std::make_unique<test::FakeSecretStore>())) {}
    Preferences& prefs() { return Preferences::standard(); }
    // The secret store answers on later turns of the main loop.
    void settle() { world.loop().runPending(); }
    void storeSites(const std::string& json) { prefs().set(CreatorGateStore::sitesKey, bytesOf(json)); }

    test::FakeSecretStore& secrets;
};

constexpr const char* kId1 = "6F1A2B3C-4D5E-4F60-8172-839405162738";
constexpr const char* kId2 = "11111111-2222-4333-8444-555555555555";

}  // namespace

TEST_F(CreatorGateStoreTest, ReadsStoredNumbersAndConditionsByTheirRules) {
    struct Case {
        std::optional<std::int64_t> port, grace;
        std::optional<std::string> condition;
        std::int64_t wantPort, wantGrace;
        CreatorGateCondition wantCondition;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 4455, 6, CreatorGateCondition::recordingOrStreaming},
        {0, -5, "recording_only", 4455, 0, CreatorGateCondition::recordingOnly},
        {-3, 0, "Recording_Only", 1, 0, CreatorGateCondition::recordingOrStreaming},
        {70000, 45, "recording_and_streaming", 65535, 30, CreatorGateCondition::recordingAndStreaming},
        {8080, 3, "nonsense", 8080, 3, CreatorGateCondition::recordingOrStreaming},
        {INT64_MAX, INT64_MAX, std::nullopt, 65535, 30, CreatorGateCondition::recordingOrStreaming},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.port.value_or(-99) << " " << c.condition.value_or("-"));
        for (auto key : {CreatorGateStore::portKey, CreatorGateStore::graceKey, CreatorGateStore::conditionKey}) prefs().remove(key);
        if (c.port) prefs().set(CreatorGateStore::portKey, *c.port);
        if (c.grace) prefs().set(CreatorGateStore::graceKey, *c.grace);
        if (c.condition) prefs().set(CreatorGateStore::conditionKey, *c.condition);
        CreatorGateStore store;
        EXPECT_EQ(store.obsPort.get(), c.wantPort);
        EXPECT_EQ(store.gracePeriodSeconds.get(), c.wantGrace);
        EXPECT_EQ(store.condition.get(), c.wantCondition);
    }
    // A double such as 1e308 where a whole number belongs is the nearest end too.
    prefs().set(CreatorGateStore::portKey, 1e308);
    prefs().set(CreatorGateStore::graceKey, 1e308);
    CreatorGateStore store;
    EXPECT_EQ(store.obsPort.get(), 65535);
    EXPECT_EQ(store.gracePeriodSeconds.get(), 30);
}

TEST_F(CreatorGateStoreTest, APortIsSavedAsSetAndReadClampedAfterARelaunch) {
    {
        CreatorGateStore store;
        EXPECT_FALSE(prefs().contains(CreatorGateStore::portKey));  // nothing stored until a change
        store.setObsPort(70000);
        store.setGracePeriodSeconds(-2);
        EXPECT_EQ(store.obsPort.get(), 70000);
    }
    EXPECT_EQ(prefs().integer(CreatorGateStore::portKey), 70000);
    EXPECT_EQ(prefs().integer(CreatorGateStore::graceKey), 0);
    CreatorGateStore relaunched;
    EXPECT_EQ(relaunched.obsPort.get(), 65535);
}

TEST_F(CreatorGateStoreTest, LoadsGatedSitesCleanedDeduplicatedOrNotAtAll) {
    storeSites(std::string(R"([{"id":")") + kId1 + R"(","domain":"x.com"},{"id":")" + kId2 +
               R"(","domain":"https://www.X.com/home"},{"id":"AAAAAAAA-2222-4333-8444-555555555555","domain":"twitter.com"},)"
               R"({"id":"BBBBBBBB-2222-4333-8444-555555555555","domain":"  "}])");
    {
        CreatorGateStore store;
        ASSERT_EQ(store.gatedSites.get().size(), 1u);
        EXPECT_EQ(store.gatedSites.get()[0].id.toString(), kId1);
        EXPECT_EQ(store.gatedSites.get()[0].domain, "x.com");
    }
    storeSites("[]");
    EXPECT_TRUE(CreatorGateStore().gatedSites.get().empty());

    // One element without an "id" is left out and the others are kept; the stored list is kept aside
    // (and said so, with its key) before the first save writes over it.
    const std::string damaged = std::string(R"([{"id":")") + kId1 + R"(","domain":"youtube.com"},{"domain":"twitch.tv"},7])";
    storeSites(damaged);
    {
        CreatorGateStore kept;
        ASSERT_EQ(kept.gatedSites.get().size(), 1u);
        EXPECT_EQ(kept.gatedSites.get()[0].domain, "youtube.com");
        EXPECT_EQ(prefs().data(std::string(CreatorGateStore::sitesKey) + "_unreadable"), bytesOf(damaged));
        EXPECT_TRUE(world.logged("kept an unreadable stored value aside under vx_creatorGate_gatedSites_unreadable"));
        kept.addSite("twitch.tv");
        auto stored = CreatorGateStore::decodeSites(textOf(*prefs().data(CreatorGateStore::sitesKey)));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->size(), 2u);
    }

    // Data that is no list at all keeps the default, and is kept aside too.
    prefs().remove(std::string(CreatorGateStore::sitesKey) + "_unreadable");
    storeSites(R"({"x.com":true})");
    CreatorGateStore fallback;
    ASSERT_EQ(fallback.gatedSites.get().size(), 1u);
    EXPECT_EQ(fallback.gatedSites.get()[0].domain, KnownHosts::x);
    EXPECT_EQ(prefs().data(std::string(CreatorGateStore::sitesKey) + "_unreadable"), bytesOf(R"({"x.com":true})"));
}

TEST_F(CreatorGateStoreTest, NormalisesTypedDomains) {
    struct Case {
        const char* typed;
        const char* want;
    };
    for (auto [typed, want] : {Case{"  YouTube.com/watch?v=1  ", "youtube.com"}, Case{"www.www.example.com", "www.example.com"},
                               Case{"http://user@Example.com:8080/path#f", "example.com"}, Case{"ftp://files.example.org", "files.example.org"},
                               Case{"twitter.com", "x.com"}, Case{"https://mobile.twitter.com/i", "x.com"},
                               Case{"m.twitter.com", "x.com"}, Case{"mobile.x.com", "x.com"}, Case{"t.co", "t.co"},
                               Case{" \n ", ""}, Case{"a b<\"c", "a b<\"c"}}) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(CreatorGateStore::normalizedDomain(typed), want);
    }

    CreatorGateStore store;
    store.addSite(" Example.com/x?y ");
    store.addSite("https://www.example.com");
    store.addSite("   ");
    ASSERT_EQ(store.gatedSites.get().size(), 2u);
    EXPECT_EQ(store.gatedSites.get()[1].domain, "example.com");
    auto stored = CreatorGateStore::decodeSites(textOf(*prefs().data(CreatorGateStore::sitesKey)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, store.gatedSites.get());

    auto gone = store.gatedSites.get()[1];
    store.removeSite(gone);
    store.removeSite(gone);
    EXPECT_EQ(store.gatedSites.get().size(), 1u);
}

TEST_F(CreatorGateStoreTest, KeepsThePasswordInTheSecretStoreAndMovesAStoredOneThereOnce) {
    prefs().set(CreatorGateStore::passwordKey, std::string("from an earlier version"));
    {
        CreatorGateStore store;
        EXPECT_EQ(store.obsPassword.get(), "from an earlier version");
        EXPECT_TRUE(store.isPasswordLoaded.get());
        settle();
        EXPECT_FALSE(prefs().contains(CreatorGateStore::passwordKey));
        EXPECT_EQ((secrets.secrets[{CreatorGateStore::secretService, CreatorGateStore::passwordKey}]), "from an earlier version");
        store.setObsPassword("changed");
        store.setObsHost("192.0.2.1");
        EXPECT_FALSE(prefs().contains(CreatorGateStore::passwordKey));
    }
    CreatorGateStore relaunched;
    EXPECT_FALSE(relaunched.isPasswordLoaded.get());
    EXPECT_EQ(relaunched.obsPassword.get(), "");
    settle();
    EXPECT_TRUE(relaunched.isPasswordLoaded.get());
    EXPECT_EQ(relaunched.obsPassword.get(), "changed");

    // A keyring that refuses keeps the preference until a later launch can move it, and the page says why.
    prefs().set(CreatorGateStore::passwordKey, std::string("again"));
    secrets.failWrites = true;
    CreatorGateStore refused;
    settle();
    EXPECT_EQ(refused.obsPassword.get(), "again");
    EXPECT_TRUE(prefs().contains(CreatorGateStore::passwordKey));
    ASSERT_TRUE(refused.passwordProblem.get());
    EXPECT_TRUE(refused.passwordProblem.get()->starts_with("The password couldn't be kept ("));
}

// A keyring locked at launch: the password could not be read, and is read once the keyring says it opened.
// A password typed meanwhile is newer, and the opening leaves it alone.
TEST_F(CreatorGateStoreTest, APasswordThatCouldNotBeReadIsReadOnceTheKeyringOpens) {
    const std::pair<std::string, std::string> name{CreatorGateStore::secretService, CreatorGateStore::passwordKey};
    secrets.secrets[name] = "kept";
    secrets.failReads = true;
    {
        CreatorGateStore store;
        settle();
        EXPECT_EQ(store.obsPassword.get(), "");
        EXPECT_EQ(store.passwordProblem.get(), "The password couldn't be read (the keyring is locked).");
        secrets.failReads = false;
        secrets.tellUnlocked();
        settle();
        EXPECT_EQ(store.obsPassword.get(), "kept");
        EXPECT_EQ(store.passwordProblem.get(), std::nullopt);
    }
    secrets.failReads = true;
    CreatorGateStore relaunched;
    settle();
    relaunched.setObsPassword("typed");
    secrets.failReads = false;
    secrets.tellUnlocked();
    settle();
    EXPECT_EQ(relaunched.obsPassword.get(), "typed");
}

TEST_F(CreatorGateStoreTest, WithoutASecretServiceThePasswordGoesToTheFallbackFile) {
    auto keyring = std::make_unique<test::FakeSecretStore>();
    keyring->serviceAnswers = false;
    SharedInstances::install<SecretStore>(
        std::make_unique<SecretStoreWithFileFallback>(std::move(keyring), std::make_unique<FileSecretStore>()));
    {
        CreatorGateStore store;
        settle();
        EXPECT_FALSE(store.passwordInFile.get());
        store.setObsPassword("p@ss");
        world.advance(CreatorGateStore::typingPause);
        settle();
        EXPECT_TRUE(store.passwordInFile.get());
    }
    CreatorGateStore relaunched;
    settle();
    EXPECT_EQ(relaunched.obsPassword.get(), "p@ss");
    EXPECT_TRUE(relaunched.passwordInFile.get());
    EXPECT_NE(test::readFile(FileSecretStore::defaultFile()).find("p@ss"), std::string::npos);
    relaunched.setObsPassword("");
    world.advance(CreatorGateStore::typingPause);
    settle();
    EXPECT_FALSE(relaunched.passwordInFile.get());
    EXPECT_EQ(test::readFile(FileSecretStore::defaultFile()).find("p@ss"), std::string::npos);
}

// Typing is kept once it pauses: a keyring is never handed a value the next key makes old. A password typed
// just before quitting is handed over as the store goes. A change the keyring could not take before the last
// quit is said at the next launch, until the password is given again.
TEST_F(CreatorGateStoreTest, ATypedPasswordIsKeptOnceTypingPausesOrAtQuit) {
    const std::pair<std::string, std::string> name{CreatorGateStore::secretService, CreatorGateStore::passwordKey};
    {
        CreatorGateStore store;
        settle();
        std::string typed;
        for (char key : std::string("zzzz-new")) {
            typed += key;
            store.setObsPassword(typed);
            world.advance(0.25);
            settle();
        }
        EXPECT_EQ(secrets.writes, 0);
        world.advance(CreatorGateStore::typingPause - 0.25);
        settle();
        EXPECT_EQ(secrets.writes, 1);
        EXPECT_EQ(secrets.secrets[name], "zzzz-new");

        store.setObsPassword("typed, then quit");
        world.advance(0.5);
        settle();
        EXPECT_EQ(secrets.writes, 1);
    }
    settle();
    EXPECT_EQ(secrets.writes, 2);
    EXPECT_EQ(secrets.secrets[name], "typed, then quit");

    auto keyring = std::make_unique<test::FakeSecretStore>();
    keyring->secrets[name] = "older";
    SharedInstances::install<SecretStore>(std::make_unique<SecretStoreWithKnownEmptyNames>(
        [&keyring] { return std::move(keyring); }, SecretStoreWithKnownEmptyNames::defaultFile()));
    SecretStoreWithKnownEmptyNames::markUnkept(SecretStoreWithKnownEmptyNames::defaultFile(), {{name}});
    CreatorGateStore relaunched;
    settle();
    EXPECT_EQ(relaunched.obsPassword.get(), "older");
    EXPECT_EQ(relaunched.passwordProblem.get(),
              "The password typed last before Morvane quit couldn't be kept in time: type it again.");
    relaunched.setObsPassword("again");
    world.advance(CreatorGateStore::typingPause);
    settle();
    EXPECT_EQ(relaunched.passwordProblem.get(), std::nullopt);
}

// The password's move for real: gnome-keyring on a private session bus, started by with_secret_service.sh
// (ctest -R SecretService), which sets MORVANE_TEST_SECRET_SERVICE.
TEST(CreatorGateStoreSecretService, MovesThePasswordIntoTheKeyringAndReadsItBack) {
    if (!std::getenv("MORVANE_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
    test::TestWorld world;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The application's own stack, on its own thread.
    SharedInstances::install<QueuedSecretStore>(QueuedSecretStore::onItsOwnThread(&KeychainSecretStore::applicationStack));
    Preferences::standard().set(CreatorGateStore::passwordKey, std::string("from the preferences"));
    {
        CreatorGateStore store;
        ASSERT_TRUE(world.loop().runUntil([] { return !Preferences::standard().contains(CreatorGateStore::passwordKey); }, 30));
        EXPECT_FALSE(store.passwordInFile.get());
    }
    EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));
    auto kept = KeychainSecretStore().read(CreatorGateStore::secretService, CreatorGateStore::passwordKey);
    EXPECT_EQ(kept.secret, "from the preferences");
    CreatorGateStore relaunched;
    ASSERT_TRUE(world.loop().runUntil([&] { return relaunched.isPasswordLoaded.get(); }, 30));
    EXPECT_EQ(relaunched.obsPassword.get(), "from the preferences");
}

// A Secret Service of the test's own on a private session bus (with_private_bus.sh, ctest -R
// StandInSecretServiceCreatorGate).
class CreatorGateStoreStandIn : public test::WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
        keyring = std::make_unique<test::StandInSecretService>();
        ASSERT_TRUE(keyring->ok());
        // The application's own stack, on its own thread.
        SharedInstances::install<QueuedSecretStore>(QueuedSecretStore::onItsOwnThread(&KeychainSecretStore::applicationStack));
    }
    // The queue goes while the Qt application and the stand-in still stand.
    void TearDown() override { SharedInstances::reset(); }
    std::optional<std::string> kept() const {
        return keyring->secret(CreatorGateStore::secretService, CreatorGateStore::passwordKey);
    }
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    std::unique_ptr<test::StandInSecretService> keyring;
};

// A keyring that takes 3 s per secret: "z" typed and handed over, the rest typed while it is under way and
// Morvane quit half a second later. The keyring ends holding the last value, and never one in between.
TEST_F(CreatorGateStoreStandIn, ThePasswordTypedJustBeforeQuittingIsWhatASlowKeyringKeeps) {
    keyring->change([](auto& s) { s.secretDelay = 3; });
    auto store = std::make_unique<CreatorGateStore>();
    ASSERT_TRUE(world.loop().runUntil([&] { return store->isPasswordLoaded.get(); }, 30));
    store->setObsPassword("z");
    world.advance(CreatorGateStore::typingPause);
    ASSERT_TRUE(world.loop().runUntil([&] { return keyring->state().calls.contains("Collection.CreateItem"); }, 30));
    std::string typed = "z";
    for (char key : std::string("zzz-new")) {
        typed += key;
        store->setObsPassword(typed);
        world.advance(0.15);
    }
    world.advance(0.5);
    store.reset();
    SharedInstances::reset();  // the queue goes as at quit, finishing what it holds
    EXPECT_EQ(kept(), "zzzz-new");
    EXPECT_EQ(keyring->state().calls.count("Collection.CreateItem"), 2);
}

// A locked keyring whose unlock is dismissed: the page says the password could not be read, and the next
// launch with it unlocked reads it.
TEST_F(CreatorGateStoreStandIn, ALockedKeyringWhoseUnlockIsDismissedIsSaidAndTheNextLaunchReads) {
    keyring->keep(CreatorGateStore::secretService, CreatorGateStore::passwordKey, "kept");
    keyring->change([](auto& s) { s.locked = true; });
    {
        CreatorGateStore store;
        ASSERT_TRUE(world.loop().runUntil([&] { return store.isPasswordLoaded.get(); }, 30));
        EXPECT_EQ(store.obsPassword.get(), "");
        EXPECT_EQ(store.passwordProblem.get(), "The password couldn't be read (the keyring is locked).");
    }
    keyring->change([](auto& s) { s.locked = false; });
    CreatorGateStore relaunched;
    ASSERT_TRUE(world.loop().runUntil([&] { return relaunched.isPasswordLoaded.get(); }, 30));
    EXPECT_EQ(relaunched.obsPassword.get(), "kept");
    EXPECT_EQ(relaunched.passwordProblem.get(), std::nullopt);
}
