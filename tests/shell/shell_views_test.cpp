// The main window's views, built for a state and clicked through: the sidebar switching pages, each click
// reaching its model once, the TODAY bars, the pages' locks during a session and a commitment, and the app
// picker's forms and rows.

#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "progress/panel/daily_tasks_shortcut_settings_row.h"
#include "shell/content_view.h"

#include "design/neon_palette.h"
#include "design/orb/neon_motion.h"
#include "fakes/fake_content_filter_manager.h"
#include "model/all_cases.h"
#include "model/blocklist_store.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/time_zone_watcher.h"
#include "platform/calendar.h"
#include "platform/ui/harness.h"
#include "platform/ui/overlay.h"
#include "progress/habit/habit_store.h"
#include "protection/adult/native_website_blocker_service.h"
#include "shell/app_picker_sheet.h"
#include "shell/blocklist_widgets.h"
#include "shell/main_window.h"
#include "shell/sidebar_view.h"
#include "shell_fixture.h"

#include <algorithm>
#include <optional>
#include <set>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// Renders the main window's views in a test harness, clicks, types and hovers on them, and checks
// both the drawn node tree and the stores behind it. ViewsTest hosts the whole window content,
// PickerTest the app picker sheet alone, and WidgetsTest single sidebar buttons and the domain
// row. After a click or a store change the tests call settle() so that the views catch up before
// they are read. Animations run on the same virtual clock, so a test steps into the middle of one
// with world.advance and compares it with the spring's own progress.
class ViewsTest : public ShellTest {
protected:
    // The order matters: the settings and modules are in place before the content is built, the
    // content is in the environment before ContentView becomes the root, and the subscription
    // comes last, so that building the window doesn't count as a change of selection.
    ViewsTest() {
        useSettings(softBlock());
        // Starts with no module on, so the sidebar has just its fixed entries and a test adds the
        // tabs it needs.
        ModuleStore::shared().enabledModules = {};
        content = std::make_unique<MainWindowContent>();
        // Begins with an empty view, because the environment has to hold the content before the
        // real root is set.
        h = std::make_unique<Harness>(View(), MainWindow::idealSize);
        h->environment().provide(*content);
        h->setRoot(ContentView{});
        h->root();
        settle();
        selections = content->selection.onChange([this](const NavigationSelection&) { ++selectionChanges; });
    }

    // Advancing by 0 runs the work that is due now without moving the clock, so an animation
    // started just before still stands at its beginning afterwards.
    void settle() {
        world.advance(0);
        h->settle();
    }
    // The sidebar's button with this title (the sidebar is drawn before the page).
    const Node& sidebarButton(std::string_view title) { return *h->get("Text", title).ancestor("Button"); }
    // Finds the button by its title, so the entry must be on show: a pane's sub-button can be
    // pressed only while its tab is open.
    void press(std::string_view title) {
        h->click(sidebarButton(title));
        settle();
    }
    // The title of the page on show: its header's, or its placeholder's.
    std::string pageTitle() {
        for (const Node* text : h->findAll("Text")) {
            auto font = text->property("font");
            // The page is recognised by type style alone: 20 point semibold for a header, 15 point
            // medium for a placeholder. A change to either font must be made here too.
            if (font == Property(Font::system(20, Weight::semibold)) || font == Property(Font::system(15, Weight::medium)))
                return text->text();
        }
        // An empty string means that no such title is drawn, as on the Timer page.
        return {};
    }
    // A text of the page (drawn after the sidebar, which has the brand's "Morvane" too).
    const Node& pageText(std::string_view text) {
        // The loop doesn't stop at a match, so the last one drawn wins, which is the page's and
        // not the sidebar's.
        const Node* found = nullptr;
        for (const Node* t : h->findAll("Text"))
            if (t->text() == text) found = t;
        // With no match the lookup goes to get, so that a missing text is handled as in any other
        // lookup.
        if (!found) return h->get("Text", text);
        return *found;
    }
    // Gives the first node of that component type, or null when it is not on screen, so tests use
    // it as a check of presence as well.
    const Node* component(std::string_view type) {
        for (const Node* n : h->findAll("Component"))
            if (n->property("component") == Property(std::string(type))) return n;
        return nullptr;
    }
    // The buttons whose accessibility label reads `label`, in drawing order.
    std::vector<const Node*> buttonsLabelled(std::string_view label) {
        std::vector<const Node*> out;
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) out.push_back(b);
        return out;
    }
    // The element a screen reader reads under this name (the first, in reading order).
    std::optional<AccessibleElement> readerElement(std::string_view name) {
        // The lambda takes itself as a parameter because it can't name itself in its own body. It
        // looks at an element before its children, which gives the reading order.
        auto walk = [name](auto&& self, const std::vector<AccessibleElement>& list) -> std::optional<AccessibleElement> {
            for (const AccessibleElement& e : list) {
                if (e.name == name) return e;
                if (auto f = self(self, e.children)) return f;
            }
            return std::nullopt;
        };
        return walk(walk, accessibilityTree(h->root()));
    }
    // The switches of the page, in order (the buttons of the views read as toggles).
    std::vector<const Node*> switches() {
        std::vector<const Node*> out;
        // The role sits on a node around the switch, while a click needs the Button inside it, so
        // that is what is returned.
        for (const Node* r : h->findAll(".accessibilityRole"))
            if (r->number("role") == double(int(AccessibilityRole::toggle))) out.push_back(r->find("Button"));
        return out;
    }

    // Declared before the harness, so the harness, whose environment refers to this object, is
    // destroyed first.
    std::unique_ptr<MainWindowContent> content;
    std::unique_ptr<Harness> h;
    int selectionChanges = 0;
    // Declared last and so destroyed first, while the content it listens to and the counter it
    // raises still exist.
    Subscription selections;
};

TEST_F(ViewsTest, TheSidebarSwitchesPagesAndEachPressSelectsOnce) {
    const Node* sidebar = component("SidebarView");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->frame().width, 220);
    EXPECT_EQ(sidebar->frame().height, MainWindow::idealSize.height);
    EXPECT_TRUE(component("PomodoroView")) << "a launch starts on the Timer";
    EXPECT_TRUE(h->find("Text", "FOCUS"));
    EXPECT_LT(h->get("Text", "Timer").frame().y, h->get("Text", "Protection").frame().y) << "Timer first";

    // Pairs of the button to press and the header expected; nullptr marks the page that is
    // recognised by its component instead.
    const std::pair<const char*, const char*> steps[] = {
        {"Protection", "Protection"}, {"Extensions", "Extensions"}, {"Settings", "Settings"}, {"Timer", nullptr}};
    int expected = 0;
    for (auto [button, page] : steps) {
        press(button);
        if (page) EXPECT_EQ(pageTitle(), page);
        else EXPECT_TRUE(component("PomodoroView"));  // the timer page has no header
        // The expected count rises by one with each press, so both a lost and a doubled
        // notification fail, and the message names the button.
        EXPECT_EQ(selectionChanges, ++expected) << button;
    }
    press("Timer");
    EXPECT_EQ(selectionChanges, expected) << "pressing the selected button selects nothing new";
    // The detail takes the width the sidebar and its hairline leave.
    const Node* detail = component("PomodoroView");
    ASSERT_NE(detail, nullptr);
    // The sidebar's 220 points and a hairline of 1 put the page at 221.
    EXPECT_EQ(detail->frame().x, 221);
    EXPECT_EQ(detail->frame().width, MainWindow::idealSize.width - 221);
}

