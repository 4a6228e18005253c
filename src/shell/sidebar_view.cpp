#include "shell/sidebar_view.h"

#include "design/neon_glow.h"
#include "design/neon_hover.h"
#include "design/neon_pill.h"
#include "design/orb/neon_mark.h"
#include "platform/calendar.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/time_zone_watcher.h"
#include "platform/ui/symbols.h"
#include "progress/habit/habit_store.h"
#include "session/timer_service.h"
#include "shell/sidebar_model.h"

namespace morvane {

using namespace ui;

namespace {

constexpr Color hoveredTitle = neonHex(0xECE8F2);
constexpr Color brandInk = neonHex(0xF7F4FC);

// Sidebar controls fade between their looks on an ease-in-out curve.
constexpr NeonHoverAnimation buttonHover{TimingCurve::easeInOut(), 0.15};
constexpr NeonHoverAnimation subButtonHover{TimingCurve::easeInOut(), 0.12};
// A press moves the selection in a spring: a tab's, or a pane's under its tab.
const Animation tabSpring = Animation::spring(0.28, 0.84);
const Animation paneSpring = Animation::spring(0.26, 0.86);

View sectionLabel(std::string title) {
    return neonCaps(std::move(title), 10, 1.6).padding(Edges::horizontal, 10).padding(Edges::bottom, 6);
}

View brand() {
    return HStack(11, VAlign::center,
                  {
                      NeonMark{24},
                      Text(SidebarContent::brand).font(Font::system(15, Weight::semibold)).tracking(-0.2).foreground(brandInk),
                  })
        .padding(Edges::top, 14)
        .padding(Edges::horizontal, 10);
}

View todayBar(bool lit, const NeonPalette& palette) {
    View bar = RoundedRectangle(2).fill(lit ? palette.core : Color::white(0.1)).frame(4, 14);
    return neonGlow(bar, lit ? palette.glow.opacity(0.7) : Color::clear(), 3);
}

View todayBlock(const TodayBlock& today) {
    const NeonPalette& palette = NeonPalette::violet;
    return VStack(10, HAlign::leading,
                  {
                      neonCaps("TODAY", 10, 1.6),
                      HStack(8, VAlign::firstTextBaseline,
                             {
                                 // A day's count runs to four digits: on one line, smaller where it must be.
                                 Text(today.countText)
                                     .font(Font::system(26, Weight::light).monospacedDigit())
                                     .lineLimit(1)
                                     .minimumScaleFactor(0.6)
                                     .foreground(NeonInk::bright),
                                 Text(today.unit).font(Font::system(12)).foreground(NeonInk::tertiary),
                                 Spacer(0),
                                 Text(today.goalText).font(Font::monospaced(11)).foreground(NeonInk::faint),
                             }),
                      HStack(5, VAlign::center,
                             {ForEach(0, today.barCount, [&](int i) { return todayBar(today.isLit(i), palette); })}),
                  })
        .padding(Edges::horizontal, 10)
        .padding(Edges::vertical, 14)
        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
        .overlay(Rectangle().fill(Color::white(0.06)).frame({}, 1), Alignment::top)
        .padding(Edges::bottom, 6)
        .accessibilityLabel("Today, " + today.countText + " " + today.unit + ", " + today.goalText);
}

}  // namespace

std::string sidebarEntryId(std::string_view title) { return "sidebar." + std::string(title); }

std::string sidebarSymbol(std::string_view icon) {
    std::string outline = outlineSymbol(icon);
    return isKnownSymbol(outline) || !isKnownSymbol(icon) ? outline : std::string(icon);
}

// ---- SidebarButton --------------------------------------------------------------------------------------

View SidebarButton::look(bool hovered) const {
    View symbol = Image::system(sidebarSymbol(icon)).font(Font::system(14)).foreground(isSelected ? palette.core : NeonInk::faint);
    const Color titleColor = isSelected ? Color::white() : hovered ? hoveredTitle : NeonInk::secondary;
    const Color fill = isSelected ? Color::white(0.055) : hovered ? Color::white(0.035) : Color::clear();
    return HStack(11, VAlign::center,
                  {
                      neonGlow(symbol, isSelected ? palette.glow.opacity(0.95) : Color::clear(), 4).frame(18, {}),
                      Text(title)
                          .font(Font::system(13.5, Weight::medium))
                          .foreground(titleColor)
                          .lineLimit(1)
                          .minimumScaleFactor(0.8),
                      Spacer(4),
                      trailing ? Text(*trailing)
                                     .font(Font::monospaced(11.5, Weight::medium).monospacedDigit())
                                     .foreground(trailingIsLive ? palette.label : NeonInk::faint)
                               : EmptyView(),
                  })
        .padding(Edges::horizontal, 10)
        .frame({}, height)
        .background(RoundedRectangle(9), fill)
        .contentShape(Rectangle());
}

// A sidebar entry reads as an item of the sidebar's list, selected or not; its focus ring follows the row's
// rounded background.
View SidebarButton::body(Environment& env) const {
    return neonHoverButton(env, buttonHover, action, [this](bool hovered) { return look(hovered); })
        .focusRingShape(RoundedRectangle(9))
        .accessibilityLabel(title)
        .accessibilityRole(AccessibilityRole::listItem)
        .accessibilitySelected(isSelected);
}

// ---- SidebarSubButton -----------------------------------------------------------------------------------

View SidebarSubButton::look(bool hovered) const {
    const NeonPalette& violet = NeonPalette::violet;
    View dot = neonGlow(Circle().fill(isSelected ? violet.core : Color::clear()).frame(5, 5),
                        isSelected ? violet.glow : Color::clear(), 3);
    const Color titleColor = isSelected ? Color::white() : hovered ? hoveredTitle : NeonInk::secondary;
    return HStack(9, VAlign::center,
                  {
                      dot.frame(11, {}),
                      Image::system(sidebarSymbol(icon))
                          .font(Font::system(11))
                          .foreground(isSelected ? violet.core : NeonInk::faint)
                          .frame(14, {}),
                      Text(title).font(Font::system(12.5, Weight::medium)).foreground(titleColor).lineLimit(1),
                      Spacer(),
                  })
        .padding(Edges::trailing, 8)
        .frame({}, height)
        .contentShape(Rectangle());
}

View SidebarSubButton::body(Environment& env) const {
    return neonHoverButton(env, subButtonHover, action, [this](bool hovered) { return look(hovered); })
        .focusRingShape(RoundedRectangle(9))
        .accessibilityLabel(title)
        .accessibilityRole(AccessibilityRole::listItem)
        .accessibilitySelected(isSelected);
}

// ---- SidebarSubsectionGroup -----------------------------------------------------------------------------

// The rail runs through the dots' centres: 18 points of indent plus half of the 11-point dot column.
View SidebarSubsectionGroup::body() const {
    View rail = Rectangle().fill(Color::white(0.08)).frame(1, {}).padding(Edges::vertical, 6).padding(Edges::leading, 23);
    return VStack(2, HAlign::leading, content)
        .padding(Edges::leading, 18)
        .padding(Edges::top, 1)
        .padding(Edges::bottom, 5)
        .background(rail, Alignment::leading);
}

// ---- SidebarView ----------------------------------------------------------------------------------------

namespace {

// Today's count changes at midnight, and with the system's zone, without any store changing: the sidebar
// draws itself again then. The turn's timer is armed for the next start of a day in the current zone.
struct DayTurn {
    mutable std::shared_ptr<ScopedTimer> midnight;
    mutable Date armedFor;
    mutable std::shared_ptr<Subscription> zone;
};

void followDayTurns(Environment& env) {
    const State<int> turns = env.state<int>("dayTurns", 0);
    (void)turns.get();  // read, so that a turn draws the body again
    const DayTurn& turn = env.state<DayTurn>("dayTurn").get();
    auto next = [turns] { turns.set(turns.get() + 1); };
    if (!turn.zone)
        turn.zone = std::make_shared<Subscription>(
            NotificationCenter::defaultCenter().addObserver(TimeZoneWatcher::didChangeNotice, [next](const Notice&) { next(); }));
    const Date now = RunLoop::main().now();
    const Calendar calendar = Calendar::current();
    const Date midnight = calendar.addingDays(calendar.startOfDay(now), 1);
    // Armed again after a turn, and when a change of zone (or of the clock) moved the midnight.
    if (turn.midnight && turn.midnight->isActive() && turn.armedFor == midnight) return;
    turn.armedFor = midnight;
    turn.midnight = std::make_shared<ScopedTimer>(RunLoop::main().after(std::max(0.0, midnight - now), next));
}

}  // namespace

View SidebarView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    auto& habits = env.get<HabitStore>();
    followDayTurns(env);
    const SidebarContent content = SidebarContent::make(selection.get(), lists, timer, habits);

