// The Schedule page's model against the real engine on the virtual clock and an in-memory pasteboard:
// selection and week rules, the mode request, creating and the clipboard, updates, series edits and
// deletes with their undo steps, and the live mission's lock.

#include "schedule/calendar/schedule_page_model.h"

#include "schedule/calendar/calendar_math.h"
#include "schedule/editors/editors_test_support.h"

#include "model/blocklist_store.h"
#include "platform/json.h"
#include "platform/ui/pasteboard.h"

namespace morvane::test {
namespace {

class SchedulePageModelTest : public EditorsTest {
protected:
    SchedulePageModelTest() {
        // The fixture is built anew for each test, so each starts with its own empty pasteboard
        // instead of the desktop's. The registry takes ownership; the raw pointer kept here is
        // only for looking inside.
        pasteboard = &SharedInstances::install<ui::Pasteboard>(std::make_unique<ui::MemoryPasteboard>());
    }

    // Builds the model on the first call and returns the same one afterwards, so the selection,
    // the visible week and a pending question carry over between calls within a test. A test that
    // needs a model in its first state must make its own.
    SchedulePageModel& page() {
        if (!model) {
            model = std::make_unique<SchedulePageModel>(engine(), FocusPresetStore::shared(), *timer,
                                                        BlocklistStore::shared());
            model->undoManager = &undo;
        }
        return *model;
    }
    Date day(int d) { return calendar().date(2026, 3, d); }  // March 2026: the 2nd is a Monday
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& e : engine().entries.get()) out.push_back(e.label);
        return out;
    }
    // The reference points into the engine's list, so read it again after a command that adds,
    // removes or replaces missions.
    const ScheduleEntry& entry(std::size_t i) { return engine().entries.get().at(i); }
    static ScheduleEntry onceOn(const std::string& label, Date date, int start, int end) {
        // The weekday comes from the date, so that days and scheduledDate agree: the 4th of March
        // 2026 gives Wednesday. Monday is only the fallback for a raw value the enum doesn't know.
        const Weekday weekday = fromRaw<Weekday>(Calendar::current().weekday(date)).value_or(Weekday::mon);
        ScheduleEntry e({.label = label, .days = {weekday}, .startMinutes = start, .endMinutes = end, .recurrence = ScheduleRecurrence::once,
                         .protectionMode = ScheduleProtectionMode::soft});
        e.scheduledDate = date;
        return e;
    }
    // Makes `e` the mission whose block runs now (the engine evaluating a plan that covers the present).
    void goLive(const ScheduleEntry& e) {
        engine().isEnabled = true;
        engine().startMonitoring();
        // This holds only if the virtual clock stands inside the block of e, as 09:00 does for a
        // mission from 9 to 10. A failed ASSERT leaves just this helper; the calling test runs on.
        ASSERT_EQ(engine().activeEntryID.get(), e.id);
    }

    ui::Pasteboard* pasteboard = nullptr;
    std::unique_ptr<SchedulePageModel> model;
};

// --- Page state ---

TEST_F(SchedulePageModelTest, AppearingSelectsTheFirstMissionOrNothing) {
    // No mission has been set yet, so appearing leaves the selection empty but still starts the
    // engine's monitoring.
    page().appear();
    EXPECT_FALSE(page().selectedEntryID());
    EXPECT_TRUE(engine().isMonitoring());

    ScheduleEntry elsewhere = mission("Elsewhere", 8, 9);
    elsewhere.recurrenceStartDate = day(16);  // not in this week
    engine().entries = {elsewhere, mission("Monday", 10, 11)};
    // A second model on the same engine, because page() would return the one that has already
    // appeared with nothing to select.
    SchedulePageModel fresh(engine(), FocusPresetStore::shared(), *timer, BlocklistStore::shared());
    fresh.appear();
    // The first mission of the list is selected even though it has no occurrence in the visible
    // week. That is why the mission is set and the occurrence date is not.
    EXPECT_EQ(fresh.selectedEntryID(), elsewhere.id);
    EXPECT_FALSE(fresh.selectedOccurrenceDate());
}

TEST_F(SchedulePageModelTest, SelectionFollowsTheWeekAndTheListOfMissions) {
    const ScheduleEntry weekly = mission("Weekly", 9, 10, {Weekday::wed});
    const ScheduleEntry once = onceOn("Once", day(4), 600, 660);
    engine().entries = {weekly, once};
    // 3600 seconds past midnight is 01:00 on the 4th. The model keeps the start of the day, so a
    // click anywhere in a day selects the same occurrence.
    page().select(weekly.id, day(4) + 3600);
    EXPECT_EQ(page().selectedOccurrenceDate(), day(4));
    EXPECT_TRUE(page().calendarHasKeyboardFocus());

    page().setVisibleWeekStart(day(12));  // a Thursday: the week of the 9th
    EXPECT_EQ(page().visibleWeekStart(), day(9));
    EXPECT_EQ(page().selectedOccurrenceDate(), day(11));  // the series follows to its Wednesday

    page().select(once.id, day(4));
    page().setVisibleWeekStart(day(9));  // the same week: nothing changes
    page().setVisibleWeekStart(day(16));
    EXPECT_FALSE(page().selectedEntryID());  // a one-off of another week is let go

    // A removed selection moves to the first mission; an empty list empties it.
    page().select(once.id, day(4));
    // The list changes behind the model's back here, so entryIDsChanged has to be called by hand
    // before the selection is looked at again.
    engine().replaceEntries({weekly}, &undo, "Delete Mission");
    page().entryIDsChanged();
    EXPECT_EQ(page().selectedEntryID(), weekly.id);
    // The week on screen is still that of the 16th, whose Wednesday is the 18th; the new selection
    // takes its date from that week and not from the old selection.
    EXPECT_EQ(page().selectedOccurrenceDate(), day(18));
    engine().entries = {};
    page().entryIDsChanged();
    EXPECT_FALSE(page().selectedEntryID());
    EXPECT_FALSE(page().selectedOccurrenceDate());
}

