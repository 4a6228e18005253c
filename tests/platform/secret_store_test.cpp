#include "platform/qt/keychain_secret_store.h"
#include "platform/secret_store.h"

#include "fakes/fake_secret_store.h"
#include "fakes/test_world.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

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

    // A file that says nothing usable makes every name go below, and so does one an earlier version
    // wrote, which may name what a launch without a keyring did not find.
    for (const char* text : {"garbage", R"({"empty": [["svc"], "a", [1, 2]], "version": 2})", "[]",
                             R"({"empty": [["svc", "a"]]})", R"({"empty": [["svc", "a"]], "version": 1})"}) {
        { std::ofstream(file, std::ios::trunc) << text; }
        below.kept = {{{"svc", "a"}, "s"}};
        auto store = launch();
        EXPECT_EQ(store.read("svc", "a").secret, "s") << text;
    }
}

// A file that is there but cannot be read is not a file with nothing in it: every call says why (its path
// and cause), nothing is written over it, and the fallback does not read it as "missing".
TEST(FileSecretStoreTest, AFileThatCannotBeReadIsSaidSoAndLeftAlone) {
    test::TestWorld world;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* cause;
    };
    const std::vector<Case> cases = {
        {"a folder", [](auto& p) { std::filesystem::create_directories(p); }, "(it is a folder)"},
        {"a FIFO", [](auto& p) { ::mkfifo(p.c_str(), 0600); }, "(it is not a regular file)"},
        {"a link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "(it is not a regular file)"},
        {"too large", [](auto& p) { std::ofstream(p) << std::string(FileSecretStore::maxFileSize + 1, ' '); },
         "(it is larger than 1048576 bytes)"},
        {"not JSON", [](auto& p) { std::ofstream(p) << "{\"svc\": {\"a\": "; }, "(it is not JSON)"},
        {"not an object", [](auto& p) { std::ofstream(p) << "[]"; }, "(it holds no secrets)"},
    };
    auto keyring = std::make_unique<test::FakeSecretStore>();
    auto& fake = *keyring;
    SecretStoreWithFileFallback fallback(std::move(keyring), std::make_unique<FileSecretStore>());
    for (auto& c : cases) {
        const auto file = FileSecretStore::defaultFile();
        std::filesystem::remove_all(file);
        std::filesystem::create_directories(file.parent_path());
        c.make(file);
        const auto before = std::filesystem::symlink_status(file).type();
        const auto size = before == std::filesystem::file_type::regular ? std::filesystem::file_size(file) : 0;
        FileSecretStore store;
        const std::string why = "the file " + file.string() + " can't be read " + c.cause;
        for (auto r : {store.read("svc", "a"), store.write("svc", "a", "s"), store.remove("svc", "a")}) {
            EXPECT_EQ(r.status, SecretStatus::failed) << c.what;
            EXPECT_EQ(r.message, why) << c.what;
        }
        EXPECT_EQ(std::filesystem::symlink_status(file).type(), before) << c.what;
        if (size) {
            EXPECT_EQ(std::filesystem::file_size(file), size) << c.what;
        }

        // Behind a keyring that has nothing, the file's trouble is told rather than taken for "missing";
        // while no keyring answers, a write fails and keeps nothing.
        fake.serviceAnswers = true;
        EXPECT_EQ(fallback.read("svc", "a").message, why) << c.what;
        fake.serviceAnswers = false;
        auto written = fallback.write("svc", "a", "s");
        EXPECT_EQ(written.status, SecretStatus::failed) << c.what;
        EXPECT_TRUE(written.serviceAbsent) << c.what;
    }
}

// Sign in with a keyring, launch once where none answers, launch again with it: the middle launch's file,
// which holds nothing, must not make the last launch take the name for empty.
TEST(SecretStoreWithKnownEmptyNamesTest, ALaunchWithoutASecretServiceChangesNothingALaterLaunchReads) {
    test::TestWorld world;
    std::map<std::pair<std::string, std::string>, std::string> keyring;  // survives the launches
    bool keyringAnswers = true;
    auto launch = [&] {
        return SecretStoreWithKnownEmptyNames(
            [&] {
                auto service = std::make_unique<test::FakeSecretStore>();
                service->secrets = keyring;
                service->serviceAnswers = keyringAnswers;
                return std::make_unique<SecretStoreWithFileFallback>(std::move(service), std::make_unique<FileSecretStore>());
            },
            SecretStoreWithKnownEmptyNames::defaultFile());
    };
    keyring[{"app.account", "sync"}] = "the account";

    keyringAnswers = false;
    {
        auto store = launch();
        auto r = store.read("app.account", "sync");
        EXPECT_EQ(r.status, SecretStatus::missing);
        EXPECT_TRUE(r.serviceAbsent);
        EXPECT_TRUE(store.remove("app", "obs").ok());  // emptied in the file alone
    }
    keyringAnswers = true;
    {
        auto store = launch();
        EXPECT_EQ(store.read("app.account", "sync").secret, "the account");
        // The keyring's own "no such item" is remembered.
        EXPECT_EQ(store.read("app", "obs").status, SecretStatus::missing);
    }
    EXPECT_EQ(test::readFile(SecretStoreWithKnownEmptyNames::defaultFile()), R"({"empty":[["app","obs"]],"version":2})");

    // The file alone, as the store in use, speaks for the name.
    std::filesystem::remove(SecretStoreWithKnownEmptyNames::defaultFile());
    SecretStoreWithKnownEmptyNames fileOnly([] { return std::make_unique<FileSecretStore>(); },
                                            SecretStoreWithKnownEmptyNames::defaultFile());
    EXPECT_EQ(fileOnly.read("app", "obs").status, SecretStatus::missing);
    EXPECT_EQ(test::readFile(SecretStoreWithKnownEmptyNames::defaultFile()), R"({"empty":[["app","obs"]],"version":2})");
}