// A settings file that could not be written is said under every page, with the file and why, and goes once it
// is written; the pages above it keep the rest of the window.
TEST_F(ViewsTest, AnUnsavedSettingsFileIsSaidUnderThePages) {
    EXPECT_FALSE(h->find("Text", unsavedSettingsText({"/h/com.morvane.app.json: No space left on device"})));
    // The failure is put straight into the problem list, so the test needs no disk that refuses a
    // write.
    PreferencesWriteProblems::shared().failures = {"/h/com.morvane.app.json: No space left on device"};
    settle();
    const std::string said = "Morvane could not save its settings: /h/com.morvane.app.json: No space left on device. What you "
                             "change stays in force while Morvane runs, and it tries to save again.";
    const Node& note = h->get("Text", said);
    EXPECT_GT(note.frame().y, MainWindow::idealSize.height - 60) << "at the foot of the window";
    EXPECT_LT(sidebarButton("Timer").frame().y, note.frame().y);
    // An empty list stands for a successful write, and the note must go without any page being
    // touched.
    PreferencesWriteProblems::shared().failures = {};
    settle();
    EXPECT_FALSE(h->find("Text", said));
}

TEST_F(ViewsTest, TheSoundsTabOpensTheSoundsPage) {
    // The fixture turned the modules off, so the tab exists only after this, and settle has to
    // draw it before it can be pressed.
    ModuleStore::shared().set(VeskModule::sounds, true);
    settle();
    press("Sounds");
    EXPECT_EQ(pageTitle(), "Sounds");
    EXPECT_TRUE(component("SoundsView"));
    EXPECT_TRUE(h->find("Text", "Ambient noise to help you focus"));
}

TEST_F(ViewsTest, ThePostureGuardTabOpensItsPage) {
    ModuleStore::shared().set(VeskModule::posture, true);
    settle();
    // The tab has the short name, while the page's header reads "Posture Guard".
    press("Posture");
    EXPECT_EQ(pageTitle(), "Posture Guard");
    EXPECT_TRUE(component("PostureGuardView"));
    EXPECT_TRUE(h->find("Text", "CAMERA OFF"));
    // Its settings are a group of the Settings page too, while the module is on.
    press("Settings");
    EXPECT_TRUE(h->find("Text", "POSTURE GUARD"));
    EXPECT_TRUE(h->find("Text", "Nudge after"));
    // Switched off while the Settings page is showing, so the group has to leave a page that is
    // already drawn.
    ModuleStore::shared().set(VeskModule::posture, false);
    settle();
    EXPECT_FALSE(h->find("Text", "POSTURE GUARD"));
}

// Follows the Rules tab from two panes to one and then to none, checking at each step what the
// sidebar draws and where the selection lands.
TEST_F(ViewsTest, RulesOpensItsPanesAsSubButtonsOnlyWhileSelected) {
    auto& modules = ModuleStore::shared();
    // Two modules are needed: with a single pane the sidebar shows that pane's own title and no
    // "Rules" entry.
    modules.set(VeskModule::budget, true);
    modules.set(VeskModule::scrollGuard, true);
    settle();
    EXPECT_TRUE(h->find("Text", "TOOLS"));
    EXPECT_FALSE(h->find("Text", "Budget")) << "no sub-buttons while Rules is not selected";
    // A screen reader hears that the entry opens, and whether it is open.
    auto rules = [this] { return readerElement("Rules").value_or(AccessibleElement{}).state; };
    EXPECT_TRUE(rules().expandable);
    EXPECT_FALSE(rules().expanded);

    press("Rules");
    // Pressing the tab itself opens its first pane, here Budget.
    EXPECT_EQ(pageTitle(), "Budget");
    EXPECT_TRUE(component("SidebarSubsectionGroup"));
    EXPECT_TRUE(rules().expanded);
    press("Scroll Guard");
    EXPECT_EQ(pageTitle(), "Scroll Guard");
    EXPECT_EQ(content->selection.get().rulesPane, RulesPane::scrollGuard);

    // The pane on show is the one taken away, which forces the selection to move.
    modules.set(VeskModule::scrollGuard, false);
    settle();
    EXPECT_EQ(pageTitle(), "Budget") << "the selection moved to the remaining pane";
    EXPECT_FALSE(component("SidebarSubsectionGroup")) << "one pane stands for its tab";
    EXPECT_FALSE(readerElement("Budget").value_or(AccessibleElement{}).state.expandable) << "nothing to open";
    EXPECT_FALSE(h->find("Text", "Rules"));
    modules.set(VeskModule::budget, false);
    settle();
    EXPECT_EQ(pageTitle(), "Extensions") << "a tab that went away falls back to Extensions";
    EXPECT_FALSE(h->find("Text", "TOOLS"));
}

TEST_F(ViewsTest, TheProgressPanesOpenTheirPages) {
    auto& modules = ModuleStore::shared();
    // These three modules become the panes of the one Progress tab, and Daily Tasks, the first,
    // opens with it.
    for (auto module : {VeskModule::dailyTasks, VeskModule::habit, VeskModule::deadline}) modules.set(module, true);
    settle();
    press("Progress");
    EXPECT_EQ(pageTitle(), "Daily Tasks");
    EXPECT_TRUE(component("DailyTasksView"));
    EXPECT_TRUE(h->find("Text", "No tasks planned"));
    press("Habit");
    EXPECT_EQ(pageTitle(), "Habit");
    EXPECT_TRUE(h->find("Text", "Lit days hit your daily goal."));
    press("Deadline");
    EXPECT_EQ(pageTitle(), "Deadline");
    EXPECT_TRUE(h->find("Text", "What has to be finished?"));
}

TEST_F(ViewsTest, TheCreatorGatePageOpensFromTheRulesPane) {
    // Creator Gate alone would stand in the sidebar under its own name; a second pane makes the
    // "Rules" entry exist, so that the path through it can be tested.
    ModuleStore::shared().set(VeskModule::creatorGate, true);
    ModuleStore::shared().set(VeskModule::scrollGuard, true);
    settle();
    press("Rules");
    press("Creator Gate");
    EXPECT_EQ(pageTitle(), "Creator Gate");
    EXPECT_TRUE(component("CreatorGateView"));
    EXPECT_TRUE(h->find("Text", "Creator Gate is off"));
}

