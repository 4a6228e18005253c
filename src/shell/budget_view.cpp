/*
 * Draws the Budget page and does the arithmetic behind its rows. BudgetView takes the sites from
 * BlocklistStore and owns the draft of a new entry, which BudgetAddRow edits through bindings and
 * hands back through onAdd or onCancel. Each BudgetSiteRow asks TimeBudgetService for its figures,
 * has rowFace turn them into plain text and flags, and lays those out, so the rules of what a row
 * says stay in functions that need no environment. Edits run from a button straight to the store,
 * and the counts are not written here.
 */
#include "shell/budget_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_hover.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_mini_ring.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "model/blocklist_store.h"
#include "model/known_hosts.h"
#include "model/text.h"
#include "platform/bounded.h"
#include "rules/budget/time_budget_service.h"
#include "shell/blocklist_widgets.h"
#include "shell/browser_extension_note.h"

#include <algorithm>
#include <cstdio>

namespace morvane {

using namespace ui;

// ---- What the page shows ----------------------------------------------------------------------------------

const std::array<BudgetQuickSite, 8>& BudgetPage::quickSites() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good. The entries hold string_views that own nothing: any text added here must live as long
    // as the program, as literals do, because unaddedQuick hands out copies that still point at
    // it.
    static const std::array<BudgetQuickSite, 8> table{{
        {"X", KnownHosts::x, "xmark"},
        {"Instagram", KnownHosts::instagram, "camera"},
        {"TikTok", KnownHosts::tiktok, "music.note"},
        {"Reddit", KnownHosts::reddit, "bubble.left.and.bubble.right"},
        {"YouTube", KnownHosts::youtube, "play.rectangle"},
        {"Facebook", KnownHosts::facebook, "person.2"},
        {"LinkedIn", KnownHosts::linkedin, "briefcase"},
        {"News", KnownHosts::googleNews, "newspaper"},
    }};
    return table;
}

// Walks the table once and, for each chip, looks through the budgeted sites for an equal clean
// domain. With x.com budgeted, the X chip is left out and the other seven keep their order. Since
// this is worked out anew from the list it is given, a chip returns once its site is no longer
// budgeted.
std::vector<BudgetQuickSite> BudgetPage::unaddedQuick(const std::vector<BudgetedSite>& budgeted) {
    std::vector<BudgetQuickSite> out;
    for (auto& quick : quickSites())
        if (std::none_of(budgeted.begin(), budgeted.end(), [&](const BudgetedSite& s) { return s.cleanDomain() == quick.domain; }))
            out.push_back(quick);
    return out;
}

std::string BudgetPage::sectionTitle(std::size_t count) { return "Budgeted · " + std::to_string(count); }

std::string BudgetPage::placeholder() { return "e.g. " + std::string(KnownHosts::x); }

// The seconds are padded to two digits, so 65 gives "1:05" and 3725 gives "62:05". The casts are
// needed because int64_t is not long long on every platform, while %lld requires exactly that
// type.
std::string BudgetPage::clock(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return text;
}

