#include "platform/qt/keychain_secret_store.h"
#include "platform/secret_store.h"

#include "fakes/child_process.h"
#include "fakes/fake_secret_store.h"
#include "fakes/stand_in_secret_service.h"
#include "fakes/test_world.h"
#include "platform/signal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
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
    // Version 2 took a locked keyring's silence for empty.
    for (const char* text : {"garbage", R"({"empty": [["svc"], "a", [1, 2]], "version": 3})", "[]",
                             R"({"empty": [["svc", "a"]]})", R"({"empty": [["svc", "a"]], "version": 1})",
                             R"({"empty": [["svc", "a"]], "version": 2})"}) {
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
    EXPECT_EQ(test::readFile(SecretStoreWithKnownEmptyNames::defaultFile()), R"({"empty":[["app","obs"]],"version":3})");

    // The file alone, as the store in use, speaks for the name.
    std::filesystem::remove(SecretStoreWithKnownEmptyNames::defaultFile());
    SecretStoreWithKnownEmptyNames fileOnly([] { return std::make_unique<FileSecretStore>(); },
                                            SecretStoreWithKnownEmptyNames::defaultFile());
    EXPECT_EQ(fileOnly.read("app", "obs").status, SecretStatus::missing);
    EXPECT_EQ(test::readFile(SecretStoreWithKnownEmptyNames::defaultFile()), R"({"empty":[["app","obs"]],"version":3})");
}

