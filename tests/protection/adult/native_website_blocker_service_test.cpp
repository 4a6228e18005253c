/*
 * Drives the website-filter bridge against a fake content filter manager and a temporary home,
 * then checks what each call leaves behind. Three places have to agree: the payload in the group's
 * preferences suite, the catalogue copy in the group container, and the switch that the fake
 * manager records. The bridge answers through completions on the test's run loop, so a test starts
 * an operation, runs the loop, and then looks at the results. An activation copies the catalogue
 * and writes the payload before it saves the switch, and many of the checks pin that order. The
 * last two tests turn memory storage off, since they are about real files.
 */
#include "protection/adult/native_website_blocker_service.h"

#include "fakes/answered_within.h"
#include "fakes/fake_content_filter_manager.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "protection/adult/vesk_porn_configuration.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace morvane;
using test::FakeContentFilterManager;

namespace {

namespace fs = std::filesystem;

// Expected in three situations: no filter is installed, the payload cannot be written, or an
// update arrives before a load has shown the filter on.
const std::string kUnavailable = errorDescription(VeskPornError::nativeFilterUnavailable);

class FilterBridgeTest : public test::WorldTest {
protected:
    // Points the bridge at a notice folder that is not created here, so no commitment counts as
    // held until a test puts a notice there. The small catalogue includes a comment line, which
    // has to survive the copy like the two domains.
    FilterBridgeTest()
        : manager(FakeContentFilterManager::install()),
          filterRun(world.home() / "filter-run") {
        NativeWebsiteBlockerService::setFilterNoticeFolderForTests(filterRun);
        catalogue = world.home() / "adult-domains.txt";
        std::ofstream(catalogue) << "# catalogue\nexample-adult.com\nother-adult.net\n";
    }

    fs::path container() const { return Paths::groupContainer("group.com.morvane.shared"); }
    fs::path copy() const { return container() / "vesk-porn-domains.txt"; }
    // Empty both when the suite has no value and when the value is not JSON, so tests that
    // dereference the result directly rely on an earlier write. The group can be passed in because
    // one test moves the payload to another suite.
    std::optional<Json> payload(const std::string& group = "group.com.morvane.shared") {
        auto data = Preferences::suite(group).data("blocked-domains");
        return data ? parseJson(*data) : std::nullopt;
    }

    // Runs an operation that answers through a completion, to its end.
    template <class Operation>
    std::optional<std::string> run(Operation operation) {
        // The outer optional says whether the completion ran, the inner one carries its error.
        // Success is therefore an engaged outer value holding an empty inner one, which a single
        // optional could not tell from no answer.
        std::optional<std::optional<std::string>> answer;
        operation([&](std::optional<std::string> error) { answer = std::move(error); });
        world.loop().runPending();
        EXPECT_TRUE(answer.has_value()) << "no answer";
        // An operation that never answered comes back looking like a success, so the expectation
        // above is what marks the test as failed. The completion writes to a local of this method
        // and must not run after it returns.
        return answer.value_or(std::nullopt);
    }
    std::optional<std::string> activate(NativeWebsiteBlockerService& bridge, std::vector<std::string> domains = {},
                                        std::optional<Date> unlock = std::nullopt) {
        return run([&](auto done) { bridge.activateVeskPornProtection(catalogue.string(), domains, unlock, done); });
    }
    std::optional<std::string> deactivate(NativeWebsiteBlockerService& bridge) {
        return run([&](auto done) { bridge.deactivateVeskPornProtection(done); });
    }

    // The folder is a static setting of the bridge and would otherwise carry over to later tests
    // in the same process.
    ~FilterBridgeTest() override { NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::nullopt); }

    FakeContentFilterManager& manager;
    fs::path catalogue;
    // Where the filter puts its notice that it holds a commitment.
    fs::path filterRun;
};

}  // namespace