// With 10 minutes an hour, 450 seconds remaining and 2400 left in the window, the total is 600 and
// 150 are used: the ring stands at 0.25, the clock says "7:30" over "LEFT", and the reset text
// says 40 min. With 0 remaining and the same window, the ring is full, the clock says "40:00" over
// "BACK IN", and there is no reset text.
BudgetPage::RowFace BudgetPage::rowFace(const BudgetedSite& site, std::int64_t remaining,
                                        std::optional<std::int64_t> windowLeft) {
    // Whatever minutes it is handed, nothing here overflows: the store reads them within 1 to 60.
    const std::int64_t total = bounded::product(site.minutesPerHour, 60);
    // A remaining time below zero counts as zero here, so the used time does not pass the total
    // and the ring does not go beyond full.
    const std::int64_t used = bounded::sum(total, -std::max<std::int64_t>(remaining, 0));
    RowFace face;
    face.domain = site.cleanDomain();
    face.minutesLabel = std::to_string(site.minutesPerHour) + " MIN/H";
    face.windowOpen = windowLeft.has_value();
    face.exhausted = remaining <= 0;
    if (face.windowOpen && !face.exhausted) {
        // Rounded up to whole minutes, so that the text does not promise an earlier reset than the
        // real one: 61 seconds give 120 / 60 = 2, and 60 give 119 / 60 = 1. A window with 0
        // seconds left would give 0, which the lower bound of 1 keeps from being shown.
        std::int64_t minutes = std::max<std::int64_t>((*windowLeft + 59) / 60, 1);
        face.resetText = "· window resets in " + std::to_string(minutes) + " min";
    }
    // The divisor is at least 1, so a site with zero minutes does not divide by zero.
    face.ringHead = static_cast<double>(used) / static_cast<double>(std::max<std::int64_t>(total, 1));
    // Both conditions are needed: without an open window there is no countdown to show, and
    // windowLeft would be empty when read on the next line. A used-up site with no window
    // therefore shows its remaining time under "LEFT".
    const bool counting = face.exhausted && face.windowOpen;
    face.clockText = clock(counting ? *windowLeft : remaining);
    face.clockLabel = counting ? "BACK IN" : "LEFT";
    // These two flags stop the stepper at 1 and at maxStepperMinutes. They matter while no window
    // is open, since the row shows the lock in the stepper's place otherwise.
    face.canDecrease = site.minutesPerHour > 1;
    face.canIncrease = site.minutesPerHour < maxStepperMinutes;
    return face;
}

// ---- The rows -------------------------------------------------------------------------------------------

View BudgetSiteRow::body(Environment& env) const {
    auto& service = env.get<TimeBudgetService>();
    auto& store = env.get<BlocklistStore>();
    const auto hovered = env.state<bool>("hovered", false);
    // A counter that is not drawn. The onTick handler at the end of this body raises it once a
    // second, and the redraw that follows asks the service for fresh figures; without it the clock
    // would stand still between edits.
    const auto tick = env.state<int>("tick", 0);
    (void)*tick;  // read so that each tick draws the row again
    // While its window is open the site counts against the minutes the window keeps.
    BudgetedSite inForce = site;
    // The change is made to a copy, for display. The service calls on the next line still get the
    // site as stored, and the stepper further down edits the stored minutes, not those in force.
    inForce.minutesPerHour = service.minutesInForce(site);
    const auto face = BudgetPage::rowFace(inForce, service.remainingSeconds(site), service.windowSecondsLeft(site));
    const NeonPalette& amber = NeonPalette::amber;
    // The button handlers run after this body has returned, so they hold their own copy of the
    // site instead of reaching back into the row. The store is held by reference and has to
    // outlive the view.
    const BudgetedSite s = site;

    // An open window swaps the stepper for the lock, which is how the minutes stay fixed until the
    // hour is up. The stepper's handlers work out the new minutes from the site as it was drawn,
    // one up or one down.
    View trailing = face.windowOpen
                        ? Image::system("lock").font(Font::system(11)).foreground(NeonInk::faint).frame(28, {}).help(
                              std::string(BudgetPage::lockHelp))
                        : View(NeonStepper{std::to_string(site.minutesPerHour), std::nullopt, face.canDecrease, face.canIncrease,
                                           [&store, s] { store.updateBudgetedSite(s, s.minutesPerHour - 1); },
                                           [&store, s] { store.updateBudgetedSite(s, s.minutesPerHour + 1); },
                                           AccessibleRange{double(site.minutesPerHour), 1, double(BudgetPage::maxStepperMinutes)}})
                              .accessibilityLabel("Minutes per hour on " + face.domain);
    // The same condition as in rowFace, and the two must agree: it picks amber for the clock that
    // rowFace has made a countdown. The ring follows exhausted alone, so it turns amber even when
    // no window is open.
    const bool counting = face.exhausted && face.windowOpen;
    return HStack(16, VAlign::center,
                  {
                      NeonMiniRing{face.ringHead, face.exhausted ? amber : NeonPalette::violet, 34, std::nullopt},
                      VStack(4, HAlign::leading,
                             {
                                 Text(face.domain).font(Font::system(14, Weight::medium)).foreground(NeonInk::primary),
                                 HStack(8, VAlign::center,
                                        {
                                            neonCaps(face.minutesLabel, 10, 1.2),
                                            If(face.resetText.has_value(), [&] {
                                                // Read inside the builder, so that an empty
                                                // resetText is not dereferenced when the condition
                                                // is false.
                                                return Text(*face.resetText)
                                                    .font(Font::system(11.5))
                                                    .foreground(NeonInk::faint)
                                                    .fixedSize();
                                            }),
                                        }),
                             }),
                      Spacer(12),
                      VStack(5, HAlign::trailing,
                             {
                                 Text(face.clockText)
                                     .font(Font::system(20, Weight::light).monospacedDigit())
                                     .foreground(counting ? amber.core : NeonInk::bright),
                                 counting ? neonCaps(face.clockLabel, 9.5, 1.3, amber.label.opacity(0.8))
                                          : neonCaps(face.clockLabel, 9.5, 1.3),
                             })
                          .frame(FlexFrame{.minWidth = 70, .alignment = Alignment::trailing}),
                      trailing,
                      If(!face.windowOpen, [&] {
                          // The button is part of the row whenever no window is open, and hovering
                          // changes just its opacity, so the row's contents are the same with and
                          // without the pointer. With a window open it is not built at all.
                          return View(NeonRemoveButton{"Remove " + face.domain,
                                                       animatedEdit([&store, s] { store.removeBudgetedSite(s); })})
                              .opacity(*hovered ? 1 : 0);
                      }),
                  })
        .padding(Edges::horizontal, 16)
        .padding(Edges::vertical, 14)
        .contentShape(Rectangle())
        .onHover(neonHoverHandler(hovered, NeonHoverAnimations::standard))
        .onTick(1, [tick](Date) { tick.set(tick.get() + 1); });
}

