// The kit's list, selection, button, value and settings controls for the snapshot tool, each in the states
// it draws: on and off, selected, disabled, dimmed, at its bounds.

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_segmented.h"
#include "design/neon_switch.h"
#include "design/settings_rows.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

View rowCaption(std::string text) {
    return Text(std::move(text)).font(Font::monospaced(10, Weight::medium)).tracking(1.6).foreground(NeonInk::faint);
}

// Takes one view, unlike the page() of control_pages.cpp, which stacks rows; both are in unnamed
// namespaces, so the names do not clash. The background has to come last: before the frame it
// would stop at the content, before the padding it would leave a bare border.
View page(View content) {
    return content.padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(NeonInk::void_);
}

// A binding to one constant value: the control draws that state, and using it does not change the
// value. T comes from the argument, so fixed(true) suits a switch and fixed(25) a duration row.
template <class T>
Binding<T> fixed(T v) {
    return Binding<T>::constant(v);
}

const SnapshotPage lists("design.lists", {960, 620}, [](Environment&) {
    // The rows take the parts in turn: switch on and off, a title too long for its line, a detail
    // that wraps, a tag in place of a switch, and a title alone. Designated initialisers may leave
    // fields out, but those given must stay in the order NeonRow declares them. The divider above
    // the row without an icon passes 0 instead of the default.
    View list = NeonList{VStack(0, {
                                       NeonRow{.icon = "bolt.fill", .isOn = true, .title = "Launch at login",
                                               .detail = "Morvane starts with your session and keeps its guardian running.",
                                               .trailing = NeonToggle(fixed(true))},
                                       NeonDivider{},
                                       NeonRow{.icon = "moon.stars.fill", .title = "Quiet hours", .trailing = NeonToggle(fixed(false))},
                                       NeonDivider{},
                                       NeonRow{.icon = "sun.max.fill", .isOn = true, .palette = NeonPalette::amber,
                                               .title = "A row title long enough that it has to be cut to a single line at this width",
                                               .detail = "A long detail wraps onto as many lines as it needs rather than being "
                                                         "cut, and makes the row taller than its 54 points.",
                                               .trailing = NeonTag{"beta"}},
                                       NeonDivider{0},
                                       NeonRow{.title = "No icon, no detail"},
                                   })};
    std::vector<View> icons;
    // The overlay outlines each icon's frame without taking space, and the gap of 0 sets the
    // frames edge to edge, so an icon with another width would stand out. The pair type is spelled
    // out because nested braces alone cannot be deduced.
    for (auto [name, on] : std::vector<std::pair<const char*, bool>>{
             {"bolt", false}, {"bolt.fill", true}, {"shield.fill", true}, {"timer", false}, {"sun.max.fill", true}, {"leaf.fill", true}})
        icons.push_back(View(NeonIcon{name, on}).overlay(Rectangle().stroke(Color::white(0.12), 1)));
    // The columns take 460 + 32 + 380 = 872 of the 904 points inside the padding, which leaves 32
    // to widen them. The sections differ in their optional parts: a caption or none, and a button,
    // nothing or a status as the view at the side.
    return page(HStack(32, VAlign::top,
                       {
                           NeonSection{"General", "Settings take effect at once.", NeonTextButton{"Reset", "arrow.counterclockwise"}, list}
                               .body()
                               .frame(460, {}),
                           VStack(24, HAlign::leading,
                                  {
                                      NeonSection{"Section without caption", std::nullopt, EmptyView(),
                                                  NeonList{NeonRow{.icon = "timer", .title = "Alone in its list"}}}
                                          .body()
                                          .frame(380, {}),
                                      NeonSection{"Icons in a column", std::nullopt, NeonStatus{"live", true},
                                                  HStack(0, icons).padding(12).frame(380, {}, Alignment::leading)},
                                      rowCaption("EACH ICON IN ITS 20-PT COLUMN, OFF / ON"),
                                  }),
                       }));
});

const SnapshotPage switches("design.switches", {960, 560}, [](Environment&) {
    // Calls makeBody on the style directly with a label and a fixed binding, so the style is drawn
    // without a toggle around it. Without a third argument the default style is used; the teal
    // case passes its palette there.
    auto labelled = [](const char* text, bool on, NeonSwitchStyle style = {}) {
        return style.makeBody({Text(text).font(Font::system(13)).foreground(NeonInk::primary), fixed(on)});
    };
    View switchColumn = VStack(18, HAlign::leading,
                               {
                                   labelled("On", true),
                                   labelled("Off", false),
                                   labelled("On, teal outline", true, {NeonPalette::teal}),
                                   labelled("Disabled on", true).disabled(),
                                   labelled("Disabled off", false).disabled(),
                                   NeonToggle(fixed(true)),
                               });
    // The choices go through the optional parts: detail and icon, neither, selected and not. The
    // fields are positional, so std::nullopt holds the place of a part that is left out. The
    // actions are empty, so a click runs nothing. At 520 wide the cards leave 904 - 520 - 48 = 336
    // points for the switches.
    View cards = VStack(10, {
                                NeonChoice{"Local protection", "Morvane watches the browsers itself. Nothing to install.", "shield.fill",
                                           true, NeonPalette::violet, [] {}},
                                NeonChoice{"Network filter", "A system service filters every connection, also outside the browsers.",
                                           "network.badge.shield.half.filled", false, NeonPalette::violet, [] {}},
                                NeonChoice{"Teal and selected", std::nullopt, std::nullopt, true, NeonPalette::teal, [] {}},
                                NeonChoice{"Title only", std::nullopt, std::nullopt, false, NeonPalette::violet, [] {}},
                                View(NeonChoice{"Disabled", "Drawn at 45 %.", "lock.fill", false, NeonPalette::violet, [] {}}).disabled(),
                            })
                     .frame(520, {});
    return page(HStack(48, VAlign::top, {switchColumn, cards}));
});