TEST_F(SchedulePageModelTest, ModeRequestsSwitchAskOrStayByTheRunningBlock) {
    // A request for the mode already in force must not raise a question. With no block running,
    // the next request switches at once, and so does the one back to calendar.
    page().requestModeChange(ScheduleOperatingMode::calendar);  // already in force
    EXPECT_FALSE(page().pendingModeSwitch());
    page().requestModeChange(ScheduleOperatingMode::simple);
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::simple);
    page().requestModeChange(ScheduleOperatingMode::calendar);

    const ScheduleEntry live = mission("Live", 9, 10);
    engine().entries = {live};
    goLive(live);
    page().requestModeChange(ScheduleOperatingMode::simple);
    // A running block turns the request into a question: the wanted mode is only stored, and the
    // engine stays in calendar mode until it is confirmed. Dismissing drops the stored mode;
    // confirming switches and also ends the running block.
    EXPECT_EQ(page().pendingModeSwitch(), ScheduleOperatingMode::simple);
    page().dismissModeSwitch();
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::calendar);
    page().requestModeChange(ScheduleOperatingMode::simple);
    page().confirmModeSwitch();
    EXPECT_FALSE(page().pendingModeSwitch());
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::simple);
    EXPECT_FALSE(runningBlock());

    // Under the hard routine the picker is locked and a request does nothing.
    engine().changeOperatingMode(ScheduleOperatingMode::calendar, true);
    engine().hardRoutineEnabled = true;
    world.advance(1);
    // Checked first, so that the unchanged mode below is known to come from the lock. Unlike a
    // running block, the lock doesn't even leave a pending question.
    ASSERT_TRUE(SchedulePageModel::pickerLocked(engine()));
    page().requestModeChange(ScheduleOperatingMode::simple);
    EXPECT_FALSE(page().pendingModeSwitch());
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::calendar);
}

TEST_F(SchedulePageModelTest, ControlBarTexts) {
    using R = ScheduleControlBarRules;
    EXPECT_EQ(R::title(false), "Calendar off");
    EXPECT_EQ(R::statusLine(false, ""), "Draw your week, then turn it on.");
    // While the first argument is false the given text is shown as it is, and an empty one gives
    // way to the hint. When it is true a fixed sentence replaces the text.
    EXPECT_EQ(R::statusLine(false, "Deep work · Tomorrow 09:00"), "Deep work · Tomorrow 09:00");
    EXPECT_EQ(R::statusLine(true, "Deep work"), "A scheduled mission is running.");
    EXPECT_TRUE(R::masterSwitchDisabled(true, true));
    EXPECT_FALSE(R::masterSwitchDisabled(true, false));
    EXPECT_TRUE(R::hardSwitchDisabled(true));
    EXPECT_EQ(R::hardSubtitle(true), "Relaunches if killed during a mission");
    EXPECT_EQ(R::hardSubtitle(false), "Missions can still be stopped");
    EXPECT_TRUE(R::optionDimmed(true, false));
    EXPECT_FALSE(R::optionDimmed(true, true));
}

// --- Creating ---