TEST(FilterBridgeDomainTest, CleansOnlyWhatStandsAtTheStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"  HTTPS://WWW.Example.COM:8443/path/page?q=1#top \n", "example.com"},
        {"http://www.example.com", "example.com"},
        {"mywww.com", "mywww.com"},          // "www." inside a name is part of it
        {"shop.www.example.com", "shop.www.example.com"},
        {"www.www.example.com", "www.example.com"},  // one prefix only
        {"example.com/https://x", "example.com"},
        {"/", "/"},                          // no piece remains, so the text stays
        {"//example.com", "example.com"},
        {"https://", ""},
        {"   ", ""},
        {"Example.com?x", "example.com"},
        {"example.com#frag", "example.com"},
    };
    for (auto& [typed, clean] : cases) EXPECT_EQ(NativeWebsiteBlockerService::cleanDomain(typed), clean) << typed;

    EXPECT_EQ(NativeWebsiteBlockerService::normalize({"b.com", "https://www.B.com/x", "", "a.com", "http://", "A.COM:80", "/"}),
              (std::vector<std::string>{"/", "a.com", "b.com"}));
}

TEST_F(FilterBridgeTest, ActivationCopiesTheCatalogueWritesThePayloadAndSwitchesTheFilterOn) {
    NativeWebsiteBlockerService bridge(manager);
    // The container starts with an old copy and a leftover temporary file, so the activation has
    // to replace the one and must not be stopped by the other.
    fs::create_directories(container());
    std::ofstream(copy()) << "stale\n";
    std::ofstream(container() / ".vesk-porn-domains.txt.tmp") << "left by an earlier run\n";

    const Date unlock = world.loop().now() + 30 * 86400;
    // The first two entries both clean to "mine.org" and the third loses its spaces, so the
    // payload and the status are expected to hold two names, sorted.
    EXPECT_EQ(activate(bridge, {"HTTPS://www.Mine.org/x", "mine.org", " other.com "}, unlock), std::nullopt);

    EXPECT_EQ(test::readFile(copy()), test::readFile(catalogue));
    EXPECT_FALSE(fs::exists(container() / ".vesk-porn-domains.txt.tmp"));
    auto p = payload();
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["blockedDomains"], Json({"mine.org", "other.com"}));
    EXPECT_EQ((*p)["sessionType"], "vesk-porn");
    EXPECT_EQ((*p)["catalogFileName"], "vesk-porn-domains.txt");
    // Exact comparison works because the test's clock stands still between the activation and this
    // check. Both dates in the payload are numbers counted from the reference date.
    EXPECT_DOUBLE_EQ((*p)["updatedAt"].get<double>(), world.loop().now().sinceReference());
    EXPECT_DOUBLE_EQ((*p)["unlockDate"].get<double>(), unlock.sinceReference()) << "the filter keeps its own record until then";
    EXPECT_EQ(Preferences::standard().string("vx_networkExtensionAppGroup"), "group.com.morvane.shared");

    // The provider's configuration is made on the way, and the switch saved on.
    EXPECT_EQ(manager.saves, std::vector<bool>{true});
    EXPECT_EQ(manager.providerInSystem, (ContentFilterProvider{true, "Morvane"}));
    EXPECT_EQ(manager.localizedDescription, "Vesk Porn permanent adult-content protection");

    const auto& s = bridge.status.get();
    EXPECT_EQ(s.availability, NativeBlockerAvailability::ready());
    EXPECT_TRUE(s.isEnabledInPreferences);
    EXPECT_EQ(s.sessionType, "vesk-porn");
    EXPECT_EQ(s.blockedDomains, (std::vector<std::string>{"mine.org", "other.com"}));

    // An empty personal list still hands the catalogue over; without a date the payload has none.
    EXPECT_EQ(activate(bridge, {}), std::nullopt);
    // A new activation replaces the payload instead of merging into it: the two names and the
    // unlock date written by the first one must both be gone.
    EXPECT_EQ((*payload())["blockedDomains"], Json::array());
    EXPECT_EQ((*payload())["catalogFileName"], "vesk-porn-domains.txt");
    EXPECT_FALSE(payload()->contains("unlockDate"));
}

