// The scroll guard service on the virtual clock, with the real module store, a fake of the desktop's idle
// times and a recording prompt: what it loads and stores, the engine's flag, the module switch, its edits,
// which tab a look counts, and the two answers.

#include "fakes/fake_input_idle.h"
#include "fakes/test_world.h"
#include "model/module_store.h"
#include "platform/json.h"
#include "platform/kept_record.h"
#include "platform/preferences.h"
#include "rules/scroll/scroll_guard_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace morvane;
using namespace morvane::test;

namespace {

// Stands in for the question panel: it notes the order of the calls and the arguments of each
// show, and lets a test press either answer. Nothing is cleared between calls, so tests look at
// the last entry or compare sizes.
class RecordingPrompt : public ScrollPromptPresenter {
public:
    struct Shown {
        ScrollGuard::Prompt question;
        std::optional<ScreenRect> frame;
        std::int64_t breakMinutes;
    };
    void show(const ScrollGuard::Prompt& question, std::optional<ScreenRect> frame, std::int64_t breakMinutes,
              std::function<void()> keep, std::function<void()> quit) override {
        calls.push_back("show");
        shown.push_back({question, frame, breakMinutes});
        // Each show replaces both actions, so keep() and quit() run those of the latest question.
        // Hiding leaves them in place.
        keep_ = std::move(keep);
        quit_ = std::move(quit);
    }
    void hide() override { calls.push_back("hide"); }
    void settle() override { calls.push_back("settle"); }

    // Needs a show first: calling an empty std::function throws std::bad_function_call.
    void keep() { keep_(); }
    void quit() { quit_(); }

    std::vector<std::string> calls;
    std::vector<Shown> shown;

private:
    std::function<void()> keep_, quit_;
};

using Tab = ScrollGuardService::Tab;
const ScreenRect browserFrame{100, 50, 1200, 800};

class ScrollGuardServiceTest : public WorldTest {
public:
    // The fake idle source and the module switch are in place before a test first touches the
    // service, which therefore starts with the guard on.
    ScrollGuardServiceTest() : idle(FakeInputIdleSource::install()) {
        ModuleStore::shared().enabledModules = {VeskModule::scrollGuard};
    }

    // The service as the application starts it: its prompt, the engine's hooks, then start().
    ScrollGuardService& startService() {
        auto& guard = ScrollGuardService::shared();
        auto recording = std::make_unique<RecordingPrompt>();
        // The raw pointer is taken before ownership moves to the service. It serves only as long
        // as that service keeps the prompt; after a reset, startService() has to set it again.
        prompt = recording.get();
        guard.setPrompt(std::move(recording));
        // told collects every flag the service reports, in order, and looks counts its requests
        // for an immediate look. Both are hooked up before start(), so the flag reported at the
        // start is recorded too.
        guard.setEngineHook([this](bool active) { told.push_back(active); }, [this] { ++looks; });
        guard.start();
        return guard;
    }
    void storeData(const char* key, const Json& j) { Preferences::standard().set(key, PreferenceValue(dumpJsonBytes(j))); }
    // Empty when the key holds no data, so a test can tell "nothing stored" from an empty object.
    std::optional<Json> stored(const char* key) {
        auto data = Preferences::standard().data(key);
        return data ? parseJson(*data) : std::nullopt;
    }
    Date now() { return world.loop().now(); }
    // Built from the service's own key and file name, so it reaches the same files the service
    // reads and writes.
    static KeptRecord closedRecord() { return KeptRecord(ScrollGuardService::closedKey, ScrollGuardService::closedFileName); }
    static void removeClosedFiles() {
        // Removing a file that does not exist is not an error, so this also works before anything
        // has been saved.
        for (const auto& file : closedRecord().filesToRead()) std::filesystem::remove(file);
    }
    // A new process: the preferences kept, everything else made afresh.
    void relaunch() {
        std::vector<std::pair<std::string, PreferenceValue>> kept;
        // The values are copied out before the reset and put back before the service is next used,
        // since it loads on first use. The files of the closed record are on disk and are not
        // touched here.
        for (auto& key : Preferences::standard().keys()) kept.emplace_back(key, *Preferences::standard().object(key));
        SharedInstances::reset();
        for (auto& [key, value] : kept) Preferences::standard().set(key, value);
        FakeInputIdleSource::install();
    }
    // A look with the pointer over `host`'s window, scrolled a moment ago.
    void scrollOn(ScrollGuardService& guard, const std::string& host, int looks = 1) {
        // The first time is the one since the last scroll; the other two are long enough ago not
        // to count as use.
        idle.times = {1, 100, 100};
        for (int i = 0; i < looks; ++i) {
            guard.observe({Tab{host, browserFrame, true, false}}, 1.5, now());
            // The clock moves by the same 1.5 s that the look reports, so n looks add 1.5 n
            // seconds of use: 40 make a minute, 200 make five. On return the clock is 1.5 s past
            // the last look.
            world.advance(1.5);
        }
    }

