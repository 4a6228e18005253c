#include "platform/qt/keychain_secret_store.h"
#include "platform/secret_store.h"

#include "fakes/fake_secret_store.h"
#include "fakes/test_world.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace morvane;
using SecretStatus = SecretResult::Status;

namespace {

mode_t secretFileMode(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(FileSecretStoreTest, KeepsSecretsByServiceAndAccountInAFileOfTheUsersAlone) {
    test::TestWorld world;
    FileSecretStore store;
    EXPECT_EQ(store.file(), world.home() / "Library" / "secrets.json");
    EXPECT_EQ(store.read("svc", "a").status, SecretStatus::missing);
    EXPECT_TRUE(store.remove("svc", "a").ok());
    EXPECT_FALSE(std::filesystem::exists(store.file()));

    ASSERT_TRUE(store.write("svc", "a", "pässword \"1\"").ok());
    ASSERT_TRUE(store.write("other", "a", "x").ok());
    EXPECT_EQ(secretFileMode(store.file()), 0600u);
    auto r = store.read("svc", "a");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.inFile);
    EXPECT_EQ(r.secret, "pässword \"1\"");

    EXPECT_TRUE(store.remove("svc", "a").ok());
    EXPECT_EQ(store.read("svc", "a").status, SecretStatus::missing);
    EXPECT_EQ(store.read("other", "a").secret, "x");
    EXPECT_EQ(secretFileMode(store.file()), 0600u);

    // A file that is not ours to read is never overwritten with a guess.
    std::filesystem::remove(store.file());
    { std::ofstream(store.file()) << "garbage"; }
    EXPECT_EQ(store.write("svc", "a", "y").status, SecretStatus::failed);
    EXPECT_EQ(test::readFile(store.file()), "garbage");
}

TEST(SecretStoreWithFileFallbackTest, UsesTheFileOnlyWhileNoSecretServiceAnswers) {
    test::TestWorld world;
    auto service = std::make_unique<test::FakeSecretStore>();
    auto& fake = *service;
    fake.serviceAnswers = false;
    SecretStoreWithFileFallback store(std::move(service), std::make_unique<FileSecretStore>());

    auto written = store.write("svc", "a", "kept in the file");
    EXPECT_TRUE(written.ok());
    EXPECT_TRUE(written.inFile);
    EXPECT_EQ(store.read("svc", "a").secret, "kept in the file");
    EXPECT_EQ(secretFileMode(FileSecretStore::defaultFile()), 0600u);

    // A keyring that appears later still finds nothing, so the file answers; a write moves the secret.
    fake.serviceAnswers = true;
    auto read = store.read("svc", "a");
    EXPECT_TRUE(read.inFile);
    EXPECT_EQ(read.secret, "kept in the file");
    ASSERT_TRUE(store.write("svc", "a", "in the keyring").ok());
    EXPECT_EQ(FileSecretStore().read("svc", "a").status, SecretStatus::missing);
    read = store.read("svc", "a");
    EXPECT_FALSE(read.inFile);
    EXPECT_EQ(read.secret, "in the keyring");

    // A refusal of the keyring is not mistaken for its absence: nothing goes to the file.
    fake.failWrites = true;
    EXPECT_EQ(store.write("svc", "b", "s").status, SecretStatus::failed);
    EXPECT_EQ(FileSecretStore().read("svc", "b").status, SecretStatus::missing);
}

// Names known to be empty are answered at once: a launch with nothing kept never makes the store below.
TEST(SecretStoreWithKnownEmptyNamesTest, AnswersNamesKnownEmptyWithoutTheStoreBelow) {
    test::TestWorld world;
    const auto file = SecretStoreWithKnownEmptyNames::defaultFile();
    struct Below {
        test::FakeSecretStore* fake = nullptr;
        int made = 0;
        std::map<std::pair<std::string, std::string>, std::string> kept;  // what the keyring holds across launches
    } below;
    auto launch = [&] {
        below.fake = nullptr;
        return SecretStoreWithKnownEmptyNames(
            [&below] {
                ++below.made;
                auto fake = std::make_unique<test::FakeSecretStore>();
                fake->secrets = below.kept;
                below.fake = fake.get();
                return fake;
            },
            file);
    };
    auto keep = [&] {
        if (below.fake) below.kept = below.fake->secrets;
    };

    // A secret kept by an earlier version, with no file yet, is found.
    below.kept[{"svc", "old"}] = "from before";
    {
        auto store = launch();
        EXPECT_EQ(below.made, 0);
        EXPECT_EQ(store.read("svc", "old").secret, "from before");
        EXPECT_EQ(store.read("svc", "a").status, SecretStatus::missing);
        EXPECT_EQ(store.read("svc", "a").status, SecretStatus::missing);
        EXPECT_EQ(below.fake->reads, 2);
        EXPECT_EQ(secretFileMode(file), 0600u);
        keep();
    }
    {
        auto store = launch();
        EXPECT_EQ(store.read("svc", "a").status, SecretStatus::missing);
        EXPECT_TRUE(store.remove("svc", "a").ok());
        EXPECT_EQ(below.made, 1);  // reads nothing below: only made by the launch before
        ASSERT_TRUE(store.write("svc", "a", "new").ok());
        EXPECT_EQ(store.read("svc", "a").secret, "new");
        ASSERT_TRUE(store.remove("svc", "old").ok());
        keep();
    }
    {
        auto store = launch();
        EXPECT_EQ(store.read("svc", "a").secret, "new");
        EXPECT_EQ(store.read("svc", "old").status, SecretStatus::missing);
        EXPECT_EQ(below.fake->reads, 1);
        // A refused write may still have kept something: the name is asked for below from then on.
        below.fake->failWrites = true;
        EXPECT_EQ(store.write("svc", "old", "x").status, SecretStatus::failed);
        below.fake->secrets[{"svc", "old"}] = "kept after all";
        EXPECT_EQ(store.read("svc", "old").secret, "kept after all");
    }

    // A file that says nothing usable makes every name go below.
    for (const char* text : {"garbage", R"({"empty": [["svc"], "a", [1, 2]]})", "[]"}) {
        { std::ofstream(file, std::ios::trunc) << text; }
        below.kept = {{{"svc", "a"}, "s"}};
        auto store = launch();
        EXPECT_EQ(store.read("svc", "a").secret, "s") << text;
    }
}

// The real Secret Service: gnome-keyring on a private session bus, started by with_secret_service.sh
// (ctest -R SecretService), which sets MORVANE_TEST_SECRET_SERVICE. Without it there is nothing to talk to.
TEST(KeychainSecretStoreTest, StoresReadsBackAndRemovesInTheSecretService) {
    if (!std::getenv("MORVANE_TEST_SECRET_SERVICE")) GTEST_SKIP() << "runs under with_secret_service.sh";
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    KeychainSecretStore store;
    EXPECT_EQ(store.read("com.morvane.test", "obs").status, SecretStatus::missing);
    auto written = store.write("com.morvane.test", "obs", "sécret");
    ASSERT_TRUE(written.ok()) << written.message;
    auto r = store.read("com.morvane.test", "obs");
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(r.inFile);
    EXPECT_EQ(r.secret, "sécret");
    EXPECT_TRUE(store.remove("com.morvane.test", "obs").ok());
    EXPECT_EQ(store.read("com.morvane.test", "obs").status, SecretStatus::missing);
}

TEST(KeychainSecretStoreTest, WithoutASessionBusAnswersNoService) {
    test::TestWorld world;
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string keep = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (world.home() / "no-bus").string()).c_str(), 1);
    {
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        KeychainSecretStore keychain(5);
        EXPECT_EQ(keychain.read("com.morvane.test", "obs").status, SecretStatus::noService);
        SecretStoreWithFileFallback store(std::make_unique<KeychainSecretStore>(5), std::make_unique<FileSecretStore>());
        auto r = store.write("com.morvane.test", "obs", "p");
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(r.inFile);
        EXPECT_EQ(secretFileMode(FileSecretStore::defaultFile()), 0600u);
    }
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