// Each check computes the expected value from the same spring at the same moment, so a wrong
// spring, a late start or a missing animation shows as a difference.
TEST_F(ViewsTest, SidebarPressesMoveTheSelectionInTheirSprings) {
    ModuleStore::shared().set(VeskModule::budget, true);
    ModuleStore::shared().set(VeskModule::scrollGuard, true);
    settle();
    // Tabs and panes move in different springs, so the last check would fail if a pane used the
    // tab's.
    const Animation tabSpring = Animation::spring(0.28, 0.84), paneSpring = Animation::spring(0.26, 0.86);
    const double t = 6.0 / 60;  // six animation frames
    // The button that loses the selection fades its plate in the spring of the press.
    press("Protection");
    world.advance(t);
    // The selected plate has an opacity of 0.055 and fades to nothing, so after the time t the
    // share 1 - progress of it is left.
    EXPECT_NEAR(sidebarButton("Timer").find("RoundedRectangle")->color("fill")->alpha, 0.055 * (1 - tabSpring.progress(t)), 1e-3);
    // Two seconds let the spring run out, so that the next measurement starts from rest.
    world.advance(2);

    press("Rules");
    const Node* group = component("SidebarSubsectionGroup");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->ancestor(".transition")->number("progress"), 0) << "the sub-buttons come in with the press";
    world.advance(t);
    // The component is looked up afresh here, because the clock has moved since the group was
    // first found.
    EXPECT_NEAR(component("SidebarSubsectionGroup")->ancestor(".transition")->number("progress").value(), tabSpring.progress(t), 1e-3);
    world.advance(2);
    // Nothing may go on running once the springs have ended.
    EXPECT_EQ(h->runningAnimations(), 0);

    const Color dot = NeonPalette::violet.core;
    EXPECT_EQ(sidebarButton("Budget").find("Circle")->color("fill"), dot);
    // Both panes belong to Rules, so the tab stays and just the dot moves from one sub-button to
    // the other.
    press("Scroll Guard");
    world.advance(t);
    EXPECT_NEAR(sidebarButton("Budget").find("Circle")->color("fill")->alpha, dot.alpha * (1 - paneSpring.progress(t)), 1e-3);
}

TEST_F(ViewsTest, TheTimerButtonCarriesTheClockAsItTicks) {
    // The button holds its title alone while the timer is stopped; a second text, when there is
    // one, is the clock. Null therefore means that no clock is shown.
    auto clockText = [&]() -> const Node* {
        const Node& row = sidebarButton("Timer");
        auto texts = row.findAll("Text");
        return texts.size() > 1 ? texts.back() : nullptr;
    };
    EXPECT_EQ(clockText(), nullptr);
    timer().start();
    world.advance(3);
    settle();
    ASSERT_NE(clockText(), nullptr);
    // A 25 minute focus less 3 seconds.
    EXPECT_EQ(clockText()->text(), "24:57");
    EXPECT_EQ(*clockText()->color("foreground"), NeonPalette::violet.label) << "ticking";
    world.advance(60);
    settle();
    EXPECT_EQ(clockText()->text(), "23:57");
    timer().pause();
    // Five seconds pass during the pause and must not be taken off the clock.
    world.advance(5);
    settle();
    EXPECT_EQ(clockText()->text(), "23:57");
    EXPECT_EQ(*clockText()->color("foreground"), NeonInk::faint) << "paused: shown, not ticking";
}

TEST_F(ViewsTest, TodayDrawsABarPerSessionOrGoalUpToTwelve) {
    // There are as many bars as the larger of count and goal, at least 1 and at most 12, and as
    // many lit as sessions, up to the same 12. So 6 of 4 gives 6 bars, all lit, 20 of 4 stops at
    // 12, and 0 of 0 still draws one unlit bar.
    struct Case {
        int count, goal;
        std::size_t bars, lit;
        const char* unit;
    };
    // In rising counts: the sessions of the day add up from case to case.
    const Case cases[] = {{0, 4, 4, 0, "sessions"}, {0, 0, 1, 0, "sessions"}, {1, 4, 4, 1, "session"},
                          {6, 4, 6, 6, "sessions"}, {20, 4, 12, 12, "sessions"}};
    auto& habits = HabitStore::shared();
    for (const Case& c : cases) {
        habits.dailyGoal = c.goal;
        while (habits.count(world.loop().now()) < c.count) habits.recordFocusSession(world.loop().now());
        // A sidebar of its own for each case, built after the counts are set; the constant binding
        // is enough because nothing is pressed.
        Harness view(SidebarView{Binding<NavigationSelection>::constant({}), NavigationLists::make({}, false)}, {220, 720});
        std::vector<const Node*> bars;
        // The bars have no name, so they are told from the other rounded rectangles by their size
        // of 4 by 14.
        for (const Node* r : view.findAll("RoundedRectangle"))
            if (r->frame().size() == Size{4, 14}) bars.push_back(r);
        auto lit = std::ranges::count_if(bars, [](const Node* b) { return *b->color("fill") == NeonPalette::violet.core; });
        EXPECT_EQ(bars.size(), c.bars) << c.count << " of " << c.goal;
        EXPECT_EQ(std::size_t(lit), c.lit) << c.count << " of " << c.goal;
        EXPECT_TRUE(view.find("Text", c.unit));
        // A goal of 0 is shown as 1, in line with the single bar drawn for it.
        EXPECT_TRUE(view.find("Text", "goal " + std::to_string(std::max(c.goal, 1))));
    }
}

// TODAY counts the new day from midnight on, and the day of a new zone as soon as the system's zone
// changes, without the user doing anything.
TEST_F(ViewsTest, TodayTurnsAtMidnightAndWithTheSystemsZone) {
    // Half a minute before midnight, so the two sessions belong to the day that is about to end.
    world.loop().setWallClock(Calendar::current().date(2026, 3, 2, 23, 59, 30));
    auto& habits = HabitStore::shared();
    habits.dailyGoal = 4;
    habits.recordFocusSession(world.loop().now());
    habits.recordFocusSession(world.loop().now());
    // Finds the big number by its font. The "?" equals no count, so a number that isn't drawn
    // fails the comparison.
    auto count = [](Harness& view) {
        for (const Node* t : view.findAll("Text"))
            if (t->property("font") == Property(Font::system(26, Weight::light).monospacedDigit())) return t->text();
        return std::string("?");
    };
    Harness view(SidebarView{Binding<NavigationSelection>::constant({}), NavigationLists::make({}, false)}, {220, 720});
    view.environment().provide(habits);
    view.root();
    EXPECT_EQ(count(view), "2");
    // Now 23:59:59, the last second of the old day.
    world.advance(29);
    view.settle();
    EXPECT_EQ(count(view), "2");
    world.advance(2);  // 00:00:01
    view.settle();
    EXPECT_EQ(count(view), "0") << "yesterday's sessions are no longer today's";

    // A session of the new day; then the system's zone moves west, where it is still the day before.
    habits.recordFocusSession(world.loop().now());
    view.settle();
    EXPECT_EQ(count(view), "1");
    // The default zone is shared by the whole process, so it is kept here and put back at the end;
    // otherwise later tests would run in the wrong zone.
    const std::string zone = Calendar::defaultTimeZoneId();
    Calendar::setDefaultTimeZone("Pacific/Honolulu");  // still the 2nd there
    // Posted by hand in place of the system's own change of zone, and advance(0) then runs
    // whatever it put on the loop.
    NotificationCenter::defaultCenter().post(TimeZoneWatcher::didChangeNotice);
    world.advance(0);
    view.settle();
    // Two and not three: a session stays with the day on which it was recorded, so the one from
    // after midnight isn't moved back to the day before.
    EXPECT_EQ(count(view), "2");
    Calendar::setDefaultTimeZone(zone);
}