    FakeInputIdleSource& idle;
    RecordingPrompt* prompt = nullptr;
    std::vector<bool> told;
    int looks = 0;
};

TEST_F(ScrollGuardServiceTest, LoadsItsSettingsAndClosedSitesOrFallsBack) {
    {
        auto& guard = ScrollGuardService::shared();
        EXPECT_EQ(guard.settings(), ScrollGuard::Settings()) << "a first launch watches the starters, 5 and 30";
    }
    SharedInstances::reset();
    // One missing field discards the whole value: a.com and the 7 minutes are not kept beside a
    // default break.
    storeData(ScrollGuardService::settingsKey, Json::parse(R"({"sites":["a.com"],"minutes":7})"));
    storeData(ScrollGuardService::closedKey, {{"reddit.com", "soon"}});
    EXPECT_EQ(ScrollGuardService::shared().settings(), ScrollGuard::Settings()) << "without breakMinutes: the defaults";
    // 240 minutes is the longest break offered. An unreadable date errs towards closed, not
    // towards open.
    EXPECT_EQ(ScrollGuardService::shared().rule.get().closed, (std::map<std::string, Date>{{"reddit.com", now() + 240 * 60}}))
        << "an entry that does not read is closed for the longest break";
    EXPECT_TRUE(world.logged("the kept closing of \"reddit.com\" cannot be read: it stays closed for the longest break"));
    EXPECT_TRUE(stored(ScrollGuardService::settingsKey)->contains("sites")) << "the settings are not rewritten at load";
    // What did not read is kept aside, before a save writes over it.
    EXPECT_EQ(stored("vx_scrollGuard_settings_unreadable"), Json::parse(R"({"sites":["a.com"],"minutes":7})"));
    EXPECT_EQ(stored("vx_scrollGuard_closed_unreadable"), (Json{{"reddit.com", "soon"}}));

    // Minutes are brought into the ranges the page offers; a good entry is kept beside a bad one; no site
    // stays closed longer than the longest break. What the load read is written back to every place.
    SharedInstances::reset();
    // The load above wrote reddit.com as closed for 240 minutes to these files. Left there, they
    // would be read along with the settings below and hide the 30 minutes this part expects.
    removeClosedFiles();
    storeData(ScrollGuardService::settingsKey, Json::parse(R"({"sites":["a.com"],"minutes":9223372036854775807,"breakMinutes":7})"));
    // One entry for each outcome: reddit.com is kept as it is, x.com ended a second ago and is
    // dropped, bad.com does not read and far.com lies absurdly far ahead, so both get the longest
    // break.
    storeData(ScrollGuardService::closedKey, {{"reddit.com", (now() + 1800).sinceReference()},
                                              {"x.com", (now() - 1).sinceReference()},
                                              {"bad.com", "soon"},
                                              {"far.com", 1e308}});
    auto& guard = ScrollGuardService::shared();
    // The huge minutes come down to 60, while 7 is already within the range for breaks and stays.
    EXPECT_EQ(guard.settings(), ScrollGuard::Settings({"a.com"}, 60, 7));
    const std::map<std::string, Date> closed{{"bad.com", now() + 240 * 60}, {"far.com", now() + 240 * 60}, {"reddit.com", now() + 1800}};
    EXPECT_EQ(guard.rule.get().closed, closed);
    // Half a second is left and is given as 1 minute: the remaining time is rounded up, so a
    // closed site never shows 0. The subdomain is covered by the closing of reddit.com.
    EXPECT_EQ(guard.closed("old.reddit.com", now() + 1799.5), (ScrollGuardService::Closure{"reddit.com", 1}));
    EXPECT_EQ(stored(ScrollGuardService::closedKey), encodeValue(closed));
    for (const auto& data : closedRecord().readFiles()) EXPECT_EQ(data, dumpJsonBytes(encodeValue(closed)));
    EXPECT_TRUE(world.logged("the stored value of vx_scrollGuard_settings is out of range; its minutes are brought within the ranges offered"));
}

TEST_F(ScrollGuardServiceTest, TheEngineWatchesWhileOnWithSitesOrWhileASiteIsClosed) {
    // Stored before the service is first used, so that it loads an empty list instead of the
    // starters.
    storeData(ScrollGuardService::settingsKey, ScrollGuard::Settings({}, 5, 30).toJson());
    auto& guard = startService();
    EXPECT_EQ(told, (std::vector<bool>{false})) << "on, with no site and nothing closed";
    EXPECT_TRUE(guard.add("reddit.com"));
    EXPECT_EQ(told.back(), true);

    // Closes the site through the rule itself, without the prompt, for the 30 minutes of the
    // settings.
    guard.rule.mutate([&](ScrollGuard& r) { r.quit("reddit.com", now()); });
    ModuleStore::shared().set(VeskModule::scrollGuard, false);
    EXPECT_EQ(told.back(), true) << "off, with a site closed for 30 minutes";
    EXPECT_TRUE(guard.closed("reddit.com", now()));

    // Exactly the length of the break: a closing is over at its end time, not just after it.
    world.advance(1800);
    told.clear();
    // A look without tabs, with the module off, still drops closings that have ended. With nothing
    // left to enforce, the engine is told to stop.
    guard.observe({}, 1.5, now());
    EXPECT_TRUE(guard.rule.get().closed.empty());
    EXPECT_EQ(stored(ScrollGuardService::closedKey), Json::object()) << "the smaller map is stored";
    EXPECT_EQ(told, (std::vector<bool>{false}));
}

TEST_F(ScrollGuardServiceTest, SwitchingOffResetsTheCountHidesThePromptAndStopsWatchingInput) {
    auto& guard = startService();
    EXPECT_TRUE(idle.isWatching());
    // 200 looks of 1.5 s make 300 s, the default 5 minutes, so the last look is the one that asks.
    scrollOn(guard, "x.com", 200);
    EXPECT_EQ(guard.rule.get().seconds, 300);
    EXPECT_EQ(prompt->calls.back(), "show");
    guard.rule.mutate([&](ScrollGuard& r) { r.quit("reddit.com", now()); });

    ModuleStore::shared().set(VeskModule::scrollGuard, false);
    EXPECT_EQ(prompt->calls.back(), "hide");
    EXPECT_FALSE(idle.isWatching());
    EXPECT_EQ(guard.rule.get().seconds, 0);
    EXPECT_EQ(guard.rule.get().closed.size(), 1u) << "closed sites stay";
    EXPECT_EQ(guard.settings().sites, ScrollGuard::starters());

    // Counted from after the switch-off. Turning the guard on adds one; removing the other module
    // from the set leaves the guard's own switch alone and must add none.
    const auto switches = idle.switches;
    ModuleStore::shared().enabledModules = {VeskModule::scrollGuard, VeskModule::habit};
    ModuleStore::shared().enabledModules = {VeskModule::scrollGuard};
    EXPECT_EQ(idle.switches, switches + 1) << "only changes of the switch reach the service";
    scrollOn(guard, "x.com", 2);
    EXPECT_EQ(guard.rule.get().seconds, 3) << "counting from zero again";

    ModuleStore::shared().set(VeskModule::scrollGuard, false);
    // Under the pointer and with both flags set, so only the module switch can keep this look from
    // counting.
    guard.observe({Tab{"x.com", browserFrame, true, true}}, 1.5, now());
    EXPECT_EQ(guard.rule.get().seconds, 0) << "off: nothing counts";
}

TEST_F(ScrollGuardServiceTest, AddingNormalisesAndRefusesWhatIsCoveredAndSettingsAreClamped) {
    auto& guard = startService();
    EXPECT_TRUE(guard.add("  HTTPS://www.News.Example.com/feed?x=1 "));
    EXPECT_EQ(guard.settings().sites.back(), "news.example.com");
    // Blank input and a name without a dot are no sites. Of the others, m.reddit.com is covered by
    // its parent domain and news.example.com was added just above.
    for (const char* refused : {"", "   ", "localhost", "twitter.com", "m.reddit.com", "news.example.com", "x.com"})
        EXPECT_FALSE(guard.add(refused)) << refused;
    // The six starters and the one site added: none of the refused ones got in.
    EXPECT_EQ(guard.settings().sites.size(), 7u);

    // The flag picks the setter: true for the minutes before the question, held to 1 to 60, false
    // for the break, held to 5 to 240. Each row goes just outside one end.
    const std::tuple<bool, std::int64_t, std::int64_t> clamps[] = {{true, 0, 1}, {true, 90, 60}, {false, 2, 5}, {false, 500, 240}};
    for (auto [minutes, given, kept] : clamps) {
        if (minutes) guard.setMinutes(given);
        else guard.setBreakMinutes(given);
        // Read back from the preferences and not from the service, so this also checks that each
        // setter saves the value as clamped.
        auto s = ScrollGuard::Settings::fromJson(*stored(ScrollGuardService::settingsKey));
        EXPECT_EQ(minutes ? s->minutes : s->breakMinutes, kept) << given;
    }

    guard.rule.mutate([&](ScrollGuard& r) { r.quit("reddit.com", now()); });
    world.advance(3600);  // reopened, but no look has dropped it yet
    // A closing is still recorded for this site, so it stays in the list. The removal of
    // tiktok.com, which has none, goes through.
    guard.remove("reddit.com");
    EXPECT_NE(std::find(guard.settings().sites.begin(), guard.settings().sites.end(), "reddit.com"), guard.settings().sites.end());
    guard.remove("tiktok.com");
    EXPECT_EQ(std::count(guard.settings().sites.begin(), guard.settings().sites.end(), "tiktok.com"), 0);
    EXPECT_EQ(ScrollGuard::Settings::fromJson(*stored(ScrollGuardService::settingsKey))->sites, guard.settings().sites);
}

TEST_F(ScrollGuardServiceTest, ALookCountsTheTabInActiveUse) {
    auto& guard = startService();
    const ScreenRect front{0, 0, 600, 400};
    // Scrolled under the pointer a moment ago; no key pressed for a minute.
    idle.times = {10, 100, 60};
    guard.observe({Tab{"example.org", front, true, true}, Tab{"tiktok.com", front, false, true},
                   Tab{"www.reddit.com", browserFrame, true, false}},
                  1.5, now());
    EXPECT_EQ(guard.rule.get().seconds, 1.5) << "the tab under the pointer is counted";
    EXPECT_EQ(guard.rule.get().lastActive, now());

    // The first active watched tab shows a closed site: nothing counts, though a later one is active too.
    guard.rule.mutate([&](ScrollGuard& r) { r.closed["reddit.com"] = now() + 600; });
    // A key 5 s ago now makes tiktok.com active as well. It comes second, and the search must not
    // move on to it when the first active tab is closed.
    idle.times = {10, 100, 5};
    guard.observe({Tab{"reddit.com", browserFrame, true, false}, Tab{"tiktok.com", front, false, true}}, 1.5, now());
    EXPECT_EQ(guard.rule.get().seconds, 1.5);

    // No watched tab in active use: the one under the pointer is observed, not counted, and the question
    // (due now) is shown over its window.
    guard.setMinutes(1);
    // A full minute of use without 40 looks, which makes the question due at once.
    guard.rule.mutate([](ScrollGuard& r) { r.seconds = 60; });
    idle.times = {100, 100, 100};
    // With all idle times at 100 s no tab is in use, so the count stays at 60. The question goes
    // to x.com, under the pointer, although tiktok.com is listed first.
    guard.observe({Tab{"tiktok.com", front, false, true}, Tab{"x.com", browserFrame, true, false}}, 1.5, now());
    EXPECT_EQ(guard.rule.get().seconds, 60);
    ASSERT_EQ(prompt->shown.size(), 1u);
    EXPECT_EQ(prompt->shown.back().question, (ScrollGuard::Prompt{"x.com", 1}));
    EXPECT_EQ(prompt->shown.back().frame, browserFrame);
    EXPECT_EQ(prompt->shown.back().breakMinutes, 30);

    // Nothing watched on screen: the prompt is told to hide.
    guard.observe({Tab{"example.org", front, true, true}}, 1.5, now());
    EXPECT_EQ(prompt->calls.back(), "hide");

    // A look that changes nothing publishes nothing.
    int changes = 0;
    // Subscribed after the look that hid the prompt, so that only the identical second look can
    // add to the count.
    auto sub = guard.objectWillChange().subscribe([&] { ++changes; });
    guard.observe({Tab{"example.org", front, true, true}}, 1.5, now());
    EXPECT_EQ(changes, 0);
}

TEST_F(ScrollGuardServiceTest, KeepAsksAgainLaterAndQuitClosesTheSiteAndSettles) {
    auto& guard = startService();
    guard.setMinutes(1);
    guard.setBreakMinutes(15);
    // 40 looks reach 60 s. The question names reddit.com, the entry in the list, and not the
    // subdomain that was visited.
    scrollOn(guard, "old.reddit.com", 40);
    ASSERT_FALSE(prompt->shown.empty());
    EXPECT_EQ(prompt->shown.back().question, (ScrollGuard::Prompt{"reddit.com", 1}));

    prompt->keep();
    // Keeping does not reset the count, it marks where it stood; the next question is due a minute
    // of use later, at 120 s.
    EXPECT_EQ(guard.rule.get().keptAt, 60);
    EXPECT_EQ(prompt->calls.back(), "hide");
    const auto shows = prompt->shown.size();
    // 60 + 39 × 1.5 = 118.5 s, one look short. The next look reaches 120 s and the question then
    // says 2 minutes, the whole time and not the time since the answer.
    scrollOn(guard, "reddit.com", 39);
    EXPECT_EQ(prompt->shown.size(), shows) << "not before another minute of use";
    scrollOn(guard, "reddit.com", 1);
    EXPECT_EQ(prompt->shown.back().question, (ScrollGuard::Prompt{"reddit.com", 2}));

    // The break runs from the answer, not from the last look 1.5 s earlier: 15 minutes are 900 s.
    const Date quitAt = now();
    told.clear();
    prompt->quit();
    EXPECT_EQ(guard.rule.get().closed, (std::map<std::string, Date>{{"reddit.com", quitAt + 900}}));
    EXPECT_EQ(guard.rule.get().seconds, 0);
    EXPECT_EQ(prompt->calls.back(), "settle");
    EXPECT_EQ(looks, 1) << "the engine looks at once";
    EXPECT_EQ(told, (std::vector<bool>{true}));
    EXPECT_EQ(stored(ScrollGuardService::closedKey), Json({{"reddit.com", (quitAt + 900).sinceReference()}}));
    EXPECT_EQ(guard.closed("m.reddit.com", quitAt), (ScrollGuardService::Closure{"reddit.com", 15}));

    // What survives a relaunch: the settings and the closed site; the count starts at zero.
    scrollOn(guard, "x.com", 4);
    relaunch();
    auto& again = ScrollGuardService::shared();
    EXPECT_EQ(again.settings().minutes, 1);
    EXPECT_EQ(again.settings().breakMinutes, 15);
    EXPECT_EQ(again.rule.get().closed.size(), 1u);
    EXPECT_EQ(again.rule.get().seconds, 0);
}

// A site closed by "Quit this website", then Morvane killed and one place of its record edited, each way a
// user without root can: the next launch still has it closed until its break ends (or, where a place does not
// read, for the longest break), and says so again in every place. Only every place edited alike reopens it.
TEST_F(ScrollGuardServiceTest, NoSingleLineFieldOrFileReopensAClosedSite) {
    using Edit = std::function<void(ScrollGuardServiceTest&)>;
    // Changes the entry that the quit stored and leaves the files alone, so it can run only after
    // a site has been closed.
    auto editKey = [](std::function<void(Json&)> change) {
        return [change](ScrollGuardServiceTest& t) {
            Json j = *t.stored(ScrollGuardService::closedKey);
            change(j);
            t.storeData(ScrollGuardService::closedKey, j);
        };
    };
    // Changes one of the two files, the copy beside the data or the one in the state folder, and
    // leaves the other and the settings as they were.
    auto editFile = [](bool copy, std::function<void(Json&)> change) {
        return [copy, change](ScrollGuardServiceTest&) {
            const auto file = copy ? closedRecord().copyFile() : closedRecord().stateFile();
            Json j = Json::parse(readFile(file));
            change(j);
            writeFile(file, j.dump());
        };
    };
    struct Case {
        const char* way;
        Edit edit;
        // The 30-minute break less the 600 s that pass before the edit. A case that leaves an
        // unreadable date expects 240, and 0 means the site is open again.
        std::int64_t minutes = 20;  // left when the launch asks
    };
    // The places are read together and the closing that lasts longest wins: an earlier date or a
    // missing entry in one place loses to the others, while an unreadable date counts as 240
    // minutes and so outlasts the good 20. In the third case 1200 s are left, so taking off 1201
    // puts the date one second in the past.
    const Case cases[] = {
        {"the settings' line removed", [](ScrollGuardServiceTest&) { Preferences::standard().remove(ScrollGuardService::closedKey); }},
        {"the entry removed from the settings", editKey([](Json& j) { j.erase("reddit.com"); })},
        {"the date a second ago in the settings", editKey([&](Json& j) { j["reddit.com"] = j["reddit.com"].get<double>() - 1201; })},
        {"the date a text in the settings", editKey([](Json& j) { j["reddit.com"] = "soon"; }), 240},
        {"the settings' value a text", [](ScrollGuardServiceTest&) { Preferences::standard().set(ScrollGuardService::closedKey, "{}"); }},
        {"the copy beside the data removed", [](ScrollGuardServiceTest&) { std::filesystem::remove(closedRecord().copyFile()); }},
        {"the state folder's copy with the date 0", editFile(false, [](Json& j) { j["reddit.com"] = 0; })},
        {"the copy with the entry under another spelling", editFile(true, [](Json& j) {
             j["www.Reddit.com."] = j["reddit.com"];
             j.erase("reddit.com");
         })},
        {"the site no longer watched",
         [](ScrollGuardServiceTest& t) { t.storeData(ScrollGuardService::settingsKey, ScrollGuard::Settings({"x.com"}, 1, 30).toJson()); }},
        {"every place emptied alike",
         [](ScrollGuardServiceTest& t) {
             t.storeData(ScrollGuardService::closedKey, Json::object());
             removeClosedFiles();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        SharedInstances::reset();
        for (const auto& key : Preferences::standard().keys()) Preferences::standard().remove(key);
        // These files outlive a reset, so a closing from the case before would otherwise carry
        // over into this one.
        removeClosedFiles();
        ModuleStore::shared().enabledModules = {VeskModule::scrollGuard};
        // The fixture's idle is a reference bound to the source installed at the start and cannot
        // be bound again, so each case works with the source it installs.
        auto& hands = FakeInputIdleSource::install();
        auto& guard = startService();
        guard.setMinutes(1);
        hands.times = {1, 100, 100};
        // 40 looks make the minute after which the question is shown. Without that show the prompt
        // would hold no action for quit() to run.
        for (int i = 0; i < 40; ++i, world.advance(1.5)) guard.observe({Tab{"reddit.com", browserFrame, true, false}}, 1.5, now());
        prompt->quit();
        ASSERT_EQ(guard.closed("reddit.com", now()), (ScrollGuardService::Closure{"reddit.com", 30}));
        world.advance(600);

        // After the quit has written every place and before the new service first loads them, as
        // an edit made while the application is not running.
        c.edit(*this);
        relaunch();
        auto& again = ScrollGuardService::shared();
        const auto closure = again.closed("old.reddit.com", now());
        if (!c.minutes) {
            EXPECT_FALSE(closure);
            continue;
        }
        EXPECT_EQ(closure, (ScrollGuardService::Closure{"reddit.com", c.minutes}));
        // One edited or missing place is repaired by the load itself: each file and the settings
        // hold the site again, so edits made one launch at a time do not add up.
        for (const auto& data : closedRecord().readFiles()) EXPECT_TRUE(parseJson(data)->contains("reddit.com"));
        EXPECT_TRUE(stored(ScrollGuardService::closedKey)->contains("reddit.com"));
    }
}

TEST_F(ScrollGuardServiceTest, ADemoServiceTouchesNeitherThePreferencesNorTheEngine) {
    ScrollGuard demo(ScrollGuard::Settings({"x.com"}, 5, 30));
    demo.seconds = 61;
    // Built directly from a rule instead of through shared(), which is what keeps it apart from
    // the stored settings. The edits still change the rule in memory, and its 61 s stay.
    ScrollGuardService guard(demo);
    guard.setEngineHook([this](bool active) { told.push_back(active); }, [] {});
    EXPECT_TRUE(guard.add("reddit.com"));
    guard.setMinutes(9);
    EXPECT_EQ(guard.rule.get().seconds, 61);
    EXPECT_FALSE(stored(ScrollGuardService::settingsKey));
    // Lets work already due run first, so that a report to the engine made through the loop would
    // be caught too.
    world.advance(0);
    EXPECT_TRUE(told.empty());
}

}  // namespace
