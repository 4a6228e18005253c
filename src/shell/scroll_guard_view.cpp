/*
 * Turns the scroll guard's rule into a page and sends each edit back to ScrollGuardService. The
 * helpers of ScrollGuardPage hold the arithmetic and the texts, and the three body methods lay
 * them out. ScrollGuardView owns the state of the add row (open or not, and the text typed) and
 * passes the rows closures, so a row never touches the service itself. Each body reads the rule
 * afresh; a closed row also keeps a clock of its own, from which its countdown is worked out.
 */
#include "shell/scroll_guard_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_hover.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "model/known_hosts.h"
#include "model/text.h"
#include "platform/run_loop.h"
#include "rules/scroll/scroll_guard_service.h"
#include "shell/blocklist_widgets.h"
#include "shell/browser_extension_note.h"

#include <cmath>
#include <cstdio>

namespace morvane {

using namespace ui;

// ---- What the page shows ----------------------------------------------------------------------------------

const std::array<ScrollQuickSite, 12>& ScrollGuardPage::quickSites() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. The array's size is part of its type: a thirteenth entry needs the 12 changed
    // here and in the header, and a removed one would leave an entry with empty texts at the end.
    static const std::array<ScrollQuickSite, 12> table{{
        {"X", KnownHosts::x, "xmark"},
        {"Instagram", KnownHosts::instagram, "camera"},
        {"TikTok", KnownHosts::tiktok, "music.note"},
        {"Facebook", KnownHosts::facebook, "person.2"},
        {"Reddit", KnownHosts::reddit, "bubble.left.and.bubble.right"},
        {"Threads", KnownHosts::threads, "at"},
        {"YouTube", KnownHosts::youtube, "play.rectangle"},
        {"LinkedIn", KnownHosts::linkedin, "briefcase"},
        {"Twitch", KnownHosts::twitch, "gamecontroller"},
        {"Pinterest", KnownHosts::pinterest, "pin"},
        {"Bluesky", KnownHosts::bluesky, "cloud"},
        {"Snapchat", KnownHosts::snapchat, "bolt"},
    }};
    return table;
}

std::vector<ScrollQuickSite> ScrollGuardPage::unaddedQuick(const ScrollGuard& rule) {
    std::vector<ScrollQuickSite> out;
    // The test is the rule's own watchedDomain, not a comparison of strings, so a chip disappears
    // under the same matching that the guard uses. Removing the site brings its chip back at the
    // next build, in its old place.
    for (auto& quick : quickSites())
        if (!rule.watchedDomain(quick.domain)) out.push_back(quick);
    return out;
}

std::string ScrollGuardPage::sectionTitle(std::size_t count) { return "Watched · " + std::to_string(count); }

std::string ScrollGuardPage::placeholder() { return "e.g. " + std::string(KnownHosts::newsExample); }