// The blocks follow the order of the activation's steps, each getting further than the one before.
// They share one manager, so each clears its fault at the end. The refused save comes last because
// it leaves a payload behind, which would break the earlier blocks' checks that none exists.
TEST_F(FilterBridgeTest, ActivationStopsAtTheFailingStep) {
    {
        SCOPED_TRACE("no filter installed");
        manager.installed = false;
        NativeWebsiteBlockerService bridge(manager);
        EXPECT_EQ(activate(bridge), kUnavailable);
        EXPECT_EQ(bridge.status.get().availability, NativeBlockerAvailability::requiresExtensionTarget());
        // Installation is checked before any file is touched, so not even the container folder
        // appears.
        EXPECT_FALSE(fs::exists(container()));
        EXPECT_FALSE(payload());
        EXPECT_TRUE(manager.saves.empty());
        manager.installed = true;
    }
    {
        SCOPED_TRACE("the load fails");
        manager.loadError = ContentFilterError{ContentFilterError::Kind::failed, "systemd is busy."};
        NativeWebsiteBlockerService bridge(manager);
        EXPECT_EQ(activate(bridge), "systemd is busy.");
        // A load that fails during an activation reaches the caller through the completion alone
        // and leaves the status at its defaults. A refresh treats the same failure differently and
        // records it in the status.
        EXPECT_EQ(bridge.status.get(), NativeBlockerStatus());
        EXPECT_FALSE(payload());
        manager.loadError.reset();
    }
    {
        SCOPED_TRACE("the catalogue is missing");
        NativeWebsiteBlockerService bridge(manager);
        fs::remove(catalogue);
        auto error = activate(bridge);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->starts_with("The adult-domain catalogue could not be copied")) << *error;
        EXPECT_FALSE(payload());
        EXPECT_TRUE(manager.saves.empty());
        // Put back so that the next block gets past the copy and fails at the save.
        std::ofstream(catalogue) << "example-adult.com\n";
    }
    {
        SCOPED_TRACE("an administrator refuses");
        manager.saveError = ContentFilterError{ContentFilterError::Kind::permissionDenied, "Not authorized."};
        NativeWebsiteBlockerService bridge(manager);
        EXPECT_EQ(activate(bridge, {"mine.org"}), "Not authorized.");
        // A denied permission gets an availability of its own that carries the message, while the
        // session type in the status stays "idle" although the payload already says "vesk-porn".
        EXPECT_EQ(bridge.status.get().availability, NativeBlockerAvailability::permissionRequired("Not authorized."));
        EXPECT_FALSE(bridge.status.get().isEnabledInPreferences);
        EXPECT_EQ(bridge.status.get().sessionType, "idle");
        // What was done before the save stays, with the filter off.
        EXPECT_EQ((*payload())["sessionType"], "vesk-porn");
        EXPECT_TRUE(fs::exists(copy()));
        EXPECT_FALSE(manager.enabledInSystem);
    }
}

TEST_F(FilterBridgeTest, AnUpdateNeedsTheFilterToHoldTheProtection) {
    {
        NativeWebsiteBlockerService bridge(manager);
        ASSERT_EQ(activate(bridge, {"mine.org"}), std::nullopt);
        EXPECT_EQ(bridge.updateVeskPornCustomDomains({"new.org", "https://mine.org"}, std::nullopt), std::nullopt);
        EXPECT_EQ((*payload())["blockedDomains"], Json({"mine.org", "new.org"}));
        EXPECT_EQ((*payload())["catalogFileName"], "vesk-porn-domains.txt");
        EXPECT_EQ(manager.loads, 1);  // an update neither loads nor saves
    }
    // A relaunch: the filter still runs, but nothing has loaded its state yet.
    manager.isEnabled = false;
    manager.isInstalled = false;
    NativeWebsiteBlockerService relaunched(manager);
    // The refusal depends on the loaded state, not on what the system is really running. The
    // payload must keep its two names, so the check has to come before the write.
    EXPECT_EQ(relaunched.updateVeskPornCustomDomains({"later.org"}, std::nullopt), kUnavailable);
    EXPECT_EQ((*payload())["blockedDomains"], Json({"mine.org", "new.org"}));
    // The load answers through the run loop, so the bridge knows that the filter is on only after
    // the pending work has run. The same update then goes through, and its list replaces the
    // earlier names.
    relaunched.refreshStatus();
    world.loop().runPending();
    EXPECT_TRUE(relaunched.status.get().isEnabledInPreferences);
    EXPECT_EQ(relaunched.updateVeskPornCustomDomains({"later.org"}, std::nullopt), std::nullopt);
    EXPECT_EQ((*payload())["blockedDomains"], Json({"later.org"}));
    EXPECT_EQ(relaunched.status.get().sessionType, "vesk-porn");
}

