/*
 * Builds the Settings page as a tree of views; the values and the effects of the controls come
 * from SettingsPage and SettingsPageModel. Most controls get a pair of closures, one that reads
 * the setting when called and one that writes it, so an edit goes to the settings first and comes
 * back to the page through a new drawing. SettingsView::body gets the services it depends on from
 * the environment so that the page follows their changes. The two startup switches live in a model
 * the page owns, which announces nothing, so their setters force the redraw themselves. The small
 * helpers at the top give the rows and cards their common layout.
 */
#include "shell/settings_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_segmented.h"
#include "design/neon_switch.h"
#include "design/neon_surface.h"
#include "design/settings_rows.h"
#include "design/view_header.h"
#include "enforcement/browser_title_watcher.h"
#include "model/module_store.h"
#include "progress/panel/daily_tasks_shortcut_settings_row.h"
#include "protection/adult/native_website_blocker_service.h"
#include "session/timer_service.h"
#include "shell/about_settings_group.h"
#include "shell/account_settings_group.h"
#include "shell/native_website_blocker_status_view.h"
#include "shell/owned_model.h"
#include "wellbeing/posture/ui/posture_guard_view.h"

#include <memory>

namespace morvane {

using namespace ui;

namespace {

// The kit's rows work in int while the settings hold 64-bit values, so the getter narrows and
// relies on the value fitting. Both closures capture only the field and ask SettingsPage when
// called, so a binding kept from an earlier drawing still reads the current setting.
Binding<int> numberBinding(TimerNumber field) {
    return {[field] { return static_cast<int>(SettingsPage::number(field).value); },
            [field](int v) { SettingsPage::setNumber(field, v); }};
}

// Only for the three duration fields: `row.palette` is dereferenced unchecked, and it is null by
// default in the state of a row that has no dot.
View durationRow(TimerNumber field) {
    const NumberRowState row = SettingsPage::number(field);
    return DurationRow{std::string(row.label), *row.palette, numberBinding(field),
                       {static_cast<int>(row.lower), static_cast<int>(row.upper)}};
}

// Label and detail are copied at drawing time, while the on state is read through the binding. The
// state's `isEnabled` and `labelOpacity` play no part here; a row that can be locked goes through
// switchRow.
View timerToggle(TimerSwitch field) {
    const SwitchRowState row = SettingsPage::timerSwitch(field);
    return ToggleRow{std::string(row.label), std::string(row.detail),
                     {[field] { return SettingsPage::timerSwitch(field).isOn; },
                      [field](bool on) { SettingsPage::setSwitch(field, on); }}};
}

// A label, a spacer and a control, as the cards' label rows are laid out.
View labelRow(double spacing, std::vector<View> parts) {
    return HStack(spacing, VAlign::center, std::move(parts)).padding(Edges::vertical, 12);
}

// The fact's palette colours only the icon; the status is teal for each fact.
View factRow(const FactRow& fact) {
    return labelRow(14, {
                            NeonIcon{std::string(fact.icon), true, *fact.palette},
                            SettingsLabel{std::string(fact.title), std::string(fact.detail)},
                            Spacer(),
                            NeonStatus{std::string(fact.status), true, NeonPalette::teal},
                        });
}

// As a ToggleRow: the switch carries the row's label as its name and the detail as its hint.
View switchRow(const SwitchRowState& row, Binding<bool> binding) {
    // The label is hidden from assistive technology because the switch already carries the same
    // words, which would otherwise be read twice. `isEnabled` and `labelOpacity` are those of this
    // drawing, so a lock shows or lifts only when the page is drawn again.
    return labelRow(8, {
                           View(SettingsLabel{std::string(row.label), std::string(row.detail)}).opacity(row.labelOpacity).accessibilityHidden(),
                           Spacer(),
                           NeonToggle(std::move(binding))
                               .disabled(!row.isEnabled)
                               .accessibilityLabel(std::string(row.label))
                               .accessibilityHint(std::string(row.detail)),
                       });
}

// Each segment sends a fixed value instead of flipping the current one, so pressing the selected
// segment asks for the format already in force. Both `isSelected` flags derive from one read, so
// exactly one segment is selected.
View clockFormatRow() {
    const bool h24 = SettingsPage::uses24HourTime();
    return labelRow(16, {
                            View(SettingsLabel{std::string(SettingsPage::clockFormatLabel), std::string(SettingsPage::clockExample())})
                                .accessibilityHidden(),
                            Spacer(),
                            View(NeonSegmented{{
                                     {.id = "12", .label = "12-hour", .isSelected = !h24, .action = [] { SettingsPage::setUses24HourTime(false); }},
                                     {.id = "24", .label = "24-hour", .isSelected = h24, .action = [] { SettingsPage::setUses24HourTime(true); }},
                                 }})
                                .accessibilityLabel(std::string(SettingsPage::clockFormatLabel))
                                .accessibilityHint(std::string(SettingsPage::clockExample())),
                        });
}

// Both figures take unlimited width, so they share the row on either side of the hairline. The
// stack's own spacing is 0; the gap after the line is the second figure's leading padding.
View statsRow(const SessionStats& stats) {
    return HStack(0, VAlign::center,
                  {
                      View(NeonStat{std::to_string(stats.sessionsDone), std::string(SettingsPage::sessionsDoneLabel)})
                          .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}),
                      Rectangle().fill(NeonInk::hairline).frame(1, 44),
                      View(NeonStat{std::to_string(stats.focusMinutes), std::string(SettingsPage::focusMinutesLabel)})
                          .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
                          .padding(Edges::leading, 24),
                  })
        .padding(Edges::vertical, 16);
}

