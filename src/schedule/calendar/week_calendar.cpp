/*
 * Draws one week of missions as a scrollable hour grid and turns presses and drags on it into
 * callbacks. The week's body gets its dates from visibleWeekStart, builds the header, and then,
 * once the width is known, stacks the hour lines, day columns, draft outline, mission blocks and
 * now line from back to front. A block keeps its unfinished drag in its own view state and runs
 * pointer events through ScheduleBlockInteraction, so the stored entry stays unchanged here and
 * edits leave through callbacks. A block being dragged also reports to the week, which stops
 * scrolling meanwhile. Gestures are measured in the grid's named coordinate space, which the
 * week's body has to declare.
 */
#include "schedule/calendar/week_calendar.h"

#include "design/neon_palette.h"
#include "model/app_time_format.h"
#include "platform/run_loop.h"
#include "platform/ui/text_geometry.h"
#include "schedule/calendar/calendar_math.h"

#include <algorithm>
#include <memory>

namespace morvane {

using namespace ui;

namespace {

// Serves two purposes: a frame limit that lets a view fill its parent, and a text width at which
// nothing wraps, for measuring a line's natural size.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The header both chooses a title and draws it with this factor. If the two differed, a title
// judged to fit could still be cut off.
constexpr double kTitleLeastScale = 0.8;  // the week's title shrinks no further
// Used for measuring in wholeAt and for drawing the lines chosen there, so both uses have to
// change together.
constexpr double kTimesLeastScale = 0.7;  // nor a block's times

// Shared by the blocks, the tag shown while dragging and the draft outline. The block's body
// builds its two-line forms with the same dash itself, so a change of separator has to be made
// there too.
std::string timeRange(int start, int end, bool uses24HourTime) {
    return AppTimeFormat::string(start, uses24HourTime) + " \u2013 " + AppTimeFormat::string(end, uses24HourTime);
}

// Drags are measured against the grid and not the block, because the block moves under the
// pointer: in its own space the translation would shift with it. The name has to match the one the
// week's body gives its content.
CoordinateSpace calendarGridSpace() { return CoordinateSpace::named(ScheduleWeekCalendar::gridSpace); }

}  // namespace

// --- A mission block ---

Menu ScheduleCalendarBlockView::menu() const {
    // Fits a callback that reports success to a menu action that returns nothing; the result is
    // dropped. The action keeps its own copy of the function, and an unset one makes the item do
    // nothing.
    auto call = [](const std::function<bool()>& f) { return [f] { if (f) f(); }; };
    Menu m;
    // Cut and Delete would take away the mission that is running, so both are disabled while it is
    // locked. Copy, Paste and Duplicate leave it in place and stay available.
    m.add("Cut", call(onCut)).symbol("scissors").disabled(isLocked);
    m.add("Copy", call(onCopy)).symbol("doc.on.doc");
    m.add("Paste", call(onPaste)).symbol("doc.on.clipboard");
    m.addSeparator();
    m.add("Duplicate", call(onDuplicate)).symbol("plus.square.on.square");
    m.addSeparator();
    m.add("Delete", [f = onDelete] { if (f) f(); }).symbol("trash").destructive().disabled(isLocked);
    return m;
}

// Works in three steps: geometry and preview times from the entry plus the current drag, then a
// measured choice of which text lines fit, then the assembled block with its gestures. The text is
// measured before any view is built, so the fonts and spacings used in the sums must equal those
// used in the views below.
View ScheduleCalendarBlockView::body(Environment& env) const {
    // Kept under the block's identity between builds, so a drag survives the rebuilds that its own
    // changes cause.
    const State<ScheduleBlockDrag> dragState = env.state<ScheduleBlockDrag>("drag");
    const State<bool> hovered = env.state<bool>("hovered", false);
    // A snapshot for drawing this build. The event handlers read the state again, since more
    // events may arrive before the next build.
    const ScheduleBlockDrag drag = dragState.get();
    // Built from the stored times, not the dragged ones. The drag is passed to its methods
    // separately, so the original position stays the base for the whole gesture.
    const ScheduleBlockGeometry g{entry.startMinutes, entry.endMinutes, hourHeight, dayWidth, timeGutter, dayIndex, minimumMinutes};
    const double height = g.displayHeight(drag);
    // Leaves 6 points of the day free, but keeps at least 18: a day of 100 gives 94, a day of 20
    // gives 18 and not 14.
    const double columnWidth = std::max(dayWidth - 6, 18.0);
    // The room left at the trailing side for the blocks beneath it (the running block over others).
    const double width = std::max(columnWidth - trailingGap, 18.0);
    const bool editing = drag.isEditing();

    // Each event runs the block's rules on its drag state as it stands, with this build's values.
    auto self = std::make_shared<const ScheduleCalendarBlockView>(*this);
    // Gives the event a working copy of the drag and stores it afterwards, so a callback made
    // during the event runs before the new drag state is set. Animation is switched off around the
    // event so that the block follows the pointer directly.
    auto interact = [self, dragState, g](const std::function<void(ScheduleBlockInteraction&)>& event) {
        ScheduleBlockDrag d = dragState.get();
        const ScheduleBlockInteraction::Callbacks callbacks{self->onSelect, self->onInteractionChanged, self->onUpdate};
        ScheduleBlockInteraction block(d, self->entry, self->occurrenceDate, self->weekDates, g, self->isLocked, callbacks);
        withAnimation(std::nullopt, [&] { event(block); });
        dragState.set(d);
    };

    // Uses the preview times, so the text changes along with the drag before anything is saved.
    const std::string times = timeRange(g.previewStart(drag), g.previewEnd(drag), uses24HourTime);
    // The resize strips lie inside the block and take at most a quarter of it each, so that a short block
    // keeps its middle for selecting and moving.
    const double strip = ScheduleBlockGeometry::resizeStrip(height);
    // Builds the resize strip for one edge. The fill is almost fully transparent but not absent,
    // which with the content shape lets the whole strip take the pointer and not just the small
    // capsule.
    auto handle = [&](ScheduleBlockInteraction::Edge edge) {
        // The grip brightens from 0.18 to 0.7 on hover, selection or dragging. Dragging counts by
        // itself because the pointer can leave the block during a drag.
        const bool lit = hovered.get() || isSelected || editing;
        // The grip is 18 points narrower than the day, held between 10 and 28: a day of 100 gives
        // 28, a day of 40 gives 22, a day of 20 gives 10.
        return HStack(0, VAlign::center,
                      {Spacer(0), Capsule().fill(Color::white(lit ? 0.7 : 0.18)).frame(std::min(std::max(dayWidth - 18, 10.0), 28.0), 3),
                       Spacer(0)})
            .frame(FlexFrame{.maxWidth = kInfinity, .minHeight = strip, .maxHeight = strip})
            .background(Color::white(0.0001))
            .contentShape(Rectangle())
            .gesture(DragGesture(1, calendarGridSpace())
                         .onChanged([interact, edge](const DragValue& v) {
                             // Only the vertical travel counts, so sideways drift while resizing
                             // has no effect on the day.
                             interact([&](ScheduleBlockInteraction& b) { b.resizeChanged(edge, v.translation.height); });
                         })
                         .onEnded([interact, edge](const DragValue&) {
                             // The final value is not passed on: the end works from the drag state
                             // left by the last change.
                             interact([&](ScheduleBlockInteraction& b) { b.resizeEnded(edge); });
                         }));
    };

    // The text keeps between the resize strips, where it is neither cut by the block's edge nor drawn over
    // a strip: the title's first line, then the times, then the title's second line, then the protection,
    // each only where it fits whole. The title's line always shows: in a block too short for it between
    // full-size strips (20 minutes and less), the strips are thinner and the title smaller.
    const double inset = width < 48 ? 3 : 6;
    // For example, a width of 94 has an inset of 6 and leaves 82, while a width of 40 has an inset
    // of 3 and leaves 34. The maximum keeps the result from going negative.
    const double textWidth = std::max(0.0, width - 2 * inset);
    const double top = ScheduleBlockGeometry::contentTop(height);
    // The height between the two strips, which is the whole budget for the lines chosen below.
    const double room = ScheduleBlockGeometry::contentBottom(height) - top;
    const Font timesFont = Font::system(8, Weight::semibold, Design::rounded), protectionFont = Font::system(7, Weight::bold);
    const std::string label = entry.label.empty() ? "Focus" : entry.label;
    auto lineHeight = [](const Font& font) { return TextGeometry::make("Ag", {font}, kInfinity)->lineHeight(); };
    // Tries sizes from 10 down to 6 in quarter steps, at most 16 of them. At 6 the loop stops even
    // if the line is still too tall, since the title is shown regardless.
    double titleSize = 10;
    while (titleSize > 6 && lineHeight(Font::system(titleSize, Weight::bold)) > room + 0.01) titleSize -= 0.25;
    const Font titleFont = Font::system(titleSize, Weight::bold);
    const double titleLine = lineHeight(titleFont), timesLine = lineHeight(timesFont), protectionLine = lineHeight(protectionFont);
    // The dot is 5 wide and the row's spacing is 4, hence the 9. Both numbers recur where the
    // title's row is built. The width stays at least 1 so that the measurement below has something
    // to wrap in.
    const double titleWidth = std::max(1.0, textWidth - (isActive ? 9 : 0));  // the dot and its spacing
    // Tells whether a second line would be of use at all; a label that fits on one line must not
    // take room from the protection.
    const bool titleWraps = TextGeometry::make(label, {titleFont, 0, TextAlignment::leading, true}, titleWidth)->lineCount() > 1;

    // The times as they fit whole: on one line (shrunk a little at most), broken after the dash, or, on the
    // 12-hour clock in a narrow day, with the half of the day written once, after the end ("11:00 –" over
    // "11:50 AM"), else the start over the end without the dash; in a day too narrow for that, not at all.
    // Measured at the least scale itself: glyphs do not shrink quite in proportion to the font.
    auto wholeAt = [&](const std::string& text, Font font, double scale) {
        // The font is a copy, so scaling it leaves the caller's font as it was.
        font.size *= scale;
        return TextGeometry::make(text, {font}, kInfinity)->size().width <= textWidth - 0.01;
    };
    // Kept apart from the joined range because the two-line forms place and measure the two times
    // separately.
    const std::string startTime = AppTimeFormat::string(g.previewStart(drag), uses24HourTime),
                      endTime = AppTimeFormat::string(g.previewEnd(drag), uses24HourTime);
    // Filled by the first form that fits, from fullest to shortest. If it is still empty at the
    // end, no times are drawn.
    std::vector<std::string> timesLines;
    if (wholeAt(times, timesFont, kTimesLeastScale)) {
        timesLines = {times};
    } else if (wholeAt(startTime + " \u2013", timesFont, kTimesLeastScale) && wholeAt(endTime, timesFont, kTimesLeastScale)) {
        timesLines = {startTime + " \u2013", endTime};
    } else if (!uses24HourTime && startTime.size() > 3 && endTime.size() > 3 &&
               startTime.substr(startTime.size() - 3) == endTime.substr(endTime.size() - 3)) {
        // Drops the last three characters, which both times were found to share, such as \" AM\":
        // 11:00 AM to 11:50 AM can be shortened this way. 11:30 AM to 12:15 PM cannot, because its
        // endings differ.
        const std::string bare = startTime.substr(0, startTime.size() - 3) + " \u2013";
        if (wholeAt(bare, timesFont, kTimesLeastScale) && wholeAt(endTime, timesFont, kTimesLeastScale)) timesLines = {bare, endTime};
    }
    // Also reached when the shortened form above was tried and did not fit, because that branch
    // then leaves the list empty.
    if (timesLines.empty() && wholeAt(startTime, timesFont, kTimesLeastScale) && wholeAt(endTime, timesFont, kTimesLeastScale))
        timesLines = {startTime, endTime};  // the start over the end, the dash left out
    // The protection's name beside its symbol where it fits whole, else the symbols alone (named for a screen
    // reader), else nothing.
    const bool pomodoro = entry.rhythm == ScheduleRhythm::pomodoro;
    const std::string protection(title(entry.protectionMode));
    // An estimate, not a measurement: 7 × 1.3 gives 9.1 points.
    const double symbol = protectionFont.size * 1.3;  // a symbol's width, with some room
    // With the pomodoro symbol this is 9.1 + 5 + 9.1 = 23.2. The 5 is the spacing of the row that
    // holds the two symbols.
    const double symbols = symbol + (pomodoro ? 5 + symbol : 0);
    // The 3 is the spacing between the symbol and its name in the row built below.
    const bool protectionNamed =
        TextGeometry::make(protection, {protectionFont}, kInfinity)->size().width + 3 + symbols <= textWidth + 0.01;
    // The symbols alone are the fallback, so this can be true while the name does not fit. Which
    // of the two is drawn is decided later by protectionNamed.
    const bool protectionFits = protectionNamed || symbols <= textWidth + 0.01;

    // The title's line is charged without a test, because it is drawn in any case.
    double used = titleLine;
    // Takes from the room only when the item fits, so the order of the calls is the order of
    // priority. With a room of 40 and lines of 12, 10 and 9 for title, times and protection, the
    // use grows to 24 with the times and 36 with the second title line; the protection would need
    // 47 and is left out.
    auto fits = [&](double needed) {
        if (used + needed > room + 0.5) return false;
        used += needed;
        return true;
    };
    // The emptiness test has to come before fits, which changes the running total: an item that is
    // not going to be drawn must not use up room. The 2 is the spacing of the column of lines.
    const bool showsTimes = !timesLines.empty() && fits(2 + double(timesLines.size()) * timesLine);
    // Costs no spacing, because the second line belongs to the same text view.
    const bool titleOnTwoLines = titleWraps && fits(titleLine);
    const bool showsProtection = protectionFits && fits(2 + protectionLine);

    std::vector<View> lines;
    // The line limit carries out the choice made above. A long label with no room for a second
    // line is cut to one.
    lines.push_back(HStack(4, VAlign::center,
                           {If(isActive, View(Circle().fill(Color::white()).frame(5, 5))),
                            Text(label).font(titleFont).lineLimit(titleOnTwoLines ? 2 : 1)}));
    if (showsTimes) {
        std::vector<View> timesViews;
        for (auto& line : timesLines)
            timesViews.push_back(Text(line).font(timesFont).foreground(Color::white(0.68)).lineLimit(1).minimumScaleFactor(kTimesLeastScale));
        // Two lines go into a column without spacing of its own, as the height charged for them
        // assumed. The outer column then adds its spacing once.
        lines.push_back(timesViews.size() == 1 ? std::move(timesViews[0]) : View(VStack(0, HAlign::leading, std::move(timesViews))));
    }
    if (showsProtection) {
        View mode = protectionNamed ? View(HStack(3, VAlign::center, {Image::system(std::string(icon(entry.protectionMode))), Text(protection)}))
                                    : View(Image::system(std::string(icon(entry.protectionMode))).accessibilityLabel(protection));
        // This spacing of 5 is the one counted in symbols; changing it here alone would make the
        // fit test wrong.
        lines.push_back(HStack(5, VAlign::center,
                               {std::move(mode), If(pomodoro, View(Image::system(std::string(icon(entry.rhythm)))
                                                                       .accessibilityLabel(std::string(title(entry.rhythm)))))})
                            .font(protectionFont)
                            .foreground(Color::white(0.62))
                            .lineLimit(1));
    }
    // In a narrow day (the window near its least width) the text keeps half the inset, so that the times read.
    View content = VStack(2, HAlign::leading, std::move(lines))
                       .padding(Edges::horizontal, inset)
                       .padding(Edges::top, top)
                       .frame(FlexFrame{.maxWidth = kInfinity, .maxHeight = kInfinity, .alignment = Alignment::topLeading})
                       .clipped()
                       .contentShape(Rectangle())
                       .highPriorityGesture(DragGesture(2, calendarGridSpace())
                                                .onChanged([interact](const DragValue& v) {
                                                    // A move passes on both directions, unlike a resize.
                                                    // The gesture has priority over the tap and starts
                                                    // after 2 points, so a press that hardly travels
                                                    // still selects.
                                                    interact([&](ScheduleBlockInteraction& b) {
                                                        b.moveChanged(v.translation.width, v.translation.height);
                                                    });
                                                })
                                                .onEnded([interact](const DragValue&) {
                                                    // The end reads the calendar afresh instead of
                                                    // keeping the one from when the block was built.
                                                    interact([](ScheduleBlockInteraction& b) { b.moveEnded(Calendar::current()); });
                                                }))
                       .onTap([select = onSelect] {
                           if (select) select();
                       });

    // The order of the tests matters: a disabled mission stays faint even while it runs or is
    // dragged, and a running one keeps its stronger fill during a drag.
    const double fill = !entry.isEnabled ? 0.1 : isActive ? 0.64 : editing ? 0.52 : 0.33;
    // Selection comes first here and in the width below, so a selected block keeps its white
    // outline while it is dragged.
    const Color outline = isSelected ? Color::white(0.9) : color.opacity(editing ? 1.0 : entry.isEnabled ? 0.58 : 0.2);
    const double outlineWidth = isSelected ? 2 : editing ? 1.5 : 1;
    // Shows the full range during a drag, even where the block is too small for its own times. It
    // is an overlay outside the clipped content, is not squeezed to the block's width, and is
    // pushed down past the lower edge.
    View tag = Text(times)
                   .font(Font::system(9, Weight::bold, Design::rounded))
                   .lineLimit(1)
                   .fixedSize()
                   .foreground(Color::white())
                   .padding(EdgeInsets{3, 6, 3, 6})
                   .background(Capsule().fill(color))
                   .offset(4, 14);
    // The strips are placed after the content and so lie above it: a drag starting at an edge
    // resizes, and one starting in the middle moves the block.
    View block = ZStack(Alignment::topLeading,
                        {content, VStack(0, HAlign::leading,
                                         {handle(ScheduleBlockInteraction::Edge::top), Spacer(0),
                                          handle(ScheduleBlockInteraction::Edge::bottom)})})
                     .foreground(Color::white(entry.isEnabled ? 0.94 : 0.38))
                     .frame(width, height, Alignment::topLeading)
                     .background(RoundedRectangle(7).fill(color.opacity(fill)))
                     .overlay(RoundedRectangle(7).stroke(outline, StrokeStyle{.lineWidth = outlineWidth}))
                     .overlay(If(editing, tag), Alignment::bottomLeading);
    // Over other blocks, the running block hides what lies beneath it rather than letting their texts show
    // through its tint.
    if (isOverOthers) block = block.background(RoundedRectangle(7).fill(NeonInk::void_));
    if (editing || isActive) block = block.shadow(color.opacity(0.38), editing ? 12 : 9);
    // Half of columnWidth, not of width, is taken from the center, so a trailing gap narrows the
    // block on its right side while the left edge stays in line with the others. A block being
    // dragged gets 20, above the now line's 8; resting blocks stay below it.
    return block.compositingGroup()
        .offset(g.centerX() - columnWidth / 2 + g.renderOffsetX(drag), g.centerY(drag) - height / 2 + g.renderOffsetY(drag))
        // The running block above a selected one: the mission that holds the time stays readable.
        .zIndex(editing ? 20 : isActive ? 6 : isSelected ? 5 : 2)
        .onHover([hovered](bool inside) { hovered.set(inside); })
        .help(isLocked ? lockedHelp : editHelp)
        .contextMenu(menu())
        .onChange(isLocked, [interact](const bool&, const bool& locked) {
            // A mission can start running while it is being dragged. The drag's state is then
            // handed to the interaction to settle, as an unfinished drag would otherwise remain on
            // a block that is now locked.
            if (locked) interact([](ScheduleBlockInteraction& b) { b.lockedDuringDrag(); });
        });
}

// --- The week ---

View ScheduleWeekCalendar::header(Date weekStart, const std::vector<Date>& week, Date now,
                                  ui::State<std::optional<Date>> pickedDay) const {
    const Calendar calendar = Calendar::current();
    // A copy, because the buttons' actions run long after this call has returned.
    const Binding<Date> weekBinding = visibleWeekStart;
    auto navButton = [](std::string symbol, std::string label, std::function<void()> action) {
        return Button(std::move(action), Image::system(std::move(symbol))
                                             .font(Font::system(12, Weight::semibold))
                                             .foreground(Color::white(0.55))
                                             .frame(22, 22)
                                             .contentShape(Rectangle()))
            .accessibilityLabel(std::move(label));
    };
    // Reads the visible week when the button is pressed, not when it is built, so quick presses
    // add up: two presses of \"Next week\" before a rebuild move two weeks.
    auto shift = [weekBinding](int weeks) {
        return [weekBinding, weeks] { weekBinding.set(shiftedWeek(weekBinding.get(), weeks, Calendar::current())); };
    };
    // The field names a day of the week shown (today's beside "Today"); picking a day shows its week.
    const Binding<Date> picked{[weekBinding, pickedDay] {
                                   return weekFieldDay(weekBinding.get(), pickedDay.get(), RunLoop::main().now(), Calendar::current());
                               },
                               [weekBinding, pickedDay](Date d) {
                                   // Stored before the week changes, so that when the field is
                                   // read for the new week, the day just picked is already there.
                                   pickedDay.set(d);
                                   // The binding holds the start of a week, never the picked day
                                   // itself, because the seven dates shown are derived from it:
                                   // picking a Wednesday stores the first day of its week.
                                   weekBinding.set(ScheduleCalendarMath::weekStart(d, Calendar::current()));
                               }};
    View navigation = HStack(8, VAlign::center,
                             {
                                 navButton("chevron.left", "Previous week", shift(-1)),
                                 navButton("chevron.right", "Next week", shift(1)).padding(Edges::trailing, 2),
                                 // The title and the flexible space: the title keeps to one line in a narrow
                                 // window, so that the week's number stays in the bar above the divider, and
                                 // keeps its year there, shrunk a little or in its shorter form.
                                 GeometryReader([titles = weekRangeTitles(weekStart, calendar),
                                                 number = weekNumberTitle(weekStart, calendar)](Size size) {
                                     // The same font measures and draws the title; a different one
                                     // in either place would spoil the choice.
                                     const Font font = Font::system(12, Weight::bold);
                                     // The last title is the fallback when none fits; otherwise
                                     // the first fitting one in the list's order wins. A title 200
                                     // points wide needs 160 here, as it may shrink to 0.8. The
                                     // list must not be empty.
                                     std::string title = titles.back();
                                     for (const std::string& t : titles)
                                         if (TextGeometry::make(t, {font}, kInfinity)->size().width * kTitleLeastScale <= size.width) {
                                             title = t;
                                             break;
                                         }
                                     return VStack(1, HAlign::leading,
                                                   {Text(std::move(title))
                                                        .font(font)
                                                        .foreground(Color::white(0.82))
                                                        .lineLimit(1)
                                                        .minimumScaleFactor(kTitleLeastScale),
                                                    Text(number).font(Font::system(9, Weight::semibold)).foreground(Color::white(0.28))})
                                         .frame(FlexFrame{.maxWidth = kInfinity, .maxHeight = kInfinity, .alignment = Alignment::leading});
                                 }),
                                 Button([weekBinding] { weekBinding.set(ScheduleCalendarMath::weekStart(RunLoop::main().now(), Calendar::current())); },
                                        Text("Today").font(Font::system(10, Weight::bold)).foreground(NeonPalette::violet.core)),
                                 DatePicker("", picked).accessibilityLabel("Week"),
                             })
                          .padding(Edges::horizontal, 12)
                          .frame({}, 42);

    // Taken from ScheduleWeekGeometry, as the grid's gutter is, so the day names start after the
    // same kind of gutter on either clock.
    const double gutter = ScheduleWeekGeometry::timeGutter(uses24HourTime);
    std::vector<View> days;
    days.push_back(VStack(2, HAlign::leading,
                          {Text("WEEK").font(Font::system(9, Weight::semibold)).tracking(1.5),
                           Text(uses24HourTime ? "24H" : "12H").font(Font::system(10, Weight::bold, Design::rounded))})
                       .foreground(Color::white(0.3))
                       .frame(gutter, {}));
    for (Date date : week) {
        // Compares with the time passed in, which the week refreshes on a tick, so the mark moves
        // to the next day after midnight without any action by the user.
        const bool today = calendar.isSameDay(date, now);
        days.push_back(VStack(4, HAlign::center,
                              {Text(shortWeekday(date)).font(Font::system(9, Weight::semibold)).tracking(1),
                               Text(std::to_string(calendar.components(date).day))
                                   .font(Font::system(15, Weight::bold, Design::rounded))
                                   .frame(28, 25)
                                   .background(Circle().fill(today ? NeonInk::accent : Color::clear()))})
                           .foreground(Color::white(today ? 1.0 : 0.48))
                           .frame(FlexFrame{.maxWidth = kInfinity})
                           .id(std::to_string(std::int64_t(date.sinceReference()))));
    }
    View dayRow = HStack(0, VAlign::center, std::move(days)).padding(Edges::horizontal, 6).frame({}, 58);
    return VStack(0, {navigation, Rectangle().fill(Color::white(0.08)).frame({}, 1), dayRow}).background(Color::white(0.025));
}

View ScheduleWeekCalendar::body(Environment& env) const {
    const Calendar calendar = Calendar::current();
    const Date weekStart = visibleWeekStart.get();
    const std::vector<Date> week = ScheduleCalendarMath::weekDates(weekStart, calendar);
    // Holds the time last drawn. The tick at the end of this method sets it, and each change
    // rebuilds the now line and the mark on today's date.
    const State<Date> now = env.state<Date>("now", RunLoop::main().now());
    // Set by a block when its drag begins or ends and read by the scroll view, which must not
    // scroll while the pointer is moving a block.
    const State<bool> manipulating = env.state<bool>("manipulating", false);
    const State<std::optional<ScheduleDraft>> draft = env.state<std::optional<ScheduleDraft>>("draft");
    const State<std::optional<Date>> pickedDay = env.state<std::optional<Date>>("pickedDay");
    // Keeps one create gesture across builds. Drawing a draft changes state and so rebuilds the
    // view in the middle of the drag; a new gesture object would have lost where the drag began.
    // The pointer is mutable so that it can be filled through a const reference, without a state
    // change.
    struct Holder {
        mutable std::shared_ptr<ScheduleCreateGesture> gesture;
    };
    const Holder& holder = env.state<Holder>("create").get();
    if (!holder.gesture) holder.gesture = std::make_shared<ScheduleCreateGesture>();

    // The closures below outlive this call, so they share a copy of the view's values and do not
    // refer to this.
    auto self = std::make_shared<const ScheduleWeekCalendar>(*this);
    auto gesture = holder.gesture;
    const Date shownNow = now.get();

    View grid = GeometryReader([self, week, gesture, draft, manipulating, shownNow](Size size) {
        // Rebuilt whenever the width changes, since the day width follows from it. The gestures
        // capture this copy, so they convert positions with the measures that were drawn.
        const ScheduleWeekGeometry geo{self->hourHeight, self->uses24HourTime, size.width};
        const Calendar cal = Calendar::current();
        const double H = geo.hourHeight, G = geo.timeGutter(), W = geo.dayWidth(), gridH = geo.gridHeight();
        std::vector<View> layers;
        // An invisible layer of full size, so the stack covers the whole day even when the week
        // has no missions.
        layers.push_back(View(Color::clear()).frame(size.width, gridH));

        // One invisible row per hour, there to be scrolled to. The names must match the one built
        // in onAppear below.
        std::vector<View> anchors;
        for (int h = 0; h < 24; ++h)
            anchors.push_back(View(Color::clear()).frame(1, H).id("schedule-hour-" + std::to_string(h)));
        layers.push_back(VStack(0, HAlign::leading, std::move(anchors)).allowsHitTesting(false));

        for (int h = 0; h < 24; ++h) {
            layers.push_back(HStack(0, VAlign::center,
                                    {Text(AppTimeFormat::string(h * 60, self->uses24HourTime))
                                         .font(Font::system(9, Weight::medium, Design::rounded))
                                         .foreground(Color::white(0.28))
                                         .frame(geo.hourLabelWidth(), {}, Alignment::trailing),
                                     View(Color::clear()).frame(7, 1),
                                     Rectangle().fill(Color::white(0.075)).frame(std::max(0.0, size.width - G), 1)})
                                 .offset(0, h * H)
                                 .allowsHitTesting(false));
            // The fainter half-hour line: with an hour height of 60, the line for 9:30 lies at 540
            // + 30 = 570.
            layers.push_back(Rectangle().fill(Color::white(0.032)).frame(geo.gridWidth(), 1).offset(G, h * H + H / 2).allowsHitTesting(false));
        }
        // Seven days need eight lines; the two outermost are drawn a little stronger.
        for (int i = 0; i <= 7; ++i)
            layers.push_back(Rectangle()
                                 .fill(Color::white(i == 0 || i == 7 ? 0.08 : 0.045))
                                 .frame(1, gridH)
                                 .offset(G + i * W, 0)
                                 .allowsHitTesting(false));

        // One nearly transparent column per day takes the pointer for drawing a new mission. The
        // blocks are added later and lie above, so a drag that starts on a block reaches that
        // block instead.
        for (std::size_t i = 0; i < week.size(); ++i) {
            const Date day = week[i];
            auto create = self->onCreate;
            // A distance of 0 starts the gesture at the press itself; whether the travel amounts
            // to a mission is left to the gesture object.
            DragGesture drawing = DragGesture(0, calendarGridSpace())
                                      .onChanged([gesture, draft, geo, day](const DragValue& v) {
                                          gesture->changed(day, v.translation.width, v.translation.height, v.startLocation.y,
                                                           v.location.y, geo);
                                          // The gesture object holds the working draft, and
                                          // copying it into view state is what redraws the
                                          // outline.
                                          draft.set(gesture->draft());
                                      })
                                      .onEnded([gesture, draft, geo, day, create](const DragValue& v) {
                                          auto made = gesture->ended(day, v.translation.width, v.translation.height,
                                                                     v.location.y, v.time, geo, Calendar::current());
                                          // The state is brought up to date before onCreate runs,
                                          // so the page's response does not meet an outline from
                                          // the last movement.
                                          draft.set(gesture->draft());
                                          // The result is empty when the drag made no mission, and
                                          // then nothing is reported.
                                          if (made && create) create(made->date, made->start, made->end);
                                      });
            layers.push_back(Rectangle()
                                 .fill(Color::white(0.0001))
                                 .frame(W, gridH)
                                 .id("day-" + std::to_string(std::int64_t(day.sinceReference())))
                                 .offset(G + double(i) * W, 0)
                                 .highPriorityGesture(std::move(drawing)));
        }

        if (const auto& d = draft.get(); d) {
            // The draft names a date, not a column, so it is skipped if its day is not in the week
            // shown.
            if (auto column = dayIndex(week, d->date, cal)) {
                const double y = geo.y(d->start);
                // Passing a duration to y gives a length, which holds as long as y is proportional
                // to the minutes since midnight. Short drafts are raised to 16 points so that they
                // stay visible.
                const double height = std::max(geo.y(d->end - d->start), 16.0);
                const double width = std::max(W - 6, 18.0);
                const Font titleFont = Font::system(10, Weight::bold), timesFont = Font::system(8, Weight::medium, Design::rounded);
                std::vector<View> text{Text("New mission").font(titleFont).lineLimit(1)};
                // The range only where it fits whole inside the outline.
                if (height - 10 >= TextGeometry::make("Ag", {titleFont}, kInfinity)->lineHeight() + 2 +
                                       TextGeometry::make("Ag", {timesFont}, kInfinity)->lineHeight())
                    text.push_back(Text(timeRange(d->start, d->end, self->uses24HourTime)).font(timesFont).lineLimit(1));
                // Centered in its day: with W at 100, column 2 and a width of 94, it starts at G +
                // 250 - 47 = G + 203, leaving 3 points on either side. It ignores the pointer, so
                // it cannot get in the way of the drag that is drawing it.
                layers.push_back(VStack(2, HAlign::leading, std::move(text))
                                     .foreground(Color::white())
                                     .padding(5)
                                     .frame(width, height, Alignment::topLeading)
                                     .background(RoundedRectangle(7).fill(NeonInk::accent.opacity(0.36)))
                                     .overlay(RoundedRectangle(7).stroke(NeonPalette::violet.edge, StrokeStyle{.lineWidth = 1.5, .dash = {4, 3}}))
                                     .offset(G + (*column + 0.5) * W - width / 2, y)
                                     .allowsHitTesting(false)
                                     .id("draft"));
            }
        }

        // The check avoids taking the front of an empty week. With no dates nothing gets a column
        // below, so the substitute date places no block.
        const auto occurrences = visibleOccurrences(self->entries, week.empty() ? Date() : week.front(), cal);
        const auto runningOver = runningBlockOverOthers(occurrences, self->activeEntryID, RunLoop::main().now(), cal);
        // Pairs an occurrence with its column and drops those whose day is not among the dates
        // shown.
        std::vector<std::pair<ScheduleCalendarOccurrence, int>> placed;
        for (const auto& o : occurrences)
            if (auto column = dayIndex(week, o.date, cal)) placed.emplace_back(o, *column);
        // Keyed by the occurrence's id, so the drag and hover state of a block stays with its
        // occurrence when others are added, removed or reordered.
        layers.push_back(ForEach(placed, [](const auto& p) { return p.first.id(); }, [&](const auto& p) {
            const ScheduleCalendarOccurrence& o = p.first;
            const ScheduleEntry& e = o.entry;
            // Without a selected date, all occurrences of the entry are marked; with one, just
            // that day's. A mission on Monday and Wednesday with Wednesday selected shows a single
            // marked block.
            const bool selected = self->selectedEntryID == e.id &&
                                  (!self->selectedOccurrenceDate || cal.isSameDay(*self->selectedOccurrenceDate, o.date));
            // Locks the entry's blocks on all days shown, since an edit on another day could
            // change the running mission too. Only today's block is also drawn as active.
            const bool locked = self->activeEntryID == e.id;
            const Date date = o.date;
            // The values are matched to the fields by position. Four booleans follow one another
            // here (selected, active, locked, 24-hour clock), so a swapped pair would still
            // compile.
            return ScheduleCalendarBlockView{
                e,
                date,
                week,
                p.second,
                W,
                H,
                G,
                selected,
                locked && cal.isSameDay(date, RunLoop::main().now()),
                locked,
                self->uses24HourTime,
                Color::hex(presetColorHex(e, self->presets)),
                [self, id = e.id, date] { if (self->onSelect) self->onSelect(id, date); },
                [manipulating](bool on) { manipulating.set(on); },
                [self, e, date](const ScheduleEntry& updated, Date target, ScheduleSeriesEditKind kind) {
                    // Hands over the entry as it was with its original day, next to the changed
                    // entry and its target day, so the receiver can tell what changed and from
                    // where.
                    if (self->onUpdate) self->onUpdate(e, updated, date, target, kind);
                },
                [self, e, date] { return self->onCopy && self->onCopy(e, date); },
                [self, e, date] { return self->onCut && self->onCut(e, date); },
                [self, date] { return self->onPaste && self->onPaste(date); },
                [self, e, date] { return self->onDuplicate && self->onDuplicate(e, date); },
                [self, e, date] { if (self->onDelete) self->onDelete(e, date); },
                15,
                runningOver && runningOver->occurrenceID == o.id(),
                runningOver && runningOver->occurrenceID == o.id() && runningOver->hidesOneWholly
                    ? ScheduleCalendarBlockView::runningGap
                    : 0,
            };
        }));

        // The line is left out when today is not in the week shown.
        if (auto today = dayIndex(week, RunLoop::main().now(), cal)) {
            // Minutes since midnight: 14:30 gives 14 × 60 + 30 = 870.
            const int minutes = cal.hour(shownNow) * 60 + cal.minute(shownNow);
            const Color amber = NeonPalette::amber.core;
            layers.push_back(HStack(0, VAlign::center,
                                    {Circle().fill(amber).frame(7, 7), Rectangle().fill(amber.opacity(0.86)).frame(FlexFrame{.maxWidth = kInfinity, .minHeight = 1, .maxHeight = 1})})
                                 .frame(W + 5, 7)
                                 .id("now-line")
                                 .offset(geo.nowLineX(*today), geo.nowLineY(minutes))
                                 .allowsHitTesting(false)
                                 .zIndex(8));
        }

        // The space is attached to the content inside the scroll view, so pointer positions count
        // from the top of the day however far the grid is scrolled.
        View content = ZStack(Alignment::topLeading, std::move(layers)).frame(size.width, gridH, Alignment::topLeading).coordinateSpace(gridSpace);
        return ScrollViewReader([content, manipulating](ScrollViewProxy proxy) {
            return ScrollView(ScrollAxes::vertical, true, content)
                .scrollIndicators(ScrollIndicatorVisibility::visible)
                .scrollDisabled(manipulating.get())
                .onAppear([proxy] {
                    // Runs when the grid appears and brings an hour chosen from the current one to
                    // the top. The hour has to lie between 0 and 23, the range for which anchors
                    // exist.
                    const Calendar c = Calendar::current();
                    const int hour = ScheduleWeekGeometry::firstVisibleHour(c.hour(RunLoop::main().now()));
                    proxy.scrollTo("schedule-hour-" + std::to_string(hour), UnitPoint::top());
                });
        });
    });

    // One element for a screen reader, holding the week's controls and missions: the page makes it a Tab stop,
    // where the keys act on the selected mission.
    return VStack(0, {header(weekStart, week, shownNow, pickedDay), Rectangle().fill(Color::white(0.12)).frame({}, 1), grid})
        .accessibilityElement(AccessibilityChildren::contain)
        .accessibilityLabel("Week calendar")
        .accessibilityValue(weekRangeTitles(weekStart, calendar).front() + ", " + weekNumberTitle(weekStart, calendar))
        .accessibilityHint("Delete removes the selected mission; Ctrl+C, Ctrl+X, Ctrl+V and Ctrl+D copy, cut, paste "
                           "and duplicate it.")
        .clip(RoundedRectangle(16))
        .background(RoundedRectangle(16).fill(Color::black(0.16)))
        .overlay(RoundedRectangle(16).strokeBorder(Color::white(0.08), 1))
        .onTick(nowRefreshInterval, [now](Date date) { now.set(date); });
}

}  // namespace morvane