TEST_F(FilterBridgeTest, DeactivationWritesIdleAndRemovesTheCopy) {
    NativeWebsiteBlockerService bridge(manager);
    ASSERT_EQ(activate(bridge, {"mine.org"}), std::nullopt);

    manager.saveError = ContentFilterError{ContentFilterError::Kind::failed, "Unit busy."};
    EXPECT_EQ(deactivate(bridge), "Unit busy.");
    EXPECT_TRUE(fs::exists(copy()));
    EXPECT_TRUE(bridge.status.get().isEnabledInPreferences);
    // A switch-off writes the idle payload first, saves the switch next, and removes the catalogue
    // copy only once the save has succeeded. A failed save therefore leaves an idle payload beside
    // a copy and an enabled switch, and the second attempt has to finish from that state.
    EXPECT_EQ((*payload())["sessionType"], "idle");

    manager.saveError.reset();
    EXPECT_EQ(deactivate(bridge), std::nullopt);
    EXPECT_FALSE(fs::exists(copy()));
    auto p = payload();
    EXPECT_EQ((*p)["blockedDomains"], Json::array());
    EXPECT_FALSE(p->contains("catalogFileName"));  // left out, not null
    EXPECT_FALSE(manager.enabledInSystem);
    const auto& s = bridge.status.get();
    EXPECT_EQ(s.sessionType, "idle");
    EXPECT_TRUE(s.blockedDomains.empty());
    EXPECT_FALSE(s.isEnabledInPreferences);
    EXPECT_EQ(s.availability, NativeBlockerAvailability::ready());

    // Without a container it still completes.
    fs::remove_all(container());
    EXPECT_EQ(deactivate(bridge), std::nullopt);
}

// The application looks for the filter's notice where the filter puts it, whatever its environment says (an
// empty folder named there once hid a commitment the filter held), and by the user's id on the system, not
// the one a user namespace of its own gives it.
TEST(FilterNoticeTest, ItsPlaceIsFixed) {
    NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::nullopt);
    // Both variables name other folders, so a lookup that followed either of them would miss the
    // expected path.
    test::ScopedEnv env({{"MORVANE_FILTER_RUNTIME_DIR", "/tmp/an-empty-folder"}, {"RUNTIME_DIRECTORY", "/tmp"}});
    const std::string expected = "/run/morvane-filter/" + std::to_string(::getuid()) + "/commitment.json";
    EXPECT_EQ(NativeWebsiteBlockerService::filterNotice(), expected);

    ProcessRequest child;
    child.program = "/usr/bin/unshare";
    // The child is this same test program, limited to the one test below and mapped to a user id
    // that differs from the real one. For a real id of 1000, getuid() in the child gives 4321, yet
    // the path it prints must still contain 1000. If the real id is 4321 the mapping uses 4322, so
    // the two never coincide.
    child.arguments = {"--user", "--map-user=" + std::to_string(::getuid() == 4321 ? 4322 : 4321), Paths::executable().string(),
                       "--gtest_filter=FilterNoticeChild.SaysWhere"};
    child.environment = {{"MORVANE_FILTER_NOTICE_CHILD", "1"}};
    const auto result = SystemProcessRunner().run(child);
    // Skips only when the child failed without printing a path. A child that printed one and then
    // failed is still judged by it.
    if (!result.succeeded() && result.output.find("notice: ") == std::string::npos)
        GTEST_SKIP() << "no user namespace can be made here: " << result.errorOutput;
    EXPECT_NE(result.output.find("notice: " + expected + "\n"), std::string::npos) << result.output;
}

// Not a test on its own: the child of the test above, run in a user namespace.
TEST(FilterNoticeChild, SaysWhere) {
    if (!std::getenv("MORVANE_FILTER_NOTICE_CHILD")) GTEST_SKIP() << "runs only as the child of FilterNoticeTest";
    // The parent searches the output for this prefix and for the newline after the path, so the
    // format here and the search there have to change together.
    std::printf("notice: %s\n", NativeWebsiteBlockerService::filterNotice().c_str());
}