    // Every press goes through the sidebar's one rule, with the lists as they are drawn, in the spring of
    // its kind of button.
    auto pressing = [selection = selection, lists = lists](SidebarTarget target, Animation spring = tabSpring) {
        return [selection, lists, target, spring] {
            NavigationSelection s = selection.get();
            press(s, target, lists);
            withAnimation(spring, [&] { selection.set(s); });
        };
    };
    // Each entry is found by its title, to be scrolled into view when it is selected.
    auto button = [&](const SidebarButtonState& b) {
        return View(SidebarButton{b.title, b.icon, b.isSelected, *b.palette, b.trailing, b.trailingIsLive, pressing(b.target)})
            .id(sidebarEntryId(b.title));
    };
    auto toolGroup = [&](const SidebarToolGroup& group) {
        std::vector<View> subs;
        for (auto& sub : group.subButtons)
            subs.push_back(View(SidebarSubButton{sub.title, sub.icon, sub.isSelected, pressing(sub.target, paneSpring)})
                               .id(sidebarEntryId(sub.title)));
        // A screen reader hears whether the entry's panes are open under it.
        View entry = group.opens ? button(group.button).accessibilityExpanded(!subs.empty()) : button(group.button);
        return VStack(2, HAlign::leading,
                      {entry, If(!subs.empty(), [&] {
                           return View(SidebarSubsectionGroup{subs}).transition(Transition::opacity().combined(Transition::move(Edge::top)));
                       })});
    };
    auto key = [](const SidebarButtonState& b) { return b.title; };