// A keyring with a locked collection (its unlock dismissed) says "not found" of what it could not search:
// that is no proof, so nothing is taken for empty until a search sees everywhere.
TEST(SecretStoreWithKnownEmptyNamesTest, ALockedKeyringsSilenceIsNeverTakenForEmpty) {
    test::TestWorld world;
    const auto file = SecretStoreWithKnownEmptyNames::defaultFile();
    bool locked = true;
    int made = 0;
    auto launch = [&] {
        return SecretStoreWithKnownEmptyNames(
            [&] {
                ++made;
                auto keyring = std::make_unique<test::FakeSecretStore>();
                keyring->lockedElsewhere = locked;
                return keyring;
            },
            file);
    };
    {
        auto store = launch();
        auto r = store.read("app.account", "sync");
        EXPECT_EQ(r.status, SecretStatus::missing);
        EXPECT_TRUE(r.partial);
        EXPECT_TRUE(store.remove("app", "obs").ok());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    locked = false;
    {
        auto store = launch();
        EXPECT_EQ(store.read("app.account", "sync").status, SecretStatus::missing);
        EXPECT_TRUE(store.remove("app", "obs").ok());
    }
    EXPECT_EQ(test::readFile(file), R"({"empty":[["app","obs"],["app.account","sync"]],"version":3})");
    EXPECT_EQ(made, 2);
}

// A change the queue had to give up at quit is said by the next read of its name, once; a later write of
// the name has nothing left to say. The file's other names stay as they were.
TEST(SecretStoreWithKnownEmptyNamesTest, ANameWhoseLastChangeWasNotMadeIsSaidOnce) {
    test::TestWorld world;
    const auto file = SecretStoreWithKnownEmptyNames::defaultFile();
    test::FakeSecretStore* below = nullptr;
    auto launch = [&] {
        return SecretStoreWithKnownEmptyNames(
            [&] {
                auto keyring = std::make_unique<test::FakeSecretStore>();
                keyring->secrets[{"app", "obs"}] = "older";
                below = keyring.get();
                return keyring;
            },
            file);
    };
    {
        auto store = launch();
        EXPECT_EQ(store.read("app", "none").status, SecretStatus::missing);
    }
    SecretStoreWithKnownEmptyNames::markUnkept(file, {{{"app", "obs"}}, {{"app", "none"}}});
    {
        auto store = launch();
        auto r = store.read("app", "obs");
        EXPECT_EQ(r.secret, "older");
        EXPECT_TRUE(r.lastChangeLost);
        EXPECT_TRUE(store.read("app", "none").lastChangeLost);  // known empty, and still said
        EXPECT_FALSE(store.read("app", "obs").lastChangeLost);
    }
    EXPECT_EQ(test::readFile(file), R"({"empty":[["app","none"]],"version":3})");

    SecretStoreWithKnownEmptyNames::markUnkept(file, {{{"app", "obs"}}});
    {
        auto store = launch();
        ASSERT_TRUE(store.write("app", "obs", "typed again").ok());
        EXPECT_FALSE(store.read("app", "obs").lastChangeLost);
    }
}

// A change the application gave up at quit while the store already had it may have been made after all (a
// slow keyring finishes what it was sent): the store's own word on the name settles it, and a change made is
// not said lost. One the store never had is lost whatever it holds.
TEST(SecretStoreWithKnownEmptyNamesTest, AChangeTheStoreHadWhenGivenUpIsSaidLostOnlyIfItWasNotMade) {
    test::TestWorld world;
    const auto file = SecretStoreWithKnownEmptyNames::defaultFile();
    test::FakeSecretStore* below = nullptr;
    auto launch = [&](std::function<void(test::FakeSecretStore&)> kept) {
        return SecretStoreWithKnownEmptyNames(
            [&below, kept] {
                auto keyring = std::make_unique<test::FakeSecretStore>();
                kept(*keyring);
                below = keyring.get();
                return keyring;
            },
            file);
    };
    auto now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    const double sent = now();
    struct Case {
        const char* what;
        SecretStoreWithKnownEmptyNames::UnkeptChange change;
        std::function<void(test::FakeSecretStore&)> kept;
        bool lost;
    } cases[] = {
        {"a write made after the quit", {{"app", "obs"}, false, sent},
         [&](auto& k) { k.secrets[{"app", "obs"}] = "typed", k.changed[{"app", "obs"}] = sent + 14; }, false},
        {"a write made within its second", {{"app", "obs"}, false, sent},
         [&](auto& k) { k.secrets[{"app", "obs"}] = "typed", k.changed[{"app", "obs"}] = std::floor(sent); }, false},
        {"a write never made", {{"app", "obs"}, false, sent},
         [&](auto& k) { k.secrets[{"app", "obs"}] = "older", k.changed[{"app", "obs"}] = sent - 3600; }, true},
        {"a write the store does not date", {{"app", "obs"}, false, sent},
         [&](auto& k) { k.secrets[{"app", "obs"}] = "older"; }, true},
        {"a write that never reached the store", {{"app", "obs"}, false, std::nullopt},
         [&](auto& k) { k.secrets[{"app", "obs"}] = "typed", k.changed[{"app", "obs"}] = sent + 14; }, true},
        {"a removal made", {{"app", "obs"}, true, sent}, [](auto&) {}, false},
        {"a removal never made", {{"app", "obs"}, true, sent}, [](auto& k) { k.secrets[{"app", "obs"}] = "older"; }, true},
    };
    for (auto& c : cases) {
        std::filesystem::remove(file);
        SecretStoreWithKnownEmptyNames::markUnkept(file, {c.change});
        auto store = launch(c.kept);
        EXPECT_EQ(store.read("app", "obs").lastChangeLost, c.lost) << c.what;
        EXPECT_FALSE(store.read("app", "obs").lastChangeLost) << c.what << ": said once";
    }
    // An older version's file (names alone) still says its names lost; a later mark of a name that never
    // reached the store undoes an earlier one that did.
    std::filesystem::remove(file);
    SecretStoreWithKnownEmptyNames::markUnkept(file, {{{"app", "obs"}, false, sent}});
    SecretStoreWithKnownEmptyNames::markUnkept(file, {{{"app", "obs"}}});
    auto store = launch([&](auto& k) { k.secrets[{"app", "obs"}] = "x", k.changed[{"app", "obs"}] = sent + 1; });
    EXPECT_TRUE(store.read("app", "obs").lastChangeLost);
    (void)below;
}

// A name kept in the file while no keyring answered and in the keyring from before: the file's copy is the
// later one. It wins, moves into the keyring, and the read names the older copy it replaced.
TEST(SecretStoreWithFileFallbackTest, ANameFoundInBothIsTheFilesLaterCopy) {
    test::TestWorld world;
    auto service = std::make_unique<test::FakeSecretStore>();
    auto& keyring = *service;
    keyring.secrets[{"svc", "a"}] = "older, in the keyring";
    keyring.secrets[{"svc", "same"}] = "same";
    FileSecretStore file;
    ASSERT_TRUE(file.write("svc", "a", "later, in the file").ok());
    ASSERT_TRUE(file.write("svc", "same", "same").ok());
    SecretStoreWithFileFallback store(std::move(service), std::make_unique<FileSecretStore>());

    auto r = store.read("svc", "a");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.secret, "later, in the file");
    EXPECT_FALSE(r.inFile);
    EXPECT_EQ(r.superseded, "older, in the keyring");
    EXPECT_EQ((keyring.secrets[{"svc", "a"}]), "later, in the file");
    EXPECT_EQ(file.read("svc", "a").status, SecretStatus::missing);
    r = store.read("svc", "same");
    EXPECT_EQ(r.superseded, std::nullopt);
    EXPECT_EQ(file.read("svc", "same").status, SecretStatus::missing);

    // A keyring that refuses the move keeps its copy; the file's still wins, where it is.
    ASSERT_TRUE(file.write("svc", "a", "latest").ok());
    keyring.failWrites = true;
    r = store.read("svc", "a");
    EXPECT_EQ(r.secret, "latest");
    EXPECT_TRUE(r.inFile);
    EXPECT_EQ(r.superseded, "later, in the file");
    EXPECT_EQ(file.read("svc", "a").secret, "latest");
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

}