TEST_F(SchedulePageModelTest, NewMissionsStartAtTheNextQuarterHour) {
    // One blocked site in the store lets the check on softBlockedSites below tell a mission that
    // took over the blocklist from one that started empty.
    BlocklistStore::shared().blockedSites.set({BlockedSite{.domain = "example.com"}});
    // Each row is hour, minute, expected start and expected end. 09:00 is already a quarter and
    // stays 540; 09:01 rounds up to 555. 23:50 would round up to 1440, where no hour is left in
    // the day, and the expected block is 1320 to 1380.
    const std::tuple<int, int, int, int> cases[] = {{9, 0, 540, 600}, {9, 1, 555, 615}, {23, 50, 1320, 1380}};
    for (auto [hour, minute, start, end] : cases) {
        setClock(calendar().date(2026, 3, 4, hour, minute));
        page().addMission();
        // Looked up again in each round, since adding a mission may move the elements of the list.
        // The 4th is a Wednesday, hence the expected day.
        const ScheduleEntry& e = engine().entries.get().back();
        EXPECT_EQ(e.startMinutes, start) << hour << ":" << minute;
        EXPECT_EQ(e.endMinutes, end);
        EXPECT_EQ(e.days, std::set<Weekday>{Weekday::wed});
        EXPECT_EQ(page().selectedEntryID(), e.id);
        EXPECT_EQ(page().selectedOccurrenceDate(), day(4));
    }
    const ScheduleEntry& e = entry(0);
    EXPECT_EQ(e.label, "New mission");
    EXPECT_EQ(e.recurrence, ScheduleRecurrence::weekly);
    // All three dates are empty: a new mission is a weekly series without a first or last day, and
    // not a one-off tied to the day it was made on.
    EXPECT_FALSE(e.scheduledDate || e.recurrenceStartDate || e.recurrenceEndDate);
    EXPECT_EQ(e.softBlockedSites.size(), 1u);
    EXPECT_EQ(e.rhythm, ScheduleRhythm::continuous);
    EXPECT_TRUE(e.showFloatingProgress);
    EXPECT_EQ(undo.undoActionName(), "Create Mission");

    // With next week on screen the mission lands on its Monday, at today's time.
    page().setVisibleWeekStart(day(9));
    page().addMission();
    EXPECT_EQ(engine().entries.get().back().days, std::set<Weekday>{Weekday::mon});
    EXPECT_EQ(page().selectedOccurrenceDate(), day(9));

    // The date is 02:00 on Tuesday the 10th, but only its day counts; the times come from the two
    // minute values. They are kept as drawn, so 105 minutes stay 105.
    page().createMission(day(10) + 7200, 540, 645);
    const ScheduleEntry& drawn = engine().entries.get().back();
    EXPECT_EQ((std::pair{drawn.startMinutes, drawn.endMinutes}), (std::pair{540, 645}));
    EXPECT_EQ(drawn.days, std::set<Weekday>{Weekday::tue});
    EXPECT_EQ(page().selectedOccurrenceDate(), day(10));
}

// --- The clipboard ---

TEST_F(SchedulePageModelTest, CopiesShiftHalfAnHourAfterElseBeforeElseStay) {
    // Each row is a start and end, then the expected pair. 480 to 490 moves to 510 and is
    // stretched to 15 minutes, so it ends at 525. 1380 to 1440 would end at 1470, past the day, so
    // it moves back to 1350. 10 to 1430 fits neither way, as 1460 is too late and -20 too early,
    // and stays.
    const std::tuple<int, int, int, int> cases[] = {
        {480, 490, 510, 525}, {1380, 1440, 1350, 1410}, {10, 1430, 10, 1430}, {540, 600, 570, 630}, {1400, 1420, 1370, 1390}};
    for (auto [start, end, s, e] : cases)
        EXPECT_EQ(SchedulePageModel::shiftedRange(start, end), (std::pair{s, e})) << start << "-" << end;
}

TEST_F(SchedulePageModelTest, CopyAndPasteCarryAMissionOntoAnotherDay) {
    const ScheduleEntry tuesday = onceOn("Deep work", day(3), 540, 600);
    const ScheduleEntry weekly = mission("Weekly", 9, 10);
    engine().entries = {tuesday, weekly};

    // One copy writes two forms: a readable line for other programs and the whole mission as JSON
    // under the type read below. The JSON keeps even the id, so giving a new one is the task of
    // the paste.
    EXPECT_TRUE(page().copyMission(tuesday, day(3)));
    EXPECT_EQ(pasteboard->string(), "Deep work \u00B7 09:00\u201310:00");
    const auto json = parseJson(*pasteboard->data("com.morvane.schedule-entry"));
    ASSERT_TRUE(json);
    EXPECT_EQ(ScheduleEntry::fromJson(*json), tuesday);
    EXPECT_EQ(page().selectedEntryID(), tuesday.id);
    EXPECT_FALSE(undo.canUndo());  // copy is no undo step

    EXPECT_TRUE(page().pasteMission(day(6)));  // a Friday
    const ScheduleEntry pasted = engine().entries.get().back();
    EXPECT_NE(pasted.id, tuesday.id);
    // A one-off takes the day it is pasted on, and its weekday is set to match: Tuesday becomes
    // Friday. Its time moves by the usual half hour, from 540 to 570.
    EXPECT_EQ(pasted.scheduledDate, day(6));
    EXPECT_EQ(pasted.days, std::set<Weekday>{Weekday::fri});
    EXPECT_EQ((std::pair{pasted.startMinutes, pasted.endMinutes}), (std::pair{570, 630}));
    EXPECT_EQ(page().selectedOccurrenceDate(), day(6));
    EXPECT_EQ(undo.undoActionName(), "Paste Mission");
    // One copy pastes many times.
    EXPECT_TRUE(page().pasteMission(day(6)));
    EXPECT_EQ(engine().entries.get().size(), 4u);
    // Each paste is an undo step of its own, so two undos bring the four missions back to the
    // first two.
    undo.undo();
    undo.undo();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Deep work", "Weekly"}));

    // A weekly mission pasted on a Friday stays on its Mondays, half an hour later.
    page().copyMission(weekly, day(2));
    page().pasteMission(day(6));
    const ScheduleEntry& again = engine().entries.get().back();
    EXPECT_EQ(again.days, std::set<Weekday>{Weekday::mon});
    EXPECT_EQ(again.startMinutes, 570);
    // The series has no occurrence on Friday the 6th, so the selection goes to its Monday in the
    // same week.
    EXPECT_EQ(page().selectedOccurrenceDate(), day(2));

    // Duplicate leaves the pasteboard alone.
    pasteboard->clearContents();
    EXPECT_TRUE(page().duplicateMission(tuesday, day(5)));
    EXPECT_EQ(engine().entries.get().back().scheduledDate, day(5));
    EXPECT_EQ(engine().entries.get().back().days, std::set<Weekday>{Weekday::tue});
    EXPECT_EQ(undo.undoActionName(), "Duplicate Mission");
    EXPECT_TRUE(pasteboard->types().empty());
}

