/*
 * Puts the main window together: the sidebar, a divider and the page that the current selection
 * leads to, with a warning below them while settings cannot be saved. MainWindowContent holds the
 * selection, the navigation lists and the sidebar's visibility; ContentView reads them, detailPage
 * turns selection and lists into a DetailPage, and detailView turns that into a view. Selections
 * made in the sidebar, or through the action that opens Presets, are written back to the same
 * object.
 */
#include "shell/content_view.h"

#include "design/neon_palette.h"
#include "design/neon_indicators.h"
#include "design/view_header.h"
#include "platform/preferences.h"
#include "progress/views/daily_tasks_view.h"
#include "progress/views/deadline_view.h"
#include "progress/views/habit_view.h"
#include "schedule/calendar/schedule_view.h"
#include "screens/presets/presets_view.h"
#include "screens/timer/pomodoro_view.h"
#include "shell/budget_view.h"
#include "shell/creator_gate_view.h"
#include "shell/extensions_view.h"
#include "shell/protection_view.h"
#include "shell/scroll_guard_view.h"
#include "shell/settings_view.h"
#include "shell/sidebar_model.h"
#include "shell/sidebar_view.h"
#include "shell/vesk_porn_view.h"
#include "wellbeing/posture/ui/posture_guard_view.h"
#include "wellbeing/sound/ui/sounds_view.h"

namespace morvane {

using namespace ui;

View detailView(DetailPage page) {
    // Asked first, so a page that has a placeholder shows it and does not reach the switch, even
    // if it has a case there.
    if (auto empty = placeholder(page))
        return EmptyModuleView{std::string(empty->title), std::string(empty->subtitle), std::string(empty->icon)};
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added page that has no view here.
    switch (page) {
        case DetailPage::protection: return ProtectionModeView{};
        case DetailPage::extensions: return ExtensionsView{};
        case DetailPage::settings: return SettingsView{};
        case DetailPage::timer: return PomodoroView{};
        case DetailPage::presets: return FocusPresetsView{};
        case DetailPage::schedule: return ScheduleView{};
        case DetailPage::budget: return BudgetView{};
        case DetailPage::scrollGuard: return ScrollGuardView{};
        case DetailPage::creatorGate: return CreatorGateView{};
        case DetailPage::veskPorn: return VeskPornView{};
        case DetailPage::dailyTasks: return DailyTasksView{};
        case DetailPage::habit: return HabitView{};
        case DetailPage::deadline: return DeadlineView{};
        case DetailPage::sounds: return SoundsView{};
        case DetailPage::posture: return PostureGuardView{};
        // These two have no view of their own in the switch. Should placeholder give nothing for
        // them, they end in the empty view below.
        case DetailPage::noRules:
        case DetailPage::noProgress: break;
    }
    return EmptyView();
}

std::string unsavedSettingsText(const std::vector<std::string>& failures) {
    std::string text = "Morvane could not save its settings: ";
    // The separator goes before each entry but the first, so two failures "a" and "b" read "a; b".
    // An empty list would leave nothing after the colon; the caller in ContentView shows the note
    // just when there are failures.
    for (std::size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    return text + ". What you change stays in force while Morvane runs, and it tries to save again.";
}

View unsavedSettingsNote(const std::vector<std::string>& failures) {
    return View(NeonNote{unsavedSettingsText(failures), "exclamationmark.triangle"})
        .padding(Edges::horizontal, 20)
        .padding(Edges::vertical, 10)
        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
        .background(Color::white(0.04))
        .overlay(Rectangle().fill(Color::white(0.06)).frame({}, 1), Alignment::top)
        .id("unsaved-settings");
}

// The detail view's id is the page's number. Moving to another page therefore gives a new view,
// whose appearance triggers focusOnAppear again, while a redraw of the same page keeps the id, and
// with it the focus and the page's state.
View ContentView::body(Environment& env) const {
    auto& content = env.get<MainWindowContent>();
    const NavigationLists& lists = content.navigation.get();
    const NavigationSelection selection = content.selection.get();
    // The sidebar slides in from the leading edge while it fades, and its divider fades.
    const bool showsSidebar = content.isSidebarVisible.get();
    // A hidden sidebar is taken out of the row and not merely made invisible, which leaves its
    // width to the detail page. The transition applies to that coming and going.
    View sidebar = If(showsSidebar, [&] {
        return View(SidebarView{binding(content.selection), lists}).transition(Transition::move(Edge::leading).combined(Transition::opacity()));
    });
    // The timer page's notice sends the user to the Presets pane when there is no preset to pick.
    std::function<void()> openPresets = [&content, lists] {
        // The selection is read when the action runs, not when the window was drawn, so it starts
        // from where the user is by then. The lists are a copy captured at drawing time.
        NavigationSelection s = content.selection.get();
        // The press is applied to a local copy, and the assignment that follows then puts the
        // finished selection in place in one step.
        press(s, FocusPane::presets, lists);
        content.selection = s;
    };
    View divider = If(showsSidebar, [] { return Rectangle().fill(Color::white(0.06)).frame(1, {}).transition(Transition::opacity()); });
    // A page that comes on screen takes the focus on its first control.
    View detail = detailView(detailPage(selection, lists))
                      .focusOnAppear()
                      .id(static_cast<std::int64_t>(detailPage(selection, lists)))
                      .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
                      .environment<OpenPresetsActionKey>(std::move(openPresets));
    // A settings file that could not be written is said under every page until it is written again.
    const auto& unsaved = env.get<PreferencesWriteProblems>().failures.get();
    // The reference is used while this body runs: the builder turns the failures into text, and
    // the finished note does not hold on to the list.
    View unsavedNote = If(!unsaved.empty(), [&unsaved] { return View(unsavedSettingsNote(unsaved)); });
    // The background is the bottom layer, with everything else stacked over it. The spring is tied
    // to showsSidebar, so it plays when the sidebar is shown or hidden and not on a mere change of
    // page. The note sits outside that row and spans the full width under both sidebar and page.
    return ZStack({
                      View(NeonInk::void_),
                      VStack(0, HAlign::leading,
                             {
                                 HStack(0, VAlign::center, {sidebar, divider, detail}).animation(Animation::spring(0.32, 0.86), showsSidebar),
                                 unsavedNote,
                             }),
                  })
        .onAppear([&content] { content.appear(); });
}

}  // namespace morvane