// Keeps no draft of its own: the domain and the minutes live in BudgetView and are reached through
// the bindings. The row's one piece of state is the focus, set when the field appears so that the
// user can type at once.
View BudgetAddRow::body(Environment& env) const {
    const auto focused = env.state<bool>("focused", false);
    const std::int64_t value = minutes.get();
    // Copied out of the member so that the stepper's handlers do not refer to this row, which may
    // be gone when they run.
    const auto setMinutes = minutes.set;
    View field = neonField(HStack(9, VAlign::center,
                                  {
                                      Image::system("globe").font(Font::system(12.5)).foreground(NeonInk::faint),
                                      TextField(BudgetPage::placeholder(), domain)
                                          .textFieldStyle(TextFieldStyle::plain)
                                          .focused(focused.binding())
                                          .onSubmit(onAdd),
                                  }))
                     .onAppear([focused] { focused.set(true); });
    return neonPlate(HStack(14, VAlign::center,
                            {
                                field,
                                View(NeonStepper{std::to_string(value), "min/h", value > 1, value < BudgetPage::maxStepperMinutes,
                                                 [setMinutes, value] { setMinutes(std::max<std::int64_t>(value - 1, 1)); },
                                                 [setMinutes, value] {
                                                     // The bounds are applied again in the handlers,
                                                     // beside the flags that disable the stepper's ends,
                                                     // so the draft stays within 1 and maxStepperMinutes
                                                     // whatever calls them.
                                                     setMinutes(std::min<std::int64_t>(value + 1, BudgetPage::maxStepperMinutes));
                                                 },
                                                 AccessibleRange{double(value), 1, double(BudgetPage::maxStepperMinutes)}})
                                    .accessibilityLabel("Minutes per hour"),
                                View(NeonPrimaryButton{"Add", std::nullopt, NeonPalette::violet, onAdd})
                                    .disabled(trimmingWhitespaceAndNewlines(domain.get()).empty()),
                                NeonGhostButton{"xmark", 30, "Cancel", onCancel},
                            })
                         .padding(14));
}