TEST_F(ViewsTest, AHiddenSidebarLeavesTheWholeWidthToThePage) {
    const double full = MainWindow::idealSize.width;
    // The preference holds the state and the notice announces it, so the test does both, as it
    // does again when it brings the sidebar back.
    Preferences::standard().set(AppDelegate::sidebarVisibleKey, false);
    NotificationCenter::defaultCenter().post(AppDelegate::sidebarVisibilityDidChange);
    settle();
    // The sidebar slides out while it fades and the page widens, in one spring.
    const double t = 6.0 / 60;
    world.advance(t);
    const double p = Animation::spring(0.32, 0.86).progress(t);
    // Partway through the spring the sidebar must still be drawn, or it would vanish instead of
    // sliding out.
    ASSERT_TRUE(component("SidebarView"));
    EXPECT_NEAR(component("SidebarView")->ancestor(".transition")->number("progress").value(), 1 - p, 1e-3);
    // The sidebar and its hairline give up 221 points in step with the spring: at progress 0 the
    // page lacks them all, at 1 it has the full width.
    EXPECT_NEAR(component("PomodoroView")->frame().width, full - 221 * (1 - p), 0.5);
    world.advance(2);
    EXPECT_FALSE(component("SidebarView"));
    EXPECT_EQ(component("PomodoroView")->frame().width, full);
    // With the key removed the sidebar has to come back, so an absent preference counts as
    // visible.
    Preferences::standard().remove(AppDelegate::sidebarVisibleKey);
    NotificationCenter::defaultCenter().post(AppDelegate::sidebarVisibilityDidChange);
    settle();
    EXPECT_TRUE(component("SidebarView"));
}

TEST_F(ViewsTest, ProtectionCardsWriteOnceAndLockDuringASession) {
    press("Protection");
    int writes = 0;
    // Counts the assignments to the settings, which shows that a click on a card writes once and
    // not once per field.
    auto counting = timer().settings.onChange([&](const PomodoroSettings&) { ++writes; });
    EXPECT_TRUE(h->find("Text", "SOFT BLOCKLIST"));
    EXPECT_TRUE(component("SoftBlocklistEditor"));

    h->click(h->get("Text", "Hardcore"));
    settle();
    EXPECT_TRUE(timer().settings.get().isHardcore);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(PomodoroSettings::load().isHardcore) << "stored";
    h->click(h->get("Text", "Hardcore"));
    settle();
    EXPECT_EQ(writes, 2) << "a selected card writes again, with the same values";

    // pageText takes the last match drawn, so the click lands on the card even if the sidebar has
    // the same words.
    h->click(pageText("Vesk mode"));
    settle();
    EXPECT_TRUE(h->find("Text", "VESK MODE RULES"));
    EXPECT_FALSE(component("SoftBlocklistEditor"));
    EXPECT_TRUE(h->find("Text", "Presets")) << "the sidebar offers the lanes in Vesk mode";
    // Going back to Soft Block also matters for the start below, which then needs no lane.
    h->click(h->get("Text", "Soft Block"));
    h->click(h->get("Text", "Normal"));
    settle();
    // Two writes from before plus one each for Vesk mode, Soft Block and Normal.
    EXPECT_EQ(writes, 5);

    timer().start();
    settle();
    EXPECT_TRUE(h->find("Text", "LOCKED DURING THE SESSION"));
    h->click(h->get("Text", "Hardcore"));
    h->click(pageText("Vesk mode"));
    settle();
    // The mode cards and the strictness cards are both tried, and the count stays at 5.
    EXPECT_EQ(writes, 5) << "no card reacts during a session";
    EXPECT_FALSE(timer().settings.get().isHardcore);
    EXPECT_DOUBLE_EQ(h->get("Text", "Hardcore").effectiveOpacity(), 0.45);
}

TEST_F(ViewsTest, ExtensionSwitchesAskTheModuleStoreAndALockedOneRefuses) {
    h->setSize({1100, 1400});  // the whole page in view
    press("Extensions");
    // Asserted because the switches are picked by index below; a module added to the page or moved
    // on it changes those indices.
    ASSERT_EQ(switches().size(), 9u);
    EXPECT_TRUE(h->find("Text", "0 ON"));
    int changes = 0;
    // Counts changes of the enabled set, so the refused click at the end can be told from one that
    // switched off and on again.
    auto counting = ModuleStore::shared().enabledModules.onChange([&](const auto&) { ++changes; });

    h->click(*switches()[7]);  // Sounds
    settle();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(ModuleStore::shared().isEnabled(VeskModule::sounds));
    EXPECT_TRUE(h->find("Text", "1 ON"));
    EXPECT_TRUE(h->find("Text", "TOOLS")) << "its tab appears in the sidebar";

    // Starts a commitment of 30 days from the current virtual time, which locks the switch of the
    // adult-content protection.
    commit();
    settle();
    EXPECT_TRUE(h->find("Text", "LOCKED"));
    // Fetched again after settle, because the commitment has changed the page since the earlier
    // lookup.
    const Node* adult = switches()[3];
    EXPECT_FALSE(adult->isEnabled());
    EXPECT_EQ(h->helpAt(h->center(*adult)), "Disable protection from Vesk Porn after the commitment ends.");
    h->click(*adult);
    settle();
    // Still the one change made by Sounds, so the click on the locked switch never reached the
    // store.
    EXPECT_EQ(changes, 1);
}

