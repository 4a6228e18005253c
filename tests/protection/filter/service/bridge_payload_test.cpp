// What the application's bridge writes is what morvane-filter reads: the bridge on file-backed preferences
// in a home of its own, the program's reader on the same home.

#include "fakes/answered_within.h"
#include "fakes/fake_content_filter_manager.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "protection/adult/adult_test_support.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/adult/vesk_porn_configuration.h"
#include "protection/adult/vesk_porn_store.h"
#include "protection/filter/catalogue_format.h"
#include "protection/filter/domain_set.h"
#include "protection/filter/service/commitment_vault.h"
#include "protection/filter/service/user_filter_source.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace morvane {
namespace {

using test::answeredWithin;

namespace fs = std::filesystem;

TEST(BridgePayloadTest, TheFilterReadsWhatTheBridgeWrote) {
    struct MemoryAgain {
        ~MemoryAgain() { Preferences::useMemoryStorage(true); }
    } memoryAgain;
    test::TestWorld world;
    Preferences::useMemoryStorage(false);
    auto& manager = test::FakeContentFilterManager::install();
    const fs::path catalogue = world.home() / "adult-domains.txt";
    std::ofstream(catalogue) << "# two domains\nexample-adult.com\nother-adult.net\n";

    NativeWebsiteBlockerService bridge(manager);
    UserFilterSource source(FilterLayout::ofMorvaneHome(::getuid(), world.home()));
    const Date now = world.loop().now();
    auto verdict = [&](std::string_view host) { return source.engine().verdict(host, now).kind; };
    constexpr auto block = FilterVerdict::Kind::block;
    constexpr auto allow = FilterVerdict::Kind::allow;

    std::optional<std::string> error = "no answer";
    const Date unlock = now + 30 * 86400.0;
    bridge.activateVeskPornProtection(catalogue.string(), {"HTTPS://www.Mine.org/page"}, unlock, [&](auto e) { error = e; });
    world.loop().runPending();
    ASSERT_EQ(error, std::nullopt);
    Preferences::standard().synchronize();

    auto reload = source.reload(now);
    EXPECT_EQ(reload.problem, "");
    EXPECT_TRUE(reload.changed);
    EXPECT_EQ(source.payload().sessionType, "vesk-porn");
    EXPECT_EQ(source.payload().blockedDomains, std::vector<std::string>{"mine.org"});
    EXPECT_EQ(source.payload().updatedAt, now);
    EXPECT_EQ(source.payload().unlockDate, unlock);
    EXPECT_EQ(verdict("www.example-adult.com"), block);
    EXPECT_EQ(verdict("mine.org"), block);
    EXPECT_EQ(verdict("free.org"), allow);

    // An update reaches it, and so does the end.
    ASSERT_EQ(bridge.updateVeskPornCustomDomains({"mine.org", "added.org"}, unlock), std::nullopt);
    source.reload(now);
    EXPECT_EQ(verdict("added.org"), block);

    error = "no answer";
    bridge.deactivateVeskPornProtection([&](auto e) { error = e; });
    world.loop().runPending();
    ASSERT_EQ(error, std::nullopt);
    EXPECT_EQ(source.reload(now).problem, "");
    EXPECT_EQ(source.payload().sessionType, "idle");
    EXPECT_FALSE(source.engine().isActive(now));

    // The focus entry, under another group named in the preferences.
    Preferences::standard().set("vx_networkExtensionAppGroup", "group.example.focus");
    bridge.startBlocking({"video.example"}, "focus");
    world.loop().runPending();
    Preferences::standard().synchronize();
    EXPECT_EQ(source.reload(now).problem, "");
    EXPECT_EQ(source.group(), "group.example.focus");
    EXPECT_EQ(verdict("video.example"), block);
    EXPECT_EQ(verdict("example-adult.com"), allow);
}


// One case's world on files: the preferences written to disk, the filter's notice in the world's "run" folder,
// and the bridge on a stand-in filter manager, its state loaded; given back to memory when the case ends.
struct FilesWorld {
    explicit FilesWorld(test::TestWorld& world) {
        Preferences::useMemoryStorage(false);
        NativeWebsiteBlockerService::setFilterNoticeFolderForTests(world.home() / "run");
        manager = &test::FakeContentFilterManager::install();
        bridge = &SharedInstances::install<NativeWebsiteBlockerService>(std::make_unique<NativeWebsiteBlockerService>(*manager));
        bridge->refreshStatus();
        world.loop().runPending();
    }
    ~FilesWorld() {
        Preferences::useMemoryStorage(true);
        Paths::setRealHomeForTesting({});
        NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::nullopt);
    }
    test::FakeContentFilterManager* manager = nullptr;
    NativeWebsiteBlockerService* bridge = nullptr;
};