const SnapshotPage actionButtons("design.action-buttons", {960, 380}, [](Environment&) {
    // items is taken by value because the caption is inserted in front of it. The caption's frame
    // of 120 plus the gap of 18 starts the buttons at 138, so the rows line up whatever their
    // captions say.
    auto row = [](std::string title, std::vector<View> items) {
        items.insert(items.begin(), rowCaption(std::move(title)).frame(120, {}, Alignment::leading));
        return HStack(18, VAlign::center, items);
    };
    // Each row ends with a disabled button, beside an enabled one for comparison. Where a later
    // argument is wanted without a symbol, std::nullopt fills the gap, as for the amber button and
    // the pill of height 36.
    return page(VStack(28, HAlign::leading,
                       {
                           row("PRIMARY", {NeonPrimaryButton{"Add site", "plus"}, NeonPrimaryButton{"Start focus"},
                                           NeonPrimaryButton{"Teal", "checkmark", NeonPalette::teal},
                                           NeonPrimaryButton{"Amber", std::nullopt, NeonPalette::amber},
                                           View(NeonPrimaryButton{"Disabled", "plus"}).disabled()}),
                           row("PILL", {NeonPillButton{"Choose apps", "plus"}, NeonPillButton{"Plain"},
                                        NeonPillButton{"Tall", std::nullopt, 36}, View(NeonPillButton{"Disabled"}).disabled()}),
                           row("TEXT", {NeonTextButton{"Reset", "arrow.counterclockwise"}, NeonTextButton{"Secondary"},
                                        NeonTextButton{"Coloured", "sparkles", NeonPalette::teal.core},
                                        View(NeonTextButton{"Disabled"}).disabled()}),
                           row("REMOVE", {NeonRemoveButton{}, View(NeonRemoveButton{"Remove example.com"}).disabled()}),
                       }));
});

// A text button under the pointer beside one at rest: with --at, part way through its hover fade.
const SnapshotPage hoveredButton(
    "design.action-buttons.hover", {420, 76},
    [](Environment&) {
        // The two buttons have the same symbol and differ in their titles, so any other difference
        // is the hover. The page's second function finds its target by text, so the title here and
        // the string there must stay equal. The padding takes 56 of the 76 points in height and
        // leaves 20.
        return page(HStack(28, VAlign::center,
                           {NeonTextButton{"At rest", "arrow.counterclockwise"}, NeonTextButton{"Under the pointer", "arrow.counterclockwise"}}));
    },
    [](Harness& h) { h.hover(h.byText("Under the pointer")); });

const SnapshotPage indicators("design.indicators", {960, 700}, [](Environment&) {
    // NaN needs a case of its own beside infinity: ordered comparisons with it are false, so a
    // clamp that catches infinity can let NaN through.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    std::vector<View> bars;
    // Runs from below 0 to above 1 and sets NeonBar::spokenValue beside the bar for the same p, so
    // drawing and spoken text can be compared in each row. The labels are separate text: a changed
    // number needs its label changed too.
    for (auto [p, label] : std::vector<std::pair<double, const char*>>{
             {-1, "-1"}, {0, "0"}, {0.001, "0.001"}, {0.5, "0.5"}, {1, "1"}, {1.7, "1.7"}, {nan, "NAN"}, {inf, "INF"}})
        bars.push_back(HStack(16, {rowCaption(label).frame(60, {}, Alignment::leading), View(NeonBar{p}).frame(300, {}),
                                   rowCaption(NeonBar::spokenValue(p))}));
    // One more row for the other settings: a bar with thickness 6, and one with its last flag
    // false. The 3 has to be written out to reach that flag.
    bars.push_back(HStack(16, {rowCaption("THICK").frame(60, {}, Alignment::leading),
                               View(NeonBar{0.62, NeonPalette::teal, 6}).frame(300, {}), rowCaption("NO HEAD:"),
                               View(NeonBar{0.4, NeonPalette::amber, 3, false}).frame(160, {})}));
    // The two flags are both true first, then each is false in turn, like a value inside its range
    // and at either end. The last stepper also has no unit.
    View steppers = VStack(14, HAlign::leading,
                           {
                               NeonStepper{"25", "min", true, true, [] {}, [] {}},
                               NeonStepper{"125", "min", true, false, [] {}, [] {}},
                               NeonStepper{"1", std::nullopt, false, true, [] {}, [] {}},
                           });
    // The third figure gives no size or palette and so gets the defaults. The last one holds a
    // long text in a frame of 150, which puts the shrinking to the test.
    View stats = HStack(36, VAlign::top,
                        {
                            NeonStat{"4h 20m", "Focus today", 32, NeonPalette::violet},
                            NeonStat{"12", "Sessions", 32, NeonPalette::teal},
                            NeonStat{"87%", "No palette"},
                            View(NeonStat{"1,234,567,890 minutes", "Shrinks to fit"}).frame(150, {}, Alignment::leading),
                        });
    View small = VStack(14, HAlign::leading,
                        {
                            HStack(24, {NeonStatus{"Live", true}, NeonStatus{"Recording", true, NeonPalette::amber}, NeonStatus{"Idle"}}),
                            HStack(10, {NeonTag{"beta"}, NeonTag{"Pro", NeonPalette::teal.core}, NeonTag{"new in 2.0"}}),
                            View(NeonNote{"Changes take effect at once. A long note wraps onto as many lines as it needs and keeps "
                                          "its case."})
                                .frame(360, {}, Alignment::leading),
                            NeonNote{"Another symbol", "exclamationmark.triangle"},
                        });
    return page(VStack(30, HAlign::leading,
                       {VStack(8, HAlign::leading, bars), HStack(48, VAlign::top, {steppers, small}), stats}));
});