// Assistive technology reads each switch of the Settings and Extensions pages as a check box named by its
// row's title, with the row's detail as its description, on or off, focusable.
TEST_F(ViewsTest, EverySwitchIsACheckBoxNamedByItsRow) {
    // For each page, the number of switches it must have and one switch whose name and description
    // are checked word for word.
    struct Case {
        const char* page;
        std::size_t switches;
        std::string name, description;  // of one of them, which is off
    };
    const Case cases[] = {
        {"Settings", 6, "Launch at login", "Morvane starts automatically when you log in"},
        {"Extensions", 9, std::string(title(VeskModule::sounds)), std::string(subtitle(VeskModule::sounds))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        h->setSize({1100, 2400});  // the whole page in view
        press(c.page);
        std::vector<AccessibleElement> toggles;
        // Goes through the whole tree, since a switch can sit at any depth inside its row and
        // group.
        auto walk = [&toggles](auto&& self, const std::vector<AccessibleElement>& list) -> void {
            for (const AccessibleElement& e : list) {
                if (e.role == AccessibilityRole::toggle) toggles.push_back(e);
                self(self, e.children);
            }
        };
        walk(walk, accessibilityTree(h->root()));
        EXPECT_EQ(toggles.size(), c.switches) << describeAccessibility(toggles);
        // The same switches counted in two ways, from the accessibility tree and from the drawn
        // nodes, so one that is lost or read twice shows up.
        EXPECT_EQ(toggles.size(), switches().size());
        for (const AccessibleElement& t : toggles) {
            EXPECT_FALSE(t.name.empty()) << describeAccessibility({t});
            EXPECT_TRUE(t.state.checkable);
        }
        auto it = std::ranges::find_if(toggles, [&](const AccessibleElement& t) { return t.name == c.name; });
        // Asserted because the iterator is dereferenced next.
        ASSERT_NE(it, toggles.end()) << describeAccessibility(toggles);
        EXPECT_EQ(it->description, c.description);
        EXPECT_FALSE(it->state.checked);
        EXPECT_TRUE(it->state.focusable);
    }
}

// With every module on, every page read as a screen reader reads it: each control and each group has a name,
// and a stepper gives its value and its bounds in numbers.
TEST_F(ViewsTest, EveryControlOfEveryPageHasANameAndAStepperItsBounds) {
    std::set<VeskModule> all;
    for (VeskModule m : allCases<VeskModule>()) all.insert(m);
    ModuleStore::shared().enabledModules = all;
    settle();
    h->setSize({1100, 2400});  // the whole page in view
    press("Protection");
    h->click(pageText("Vesk mode"));  // Vesk mode, which lists Presets
    settle();
    int steppers = 0;
    // The order matters: Scroll Guard and Creator Gate have buttons only while Rules is open, and
    // Habit and Deadline only while Progress is, so each follows its tab.
    for (const char* page : {"Timer", "Protection", "Presets", "Schedule", "Rules", "Scroll Guard", "Creator Gate", "Vesk Porn",
                             "Progress", "Habit", "Deadline", "Sounds", "Posture", "Extensions", "Settings"}) {
        SCOPED_TRACE(page);
        press(page);
        // A second on the clock lets the change of page finish, so the tree isn't read while the
        // old page is still leaving.
        world.advance(1);
        settle();
        const std::vector<AccessibleElement> tree = accessibilityTree(h->root());
        auto walk = [&](auto&& self, const std::vector<AccessibleElement>& list) -> void {
            for (const AccessibleElement& e : list) {
                // Plain text, images, headings and progress bars are let off; an element of
                // another role must have a name.
                const bool named = e.role != AccessibilityRole::text && e.role != AccessibilityRole::image &&
                                   e.role != AccessibilityRole::heading && e.role != AccessibilityRole::progressBar;
                if (named) {
                    EXPECT_FALSE(e.name.empty()) << describeAccessibility({e});
                }
                if (e.role == AccessibilityRole::spinButton) {
                    ++steppers;
                    // ASSERT returns from the function around it, here the void lambda, so a
                    // stepper without a range ends just this level of the walk and is never
                    // dereferenced.
                    ASSERT_TRUE(e.range) << describeAccessibility({e});
                    // Strictly less: a stepper with equal bounds could not move at all.
                    EXPECT_LT(e.range->minimum, e.range->maximum) << describeAccessibility({e});
                    EXPECT_LE(e.range->minimum, e.range->value) << describeAccessibility({e});
                    EXPECT_LE(e.range->value, e.range->maximum) << describeAccessibility({e});
                }
                self(self, e.children);
            }
        };
        walk(walk, tree);
    }
    // Scroll Guard 2, Creator Gate 1, Habit 1, Deadline 1, Posture 2 and Settings 7.
    EXPECT_GE(steppers, 14);
    // The shortcut's button says what it is; the shortcut is its value.
    const auto shortcut = readerElement("Quick panel shortcut");
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->value, "Ctrl+Alt+D");
}

// With every module on, Rules open and the window at its least size, the sidebar's list is longer than its
// place: it shows that it scrolls, and whatever selects an entry brings it into view.
TEST_F(ViewsTest, ALongSidebarShowsThatItScrollsAndKeepsTheSelectedEntryInView) {
    std::set<VeskModule> all;
    for (auto [module, name] : EnumCases<VeskModule>::cases) all.insert(module);
    ModuleStore::shared().enabledModules = all;
    settle();
    // The least size is what makes the list too long; at the fixture's ideal size the entries
    // might fit.
    h->setSize(MainWindow::minimumSize);
    press("Rules");
    world.advance(1);  // the panes in place under Rules
    settle();
    const Node* scroll = component("SidebarView")->find("ScrollView");
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->property("indicatorsShown"), Property(true));
    // An entry counts as in view when its centre lies inside the scroll area, so one cut slightly
    // at the edge still passes.
    auto inView = [&](std::string_view title) {
        const Point c = h->center(sidebarButton(title));
        return scroll->frame().contains(c);
    };
    // A precondition: if Posture were visible already, the scrolling below would prove nothing.
    ASSERT_FALSE(inView("Posture")) << "the last tool starts out of view";
    // The selection is set in the model, without a click, so the list has to follow the selection
    // and not the pointer.
    NavigationSelection s = content->selection.get();
    s.tab = AppTab::posture;
    content->selection = s;  // as a page's link or a module switched off would move it
    world.advance(1);
    settle();
    EXPECT_TRUE(inView("Posture"));
    // From the keyboard: Up goes back along the entries, each brought into view as the focus lands on it.
    ASSERT_TRUE(accessibilityFocus(sidebarButton("Posture")));
    settle();
    // Limited to 20 steps, so a focus that gets stuck ends the loop instead of hanging the test.
    for (int i = 0; i < 20; ++i) {
        h->key(Key::up);
        settle();
        const Node* title = h->focused() ? h->focused()->find("Text") : nullptr;
        // Fails if the focus is lost or lands on something without a title, before the title is
        // read.
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(inView(title->text())) << title->text();
        // Timer is the first entry, so the way back ends there.
        if (title->text() == "Timer") break;
    }
    EXPECT_TRUE(inView("Timer"));
}

// A page that comes on screen by the keyboard puts the focus on its first control, with the ring.
TEST_F(ViewsTest, APageChangeFromTheSidebarPutsTheFocusOnThePagesFirstControl) {
    settle();
    // The Timer page's first control has the focus from the start.
    ASSERT_NE(h->focused(), nullptr);
    EXPECT_NE(h->focused()->find("Text", "Pomodoro"), nullptr);
    // Shift+Tab back into the sidebar, Down to Protection, Return: the Protection page's first card.
    for (int i = 0; i < 30 && !h->focused()->find("Text", "Timer"); ++i) h->key(Key::tab, Modifier::shift);
    // The loop before this ends either on the Timer entry or after 30 tabs; this tells the two
    // apart.
    ASSERT_NE(h->focused()->find("Text", "Timer"), nullptr);
    h->key(Key::down);
    h->key(Key::returnKey);
    settle();
    EXPECT_EQ(pageTitle(), "Protection");
    ASSERT_NE(h->focused(), nullptr);
    // The sidebar is 220 wide, so a control that starts beyond that belongs to the page.
    EXPECT_GT(h->focused()->frame().x, 220) << "on the page, not in the sidebar";
    const auto first = accessibilityTree(*component("ProtectionModeView"));
    ASSERT_FALSE(first.empty());
}