// While the filter holds the commitment (its notice is up) the switch-off is refused before anything changes,
// whatever this process's clock says.
TEST_F(FilterBridgeTest, DeactivationWaitsForTheFilterToLetGo) {
    const fs::path& run = filterRun;
    NativeWebsiteBlockerService bridge(manager);
    ASSERT_EQ(activate(bridge, {"mine.org"}), std::nullopt);
    EXPECT_EQ(NativeWebsiteBlockerService::filterNotice(), run / "commitment.json");
    fs::create_directories(run);
    std::ofstream(run / "commitment.json") << R"({"unlockDate": 900000000})";

    // The activation gave no unlock date, so the notice alone causes this refusal. It comes before
    // the idle payload is written, unlike a failed save, and so the session type, the copy and the
    // single recorded save stay as they were.
    EXPECT_EQ(deactivate(bridge), "This commitment cannot be disabled before its unlock date.");
    EXPECT_EQ((*payload())["sessionType"], "vesk-porn");
    EXPECT_TRUE(fs::exists(copy()));
    EXPECT_EQ(manager.saves, std::vector<bool>{true});
    EXPECT_TRUE(bridge.status.get().isEnabledInPreferences);

    fs::remove(run / "commitment.json");
    // The same bridge succeeds once the notice is gone, so the notice has to be looked up again at
    // each attempt and not remembered.
    EXPECT_EQ(deactivate(bridge), std::nullopt);
    EXPECT_EQ((*payload())["sessionType"], "idle");
}

TEST_F(FilterBridgeTest, RefreshFollowsTheLoad) {
    // "installed" and "enabled" are what the system has, the last three fields what the bridge
    // should then report. The order of the rows matters: the failing load expects the switch still
    // on although the system has it off, because the first row loaded it as on. The row after that
    // shows that a good load clears the error.
    struct Case {
        const char* name;
        bool installed, enabled;
        std::optional<ContentFilterError> error;
        NativeBlockerAvailability availability;
        bool isEnabled;
        std::optional<std::string> lastError;
    } cases[] = {
        {"installed and running", true, true, {}, NativeBlockerAvailability::ready(), true, {}},
        // A failed load keeps the last known switch.
        {"load fails", true, false, ContentFilterError{ContentFilterError::Kind::failed, "No answer."},
         NativeBlockerAvailability::requiresExtensionTarget(), true, "No answer."},
        {"installed, off", true, false, {}, NativeBlockerAvailability::ready(), false, {}},
        {"not installed", false, false, {}, NativeBlockerAvailability::requiresExtensionTarget(), false, {}},
    };
    // One bridge serves all the rows, since a new one for each would have no last known switch to
    // keep.
    NativeWebsiteBlockerService bridge(manager);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager.installed = c.installed;
        manager.enabledInSystem = c.enabled;
        manager.loadError = c.error;
        bridge.refreshStatus();
        world.loop().runPending();
        EXPECT_EQ(bridge.status.get().availability, c.availability);
        EXPECT_EQ(bridge.status.get().isEnabledInPreferences, c.isEnabled);
        EXPECT_EQ(bridge.status.get().lastErrorDescription, c.lastError);
    }
}

TEST_F(FilterBridgeTest, TheFocusEntryKeepsASnapshot) {
    {
        NativeWebsiteBlockerService bridge(manager);
        bridge.startBlocking({"https://www.Video.com/watch", "news.org"}, "focus");
        // The session type is set before the call returns, while the switch is known to be on only
        // after the loop has run the save. This entry takes no completion, so the status is where
        // its outcome shows.
        EXPECT_EQ(bridge.status.get().sessionType, "focus");
        world.loop().runPending();
        EXPECT_EQ(manager.saves, std::vector<bool>{true});
        EXPECT_EQ(manager.localizedDescription, "Vesk distracting websites during focus sessions");
        EXPECT_TRUE(bridge.status.get().isEnabledInPreferences);
        EXPECT_EQ(bridge.status.get().availability, NativeBlockerAvailability::ready());
        auto p = payload();
        EXPECT_EQ((*p)["blockedDomains"], Json({"news.org", "video.com"}));
        EXPECT_EQ((*p)["sessionType"], "focus");
        EXPECT_FALSE(p->contains("catalogFileName"));
    }
    // The next run starts from the snapshot.
    NativeWebsiteBlockerService bridge(manager);
    EXPECT_EQ(bridge.status.get().sessionType, "focus");
    EXPECT_EQ(bridge.status.get().blockedDomains, (std::vector<std::string>{"news.org", "video.com"}));
    // The snapshot brings back the session and its domains, but whether the filter is available
    // has to come from a new load.
    EXPECT_EQ(bridge.status.get().availability, NativeBlockerAvailability::unknown());

    // A list that cleans to nothing ends like disableBlocking(), and a refused save says so.
    manager.saveError = ContentFilterError{ContentFilterError::Kind::permissionDenied, "Not authorized."};
    // Both entries clean to an empty text and are dropped, so nothing is left to block. The
    // manager records the attempt to switch off even though it is refused.
    bridge.startBlocking({" ", "https://"}, "focus");
    world.loop().runPending();
    EXPECT_EQ((*payload())["sessionType"], "idle");
    EXPECT_EQ(manager.saves.back(), false);
    EXPECT_EQ(bridge.status.get().sessionType, "idle");
    EXPECT_EQ(bridge.status.get().availability, NativeBlockerAvailability::permissionRequired("Not authorized."));
    EXPECT_EQ(bridge.status.get().lastErrorDescription, "Not authorized.");
    EXPECT_FALSE(bridge.status.get().isEnabledInPreferences);

    // A snapshot that does not decode is ignored.
    Preferences::standard().set("vx_nativeBlockerSnapshot", dumpJsonBytes(Json{{"sessionType", "focus"}}));
    // The stored snapshot has a session type and nothing else. It is rejected as a whole, so
    // "focus" must not show up in an otherwise default status.
    EXPECT_EQ(NativeWebsiteBlockerService(manager).status.get(), NativeBlockerStatus());
}