TEST_F(SchedulePageModelTest, WhatOtherProgramsPutThereGivesNoPasteOrAClampedMission) {
    engine().entries = {};
    // Without json only plain text is put on the pasteboard. Without a pasted range the paste must
    // be refused and the list must keep its length.
    struct Case {
        const char* name;
        std::optional<std::string> json;
        std::optional<std::pair<int, int>> pasted;
    };
    const std::string hugeLabel(1 << 20, 'x');
    // Values of the wrong type are refused, while numbers out of range are clamped and then
    // shifted like any copy. A start of 1e300 ends as 1409, which is the last minute 1439 less
    // half an hour, with the end 15 minutes on. A range clamped to 0 to 1440 can't shift and
    // stays. The empty object gives 570 to 1050, a default of 540 to 1020 moved by 30.
    const Case cases[] = {
        {"text only", std::nullopt, std::nullopt},
        {"garbage", "\x01\xff{{not json", std::nullopt},
        {"an array", "[1,2,3]", std::nullopt},
        {"a number", "42", std::nullopt},
        {"wrong types", R"({"startMinutes":"nine","days":"mon"})", std::nullopt},
        {"a bad id", R"({"id":"nope"})", std::nullopt},
        {"huge numbers", R"({"startMinutes":1e300,"endMinutes":-99999999999})", std::pair{1409, 1424}},
        {"out of the day", R"({"startMinutes":-500,"endMinutes":99999,"recurrence":"once","scheduledDate":1e15})",
         std::pair{0, 1440}},
        {"a huge label", R"({"label":")" + hugeLabel + R"(","startMinutes":60,"endMinutes":120})", std::pair{90, 150}},
        {"an empty object", "{}", std::pair{570, 1050}},
    };
    for (const auto& c : cases) {
        // Clearing removes the JSON of the row before, which would otherwise be pasted in the
        // text-only row. The readable line is present in each row, so only the JSON can decide the
        // outcome.
        pasteboard->clearContents();
        pasteboard->setString("Deep work · 09:00–10:00");
        if (c.json) pasteboard->setData("com.morvane.schedule-entry", *c.json);
        // Accepted missions pile up from row to row, so the length is compared with the one just
        // before this paste.
        const std::size_t before = engine().entries.get().size();
        const bool pasted = page().pasteMission(day(4));
        EXPECT_EQ(pasted, c.pasted.has_value()) << c.name;
        EXPECT_EQ(engine().entries.get().size(), before + (pasted ? 1 : 0)) << c.name;
        if (pasted) {
            const ScheduleEntry& e = engine().entries.get().back();
            EXPECT_EQ((std::pair{e.startMinutes, e.endMinutes}), *c.pasted) << c.name;
            EXPECT_GE(e.startMinutes, 0);
            EXPECT_LE(e.endMinutes, 1440);
            EXPECT_LE(e.label.size(), 200u) << c.name;  // a name no one types is cut
        }
    }
}