// At quit the queue is the user's latest word: a slow keyring finishes the call under way and then the last
// change of each name still queued. One that does not answer within the wait is left behind, answering
// nobody, and the names whose change may be lost (the one under way, those queued, never a read) are told.
TEST(QueuedSecretStoreTest, AtQuitTheLastChangeOfEachNameIsMadeOrToldAsLost) {
    test::TestWorld world;
    auto slow = std::make_shared<test::SecretStoreGate>();
    slow->answerTime = std::chrono::milliseconds(300);
    slow->letThrough();
    auto queued = QueuedSecretStore::onItsOwnThread([slow] { return std::make_unique<test::HeldSecretStore>(slow); });
    queued->write("svc", "obs", "z");
    ASSERT_TRUE(slow->waitForCalls(1));
    for (const char* typed : {"zz", "zzz", "zzzz-new"}) queued->write("svc", "obs", typed);
    queued->remove("svc", "gone");
    queued.reset();
    EXPECT_EQ(slow->made(), (std::vector<std::string>{"write obs=z", "write obs=zzzz-new", "remove gone"}));
    EXPECT_EQ((slow->kept.secrets[{"svc", "obs"}]), "zzzz-new");

    auto never = std::make_shared<test::SecretStoreGate>();
    std::vector<QueuedSecretStore::UnkeptChange> unkept;
    auto stuck = QueuedSecretStore::onItsOwnThread(
        [never] { return std::make_unique<test::HeldSecretStore>(never); },
        [&](const std::vector<QueuedSecretStore::UnkeptChange>& changes) { unkept = changes; }, 0.2);
    bool told = false;
    stuck->write("svc", "obs", "x", [&](const SecretResult&) { told = true; });
    ASSERT_TRUE(never->waitForCalls(1));
    stuck->write("svc", "other", "y", [&](const SecretResult&) { told = true; });
    stuck->read("svc", "read", [&](const SecretResult&) { told = true; });
    stuck->write("svc", "obs", "x2", [&](const SecretResult&) { told = true; });
    stuck.reset();
    // The call under way was handed to the store, but a later change of its name waited behind it: neither
    // last change reached the store.
    EXPECT_EQ(unkept, (std::vector<QueuedSecretStore::UnkeptChange>{{{"svc", "obs"}}, {{"svc", "other"}}}));
    never->letThrough();  // the call left behind ends with the test
    world.loop().runPending();
    EXPECT_FALSE(told);

    // The call under way is the name's last change: it is told with the time the store was handed it.
    auto late = std::make_shared<test::SecretStoreGate>();
    auto quitting = QueuedSecretStore::onItsOwnThread(
        [late] { return std::make_unique<test::HeldSecretStore>(late); },
        [&](const std::vector<QueuedSecretStore::UnkeptChange>& changes) { unkept = changes; }, 0.2);
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    quitting->remove("svc", "obs");
    ASSERT_TRUE(late->waitForCalls(1));
    quitting.reset();
    ASSERT_EQ(unkept.size(), 1u);
    EXPECT_TRUE(unkept[0].removal);
    ASSERT_TRUE(unkept[0].handedOverAt);
    EXPECT_GE(*unkept[0].handedOverAt, before);
    late->letThrough();
}