TEST_F(FilterBridgeTest, TheGroupComesFromThePreferencesWhenItIsAPlainName) {
    NativeWebsiteBlockerService bridge(manager);
    const std::pair<const char*, const char*> cases[] = {
        {"", "group.com.morvane.shared"},  // empty counts as absent, and the default is written back
        {"group.example.other", "group.example.other"},
        {"../../escape", "group.com.morvane.shared"},  // never a path out of the preferences
        {"..", "group.com.morvane.shared"},
    };
    for (auto& [stored, used] : cases) {
        SCOPED_TRACE(stored);
        Preferences::standard().set("vx_networkExtensionAppGroup", stored);
        // The group is read from the preferences at each call, so one bridge can follow the
        // changes between rows. The preference and the payload are both written before this
        // returns, which is why they are checked before the loop runs.
        bridge.disableBlocking();
        EXPECT_EQ(Preferences::standard().string("vx_networkExtensionAppGroup"), used);
        EXPECT_TRUE(payload(used));
        world.loop().runPending();
    }
}

// The payload must reach the file the filter reads before the filter is switched on: otherwise it would
// run with nothing to enforce.
TEST(FilterBridgeFileTest, AnUnwrittenPayloadStopsTheActivationBeforeTheFilterIsOn) {
    // Declared before the world so that it is destroyed after it, and as a destructor it also runs
    // when an assertion leaves the test early. Without it, later tests would go on using real
    // preference files.
    struct Restore {
        ~Restore() { Preferences::useMemoryStorage(true); }
    } restore;
    test::TestWorld world;
    Preferences::useMemoryStorage(false);
    auto& manager = FakeContentFilterManager::install();
    fs::path catalogue = world.home() / "adult-domains.txt";
    std::ofstream(catalogue) << "example-adult.com\n";
    // A folder where the payload's file should be: nothing can be written there, not even by root.
    fs::create_directories(Paths::preferences() / "group.com.morvane.shared.json" / "in the way");

    NativeWebsiteBlockerService bridge(manager);
    std::optional<std::optional<std::string>> answer;
    bridge.activateVeskPornProtection(catalogue.string(), {"mine.org"}, std::nullopt, [&](auto error) { answer = error; });
    world.loop().runPending();
    ASSERT_TRUE(answer);
    // The filter is installed here, so this error comes from the payload's failed write. No save
    // may have been recorded, not even one that switches the filter off.
    EXPECT_EQ(*answer, kUnavailable);
    EXPECT_TRUE(manager.saves.empty());
    EXPECT_FALSE(bridge.status.get().isEnabledInPreferences);
}