TEST_F(SchedulePageModelTest, CutCopiesThenDeletesOrAsksButNeverTheLiveMission) {
    const ScheduleEntry live = mission("Live", 9, 10);
    const ScheduleEntry weekly = mission("Weekly", 11, 12);
    const ScheduleEntry once = onceOn("Once", day(5), 600, 660);
    engine().entries = {live, weekly, once};
    goLive(live);
    // A marker: if it is still there after the refused commands, no cut wrote to the pasteboard
    // before finding the mission live.
    pasteboard->setString("before");

    // The live mission is tried by every route used here: cut directly and by selection, deleted
    // by selection, through a request and by id. None may change the list, the pasteboard or raise
    // a question.
    EXPECT_FALSE(page().cutMission(live, day(2)));
    page().select(live.id, day(2));
    EXPECT_FALSE(page().cutSelectedMission());
    page().deleteSelectedMission();
    page().requestMissionDelete(live, day(2));
    page().deleteMission(live.id);
    EXPECT_EQ(pasteboard->string(), "before");
    EXPECT_EQ(engine().entries.get().size(), 3u);
    EXPECT_FALSE(page().pendingSeriesDelete());

    // Cutting a series copies at once and then asks which occurrences to delete. It reports
    // success although nothing is deleted yet, and dismissing the question keeps both the series
    // and the copy.
    EXPECT_TRUE(page().cutMission(weekly, day(2)));
    EXPECT_EQ(pasteboard->string(), "Weekly \u00B7 11:00\u201312:00");
    ASSERT_TRUE(page().pendingSeriesDelete());
    EXPECT_EQ(page().selectedEntryID(), weekly.id);
    page().dismissSeriesDelete();
    EXPECT_EQ(engine().entries.get().size(), 3u);

    page().select(once.id, day(5));
    // A one-off leaves no choice to make, so it is removed right after the copy, without a
    // question.
    EXPECT_TRUE(page().cutSelectedMission());
    EXPECT_EQ(labels(), (std::vector<std::string>{"Live", "Weekly"}));
    EXPECT_EQ(undo.undoActionName(), "Delete Mission");
    EXPECT_EQ(page().selectedEntryID(), live.id);  // the first remaining mission
    // The pasteboard holds the mission itself and not a reference to it, so the paste works
    // although the original is gone.
    EXPECT_TRUE(page().pasteOnSelectedDay());
}

TEST_F(SchedulePageModelTest, SelectedCommandsNeedASelectedMission) {
    engine().entries = {mission("Weekly", 11, 12)};
    // A mission exists, but appear() was not called, so nothing is selected and the commands must
    // refuse instead of picking the first one.
    EXPECT_FALSE(page().copySelectedMission());
    EXPECT_FALSE(page().cutSelectedMission());
    EXPECT_FALSE(page().duplicateSelectedMission());
    EXPECT_FALSE(page().pasteOnSelectedDay());  // nothing on the pasteboard
    page().select(Uuid::random(), day(2));      // a mission that has gone
    EXPECT_FALSE(page().copySelectedMission());
    page().select(entry(0).id, day(2));
    EXPECT_TRUE(page().duplicateSelectedMission());
    // Duplicating just succeeded but put nothing on the pasteboard, so there is still nothing to
    // paste until the copy below.
    EXPECT_FALSE(page().pasteOnSelectedDay());
    EXPECT_TRUE(page().copySelectedMission());
    EXPECT_TRUE(page().pasteOnSelectedDay());
}

// --- Updates ---

TEST_F(SchedulePageModelTest, CalendarEditsApplyToOneOffsAndAskForSeries) {
    const ScheduleEntry once = onceOn("Once", day(3), 540, 600);
    const ScheduleEntry weekly = mission("Weekly", 9, 10);
    engine().entries = {once, weekly};
    ScheduleEntry moved = once;
    moved.scheduledDate = day(5);
    moved.days = {Weekday::thu};
    // Takes the mission before and after the drag, the day it was taken from and the day it was
    // dropped on. A one-off is written at once as an undo step, and the selection goes along to
    // the new day.
    page().calendarUpdate(once, moved, day(3), day(5), ScheduleSeriesEditKind::move);
    EXPECT_EQ(entry(0).scheduledDate, day(5));
    EXPECT_EQ(page().selectedOccurrenceDate(), day(5));
    EXPECT_EQ(undo.undoActionName(), "Edit Mission");

    ScheduleEntry resized = weekly;
    resized.endMinutes = 660;
    // The end moves from 600 to 660. For a series the change is only held as a question, and the
    // 100 seconds past midnight are dropped so that the question names the day itself.
    page().calendarUpdate(weekly, resized, day(2) + 100, day(2) + 100, ScheduleSeriesEditKind::resize);
    ASSERT_TRUE(page().pendingSeriesEdit());
    EXPECT_EQ(page().pendingSeriesEdit()->occurrenceDate, day(2));
    EXPECT_EQ(page().seriesEditTitle(), "Resize recurring mission?");
    page().dismissSeriesEdit();
    EXPECT_EQ(page().seriesEditTitle(), "Change recurring mission?");
    EXPECT_EQ(entry(1), weekly);
    // Still the name of the one-off's edit: the dismissed series edit added no step.
    EXPECT_EQ(undo.undoActionName(), "Edit Mission");
}

TEST_F(SchedulePageModelTest, TheInspectorBindingWritesWithoutUndoAndFollowsTheDate) {
    const ScheduleEntry once = onceOn("Once", day(3), 540, 600);
    engine().entries = {once};
    page().select(once.id, day(3));
    auto binding = page().entryBinding(once.id, once);
    ScheduleEntry later = once;
    later.scheduledDate = day(18);
    // Writes through the binding reach the engine directly, without an undo step. The new date
    // lies two weeks on, so the visible week moves to Monday the 16th to keep the selected mission
    // on screen.
    binding.set(later);
    EXPECT_EQ(entry(0).scheduledDate, day(18));
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(page().visibleWeekStart(), day(16));
    EXPECT_EQ(page().selectedOccurrenceDate(), day(18));
    EXPECT_EQ(page().selectedEntryID(), once.id);

    // A series no longer on the selected day moves its selection to its day of the week.
    ScheduleEntry weekly = mission("Weekly", 9, 10);
    engine().entries = {weekly};
    // Monday the 16th is selected, then the day is changed to Thursday. The selection must leave
    // the 16th, where the series no longer occurs, for the 19th in the same week.
    page().select(weekly.id, day(16));
    weekly.days = {Weekday::thu};
    page().entryBinding(weekly.id, weekly).set(weekly);
    EXPECT_EQ(page().selectedOccurrenceDate(), day(19));
    // A mission that has gone takes no writes, and reads as the fallback.
    auto gone = page().entryBinding(Uuid::random(), once);
    gone.set(later);
    EXPECT_EQ(gone.get(), once);
    EXPECT_EQ(engine().entries.get().size(), 1u);
}