// A store that says what it could not read may be read now (a keyring unlocked) is heard on the main loop by
// whoever asked, from the queue's first call on.
TEST(QueuedSecretStoreTest, AnUnlockTheStoreTellsIsHeardOnTheMainLoop) {
    test::TestWorld world;
    test::FakeSecretStore fake;
    QueuedSecretStore queued(fake);
    int heard = 0;
    auto watch = queued.whenReadable([&] { ++heard; });
    queued.read("svc", "a", {});
    world.loop().runPending();
    ASSERT_TRUE(fake.unlockWatcher);
    fake.tellUnlocked();
    EXPECT_EQ(heard, 0);  // on a later turn
    world.loop().runPending();
    EXPECT_EQ(heard, 1);
    watch.cancel();
    fake.tellUnlocked();
    world.loop().runPending();
    EXPECT_EQ(heard, 1);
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

// On a private session bus (with_private_bus.sh, ctest -R LockedSecretService) with a Secret Service of the
// test's own whose collection is locked and whose unlock prompt is dismissed, as when the user presses
// Cancel: what it holds could not be read, and nothing is taken for empty. The next launch, unlocked, reads
// it all; only then is a name it does not hold known empty.
TEST(KeychainSecretStoreTest, ALockedKeyringWhoseUnlockIsDismissedCouldNotBeReadNeverEmpty) {
    if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
    test::TestWorld world;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::StandInSecretService keyring;
    ASSERT_TRUE(keyring.ok());
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"com.morvane.app.account", "sync"}, {"com.morvane.app", "vx_creatorGate_obsPassword"}};
    for (auto& [service, account] : kept) keyring.keep(service, account, account + " secret");
    keyring.change([](auto& s) { s.locked = true; });
    const auto names = SecretStoreWithKnownEmptyNames::defaultFile();
    auto prompts = [&] { return keyring.state().calls.count("Prompt.Prompt"); };
    {
        auto stack = KeychainSecretStore::applicationStack();
        for (auto& [service, account] : kept) {
            auto r = stack->read(service, account);
            EXPECT_EQ(r.status, SecretStatus::failed) << account;
            EXPECT_EQ(r.message, "the keyring is locked") << account;
        }
        EXPECT_EQ(prompts(), 1) << "a launch asks for the unlock once";
        auto other = stack->read("com.morvane.app", "never-kept");
        EXPECT_EQ(other.status, SecretStatus::missing);
        EXPECT_TRUE(other.partial);
        // A write cannot go in either, and nothing goes to the file in its place.
        EXPECT_EQ(stack->write("com.morvane.app", "vx_creatorGate_obsPassword", "new").status, SecretStatus::failed);
    }
    EXPECT_TRUE(keyring.state().calls.contains("Prompt.Prompt"));
    EXPECT_FALSE(std::filesystem::exists(FileSecretStore::defaultFile()));
    EXPECT_EQ(test::readFile(names).find("never-kept"), std::string::npos);
    EXPECT_EQ(test::readFile(names).find("sync"), std::string::npos);

    keyring.change([](auto& s) { s.locked = false; });
    {
        auto stack = KeychainSecretStore::applicationStack();
        for (auto& [service, account] : kept) EXPECT_EQ(stack->read(service, account).secret, account + " secret");
        EXPECT_EQ(stack->read("com.morvane.app", "never-kept").status, SecretStatus::missing);
    }
    EXPECT_EQ(test::readFile(names), R"({"empty":[["com.morvane.app","never-kept"]],"version":3})");

    // An unlock the user accepts reads at once.
    keyring.change([](auto& s) {
        s.locked = true;
        s.dismissPrompts = false;
    });
    EXPECT_EQ(KeychainSecretStore().read("com.morvane.app.account", "sync").secret, "sync secret");
}