// During a commitment the filter's files are written again within one look when they go missing or are
// changed (an "idle" payload, another list, a catalogue copy cut down), in memory and on disk; files that are
// as they should be are not written.
TEST(FilterBridgeFileTest, KeepsThePayloadAndTheCatalogueCopyInPlace) {
    struct Restore {
        ~Restore() { Preferences::useMemoryStorage(true); }
    } restore;
    test::TestWorld world;
    Preferences::useMemoryStorage(false);
    auto& manager = FakeContentFilterManager::install();
    const fs::path catalogue = world.home() / "adult-domains.txt";
    std::ofstream(catalogue) << "example-adult.com\nother-adult.net\n";
    const Date unlock = world.loop().now() + 90 * 86400;
    NativeWebsiteBlockerService bridge(manager);
    std::optional<std::optional<std::string>> answer;
    bridge.activateVeskPornProtection(catalogue.string(), {"mine.org"}, unlock, [&](auto error) { answer = error; });
    world.loop().runPending();
    ASSERT_TRUE(answer);
    ASSERT_EQ(*answer, std::nullopt);

    const fs::path suite = Preferences::suite("group.com.morvane.shared").file();
    const fs::path copy = Paths::groupContainer("group.com.morvane.shared") / "vesk-porn-domains.txt";
    // Decodes the suite's file itself instead of asking Preferences, which could answer from
    // memory. A file that does not decode, a missing key, a value that is not bytes and unreadable
    // JSON all give an empty result, so the assertion in the loop covers each of them.
    auto payloadOnDisk = [&]() -> std::optional<Json> {
        auto values = Preferences::decodeFile(test::readFile(suite));
        if (!values || !values->contains("blocked-domains")) return std::nullopt;
        auto data = std::get_if<Bytes>(&values->at("blocked-domains"));
        return data ? parseJson(*data) : std::nullopt;
    };
    // Takes the same catalogue, domains and unlock date as the activation, because these define
    // what the files should say. It answers true when something had to be written again and false
    // when everything was in place.
    auto keep = [&] { return bridge.keepVeskPornFiles(catalogue.string(), {"mine.org"}, unlock); };
    EXPECT_FALSE(keep()) << "all in place";

    // Each kind of damage is done to files that the previous round repaired, so a repair that fell
    // short would also upset the cases after it. The two replaced payloads are well-formed and
    // lack the domain and the unlock date, so checking that the file can be read would not be
    // enough to notice them.
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"the payload removed", [&] { fs::remove(suite); }},
        {"an idle payload", [&] { std::ofstream(suite) << Preferences::encodeFile({{"blocked-domains", bytesOf(R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1})")}}); }},
        {"another list", [&] { std::ofstream(suite) << Preferences::encodeFile({{"blocked-domains", bytesOf(R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":1,"catalogFileName":"vesk-porn-domains.txt"})")}}); }},
        {"the catalogue copy removed", [&] { fs::remove(copy); }},
        {"the catalogue copy cut down", [&] { std::ofstream(copy) << "example-adult.com\n"; }},
        {"a folder in the copy's place", [&] {
             fs::remove(copy);
             fs::create_directories(copy / "inside");
         }},
        // Neither waited on (a FIFO opened for reading waits for a writer) nor read without end (a device).
        {"a FIFO in the payload's place", [&] {
             fs::remove(suite);
             ASSERT_EQ(::mkfifo(suite.c_str(), 0600), 0);
         }},
        {"a FIFO in the copy's place", [&] {
             fs::remove_all(copy);
             ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
         }},
        {"/dev/zero through a link in the copy's place", [&] {
             // Reading through this link would never reach an end. For the comparison with the
             // catalogue below to hold, the link itself has to be replaced by a regular copy, not
             // written through.
             fs::remove_all(copy);
             fs::create_symlink("/dev/zero", copy);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        EXPECT_TRUE(test::answeredWithin("the filter's files", keep));
        // Synchronized first because the checks that follow read the suite's file and not the
        // values held in memory.
        Preferences::suite("group.com.morvane.shared").synchronize();
        auto p = payloadOnDisk();
        ASSERT_TRUE(p);
        EXPECT_EQ((*p)["sessionType"], "vesk-porn");
        EXPECT_EQ((*p)["blockedDomains"], Json({"mine.org"}));
        EXPECT_DOUBLE_EQ((*p)["unlockDate"].get<double>(), unlock.sinceReference());
        EXPECT_EQ(test::readFile(copy), test::readFile(catalogue));
        // A second look must find nothing to do. Otherwise a repair that never matched its own
        // check would write the files again at every look.
        EXPECT_FALSE(keep()) << "in place again";
    }
}