// --- Series ---

class SeriesTest : public SchedulePageModelTest {
protected:
    // A weekly Monday mission without bounds, and the Monday M of the 9th.
    ScheduleEntry series = mission("Series", 9, 10);
    Date m = day(9);

    // Runs both halves of a series edit: the drag that raises the question and the answer to it.
    // The occurrence is always M. The fixture's series is put in only if the list is empty, so a
    // test may change it or fill the list beforehand.
    void edit(ScheduleEntry updated, Date target, bool future) {
        if (engine().entries.get().empty()) engine().entries = {series};
        page().calendarUpdate(series, updated, m, target, ScheduleSeriesEditKind::move);
        future ? page().applyEditToFutureOccurrences() : page().applyEditToSingleOccurrence();
        EXPECT_FALSE(page().pendingSeriesEdit());
    }
    // The series one hour later, 600 to 660 instead of 540 to 600, on the given days. It keeps the
    // id, as a drag in the calendar changes a copy of the same mission.
    ScheduleEntry later(std::set<Weekday> days = {Weekday::mon}) {
        ScheduleEntry e = series;
        e.startMinutes += 60;
        e.endMinutes += 60;
        e.days = std::move(days);
        return e;
    }
};

TEST_F(SeriesTest, OnlyThisOccurrenceExcludesTheDayAndAddsAOneOff) {
    edit(later(), m, false);
    ASSERT_EQ(engine().entries.get().size(), 2u);
    EXPECT_EQ(entry(0).id, series.id);
    // The series keeps its id and its times; the day is only listed as excluded. The changed
    // occurrence lives on as a separate mission with a new id, so the day isn't shown twice.
    EXPECT_EQ(entry(0).excludedDates, std::vector<Date>{m});
    const ScheduleEntry& single = entry(1);
    EXPECT_NE(single.id, series.id);
    EXPECT_EQ(single.recurrence, ScheduleRecurrence::once);
    EXPECT_EQ(single.scheduledDate, m);
    EXPECT_EQ(single.startMinutes, 600);
    EXPECT_EQ(single.days, std::set<Weekday>{Weekday::mon});
    EXPECT_EQ(page().selectedEntryID(), single.id);
    EXPECT_EQ(undo.undoActionName(), "Edit Occurrence");
    // Excluding a day already excluded, at another hour, changes nothing.
    ScheduleEntry twice = entry(0);
    // 5000 seconds after midnight is still the 9th. Dates are compared by day, so no second entry
    // for it is added.
    SchedulePageModel::appendExcludedDate(m + 5000, twice, calendar());
    EXPECT_EQ(twice.excludedDates.size(), 1u);
}

// One day of a series on several weekdays, moved to another day for that date only: the one-off falls on
// the target's weekday alone, whatever days the moved series reports; the series keeps its own days.
TEST_F(SeriesTest, OnlyThisOccurrenceOfASeriesOnSeveralDaysFallsOnTheTargetDayAlone) {
    series.days = {Weekday::mon, Weekday::wed, Weekday::fri};
    engine().entries = {series};
    ScheduleEntry moved = series;
    moved.days = {Weekday::mon, Weekday::thu, Weekday::fri};  // Wednesday swapped for Thursday
    page().calendarUpdate(series, moved, day(11), day(12), ScheduleSeriesEditKind::move);
    page().applyEditToSingleOccurrence();
    ASSERT_EQ(engine().entries.get().size(), 2u);
    EXPECT_EQ(entry(0).days, series.days);
    EXPECT_EQ(entry(0).excludedDates, std::vector<Date>{day(11)});
    // The 12th is a Thursday. Had the one-off kept the three days of the moved series, its days
    // would disagree with its date.
    EXPECT_EQ(entry(1).days, std::set<Weekday>{Weekday::thu});
    EXPECT_EQ(entry(1).scheduledDate, day(12));
    EXPECT_TRUE(entry(1).occurs(day(12), calendar()));
    for (int d : {9, 11, 13}) EXPECT_FALSE(entry(1).occurs(day(d), calendar())) << d;
}