// The application's way to its secrets on the main loop: every answer comes on a later turn, never inside
// the call; a change still waiting takes a later one of its name in its place; a read finds what was
// queued before it.
TEST(QueuedSecretStoreTest, AnswersOnALaterTurnAndLetsTheLastChangeOfANameWin) {
    test::TestWorld world;
    test::FakeSecretStore fake;
    QueuedSecretStore queued(fake);
    std::vector<std::string> heard;
    auto note = [&](std::string what) { return [&heard, what](const SecretResult& r) { heard.push_back(what + (r.ok() ? " ok" : " failed")); }; };
    queued.write("svc", "a", "1", note("a=1"));
    queued.write("svc", "b", "x", note("b=x"));
    queued.write("svc", "a", "2", note("a=2"));
    queued.remove("svc", "a", note("-a"));
    queued.write("svc", "a", "3", note("a=3"));
    std::optional<std::string> read;
    queued.read("svc", "a", [&](const SecretResult& r) { read = r.secret; });
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(queued.waiting(), 3u);
    world.loop().runPending();
    EXPECT_EQ(fake.writes, 2);  // a once, with its last value, and b
    EXPECT_EQ((fake.secrets[{"svc", "a"}]), "3");
    EXPECT_EQ(read, "3");
    EXPECT_EQ(heard, (std::vector<std::string>{"a=1 ok", "a=2 ok", "-a ok", "a=3 ok", "b=x ok"}));
}

// On a thread of its own, as in the application: a keyring that takes its time (or never answers) holds
// up nothing the user does. Nine keys typed while the first write waits leave one write queued with the
// ninth value; each call returns at once.
TEST(QueuedSecretStoreTest, OnItsOwnThreadAKeyringThatAnswersLateOrNeverHoldsNothingUp) {
    test::TestWorld world;
    auto gate = std::make_shared<test::SecretStoreGate>();
    auto queued = QueuedSecretStore::onItsOwnThread([gate] { return std::make_unique<test::HeldSecretStore>(gate); });
    int answered = 0;
    std::string typed;
    for (const char* key : {"p", "a", "s", "s", "w", "o", "r", "d", "9"}) {
        typed += key;
        queued->write("svc", "obs", typed, [&](const SecretResult& r) { answered += r.ok(); });
        if (typed.size() == 1) {
            ASSERT_TRUE(gate->waitForCalls(1));
        }
    }
    std::optional<std::string> read;
    queued->read("svc", "obs", [&](const SecretResult& r) { read = r.secret; });
    EXPECT_EQ(queued->waiting(), 2u);
    world.loop().runPending();
    EXPECT_EQ(answered, 0);

    gate->letThrough();
    ASSERT_TRUE(world.loop().runUntil([&] { return read.has_value(); }, 30));
    EXPECT_EQ(answered, 9);
    EXPECT_EQ(*read, "password9");
    EXPECT_EQ(gate->made(), (std::vector<std::string>{"write obs=p", "write obs=password9", "read obs"}));

    // One that never answers: going away, the queue gives it a moment and leaves it behind, telling nobody.
    auto never = std::make_shared<test::SecretStoreGate>();
    auto stuck = QueuedSecretStore::onItsOwnThread([never] { return std::make_unique<test::HeldSecretStore>(never); });
    bool told = false;
    stuck->write("svc", "obs", "x", [&](const SecretResult&) { told = true; });
    stuck->write("svc", "other", "y", [&](const SecretResult&) { told = true; });
    ASSERT_TRUE(never->waitForCalls(1));
    stuck.reset();
    never->letThrough();  // the call left behind ends with the test
    world.loop().runPending();
    EXPECT_FALSE(told);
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

namespace {

// Takes every call to the Secret Service and answers none: a keyring waiting on a prompt nobody sees.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

}  // namespace

// On a private session bus (with_private_bus.sh, ctest -R SilentSecretService) where the Secret Service's
// name is held by one that never answers: each call gives up at the keychain's time limit and says so, and
// a keyring that does not answer is not taken for no keyring (nothing goes to the file).
TEST(KeychainSecretStoreTest, ASecretServiceThatNeverAnswersIsToldAfterTheTimeLimit) {
    if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
    test::TestWorld world;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QThread thread;
    thread.start();
    auto* silent = new SilentSecretService;
    silent->moveToThread(&thread);
    {
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "silent-secrets");
        ASSERT_TRUE(bus.registerService("org.freedesktop.secrets"));
        ASSERT_TRUE(bus.registerVirtualObject("/org/freedesktop/secrets", silent, QDBusConnection::SubPath));

        SecretStoreWithFileFallback store(std::make_unique<KeychainSecretStore>(1), std::make_unique<FileSecretStore>());
        for (auto r : {store.write("com.morvane.test", "obs", "p"), store.read("com.morvane.test", "obs")}) {
            EXPECT_EQ(r.status, SecretStatus::failed);
            EXPECT_EQ(r.message, "the secret service did not answer in time");
            EXPECT_FALSE(r.serviceAbsent);
        }
        EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));
        bus.unregisterObject("/org/freedesktop/secrets");
        bus.unregisterService("org.freedesktop.secrets");
    }
    QDBusConnection::disconnectFromBus("silent-secrets");
    QMetaObject::invokeMethod(silent, [silent] { delete silent; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