// ---- The page -------------------------------------------------------------------------------------------

View BudgetView::body(Environment& env) const {
    auto& store = env.get<BlocklistStore>();
    // The draft is held by the page because the add row exists just while isAdding is true. It
    // would survive the row's closing, hence the explicit reset below.
    const auto isAdding = env.state<bool>("isAdding", false);
    const auto newDomain = env.state<std::string>("newDomain", "");
    const auto newMinutes = env.state<std::int64_t>("newMinutes", BudgetPage::defaultMinutes);
    const auto& sites = store.budgetedSites.get();

    // Clears the text and the minutes as well as closing the row, so the next "Add site" starts
    // empty at the default minutes. Both adding and cancelling end here.
    auto reset = [isAdding, newDomain, newMinutes] {
        newDomain.set("");
        newMinutes.set(BudgetPage::defaultMinutes);
        isAdding.set(false);
    };
    auto commit = [&store, newDomain, newMinutes, reset] {
        const std::string text = trimmingWhitespaceAndNewlines(newDomain.get());
        // The Add button is disabled for blank text, but Return reaches this handler through
        // onSubmit without passing the button. Blank text leaves the row open with its draft.
        if (text.empty()) return;
        // The store gets the draft before reset clears it; in the other order newMinutes would
        // already be back at its default.
        store.addBudgetedSite(text, newMinutes.get());
        withAnimation(reset);
    };
    auto cancel = [reset] { withAnimation(reset); };

    std::vector<View> chips;
    for (const BudgetQuickSite& quick : BudgetPage::unaddedQuick(sites)) {
        // An owned string for the handler to keep. It also serves as the chip's id, so a chip is
        // told apart by its site and not by its position, which shifts as others go.
        const std::string domain(quick.domain);
        chips.push_back(View(QuickAddButton{std::string(quick.name), domain, std::string(quick.icon),
                                            animatedEdit([&store, domain] { store.addBudgetedSite(domain, BudgetPage::quickMinutes); })})
                            .id(domain));
    }
    View list = sites.empty() ? emptyListNote(BudgetPage::emptyText)
                              : neonPlateList(sites, BudgetPage::dividerInset,
                                              [](const BudgetedSite& site) { return View(BudgetSiteRow{site}); });

    return VStack(0, HAlign::center,
                  {
                      ViewHeader(std::string(BudgetPage::title), std::string(BudgetPage::subtitle),
                                 [isAdding] {
                                     // Pressing this while the row is already open sets the same
                                     // value again and leaves the draft alone.
                                     return View(NeonPrimaryButton{"Add site", "plus", NeonPalette::violet,
                                                                   animatedEdit([isAdding] { isAdding.set(true); })});
                                 }),
                      ScrollView(neonPage(VStack(
                          30, HAlign::leading,
                          {
                              If(*isAdding,
                                 [&] {
                                     return View(BudgetAddRow{newDomain.binding(), newMinutes.binding(), commit, cancel})
                                         .transition(Transition::move(Edge::top).combined(Transition::opacity()));
                                 }),
                              VStack(0, HAlign::leading,
                                     {
                                         BrowserExtensionNote{},
                                         NeonSection{BudgetPage::sectionTitle(sites.size()), std::string(BudgetPage::caption), EmptyView(), list},
                                     }),
                              If(!chips.empty(),
                                 [&] {
                                     // The chips are moved, not copied, which is sound because the
                                     // condition has been worked out before the builder runs and
                                     // nothing reads them afterwards.
                                     return View(NeonSection{std::string(BudgetPage::quickTitle), std::nullopt, EmptyView(),
                                                             quickAddChipGrid(std::move(chips))});
                                 }),
                          }))),
                  });
}

}  // namespace morvane