TEST_F(SeriesTest, ThisAndFutureSplitsTheSeriesAtTheEarlierDay) {
    // The earlier part ends the day before the split and the later part starts on it. An empty
    // earlierEnds means that the split falls on the first day, so no earlier part may remain.
    struct Case {
        const char* name;
        ScheduleEntry original;
        ScheduleEntry updated;
        Date occurrence, target;
        std::optional<Date> earlierEnds;  // none: no earlier part
        Date futureStarts;
        std::set<Weekday> futureDays;
    };
    ScheduleEntry wednesday = mission("Wed", 9, 10, {Weekday::wed});
    ScheduleEntry wedOnMonday = wednesday;
    wedOnMonday.days = {Weekday::mon};
    ScheduleEntry startsOnM = series;
    startsOnM.recurrenceStartDate = m;
    // The split is the earlier of the dragged day and the target. From the 9th to the 11th it is
    // the 9th; from the 11th back to the 9th it is the 9th too, so the earlier part ends on the
    // 8th both times. A series that starts on the 9th would end before it began, so it is replaced
    // whole.
    const Case cases[] = {
        {"an hour later", series, later(), m, m, day(8), m, {Weekday::mon}},
        {"to the Wednesday after", series, later({Weekday::wed}), m, day(11), day(8), m, {Weekday::wed}},
        {"a Wednesday back to Monday", wednesday, wedOnMonday, day(11), m, day(8), m, {Weekday::mon}},
        {"from its first day", startsOnM, later(), m, m, std::nullopt, m, {Weekday::mon}},
    };
    for (const auto& c : cases) {
        // The neighbours on both sides show that the parts take the place of the original in the
        // list and are not added at its end.
        engine().entries = {mission("Before", 7, 8), c.original, mission("After", 20, 21)};
        page().calendarUpdate(c.original, c.updated, c.occurrence, c.target, ScheduleSeriesEditKind::move);
        page().applyEditToFutureOccurrences();
        const auto& list = engine().entries.get();
        ASSERT_EQ(list.size(), c.earlierEnds ? 4u : 3u) << c.name;
        EXPECT_EQ(list.front().label, "Before");
        EXPECT_EQ(list.back().label, "After");
        // With an earlier part at index 1 the later one is at 2; without it the later part stands
        // at 1 itself.
        const ScheduleEntry& future = list[c.earlierEnds ? 2 : 1];
        if (c.earlierEnds) {
            EXPECT_EQ(list[1].id, c.original.id) << c.name;
            EXPECT_EQ(list[1].recurrenceEndDate, c.earlierEnds) << c.name;
        }
        // The earlier part keeps the old id, and the later one gets a new id even when it replaces
        // the series whole.
        EXPECT_NE(future.id, c.original.id) << c.name;
        EXPECT_EQ(future.recurrenceStartDate, c.futureStarts) << c.name;
        EXPECT_EQ(future.days, c.futureDays) << c.name;
        EXPECT_FALSE(future.scheduledDate) << c.name;
        EXPECT_EQ(page().selectedEntryID(), future.id) << c.name;
        EXPECT_EQ(page().selectedOccurrenceDate(), c.target) << c.name;
        EXPECT_EQ(undo.undoActionName(), "Edit Future Occurrences");
        // Undo brings back the one record that stood before, with its id.
        undo.undo();
        EXPECT_EQ(engine().entries.get().size(), 3u) << c.name;
        EXPECT_EQ(engine().entries.get()[1], c.original) << c.name;
    }
}

TEST_F(SeriesTest, ExcludedDatesGoToThePartTheyBelongTo) {
    // One date before the split on the 9th and two after it, so each part must receive only its
    // own. The end on the 30th belongs to the later part.
    series.excludedDates = {day(2), day(16), day(23)};
    series.recurrenceEndDate = day(30);
    edit(later(), day(16), true);
    const auto& list = engine().entries.get();
    ASSERT_EQ(list.size(), 2u);
    // The split is the occurrence's day M (the 9th): the target lies after it.
    EXPECT_EQ(list[0].excludedDates, std::vector<Date>{day(2)});
    EXPECT_EQ(list[1].excludedDates, (std::vector<Date>{day(16), day(23)}));
    EXPECT_EQ(list[1].recurrenceEndDate, day(30));
}