const SnapshotPage settings("design.settings", {760, 720}, [](Environment&) {
    // The values sit at telling places in their ranges: 25 inside 1 to 120, 1 at the lower end of
    // 1 to 30, 120 at the upper end of 1 to 120, and 7 in a range that holds nothing else. So the
    // page covers a value that can move both ways, one way, and not at all.
    return page(VStack(26, HAlign::leading,
                       {
                           SettingsGroup{"Timer durations", VStack(0, {
                                                                        DurationRow{"Focus", NeonPalette::violet, fixed(25), {1, 120}},
                                                                        SDivider{},
                                                                        DurationRow{"Short break", NeonPalette::teal, fixed(1), {1, 30}},
                                                                        SDivider{},
                                                                        DurationRow{"Long break", NeonPalette::blue, fixed(120), {1, 120}},
                                                                    })},
                           SettingsGroup{"Behaviour",
                                         VStack(0, {
                                                       StepperRow{"Sessions before a long break",
                                                                  "After this many focus sessions the next break is a long one.",
                                                                  fixed(4), {2, 12}},
                                                       SDivider{},
                                                       ToggleRow{"Start breaks automatically",
                                                                 "The next phase starts by itself half a second after one ends. A long "
                                                                 "subtitle wraps and makes the row taller; the title stays on its line.",
                                                                 fixed(true)},
                                                       SDivider{},
                                                       ToggleRow{"Sounds", "Play a sound when a phase ends.", fixed(false)},
                                                   })},
                           SettingsGroup{"One value", StepperRow{"Fixed", "A range of one value: both buttons rest.", fixed(7), {7, 7}}},
                       })
                    .frame(620, {}));
});

const SnapshotPage segmented("design.segmented", {760, 400}, [](Environment&) {
    using Option = NeonSegmented::Option;
    // Fields left out at the end of an option take their defaults, so the options Simple and
    // Calendar are not selected. std::nullopt stands for no dot colour where a later field is
    // given.
    auto control = [](std::vector<Option> options, double height = 26) { return View(NeonSegmented{std::move(options), height}); };
    auto row = [](std::string title, View v) { return HStack(18, {rowCaption(std::move(title)).frame(160, {}, Alignment::leading), v}); };
    // Selection is a flag on the option, not one index for the control, so none, one or two can be
    // selected at once. The dimmed row has an unselected and a selected option dimmed, beside a
    // selected one that is not. The last row replaces the height of 26 by 32.
    return page(VStack(22, HAlign::leading,
                       {
                           row("ONE SELECTED", control({{"12", "12-hour", std::nullopt, false}, {"24", "24-hour", std::nullopt, true}})),
                           row("DOTS", control({{"apps", "Apps", NeonPalette::teal.core, true},
                                                {"sites", "Websites", NeonPalette::amber.core, false}})),
                           row("NONE SELECTED", control({{"a", "Simple"}, {"b", "Calendar"}})),
                           row("TWO SELECTED", control({{"a", "Mon", std::nullopt, true}, {"b", "Tue", std::nullopt, true}, {"c", "Wed"}})),
                           row("DIMMED", control({{"a", "Focus", std::nullopt, true}, {"b", "Break", std::nullopt, false, true},
                                                  {"c", "Rhythm", std::nullopt, true, true}})),
                           row("HEIGHT 32", control({{"a", "Daily", std::nullopt, true}, {"b", "Weekdays"}}, 32)),
                       }));
});

}  // namespace
}  // namespace morvane