    View navigation = VStack(2, HAlign::leading,
                             {
                                 sectionLabel("FOCUS"),
                                 ForEach(content.focusButtons, key, button),
                                 If(content.showsToolsLabel, [] { return sectionLabel("TOOLS").padding(Edges::top, 18); }),
                                 ForEach(content.tools, [&](const SidebarToolGroup& g) { return key(g.button); }, toolGroup),
                             })
                          .padding(Edges::top, 26);
    // A long navigation scrolls between the brand and the TODAY block, and shows that it does: its indicator
    // stands while there is more than fits. The selected entry is kept in view, also when the selection
    // moves from elsewhere (a page's link, a module switched off).
    const std::string selectedEntry = content.selectedTitle();
    View middle = ScrollViewReader([navigation, selectedEntry](ScrollViewProxy proxy) {
        auto reveal = [proxy, selectedEntry] {
            if (!selectedEntry.empty()) proxy.scrollTo(sidebarEntryId(selectedEntry));
        };
        return ScrollView(ScrollAxes::vertical, true, navigation)
            .scrollIndicators(ScrollIndicatorVisibility::visible)
            .onAppear(reveal)
            .onChange(selectedEntry, [proxy](const std::string&, const std::string& now) {
                if (!now.empty()) proxy.scrollTo(sidebarEntryId(now));
            });
    });
    // One list for the keyboard (Up and Down go from entry to entry) and for screen readers.
    return VStack(0, HAlign::leading,
                  {
                      brand(),
                      middle,
                      todayBlock(content.today).padding(Edges::top, 12),
                      VStack(2, HAlign::center, {ForEach(content.footer, key, button)}),
                  })
        .padding(Edges::horizontal, 12)
        .padding(Edges::bottom, 14)
        .frame(width, {})
        .background(NeonInk::sidebar)
        .arrowKeyFocus(ArrowKeys::vertical)
        .accessibilityElement(AccessibilityChildren::contain)
        .accessibilityRole(AccessibilityRole::list)
        .accessibilityLabel(std::string(SidebarContent::listName));
}

}  // namespace morvane