TEST_F(SeriesTest, DeletesExcludeTheDayOrEndTheSeries) {
    struct Case {
        const char* name;
        std::optional<Date> start;
        bool future;
        std::optional<std::string> remains;  // the outcome for the series; none: removed
    };
    // Deleting from the 9th on leaves a series that ends on the 8th. If it starts on the 9th
    // nothing would be left, so it is removed; if it starts on the 2nd, one week remains and it is
    // only ended.
    const Case cases[] = {
        {"only this occurrence", std::nullopt, false, "excluded"},
        {"this and future", std::nullopt, true, "ends"},
        {"this and future from its first day", m, true, std::nullopt},
        {"this and future after its first day", day(2), true, "ends"},
    };
    for (const auto& c : cases) {
        ScheduleEntry s = series;
        s.recurrenceStartDate = c.start;
        engine().entries = {s, mission("Other", 20, 21)};
        // The extra hour is dropped, so the question and the excluded date name the day and not a
        // time within it.
        page().requestMissionDelete(s, m + 3600);
        ASSERT_TRUE(page().pendingSeriesDelete()) << c.name;
        EXPECT_EQ(page().pendingSeriesDelete()->occurrenceDate, m);
        c.future ? page().deleteFutureOccurrences() : page().deleteSingleOccurrence();
        EXPECT_FALSE(page().pendingSeriesDelete());
        // After a series delete nothing is selected, although other missions remain. Deleting a
        // one-off differs: there the selection moves to the first mission left.
        EXPECT_FALSE(page().selectedEntryID()) << c.name;
        const auto& list = engine().entries.get();
        if (!c.remains) {
            EXPECT_EQ(labels(), std::vector<std::string>{"Other"}) << c.name;
        } else if (*c.remains == "excluded") {
            EXPECT_EQ(list[0].excludedDates, std::vector<Date>{m}) << c.name;
            EXPECT_EQ(undo.undoActionName(), "Delete Occurrence");
        } else {
            EXPECT_EQ(list[0].recurrenceEndDate, day(8)) << c.name;
            EXPECT_EQ(undo.undoActionName(), "Delete Future Occurrences");
        }
    }
}

TEST_F(SeriesTest, CancelAndAGoneMissionChangeNothing) {
    engine().entries = {series};
    page().requestMissionDelete(series, m);
    page().dismissSeriesDelete();
    page().calendarUpdate(series, later(), m, m, ScheduleSeriesEditKind::move);
    page().dismissSeriesEdit();
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(engine().entries.get(), std::vector<ScheduleEntry>{series});

    // Removed elsewhere while the dialog was open.
    page().calendarUpdate(series, later(), m, m, ScheduleSeriesEditKind::move);
    // The question still holds its own copies of the mission. Answering it must look the mission
    // up in the engine, find it gone, and then close the question without adding anything or
    // leaving an undo step.
    engine().entries = {};
    page().applyEditToFutureOccurrences();
    EXPECT_FALSE(page().pendingSeriesEdit());
    EXPECT_TRUE(engine().entries.get().empty());
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(SeriesTest, AChoiceMadeOnceTheMissionIsLiveChangesNothing) {
    // Monday the 2nd at 09:00: the series runs now.
    engine().entries = {series};
    const Date today = day(2);
    using Choice = void (SchedulePageModel::*)();
    // Held as member pointers so that each answer goes through the same sequence: ask while the
    // series is idle, let it go live, then answer.
    const Choice edits[] = {&SchedulePageModel::applyEditToSingleOccurrence, &SchedulePageModel::applyEditToFutureOccurrences};
    const Choice deletes[] = {&SchedulePageModel::deleteSingleOccurrence, &SchedulePageModel::deleteFutureOccurrences};
    for (Choice choice : edits) {
        page().calendarUpdate(series, later(), today, today, ScheduleSeriesEditKind::move);  // asked before it started
        // The series goes live between question and answer, so a check made only when asking would
        // miss it. The answer has to check again, close the question and leave the list as it is.
        goLive(series);
        (page().*choice)();
        EXPECT_FALSE(page().pendingSeriesEdit());
        engine().stopMonitoring();
        engine().activeEntryID.set(std::nullopt);
    }
    for (Choice choice : deletes) {
        page().requestMissionDelete(series, today);
        goLive(series);
        (page().*choice)();
        EXPECT_FALSE(page().pendingSeriesDelete());
        engine().stopMonitoring();
        // Cleared by hand after monitoring stops, so that the next round begins with the series
        // idle. A delete request for a live mission is refused, and the round would have no
        // question to answer.
        engine().activeEntryID.set(std::nullopt);
    }
    EXPECT_EQ(engine().entries.get(), std::vector<ScheduleEntry>{series});
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(SchedulePageModelTest, DeletingAOneOffNeverAsksAndMovesTheSelection) {
    const ScheduleEntry a = onceOn("A", day(3), 540, 600);
    const ScheduleEntry b = mission("B", 11, 12, {Weekday::fri});
    engine().entries = {a, b};
    page().select(a.id, day(3));
    page().deleteSelectedMission();
    EXPECT_FALSE(page().pendingSeriesDelete());
    EXPECT_EQ(labels(), std::vector<std::string>{"B"});
    EXPECT_EQ(page().selectedEntryID(), b.id);
    // The selection moves to the mission that remains, on its Friday in the week of the deleted
    // one-off.
    EXPECT_EQ(page().selectedOccurrenceDate(), day(6));
    EXPECT_EQ(undo.undoActionName(), "Delete Mission");
    // The last one: nothing selected.
    engine().entries = {a};
    page().select(a.id, day(3));
    // The request goes through without a question, as the mission is a one-off. With the list
    // empty, both the mission and the day must be let go.
    page().requestMissionDelete(a, day(3));
    EXPECT_TRUE(engine().entries.get().empty());
    EXPECT_FALSE(page().selectedEntryID());
    EXPECT_FALSE(page().selectedOccurrenceDate());
}

}  // namespace
}  // namespace morvane::test