// Without an account server the Settings page starts with its first card at the page's margin, with no empty
// place for the account card above it.
TEST_F(ViewsTest, SettingsWithoutAnAccountServerHasNoEmptyBandAtTheTop) {
    press("Settings");
    // The group headings are drawn in capitals, so the lookup uses that spelling.
    const Node& heading = pageText("TIMER DURATIONS");
    const Node* scroll = heading.ancestor("ScrollView");
    ASSERT_NE(scroll, nullptr);
    // Measured from the top of the scroll area, so the result doesn't depend on what stands above
    // it in the window.
    EXPECT_NEAR(heading.frame().y - scroll->frame().y, 24, 0.5);  // the page margin alone
}

// At the least window size every page keeps the window's content where it is: the sidebar at the left edge,
// the page beside it, nothing pushed out of place by a page taller or wider than its room.
TEST_F(ViewsTest, AtTheLeastWindowSizeNoPageShiftsTheWindowsContent) {
    // Budget is the one Rules module here, so its entry carries its own name, while the three
    // Progress modules share a tab with sub-buttons.
    ModuleStore::shared().enabledModules = {VeskModule::dailyTasks, VeskModule::habit, VeskModule::deadline, VeskModule::schedule,
                                            VeskModule::sounds, VeskModule::budget};
    settle();
    h->setSize(MainWindow::minimumSize);
    for (const char* page : {"Timer", "Protection", "Progress", "Habit", "Deadline", "Schedule", "Sounds", "Budget", "Extensions", "Settings"}) {
        SCOPED_TRACE(page);
        press(page);
        // Waits for the page change to finish, so the frames are final and not those of a
        // transition.
        world.advance(1);
        settle();
        const Node* sidebar = component("SidebarView");
        ASSERT_NE(sidebar, nullptr);
        EXPECT_EQ(sidebar->frame().x, 0);
        EXPECT_EQ(sidebar->frame().y, 0);
        // The root must keep the window's size; a page that needs more room has to scroll and not
        // stretch it.
        EXPECT_EQ(h->root().frame().height, MainWindow::minimumSize.height);
        EXPECT_EQ(h->root().frame().width, MainWindow::minimumSize.width);
    }
}

TEST_F(ViewsTest, TheSoftBlockEditorEditsTheListsAndTakesNothingDuringASession) {
    auto& store = BlocklistStore::shared();
    // Put in the store before the page opens, without an icon, so that the fallback symbol is
    // drawn.
    store.blockedApps = {BlockedApp{.name = "Mail", .bundleID = "mail.desktop"}};
    press("Protection");
    EXPECT_TRUE(h->find("Text", "Apps \u00B7 1"));
    EXPECT_TRUE(h->find("Text", "mail.desktop"));
    EXPECT_TRUE(h->find("Image", "app")) << "no icon: the app symbol";

    int edits = 0;
    auto counting = store.blockedApps.onChange([&](const auto&) { ++edits; });
    // The removal button exists only while the pointer is over the row, so it is looked for before
    // and after the hover.
    EXPECT_TRUE(buttonsLabelled("Remove Mail").empty());
    h->hover(h->get("Text", "Mail"));
    settle();
    ASSERT_EQ(buttonsLabelled("Remove Mail").size(), 1u);
    h->click(*buttonsLabelled("Remove Mail")[0]);
    settle();
    // One removal is one assignment to the list.
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(h->find("Text", "No apps yet. A Soft Block session closes the ones you add here."));

    // The button's title contains the count, so it must be looked up with the number it has at
    // that moment.
    h->click(h->get("Text", "Sites \u00B7 0"));
    settle();
    EXPECT_EQ(buttonsLabelled("Add YouTube").size(), 1u);
    h->click(*buttonsLabelled("Add YouTube")[0]);
    settle();
    ASSERT_EQ(store.blockedSites.get().size(), 1u);
    EXPECT_TRUE(buttonsLabelled("Add YouTube").empty()) << "a listed service's chip goes";
    EXPECT_TRUE(h->find("Text", "www.youtube.com too"));
    EXPECT_EQ(buttonsLabelled("Add Netflix").size(), 1u) << "the next service takes its place";

    // The fixture's Soft Block settings let this start without a lane, and the running session
    // locks the editor.
    timer().start();
    settle();
    h->hover(h->get("Text", "youtube.com"));
    settle();
    EXPECT_TRUE(buttonsLabelled("Remove youtube.com").empty()) << "a locked row offers no removal";
    // Two clicks on locked parts, one that would add a site and one that would change the list
    // shown; the checks after them cover both.
    h->click(*buttonsLabelled("Add Netflix")[0]);
    h->click(h->get("Text", "Apps \u00B7 0"));
    settle();
    EXPECT_EQ(store.blockedSites.get().size(), 1u);
    EXPECT_TRUE(h->find("Text", "Sites \u00B7 1")) << "still on the Sites list";
    EXPECT_DOUBLE_EQ(buttonsLabelled("Add Netflix")[0]->effectiveOpacity(), 0.4);
}

TEST_F(ViewsTest, TheDomainRowTakesTheCaretAndRefusesTextThatIsNoSiteUnderTheField) {
    auto& store = BlocklistStore::shared();
    press("Protection");
    h->click(h->get("Text", "Sites \u00B7 0"));
    settle();
    h->click(h->get("Text", "Add site"));
    settle();
    ASSERT_TRUE(h->focused());
    EXPECT_EQ(h->focused()->type(), "TextField") << "the caret is in the field without a click";

    // The line break stands for Return and submits the text.
    h->type("not a site\n");
    settle();
    // Compares node addresses, so it must be this very field that has the focus.
    EXPECT_EQ(h->focused(), &h->get("TextField")) << "a refusal leaves the caret in the field";
    const Node& refusal = h->get("Text", "This is not a website address. Type a host name such as github.com.");
    EXPECT_GT(refusal.frame().y, h->get("TextField").frame().maxY()) << "under the field";
    EXPECT_TRUE(store.blockedSites.get().empty());

    // Selects the refused text, so the next typing replaces it instead of adding to it.
    h->key("a", Modifier::shortcut);
    h->type(" News.example\n");
    settle();
    ASSERT_EQ(store.blockedSites.get().size(), 1u);
    // The leading space and the capital are gone from the clean domain.
    EXPECT_EQ(store.blockedSites.get()[0].cleanDomain(), "news.example");
    // Right after the add the row is still in the tree, marked as leaving; it is gone only once
    // the clock has moved.
    const Node* row = h->get("TextField").ancestor(".transition");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->number("removing"), 1) << "an add closes the row, which slides away";
    world.advance(1);
    EXPECT_FALSE(h->find("TextField"));
}