namespace {

// Minutes are neither padded nor carried into hours: 61 gives "1:01" and 3600 gives "60:00". Both
// callers pass at least 1, so no sign turns up in the seconds. The 32 characters hold even the
// largest 64-bit count.
std::string scrollClock(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::optional<std::string> ScrollGuardPage::statusText(double seconds) {
    // Written as a negation so that a NaN also yields no status. 0.9 gives none, and 61.4 is cut
    // to 61 and shown as "1:01".
    if (!(seconds >= 1.0)) return std::nullopt;
    return "Scrolling · " + scrollClock(static_cast<std::int64_t>(seconds));
}

std::optional<std::int64_t> ScrollGuardPage::secondsUntil(std::optional<Date> reopens, Date now) {
    if (!reopens) return std::nullopt;
    // Rounding up keeps "0:00" off the page: with 0.2 s left the row still says "0:01", and 1799.5
    // s reads "30:00". At the moment of reopening the difference is 0 and the result is none.
    double left = std::ceil(*reopens - now);
    if (!(left > 0)) return std::nullopt;
    return static_cast<std::int64_t>(left);
}

namespace {

View questionSettings(ScrollGuardService& service) {
    const auto& s = service.settings();
    // Copied out of the settings, so each stepper closure carries the number that was on show when
    // it was made. With 30 break minutes the two closures set 25 and 35; the next build makes new
    // ones around the new value. The comparisons with the limits tell the stepper which direction
    // is still open. The service itself is captured by reference and must outlive the page.
    const std::int64_t minutes = s.minutes, breakMinutes = s.breakMinutes;
    auto& svc = service;
    return NeonList{VStack(
        0, {
               NeonRow{.icon = "hourglass",
                       .title = std::string(ScrollGuardPage::askAfter),
                       .detail = std::string(ScrollGuardPage::askAfterDetail),
                       .trailing = NeonStepper{std::to_string(minutes), "min", minutes > ScrollGuard::minMinutes,
                                               minutes < ScrollGuard::maxMinutes,
                                               animatedEdit([&svc, minutes] { svc.setMinutes(minutes - 1); }),
                                               animatedEdit([&svc, minutes] { svc.setMinutes(minutes + 1); }),
                                               AccessibleRange{double(minutes), double(ScrollGuard::minMinutes), double(ScrollGuard::maxMinutes)}}},
               NeonDivider{ScrollGuardPage::settingsDividerInset},
               NeonRow{.icon = "lock",
                       .title = std::string(ScrollGuardPage::closesFor),
                       .detail = std::string(ScrollGuardPage::closesForDetail),
                       .trailing = NeonStepper{std::to_string(breakMinutes), "min", breakMinutes > ScrollGuard::minBreakMinutes,
                                               breakMinutes < ScrollGuard::maxBreakMinutes,
                                               animatedEdit([&svc, breakMinutes] { svc.setBreakMinutes(breakMinutes - 5); }),
                                               animatedEdit([&svc, breakMinutes] { svc.setBreakMinutes(breakMinutes + 5); }),
                                               AccessibleRange{double(breakMinutes), double(ScrollGuard::minBreakMinutes),
                                                               double(ScrollGuard::maxBreakMinutes)}}},
           })};
}

}  // namespace

// ---- The rows -------------------------------------------------------------------------------------------

View ScrollGuardSiteRow::body(Environment& env) const {
    const auto hovered = env.state<bool>("hovered", false);
    const auto now = env.state<Date>("now", RunLoop::main().now());
    // None has two causes: the site is not closed, or its time has run out while reopens is still
    // set. In both cases the row shows the remove button instead of the countdown.
    const auto left = ScrollGuardPage::secondsUntil(reopens, *now);
    const NeonPalette& amber = NeonPalette::amber;
    // The remove button is built even without the pointer over the row, at opacity 0, so that it
    // keeps its place and the domain does not shift on hover.
    View trailing =
        left ? HStack(16, VAlign::center,
                      {
                          VStack(5, HAlign::trailing,
                                 {
                                     Text(scrollClock(*left))
                                         .font(Font::system(20, Weight::light).monospacedDigit())
                                         .foreground(amber.core),
                                     neonCaps("BACK IN", 9.5, 1.3, amber.label.opacity(0.8)),
                                 }),
                          Image::system("lock")
                              .font(Font::system(11))
                              .foreground(NeonInk::faint)
                              .frame(28, {})
                              .help(std::string(ScrollGuardPage::closedHelp)),
                      })
             : View(NeonRemoveButton{"Remove " + domain, onRemove}).opacity(*hovered ? 1 : 0);
    // The content shape covers the whole rectangle, so the gap made by the Spacer counts as part
    // of the row. Without it the remove button could vanish while the pointer crosses from the
    // domain to it.
    View row = HStack(16, VAlign::center,
                      {
                          Text(domain).font(Font::system(14, Weight::medium)).foreground(NeonInk::primary).lineLimit(1),
                          Spacer(12),
                          trailing,
                      })
                   .padding(Edges::horizontal, 16)
                   .padding(Edges::vertical, 14)
                   .frame(FlexFrame{.minHeight = 54})
                   .contentShape(Rectangle())
                   .onHover(neonHoverHandler(hovered, NeonHoverAnimations::standard))
                   // A row that has just been closed counts from this moment, not from when it was made.
                   .onChange(reopens, [now](const std::optional<Date>&, const std::optional<Date>&) {
                       now.set(RunLoop::main().now());
                   });
    // Only a closed row follows the clock.
    if (!reopens) return row;
    // Each tick stores the time in the row's state, which makes body run and work out the seconds
    // again, so late or missed ticks do not add up to an error. The condition is reopens and not
    // left: the ticking goes on after the countdown ends, until the service drops the closing
    // time.
    return row.onTick(1, [now](Date date) { now.set(date); });
}

View ScrollGuardAddRow::body(Environment& env) const {
    const auto focused = env.state<bool>("focused", false);
    // Focus is set as the field appears, so the user can type right after pressing "Add site".
    // Return and the button share onAdd.
    View field = neonField(HStack(9, VAlign::center,
                                  {
                                      Image::system("globe").font(Font::system(12.5)).foreground(NeonInk::faint),
                                      TextField(ScrollGuardPage::placeholder(), domain)
                                          .textFieldStyle(TextFieldStyle::plain)
                                          .focused(focused.binding())
                                          .onSubmit(onAdd),
                                  }))
                     .onAppear([focused] { focused.set(true); });
    // The button is off while the text is blank, spaces and line breaks included. Return does not
    // pass through this check, so onAdd has to cope with blank text.
    return neonPlate(HStack(14, VAlign::center,
                            {
                                field,
                                View(NeonPrimaryButton{"Add", std::nullopt, NeonPalette::violet, onAdd})
                                    .disabled(trimmingWhitespaceAndNewlines(domain.get()).empty()),
                                NeonGhostButton{"xmark", 30, "Cancel", onCancel},
                            })
                         .padding(14));
}

// ---- The page -------------------------------------------------------------------------------------------

View ScrollGuardView::body(Environment& env) const {
    // The closures below hold this reference beyond the call, so the service must live as long as
    // the views do.
    auto& service = env.get<ScrollGuardService>();
    const auto isAdding = env.state<bool>("isAdding", false);
    const auto newDomain = env.state<std::string>("newDomain", "");
    const ScrollGuard& rule = service.rule.get();
    const auto& sites = rule.settings.sites;

    // The result of add decides what follows: a refused entry leaves the row open with its text,
    // ready to be corrected, and an accepted one clears the text and closes the row. Running it
    // all inside withAnimation animates the new list row and the closing together.
    auto commit = [&service, isAdding, newDomain] {
        withAnimation([&] {
            if (!service.add(newDomain.get())) return;
            newDomain.set("");
            isAdding.set(false);
        });
    };
    // The text lives in the page's state and not in the add row, so closing the row would not
    // discard it. Without the clearing, the next "Add site" would open with the abandoned entry.
    auto cancel = animatedEdit([isAdding, newDomain] {
        newDomain.set("");
        isAdding.set(false);
    });

    std::vector<View> chips;
    for (const ScrollQuickSite& quick : ScrollGuardPage::unaddedQuick(rule)) {
        // An owned string, since the closure needs the domain when the chip is pressed. It is also
        // the chip's id, so the remaining chips keep their identity when one is added and drops
        // out.
        const std::string domain(quick.domain);
        chips.push_back(View(QuickAddButton{std::string(quick.name), domain, std::string(quick.icon),
                                            animatedEdit([&service, domain] { service.add(domain); })})
                            .id(domain));
    }

    // Draws the divider above each row except the first, which is recognised by its domain; this
    // relies on the domains being distinct. The first domain is copied into the closure, with an
    // empty string standing in when there are no sites and no row is built. A domain without an
    // entry in closed counts as open.
    auto row = [&service, &rule, first = sites.empty() ? std::string() : sites.front()](const std::string& domain) {
        auto closed = rule.closed.find(domain);
        std::optional<Date> reopens = closed == rule.closed.end() ? std::nullopt : std::optional(closed->second);
        return VStack(0, {If(domain != first, View(NeonDivider{})),
                          ScrollGuardSiteRow{domain, reopens, animatedEdit([&service, domain] { service.remove(domain); })}});
    };
    // Keyed by domain rather than by position, so a row's hover state and clock stay with their
    // site when a row above it is removed.
    View list = sites.empty() ? emptyListNote(ScrollGuardPage::emptyText)
                              : View(NeonList{LazyVStack(0, {ForEach(sites, [](const std::string& d) { return d; }, row)})});
    const auto status = ScrollGuardPage::statusText(rule.seconds);

    return VStack(0,
                  {
                      ViewHeader(std::string(ScrollGuardPage::title), std::string(ScrollGuardPage::subtitle),
                                 [status, isAdding] {
                                     // Both captures are copies, because the header builds this
                                     // part by calling the function itself. The status is looked
                                     // into only inside the inner builder, as it may hold nothing.
                                     return HStack(16, VAlign::center,
                                                   {
                                                       If(status.has_value(),
                                                          [&] { return View(NeonStatus{*status, true, NeonPalette::violet}); }),
                                                       NeonPrimaryButton{"Add site", "plus", NeonPalette::violet,
                                                                         animatedEdit([isAdding] { isAdding.set(true); })},
                                                   });
                                 }),
                      ScrollView(neonPage(VStack(
                          30, HAlign::leading,
                          {
                              If(*isAdding,
                                 [&] {
                                     // The row slides in from the top and fades. It goes the same
                                     // way because commit changes isAdding within an animation.
                                     return View(ScrollGuardAddRow{newDomain.binding(), commit, cancel})
                                         .transition(Transition::move(Edge::top).combined(Transition::opacity()));
                                 }),
                              VStack(0, HAlign::leading,
                                     {
                                         BrowserExtensionNote{},
                                         NeonSection{std::string(ScrollGuardPage::questionTitle), std::string(ScrollGuardPage::questionCaption),
                                                     EmptyView(), questionSettings(service)},
                                     }),
                              NeonSection{ScrollGuardPage::sectionTitle(sites.size()), std::string(ScrollGuardPage::watchedCaption),
                                          EmptyView(), list},
                              If(!chips.empty(),
                                 [&] {
                                     // The builder moves the chips out, so nothing after it may
                                     // read them. The emptiness test is safe to combine with it:
                                     // arguments are evaluated before If can call the builder.
                                     return View(NeonSection{std::string(ScrollGuardPage::quickTitle), std::nullopt, EmptyView(),
                                                             quickAddChipGrid(std::move(chips))});
                                 }),
                          }))),
                  });
}

}  // namespace morvane
