/*
 * Builds the page anew on each body call: it reads lock, mode and enforcement once at the top,
 * turns the choices into cards, and sets the rules section that fits the mode under the two pairs
 * of cards. A press travels from the card to ProtectionPage::choose and nothing is stored here, so
 * a new selection shows once body runs again. TimerService is fetched first for the sake of that
 * rerun.
 */
#include "shell/protection_view.h"

#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "design/view_header.h"
#include "session/timer_service.h"
#include "shell/protection_page.h"
#include "shell/soft_blocklist_view.h"

namespace morvane {

using namespace ui;

namespace {

template <class Choice>
View choiceCard(Choice choice, bool selected) {
    ChoiceCardText text = ProtectionPage::card(choice);
    // The press handler keeps its own copy of the choice, because it runs after this call has
    // returned.
    return NeonChoice{std::string(text.title), std::string(text.detail), std::string(text.icon), selected,
                      NeonPalette::violet, [choice] { ProtectionPage::choose(choice); }};
}

// Two cards side by side at their own height, taking no press while a session runs.
View cardPair(View first, View second, bool locked) {
    return HStack(12, VAlign::center, {std::move(first), std::move(second)}).fixedSize(false, true).disabled(locked);
}

}  // namespace

View ProtectionModeView::body(Environment& env) const {
    env.get<TimerService>();  // the page follows the settings in force and the session's lock
    const bool locked = ProtectionPage::isLocked();
    const ProtectionMode mode = ProtectionPage::mode();
    const Enforcement enforcement = ProtectionPage::enforcement();

    View modeSection = NeonSection{
        std::string(ProtectionPage::modeTitle), std::string(ProtectionPage::modeCaption), EmptyView(),
        cardPair(choiceCard(ProtectionMode::vesk, mode == ProtectionMode::vesk),
                 choiceCard(ProtectionMode::softBlock, mode == ProtectionMode::softBlock), locked)};
    View enforcementSection = NeonSection{
        std::string(ProtectionPage::enforcementTitle), std::string(ProtectionPage::enforcementCaption), EmptyView(),
        cardPair(choiceCard(Enforcement::normal, enforcement == Enforcement::normal),
                 choiceCard(Enforcement::hardcore, enforcement == Enforcement::hardcore), locked)};
    View rulesSection;
    // Any mode but vesk gets the editor. The vesk row is handed texts and an icon but no action,
    // so it only informs.
    if (mode == ProtectionMode::vesk) {
        const ChoiceCardText& row = ProtectionPage::veskRulesRow;
        rulesSection = NeonSection{std::string(ProtectionPage::veskRulesTitle), std::string(ProtectionPage::veskRulesCaption),
                                   EmptyView(),
                                   neonPlate(NeonRow{.icon = std::string(row.icon), .title = std::string(row.title),
                                                     .detail = std::string(row.detail)})};
    } else {
        rulesSection = NeonSection{std::string(ProtectionPage::softRulesTitle), std::string(ProtectionPage::softRulesCaption),
                                   EmptyView(), SoftBlocklistView{}};
    }

    std::function<View()> status;
    // While unlocked the function stays empty and the header is given no status to build. The
    // lambda captures nothing, so it may be called after body has returned.
    if (locked) status = [] { return View(NeonStatus{std::string(ProtectionPage::lockedStatus), true, NeonPalette::violet}); };
    return VStack(0, HAlign::center,
                  {
                      ViewHeader(std::string(ProtectionPage::title), std::string(ProtectionPage::subtitle), status),
                      ScrollView(neonPage(VStack(30, HAlign::leading, {modeSection, enforcementSection, rulesSection}))),
                  });
}

}  // namespace morvane