// The folders the bridge says the filter reads are the ones the filter's own layout names.
TEST(BridgePayloadTest, TheBridgeLooksWhereTheFilterReads) {
    test::TestWorld world;
    auto bridgeSays = NativeWebsiteBlockerService::filterFolders();
    auto filterReads = FilterLayout::ofMorvaneHome(::getuid(), world.home());
    EXPECT_EQ(bridgeSays.home, filterReads.home);
    EXPECT_EQ(bridgeSays.preferences, filterReads.preferences);
    EXPECT_EQ(bridgeSays.library, filterReads.library);
    test::ScopedEnv realHome({{"MORVANE_HOME", nullptr}});
    Paths::setRealHomeForTesting(world.home() / "user");
    bridgeSays = NativeWebsiteBlockerService::filterFolders();
    filterReads = FilterLayout::ofUser(::getuid(), world.home() / "user");
    Paths::setRealHomeForTesting({});
    EXPECT_EQ(bridgeSays.home, filterReads.home);
    EXPECT_EQ(bridgeSays.preferences, filterReads.preferences);
    EXPECT_EQ(bridgeSays.library, filterReads.library);
}

// A commitment handed to the filter through a settings folder a dotfile manager linked elsewhere (all of
// ~/.config, or ~/.config/morvane, or a MORVANE_HOME's Preferences): the filter reads it through the link
// and says it holds it, and only then does the activation end with the commitment held, the local monitor
// blocking until then. A link the filter will not follow (to a folder anyone may write) refuses the
// commitment before it starts, naming the link: nothing is recorded, the filter is not switched on. Settings
// kept elsewhere than where the filter reads them (XDG_CONFIG_HOME) are refused the same way. A filter that
// never says it holds one leaves it, at the deadline, said not held and why, and enforced locally.
TEST(BridgePayloadTest, ACommitmentThroughALinkedSettingsFolderIsHeldOnlyOnceTheFilterSaysSo) {
    struct Case {
        const char* way;
        bool realHome;  // the default folders under a home of the passwd entry's, else a MORVANE_HOME
        std::function<void(const fs::path& home)> arrange;
        std::vector<std::string> refusal;  // what the refusal names; empty: handed over
        bool filterTakesIt = true;
    };
    auto linked = [](const fs::path& at, const fs::path& target) {
        fs::create_directories(at.parent_path() / target);
        fs::create_directory_symlink(target, at);
    };
    const Case cases[] = {
        {"all of ~/.config a link", true, [&](const fs::path& h) { linked(h / ".config", "dotfiles/config"); }, {}},
        {"~/.config/morvane a link", true,
         [&](const fs::path& h) {
             fs::create_directories(h / ".config");
             linked(h / ".config" / "morvane", "morvane-real");
         },
         {}},
        {"a MORVANE_HOME's Preferences a link", false, [&](const fs::path& h) { linked(h / "Preferences", "dots/prefs"); }, {}},
        {"~/.config/morvane a link to a folder anyone may write", true,
         [&](const fs::path& h) {
             const fs::path open = h.parent_path() / "open-to-all";
             fs::create_directories(open / "morvane");
             ::chmod(open.c_str(), 01777);
             fs::create_directories(h / ".config");
             fs::create_directory_symlink(open / "morvane", h / ".config" / "morvane");
         },
         {"morvane-filter cannot read your settings: ", "/.config/morvane is a symbolic link to ", "open-to-all/morvane",
          "a place other users can change"}},
        {"the settings kept under another XDG_CONFIG_HOME", true,
         [&](const fs::path& h) { ::setenv("XDG_CONFIG_HOME", (h / "alt7").c_str(), 1); },
         {"morvane-filter reads your settings in ", "/.config/morvane, but this Morvane keeps them in ", "alt7/morvane",
          "XDG_CONFIG_HOME"}},
        {"a filter that never takes it", false, [](const fs::path&) {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        test::TestWorld world;
        const fs::path home = c.realHome ? world.home() / "user" : world.home();
        std::optional<test::ScopedEnv> env;
        if (c.realHome) {
            fs::create_directories(home);
            env.emplace(std::initializer_list<std::pair<const char*, const char*>>{
                {"MORVANE_HOME", nullptr}, {"HOME", home.c_str()}, {"XDG_CONFIG_HOME", nullptr}, {"XDG_DATA_HOME", nullptr},
                {"XDG_STATE_HOME", nullptr}});
            Paths::setRealHomeForTesting(home);
        }
        c.arrange(home);
        FilesWorld files(world);
        ASSERT_TRUE(files.bridge->status.get().availability.isReady());
        auto& owner = test::FakeOwnerCheck::install();
        owner.autoAnswer = true;
        auto& engine = test::RecordedEngine::install();

        VeskPornStore store;
        bool done = false;
        store.activate(VeskPornCommitment::thirty, [&] { done = true; });
        world.loop().runPending();
        if (!c.refusal.empty()) {
            EXPECT_TRUE(done);
            EXPECT_FALSE(store.isProtectionActive());
            ASSERT_TRUE(store.lastError.get());
            for (const auto& part : c.refusal) EXPECT_THAT(*store.lastError.get(), testing::HasSubstr(part));
            EXPECT_TRUE(files.manager->saves.empty()) << "the filter is not switched on";
            EXPECT_FALSE(engine.engine);
            continue;
        }
        // Handed over: held by nothing of the filter's yet, enforced by the local monitor, still awaited.
        ASSERT_TRUE(store.isProtectionActive());
        EXPECT_FALSE(store.isLocalCommitmentActive.get());
        EXPECT_FALSE(done);
        EXPECT_TRUE(store.isWorking.get());
        ASSERT_TRUE(store.filterShortfall.get());
        EXPECT_EQ(store.filterShortfall.get()->awaitedUntil, world.loop().now() + VeskPornStore::filterTakeoverDeadline);
        EXPECT_TRUE(engine.engine) << "the local monitor blocks meanwhile";

        // The filter, as it runs: it reads the payload where the application wrote it, through the link.
        CommitmentVault vault(world.home() / "state", world.home() / "run");
        UserFilterSource source(c.realHome ? FilterLayout::ofUser(::getuid(), home) : FilterLayout::ofMorvaneHome(::getuid(), home), &vault);
        if (c.filterTakesIt) {
            auto reload = source.reload(world.loop().now());
            EXPECT_EQ(reload.problem, "");
            EXPECT_EQ(reload.taken, store.configuration.get().unlockDate);
            world.advance(VeskPornStore::filterTakeoverPoll);
            EXPECT_TRUE(done);
            EXPECT_FALSE(store.isWorking.get());
            EXPECT_FALSE(store.filterShortfall.get());
            EXPECT_FALSE(engine.engine) << "the filter holds it: the local monitor stopped";
            continue;
        }
        world.advance(VeskPornStore::filterTakeoverDeadline);
        EXPECT_TRUE(done);
        EXPECT_FALSE(store.isWorking.get());
        ASSERT_TRUE(store.filterShortfall.get());
        EXPECT_FALSE(store.filterShortfall.get()->awaitedUntil);
        EXPECT_THAT(store.filterShortfall.get()->why, testing::HasSubstr("has not said that it holds this commitment"));
        EXPECT_TRUE(store.isProtectionActive());
        EXPECT_TRUE(engine.engine) << "the local monitor keeps blocking";
        // Its word, when it comes, is taken at the next clock reading.
        source.reload(world.loop().now());
        world.advance(VeskPornStore::clockInterval);
        EXPECT_FALSE(store.filterShortfall.get());
        EXPECT_FALSE(engine.engine);
    }
}


// Beside the table above: a commitment the filter holds, with a personal domain it took, and then the settings
// folder made unreadable to the filter (opened to other users, or moved to a place anyone may write and
// linked back) and a domain added. The filter keeps what it holds but cannot take the new domain: its notice
// does not mark it, so the store does not count it taken, and says why, naming the folder and the command that
// mends it. Mended, the filter takes it at its next reading and the store follows at its next clock reading.
TEST(BridgePayloadTest, ADomainAddedWhileTheFilterCannotReadIsNotTakenAndTheReasonIsGiven) {
    struct Case {
        const char* way;
        std::function<void(const fs::path& preferences)> breakIt, mendIt;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"the settings folder opened to other users",
         [](const fs::path& p) { ::chmod(p.c_str(), 0777); }, [](const fs::path& p) { ::chmod(p.c_str(), 0700); },
         {"morvane-filter cannot read your settings: ", "/Preferences is writable by other users.", "Run chmod go-w ",
          "/Preferences in a terminal to mend it."}},
        {"the settings folder moved to a place anyone may write and linked",
         [](const fs::path& p) {
             const fs::path open = p.parent_path().parent_path() / "open-to-all";
             fs::create_directories(open);
             ::chmod(open.c_str(), 01777);
             fs::rename(p, open / "Preferences");
             fs::create_directory_symlink(open / "Preferences", p);
         },
         [](const fs::path& p) {
             fs::remove(p);
             fs::rename(p.parent_path().parent_path() / "open-to-all" / "Preferences", p);
         },
         {"/Preferences is a symbolic link to ", "open-to-all/Preferences, a place other users can change.", "Run rm ",
          "/Preferences && mv ", "open-to-all/Preferences ", "/Preferences in a terminal to put it back in place."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        test::TestWorld world;
        // A home of its own below the world's, so that the place anyone may write lies beside it.
        const fs::path home = world.home() / "home";
        fs::create_directories(home);
        ::setenv("MORVANE_HOME", home.c_str(), 1);
        FilesWorld files(world);
        auto& owner = test::FakeOwnerCheck::install();
        owner.autoAnswer = true;
        test::RecordedEngine::install();

        VeskPornStore store;
        ASSERT_TRUE(store.addCustomDomain("kept.example"));
        store.activate(VeskPornCommitment::thirty);
        world.loop().runPending();
        CommitmentVault vault(world.home() / "state", world.home() / "run");
        UserFilterSource source(FilterLayout::ofMorvaneHome(::getuid(), home), &vault);
        ASSERT_EQ(source.reload(world.loop().now()).problem, "");
        world.advance(VeskPornStore::filterTakeoverPoll);
        ASSERT_TRUE(store.filterNotice.get());
        ASSERT_FALSE(store.filterShortfall.get());
        EXPECT_FALSE(store.untakenDomains.get()) << "the filter marks the domain it was handed";

        const fs::path preferences = home / "Preferences";
        c.breakIt(preferences);
        ASSERT_TRUE(store.addCustomDomain("added.example"));
        world.loop().runPending();
        EXPECT_NE(source.reload(world.loop().now()).problem, "") << "the filter cannot read the settings";
        world.advance(VeskPornStore::filterTakeoverPoll);
        const auto& untaken = store.untakenDomains.get();
        ASSERT_TRUE(untaken);
        EXPECT_EQ(untaken->domains, std::vector<std::string>{"added.example"}) << "what it took before stays marked";
        EXPECT_FALSE(untaken->awaitedUntil);
        for (const auto& part : c.said) EXPECT_THAT(untaken->why, testing::HasSubstr(part));
        EXPECT_FALSE(source.engine().verdict("added.example", world.loop().now()).kind == FilterVerdict::Kind::block);

        c.mendIt(preferences);
        EXPECT_EQ(source.reload(world.loop().now()).problem, "");
        EXPECT_EQ(source.engine().verdict("added.example", world.loop().now()).kind, FilterVerdict::Kind::block);
        world.advance(VeskPornStore::clockInterval);
        EXPECT_FALSE(store.untakenDomains.get());
    }
}

// The catalogue files both sides read as a whole (the installed one, the copies kept beside the records, the
// filter's own copy) and the filter's record of a commitment are read one way: what stands in their place that
// is no regular file (a FIFO, which a plain open waits on for ever, a device through a link, which never
// ends, a folder) is a file that cannot be read, at once, and so is a catalogue larger than any is. The
// filter's record, only ever renamed into place, is not followed through a link either.
TEST(BridgePayloadTest, CataloguesAndTheFiltersRecordAreReadOneWay) {
    test::TestWorld world;
    const fs::path places = world.home() / "places";
    const fs::path good = world.home() / "good.txt";
    std::ofstream(good) << "example-adult.com\n";
    auto kinds = test::noFilePlaces("it is a link");
    kinds.insert(kinds.end(), {
        {"a link to a record", [&](const fs::path& p) { fs::create_symlink(good, p); }, "it is a link"},
        {"a catalogue larger than any", [](const fs::path& p) {
             std::ofstream(p) << "example-adult.com\n";
             fs::resize_file(p, CatalogueFormat::largestFile + 1);
         }, nullptr},
    });
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        fs::remove_all(places);
        fs::create_directories(places / "state");
        const fs::path at = places / "catalogue.txt";
        kind.make(at);
        const bool readable = std::string_view(kind.what) == "a link to a record";
        EXPECT_EQ(answeredWithin("a catalogue", [&] { return DomainSet::loading(at.string()).has_value(); }), readable);
        EXPECT_EQ(answeredWithin("a catalogue's lines", [&] { return AdultDomainCatalog::countLineFeeds(at); }), readable ? 1 : 0);

        if (!kind.problem) continue;
        const fs::path record = places / "state" / CommitmentVault::recordName;
        kind.make(record);
        CommitmentVault vault(places / "state", places / "run");
        EXPECT_EQ(answeredWithin("the filter's record", [&] { return vault.load(world.loop().now()); }),
                  "the kept commitment " + record.string() + " cannot be read (" + kind.problem + "); it is ignored");
        EXPECT_FALSE(vault.held());
    }
}

}  // namespace
}  // namespace morvane