TEST_F(ViewsTest, AddAppOpensThePickerAsASheetThatAddsWithoutClosingAndItsCloseButtonDismisses) {
    auto& store = BlocklistStore::shared();
    // The cast holds because the shell fixture installed this type. A given catalogue reaches the
    // picker at once, with no scan of installed applications.
    static_cast<RecordingAppBlocker&>(AppBlockerService::shared()).catalogue =
        std::vector<InstalledApp>{{"Mail", "mail.desktop", "/apps/mail.desktop"}};
    press("Protection");
    EXPECT_FALSE(h->find("Sheet"));
    h->click(h->get("Text", "Add app"));
    settle();
    const Node& sheet = h->get("Sheet");
    EXPECT_TRUE(sheet.find("Text", "Choose apps to block"));
    // The sheet has a fixed size, the same one that the picker's own tests use.
    EXPECT_EQ(h->get("Text", "Choose apps to block").ancestor(".frame")->frame().size(), (Size{440, 540}));
    h->click(*sheet.find("Text", "Mail"));
    settle();
    ASSERT_EQ(store.blockedApps.get().size(), 1u);
    EXPECT_EQ(store.blockedApps.get()[0].bundleID, "mail.desktop");
    EXPECT_TRUE(h->get("Sheet").find("Text", "ADDED")) << "a pick leaves the sheet open, the app marked";
    // at() throws when there is no Close button, which fails the test cleanly instead of reading
    // past the end.
    h->click(*buttonsLabelled("Close").at(0));
    settle();
    // The sheet leaves in an animation, so it counts as gone only after the clock has moved.
    world.advance(1);
    settle();
    EXPECT_FALSE(h->find("Sheet"));
    h->click(h->get("Text", "Add app"));
    settle();
    EXPECT_TRUE(h->find("Sheet")) << "the flag went down with the sheet, so it opens again";
}

TEST_F(ViewsTest, ALongPageScrollsToItsLastRowAndTheSidebarStays) {
    press("Settings");
    const double bottom = MainWindow::idealSize.height;
    EXPECT_GT(h->center(h->get("Text", "Reset to defaults")).y, bottom) << "below the window at first";
    const double sidebarY = h->center(h->get("Text", "Timer")).y;
    // Scrolls over the page, right of the sidebar, and far further than needed; the row must still
    // end inside the window, so the scrolling stops at the page's end.
    h->scroll({700, 400}, 0, 5000);
    settle();
    const double resetY = h->center(h->get("Text", "Reset to defaults")).y;
    EXPECT_LT(resetY, bottom);
    EXPECT_GT(resetY, 0);
    // The sidebar scrolls on its own, so the Timer entry must not have moved at all.
    EXPECT_EQ(h->center(h->get("Text", "Timer")).y, sidebarY);
}

TEST_F(ViewsTest, SettingsRowsMoveTheirOwnField) {
    h->setSize({1100, 2400});  // the whole page in view
    press("Settings");
    int writes = 0;
    auto counting = timer().settings.onChange([&](const PomodoroSettings&) { ++writes; });
    // The steppers' plus buttons in the page's order. They share one label, so a row is chosen by
    // index, and a row added above shifts the numbers.
    auto more = buttonsLabelled("More");
    // Index 4 is used below, so at least five must exist.
    ASSERT_GE(more.size(), 5u);
    h->click(*more[0]);  // Focus
    settle();
    EXPECT_EQ(timer().settings.get().focusDuration, 26);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(timer().timeRemaining.get(), 26 * 60) << "a stopped timer takes the new length";

    const Node& infinity = h->get("Text", "\u221E");
    EXPECT_EQ(h->helpAt(h->center(infinity)), "Infinite loop");
    EXPECT_TRUE(h->find("Text", "Pomodoro loops until you stop it"));
    h->click(*more[4]);  // Stop after
    settle();
    // One step up from 0, the value shown as infinity.
    EXPECT_EQ(timer().settings.get().focusSessionLimit, 1);
    EXPECT_TRUE(h->find("Text", "Block ends after 1 focus sessions"));
    EXPECT_EQ(writes, 2);

    h->click(h->get("Text", "12-hour"));
    settle();
    EXPECT_TRUE(h->find("Text", "Example: 4:30 PM"));
    // Set straight in the store without the page's switch, so the page has to follow changes that
    // it didn't make.
    Preferences::standard().set(NeonMotionGate::performanceModeKey, false);  // written elsewhere
    settle();
    EXPECT_TRUE(h->find("Text", "The orb keeps moving while you work in another app, for a little more energy"));
    h->click(h->get("Text", "Reset to defaults"));
    settle();
    EXPECT_TRUE(h->find("Text", "Example: 16:30"));
    // The reset undoes the first edit; no session runs here, so nothing holds the 26.
    EXPECT_EQ(timer().settings.get().focusDuration, 25);
}

// The "Native website blocker" card is the content filter's status view: the page loads the filter's state
// each time it is shown, and the card follows the bridge.
TEST_F(ViewsTest, SettingsShowsTheContentFilterStatus) {
    // The manager and the bridge must be in place before the page opens, because showing the page
    // is what loads the state.
    auto& manager = FakeContentFilterManager::install();
    auto& bridge = SharedInstances::install<NativeWebsiteBlockerService>(std::make_unique<NativeWebsiteBlockerService>(manager));
    manager.enabledInSystem = true;
    h->setSize({1100, 2400});
    press("Settings");
    // Exactly one load for one showing of the page.
    EXPECT_EQ(manager.loads, 1);
    const Node* card = component("NativeWebsiteBlockerStatusView");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->find("Text", "Native blocker ready"));
    EXPECT_TRUE(card->find("Text", "PREFERENCES ON"));
    EXPECT_FALSE(card->find("Text", "CURRENT SESSION PAYLOAD")) << "no payload, no plate";

    bridge.startBlocking({"video.example", "news.example"}, "focus");
    settle();
    // Looked up again, because starting to block has changed the card's content.
    card = component("NativeWebsiteBlockerStatusView");
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->find("Text", "2 domains · session: focus"));
    // The domains appear in alphabetical order, not in the order they were given.
    EXPECT_TRUE(card->find("Text", "news.example, video.example"));
}

}  // namespace