// A divider goes before each row but the first, so three rows give five views (row, divider, row,
// divider, row), and a single row or an empty list gives no divider.
View group(std::string_view title, std::vector<View> rows) {
    std::vector<View> content;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) content.push_back(SDivider{});
        content.push_back(std::move(rows[i]));
    }
    return SettingsGroup{std::string(title), VStack(0, HAlign::leading, std::move(content))};
}

}  // namespace

// Steps start from the value the row was drawn with, not from a fresh read as in numberBinding, so
// the row has to be made anew after each change. The buttons are enabled only inside the bounds,
// and the clamp also pulls in a value that lies outside: with an upper bound of 12, a plus step
// from 15 would send min(12, 16) = 12.
View FocusSessionLimitRow::body() const {
    const std::int64_t v = row.value;
    // A local copy, because a lambda can't capture a member by value; capturing `this` would tie
    // the buttons to the lifetime of this row object.
    auto set = this->set;
    const std::int64_t lower = row.lower, upper = row.upper;
    // The figure shown is `valueText`, so that 0 can read "∞", while assistive technology gets the
    // real number and its bounds.
    return HStack(VAlign::center,
                  {
                      View(SettingsLabel{std::string(row.label), row.subtitle}).accessibilityHidden(),
                      Spacer(),
                      View(NeonStepper{row.valueText, std::nullopt, v > lower, v < upper,
                                       [set, v, lower] { set(std::max(lower, v - 1)); },
                                       [set, v, upper] { set(std::min(upper, v + 1)); },
                                       AccessibleRange{double(v), double(lower), double(upper)}})
                          .accessibilityLabel(std::string(row.label))
                          .accessibilityHint(row.subtitle),
                  })
        .padding(Edges::vertical, 12)
        .help(row.tooltip);
}

View InstantBlockingRow::body(Environment& env) const {
    // Called for its effect, not its result: the row follows the watcher by itself. It has no
    // fields, so its parent passes it nothing that could tell of a change in trust.
    env.get<BrowserTitleWatcher>();
    const InstantBlockingState state = SettingsPage::instantBlocking();
    // Icon, detail and trailing control all come from the one `state` read above, so they can't
    // disagree within a drawing. Once trust is given, the button gives way to a plain status.
    View trailing = state.trusted
                        ? View(NeonStatus{std::string(SettingsPage::instantBlockingOn), true, NeonPalette::teal})
                        : View(NeonPillButton{std::string(SettingsPage::instantBlockingAllow), std::nullopt, 28,
                                              [] { SettingsPage::allowInstantBlocking(); }});
    return labelRow(14, {
                            NeonIcon{"bolt", state.trusted, NeonPalette::teal},
                            SettingsLabel{std::string(SettingsPage::instantBlockingTitle), std::string(state.detail)},
                            Spacer(),
                            trailing,
                        });
}