// A keyring locked at launch and unlocked later (a login while the user is away): the read that found it
// locked asked once; the keyring's word that it opened is heard, and the read made then finds the secret.
TEST(KeychainSecretStoreTest, AKeyringUnlockedAfterTheFirstReadIsHeardAndReadThen) {
    if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
    test::TestWorld world;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::StandInSecretService keyring;
    ASSERT_TRUE(keyring.ok());
    keyring.keep("com.morvane.app.account", "sync", "token");
    keyring.change([](auto& s) { s.locked = true; });
    auto queued = QueuedSecretStore::onItsOwnThread([] { return std::make_unique<KeychainSecretStore>(5); });
    int unlocked = 0;
    auto watch = queued->whenReadable([&] { ++unlocked; });
    std::vector<SecretResult> reads;
    auto read = [&] {
        std::size_t before = reads.size();
        queued->read("com.morvane.app.account", "sync", [&](const SecretResult& r) { reads.push_back(r); });
        return world.loop().runUntil([&] { return reads.size() > before; }, 30);
    };
    ASSERT_TRUE(read());
    ASSERT_TRUE(read());
    EXPECT_EQ(reads[0].message, "the keyring is locked");
    EXPECT_EQ(reads[1].message, "the keyring is locked");
    EXPECT_EQ(keyring.state().calls.count("Prompt.Prompt"), 1);
    EXPECT_EQ(unlocked, 0);

    keyring.change([](auto& s) { s.locked = false; });
    ASSERT_TRUE(world.loop().runUntil([&] { return unlocked > 0; }, 30)) << "the unlock was not heard";
    ASSERT_TRUE(read());
    EXPECT_TRUE(reads[2].ok()) << reads[2].message;
    EXPECT_EQ(reads[2].secret, "token");

    // Locked again later, the next read asks once more.
    keyring.change([](auto& s) { s.locked = true; });
    ASSERT_TRUE(read());
    EXPECT_EQ(keyring.state().calls.count("Prompt.Prompt"), 2);
}

// A keyring that answers in 15 s (here 3) while the application quits after 0.3: the password typed last was
// handed to it and kept; the next launch reads it and says nothing of a lost change. One still queued behind
// it never reached the keyring and is said lost.
TEST(KeychainSecretStoreTest, APasswordASlowKeyringKeptAfterTheQuitIsNotSaidLost) {
    if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
    test::TestWorld world;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::StandInSecretService keyring;
    ASSERT_TRUE(keyring.ok());
    keyring.keep("com.morvane.app", "obs", "older");
    keyring.keep("com.morvane.app", "other", "older");
    keyring.change([](auto& s) { s.secretDelay = 3; });
    const auto names = SecretStoreWithKnownEmptyNames::defaultFile();
    auto quitWithAChangeUnderWay = [&](std::function<void(QueuedSecretStore&)> change, qsizetype handed) {
        auto queued = QueuedSecretStore::onItsOwnThread(
            [] { return KeychainSecretStore::applicationStack(); },
            [&](const std::vector<QueuedSecretStore::UnkeptChange>& changes) {
                SecretStoreWithKnownEmptyNames::markUnkept(names, changes);
            },
            0.3);
        change(*queued);
        // Until the keyring holds the change under way (it answers 3 s later).
        ASSERT_TRUE(test::waitFor([&] { return keyring.state().calls.count("Collection.CreateItem") >= handed; }));
    };
    quitWithAChangeUnderWay([](QueuedSecretStore& q) { q.write("com.morvane.app", "obs", "typed before quitting"); }, 1);
    EXPECT_EQ(keyring.secret("com.morvane.app", "obs"), "typed before quitting");
    // The under-way change again, and one more of another name that waits behind it.
    quitWithAChangeUnderWay([](QueuedSecretStore& q) {
        q.write("com.morvane.app", "obs", "typed again");
        q.write("com.morvane.app", "other", "never sent");
    }, 2);
    keyring.change([](auto& s) { s.secretDelay = 0; });
    auto stack = KeychainSecretStore::applicationStack();
    auto obs = stack->read("com.morvane.app", "obs");
    EXPECT_EQ(obs.secret, "typed again");
    EXPECT_FALSE(obs.lastChangeLost);
    auto other = stack->read("com.morvane.app", "other");
    EXPECT_EQ(other.secret, "older");
    EXPECT_TRUE(other.lastChangeLost);
}