namespace {

// Shows the picker sheet alone, with its two ways out replaced by records: picks go to added and
// dismissals to closes. No window has to present it.
class PickerTest : public ShellTest {
protected:
    std::vector<InstalledApp> catalogue{{"Mail", "mail.desktop", "/apps/mail.desktop"},
                                        {"Chat", "chat.desktop", "/apps/chat.desktop"}};
    std::vector<std::string> added;
    int closes = 0;
    // The Dismiss action in the environment is what the sheet's Close button calls, so replacing
    // it makes a close countable.
    View sheet(std::vector<InstalledApp> apps, bool loading) {
        return View(AppPickerSheet{std::move(apps), loading, "Choose apps to block",
                                   [this](const InstalledApp& app) { added.push_back(app.bundleID); }})
            .environment<Dismiss>(DismissAction(std::make_shared<const std::function<void()>>([this] { ++closes; })));
    }
};

TEST_F(PickerTest, ThreeFormsAndOnlyTheListHasTheBrowseFooter) {
    // A full catalogue is passed on purpose, to show that the loading flag decides and not an
    // empty list.
    Harness loading(sheet(catalogue, true), {440, 540});
    EXPECT_FALSE(loading.find("Text", "Mail")) << "loading wins over a filled catalogue";
    EXPECT_TRUE(loading.find("Shape"));
    EXPECT_FALSE(loading.find("Text", "Browse Applications\u2026"));

    Harness empty(sheet({}, false), {440, 540});
    EXPECT_TRUE(empty.find("Text", "No apps found"));
    // The empty form offers the button too, so it is missing only while loading.
    EXPECT_TRUE(empty.find("Text", "Browse Applications\u2026"));

    Harness list(sheet(catalogue, false), {440, 540});
    EXPECT_TRUE(list.find("Text", "Mail"));
    EXPECT_EQ(list.get("TextField").property("placeholder"), Property(std::string("Search apps")));
    const Node& browse = list.get("Text", "Browse Applications\u2026");
    // Chat is the last row of the list, so being under it means being under the whole list.
    EXPECT_GT(browse.frame().y, list.get("Text", "Chat").frame().maxY()) << "below the list";
    EXPECT_EQ(list.root().frame().size(), (Size{440, 540}));

    list.click(list.get("TextField"));
    // Capitals against "Chat": the match ignores case, and "Mail" has no "ch" in it.
    list.type("CH");
    list.settle();
    EXPECT_FALSE(list.find("Text", "Mail")) << "the search folds case";
    EXPECT_TRUE(list.find("Text", "Chat"));
    // The field now holds "CHx", which matches neither name.
    list.type("x");
    list.settle();
    EXPECT_TRUE(list.find("Text", "No matching apps"));
}

TEST_F(PickerTest, AListedAppIsMarkedAndIgnoresClicksAndAPickLeavesTheSheetOpen) {
    // The app is already on the blocklist before the sheet is built, so its row starts out marked.
    BlocklistStore::shared().blockedApps = {BlockedApp{.name = "Mail", .bundleID = "mail.desktop"}};
    Harness h(sheet(catalogue, false), {440, 540});
    EXPECT_TRUE(h.find("Text", "ADDED"));
    const Node& mail = h.get("Text", "Mail");
    EXPECT_EQ(*mail.color("foreground"), NeonInk::faint);
    EXPECT_FALSE(mail.isEnabled());
    h.click(mail);
    h.click(h.get("Text", "Chat"));
    // Both rows were clicked, but only Chat was reported.
    EXPECT_EQ(added, std::vector<std::string>{"chat.desktop"});
    EXPECT_EQ(closes, 0);
    // Clicks the row's button this time and not its text, for the same app again.
    h.click(*h.get("Text", "Chat").ancestor("Button"));
    EXPECT_EQ(added.size(), 2u) << "the caller ignores a repeat; the sheet reports it";
    for (const Node* b : h.findAll("Button"))
        if (b->accessibilityLabel() == "Close") h.click(*b);
    EXPECT_EQ(closes, 1);
}

}  // namespace

namespace {

// Draws single widgets in a small harness, without the main window, so their state comes only from
// the values that a test passes in.
class WidgetsTest : public ShellTest {};

TEST_F(WidgetsTest, SidebarButtonsLightUnderThePointerUnlessSelected) {
    int presses = 0;
    auto column = [&] {
        // One selected button with a clock and one plain button, in different palettes, so the
        // hover and selection colours can be told apart. The spacer takes the room left below
        // them.
        return VStack(0, {SidebarButton{"Timer", "timer", true, NeonPalette::teal, "12:00", true, [&] { ++presses; }},
                          SidebarButton{"Gear", "gearshape.fill", false, NeonPalette::violet, std::nullopt, false, [&] { ++presses; }},
                          Spacer()});
    };
    Harness h(column(), {220, 200});
    const Node& gear = h.get("Text", "Gear");
    EXPECT_EQ(*gear.color("foreground"), NeonInk::secondary);
    EXPECT_TRUE(h.find("Image", "gearshape")) << "drawn in its outline form";
    h.hover(gear);
    world.advance(0.5);  // the hover colours fade in
    EXPECT_EQ(*h.get("Text", "Gear").color("foreground"), neonHex(0xECE8F2));
    h.hover(h.get("Text", "Timer"));
    world.advance(0.5);
    EXPECT_EQ(*h.get("Text", "Timer").color("foreground"), Color::white()) << "selected wins over hovered";
    EXPECT_EQ(*h.get("Text", "12:00").color("foreground"), NeonPalette::teal.label);
    // The empty middle of the row takes the click too.
    const Rect row = h.get("Text", "Timer").ancestor("Button")->frame();
    // The centre of the row lies between the title and the clock, where nothing is drawn.
    h.click({row.midX(), row.midY()});
    // The hovers before this must not have counted as presses.
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(row.height, SidebarButton::height);
}

TEST_F(WidgetsTest, TheDomainRowAddsOnlyTextThatIsMoreThanWhiteSpaceAndCancelOnlyReports) {
    struct Case {
        const char* text;
        bool canAdd;
    };
    // Empty text, text made of blanks and a line break, and a real name with spaces around it.
    const Case cases[] = {{"", false}, {"  \n ", false}, {" news.example ", true}};
    for (const Case& c : cases) {
        // The text and the counters are declared before the harness, so the callbacks that refer
        // to them never outlive them.
        std::string text = c.text;
        int adds = 0, cancels = 0;
        // A binding made from a getter and a setter over the local string, so a change made by the
        // row itself would show in it.
        Harness h(VStack({AddDomainField{{[&] { return text; }, [&](std::string t) { text = std::move(t); }},
                                         "e.g. youtube.com", [&] { ++adds; }, [&] { ++cancels; }},
                          Spacer()}),
                  {600, 100});
        h.click(h.get("Text", "Add"));
        // Without usable text the Add button does nothing when it is clicked.
        EXPECT_EQ(adds, c.canAdd ? 1 : 0) << '"' << c.text << '"';
        for (const Node* b : h.findAll("Button"))
            if (b->accessibilityLabel() == "Cancel") h.click(*b);
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(text, c.text) << "the row changes no text itself";
        h.settle();
        h.key(Key::returnKey);
        // A real name gives one add from the button and one from Return, 2 in all; blank text
        // gives just the one from Return. The check of the text is therefore left to the caller.
        EXPECT_EQ(adds, c.canAdd ? 2 : 1) << "Return submits whatever the text is";
    }
}

TEST_F(ViewsTest, TheScheduleEntryOpensTheSchedulePage) {
    // Schedule is the one module on, and its entry opens the page directly, without sub-buttons.
    ModuleStore::shared().enabledModules = {VeskModule::schedule};
    settle();
    press("Schedule");
    EXPECT_EQ(pageTitle(), "Schedule");
    EXPECT_TRUE(component("ScheduleView"));
    EXPECT_TRUE(h->find("Text", "Build your protected calendar"));
}

}  // namespace

// The Settings page holds the quick panel's shortcut row, which shows the shortcut in force.
TEST_F(ViewsTest, TheSettingsPageShowsTheQuickPanelShortcutRow) {
    press("Settings");
    EXPECT_TRUE(h->find("Text", DailyTasksShortcutSettingsRow::title));
    // Read from the controller instead of written out, so the test holds for whatever shortcut is
    // in force.
    EXPECT_TRUE(h->find("Text", DailyTasksQuickPanelController::shared().shortcut.get().displayName()));
}