// Runs again for each redraw, so whatever must outlast one drawing, the page's model and the
// revision counter, is kept through `env` and not in locals.
View SettingsView::body(Environment& env) const {
    env.get<TimerService>();          // the rows follow the settings in force, the lock and the statistics
    env.get<SettingsPreferences>();  // and the clock format and performance mode, wherever they are set
    env.get<NativeWebsiteBlockerService>();  // and the content filter's status as each load answers
    // The startup switches keep the values they had when the page was made, for as long as it is shown.
    const std::shared_ptr<SettingsPageModel> page = ownedModel<SettingsPageModel>(env, "page");
    // The number is never shown; only the fact that it changes matters.
    const auto revision = env.state<int>("revision", 0);
    // The page's own switches are no one else's: an edit of them redraws the page.
    std::function<void()> edited = [revision] { revision.set(revision.get() + 1); };

    // These three states supply the texts and the locked look for this drawing; the switches'
    // bindings read the on state again for themselves.
    const SwitchRowState performance = SettingsPage::performanceMode();
    const SwitchRowState login = page->launchAtLogin();
    const SwitchRowState taskbar = page->showInTaskbar();
    const auto& titles = SettingsPage::groupTitles;

    std::vector<View> groups;
    // The account card shows only where there is an account server to sign in to: without one it would leave
    // an empty place (and the page's spacing) above the first card.
    if (AccountSettingsGroup::isShown(env)) groups.push_back(AccountSettingsGroup{});
    // The index is the only link between a title and its rows: a title inserted in the middle of
    // `groupTitles` would put the wrong heading on each later card unless the indices here move
    // with it.
    groups.insert(groups.end(), {
        group(titles[0], {durationRow(TimerNumber::focusDuration), durationRow(TimerNumber::shortBreakDuration),
                          durationRow(TimerNumber::longBreakDuration)}),
        group(titles[1],
              {
                  [] {
                      // The state is read once, inside a lambda called on the spot, because label,
                      // subtitle and bounds are all needed within one initializer. durationRow
                      // won't do, as this field has no dot.
                      const NumberRowState row = SettingsPage::number(TimerNumber::sessionsBeforeLongBreak);
                      return View(StepperRow{std::string(row.label), row.subtitle, numberBinding(TimerNumber::sessionsBeforeLongBreak),
                                             {static_cast<int>(row.lower), static_cast<int>(row.upper)}});
                  }(),
                  FocusSessionLimitRow{SettingsPage::number(TimerNumber::focusSessionLimit),
                                       [](std::int64_t v) { SettingsPage::setNumber(TimerNumber::focusSessionLimit, v); }},
              }),
        group(titles[2], {timerToggle(TimerSwitch::showFloatingProgress), timerToggle(TimerSwitch::autoStart),
                          timerToggle(TimerSwitch::soundEnabled)}),
        group(titles[3], {View(ToggleRow{std::string(performance.label), std::string(performance.detail),
                                          {[] { return SettingsPage::performanceMode().isOn; },
                                           [](bool on) { SettingsPage::setPerformanceMode(on); }}})}),
        group(titles[4], {View(DailyTasksShortcutSettingsRow{})}),
        group(titles[5], {clockFormatRow()}),
        group(titles[6], {switchRow(login, {[page] { return page->launchAtLogin().isOn; },
                                            [page, edited](bool on) {
                                                // The model is written before the redraw is asked
                                                // for, so the new drawing reads the new value.
                                                // Capturing `page` by shared pointer keeps the model
                                                // alive as long as the switch can call it.
                                                page->setLaunchAtLogin(on);
                                                edited();
                                            }}),
                          switchRow(taskbar, {[page] { return page->showInTaskbar().isOn; },
                                              [page, edited](bool on) {
                                                  // Refused while a session is active. The result can
                                                  // be dropped because the redraw follows either way
                                                  // and shows what the model really holds.
                                                  page->setShowInTaskbar(on);
                                                  edited();
                                              }})}),
        group(titles[7], {factRow(SettingsPage::appLock)}),
        group(titles[8], {factRow(SettingsPage::streamSafe), InstantBlockingRow{}}),
        group(titles[9], {NativeWebsiteBlockerStatusView{SettingsPage::websiteBlockerStatus()}}),
        group(titles[10], {statsRow(SettingsPage::stats())}),
    });
    // This card depends on a module being enabled and sits outside the numbered groups, so it uses
    // no index of `titles`.
    if (env.get<ModuleStore>().isEnabled(VeskModule::posture)) groups.push_back(PostureSettingsGroup{});
    groups.push_back(AboutSettingsGroup{});
    // No call to `edited` here: a reset leaves the startup switches alone, and what it does change
    // is followed through TimerService and SettingsPreferences.
    groups.push_back(HStack({Spacer(), NeonTextButton{std::string(SettingsPage::resetTitle), std::string(SettingsPage::resetSymbol),
                                                      neonHex(SettingsPage::resetColor),
                                                      [page] { page->resetToDefaults(); }},
                             Spacer()}));
    // The header stands outside the scroll view, so it stays in place while the cards move.
    // onAppear asks for the content filter's status on each showing; the answer reaches the page
    // through NativeWebsiteBlockerService.
    return VStack(0, HAlign::center,
                  {
                      ViewHeader(std::string(SettingsPage::title), std::string(SettingsPage::subtitle)),
                      ScrollView(neonPage(VStack(28, HAlign::leading, std::move(groups)))),
                  })
        .onAppear([page] { page->appear(); });
}

}  // namespace morvane
