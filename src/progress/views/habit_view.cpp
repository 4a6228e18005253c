/*
 * Draws the habit page from the store, the clock and one piece of view state, the selected year.
 * That year drives the completed-days figure and the calendar, while today's count and the streak
 * follow the clock whichever year is on show. Each day's count and goal pass through a day cell to
 * a swatch, which picks the fill; the legend uses the same swatch, so its key matches the
 * calendar. The controls write to the store or to the selected year, and the figures are worked
 * out anew each time the body runs.
 */
#include "progress/views/habit_view.h"

#include "design/neon_indicators.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "model/text.h"
#include "platform/calendar.h"
#include "platform/run_loop.h"
#include "progress/habit/habit_store.h"
#include "progress/views/habit_page_model.h"

namespace morvane {

using namespace ui;

View HabitSwatch::body() const {
    const NeonPalette& violet = NeonPalette::violet;
    auto square = RoundedRectangle(3);
    switch (habitShade(level)) {
        case HabitShade::full: return square.fill(violet.edge).frame(12, 12).shadow(violet.glow.opacity(0.8), 3);
        case HabitShade::partial: return square.fill(violet.deep.opacity(habitPartialOpacity(level))).frame(12, 12);
        case HabitShade::empty: break;
    }
    // The empty shade leaves the switch and lands here, so the function returns a square even for
    // a value outside the three cases. All shades share the 12 by 12 frame, which keeps the grid
    // even.
    return square.fill(Color::white(0.07)).frame(12, 12);
}

View HabitDayCell::body() const {
    // The level is capped but the tooltip gets the raw count: with a goal of 4, 6 sessions light
    // the square fully and read 6/4. The outline is present on every day and merely clear when the
    // day is not today.
    return View(HabitSwatch{habitLevel(count, goal)})
        .overlay(RoundedRectangle(3).strokeBorder(isToday ? Color::white(0.85) : Color::clear(), 1.2))
        .help(habitTooltip(count, goal));
}

View HabitLegendSwatch::body() const {
    return HStack(8, VAlign::center, {View(HabitSwatch{level}), neonCaps(uppercased(label), 9.5, 1.2)});
}

namespace {

View habitDivider() { return Rectangle().fill(NeonInk::hairline).frame(1, 44); }

}  // namespace

View HabitView::body(Environment& env) const {
    auto& store = env.get<HabitStore>();
    const Calendar calendar = Calendar::current();
    const Date now = RunLoop::main().now();
    // The current year is only the starting value; later passes use what the year buttons have
    // set.
    const auto selectedYear = env.state<int>("selectedYear", calendar.components(now).year);
    const int year = *selectedYear;
    const std::int64_t goal = store.dailyGoal.get();

    // The captured goal serves the display, but the two button actions read the store again when
    // pressed, so a step starts from the goal of that moment. They hold the store by reference, so
    // it must outlive the header.
    auto goalControl = [&store, goal] {
        return HStack(12, VAlign::center,
                      {
                          neonCaps(HabitText::dailyGoal, 9.5, 1.4),
                          View(NeonStepper{std::to_string(goal), HabitGoal::unit(goal), HabitGoal::canDecrease(goal), HabitGoal::canIncrease(goal),
                                           [&store] { store.dailyGoal = HabitGoal::decreased(store.dailyGoal.get()); },
                                           [&store] { store.dailyGoal = HabitGoal::increased(store.dailyGoal.get()); },
                                           AccessibleRange{double(goal), double(HabitGoal::minimum), double(HabitGoal::maximum)}})
                              .accessibilityLabel("Daily goal"),
                      });
    };

    // Tints today's figure violet once the day is complete; otherwise the figure is given no tint
    // of its own.
    const bool todayComplete = store.isComplete(now);
    View summary = neonPlate(HStack(0, VAlign::center,
                                    {
                                        View(NeonStat{std::to_string(habitCompletedDays(store, year, calendar)), HabitText::completedDays})
                                            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}),
                                        habitDivider(),
                                        View(NeonStat{std::to_string(store.count(now)) + "/" + std::to_string(goal), HabitText::today, 32,
                                                      todayComplete ? std::optional(NeonPalette::violet) : std::nullopt})
                                            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
                                            .padding(Edges::leading, 24),
                                        habitDivider(),
                                        View(NeonStat{std::to_string(habitCurrentStreak(store, now, calendar)), HabitText::dayStreak})
                                            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
                                            .padding(Edges::leading, 24),
                                    })
                                 .padding(Edges::horizontal, 22)
                                 .padding(Edges::vertical, 20),
                             16);

    // The handle is captured by value and read at each press, so two quick presses move two years.
    // No limit is set on the year: one without recorded sessions simply shows empty squares.
    View yearSelector = HStack(12, VAlign::center,
                               {
                                   View(NeonGhostButton{"chevron.left", 28, HabitText::previousYear, [selectedYear] { selectedYear.set(*selectedYear - 1); }}),
                                   Text(std::to_string(year))
                                       .font(Font::system(22, Weight::light).monospacedDigit())
                                       .foreground(NeonInk::bright)
                                       .frame(64, {}),
                                   View(NeonGhostButton{"chevron.right", 28, HabitText::nextYear, [selectedYear] { selectedYear.set(*selectedYear + 1); }}),
                                   Spacer(),
                                   Text(HabitText::caption).font(Font::system(12)).foreground(NeonInk::tertiary),
                               });

    // Each month gets 31 columns whatever its length, so a given day sits in the same column in
    // every row and February just ends early. The row is 31 × 12 + 30 × 5 = 522 wide.
    const std::vector<GridItem> columns(31, GridItem::fixed(12, 5));
    // Today is split into parts once, so the loops below compare plain integers for each day.
    const DateComponents todayParts = calendar.components(now);
    const DateFormat monthName("MMM");
    std::vector<View> months;
    for (int month = 1; month <= 12; ++month) {
        const int days = calendar.daysInMonth(year, month);
        std::vector<View> cells;
        // The floor of 0 matters because a negative number of days, cast to size_t, would ask for
        // an enormous reservation.
        cells.reserve(static_cast<std::size_t>(std::max(days, 0)));
        for (int day = 1; day <= days; ++day) {
            // The year is compared too, otherwise the same day and month would be outlined in
            // every year browsed.
            const bool isToday = year == todayParts.year && month == todayParts.month && day == todayParts.day;
            cells.push_back(HabitDayCell{habitCount(store, habitDayKey(year, month, day)), goal, isToday});
        }
        // The first of the month serves only to get its short name; the cells themselves are found
        // by day key.
        const std::string label = uppercased(monthName.format(calendar.date(year, month, 1)));
        months.push_back(HStack(16, VAlign::center,
                                {
                                    neonCaps(label, 9.5, 1.4).frame(36, {}, Alignment::leading),
                                    LazyVGrid(columns, HAlign::leading, 5, std::move(cells)),
                                }));
    }
    View grid = neonPlate(VStack(14, HAlign::leading, std::move(months)).padding(22), 16);

    View legend = HStack(18, VAlign::center,
                         {
                             View(HabitLegendSwatch{0, "Not reached"}),
                             View(HabitLegendSwatch{0.5, "Partial"}),
                             View(HabitLegendSwatch{1, "Goal reached"}),
                             Spacer(),
                         })
                      .padding(Edges::horizontal, 2);

    // Each appearance goes back to the current year, so a year browsed earlier is not kept. The
    // clock is read afresh in the callback, because the time read by this pass may be old by then,
    // for instance after New Year.
    return VStack(0, {
                         View(ViewHeader(HabitText::title, HabitText::subtitle, goalControl)),
                         ScrollView(neonPage(VStack(26, HAlign::leading, {summary, yearSelector, grid, legend}))),
                     })
        .onAppear([selectedYear] { selectedYear.set(Calendar::current().components(RunLoop::main().now()).year); });
}

}  // namespace morvane
