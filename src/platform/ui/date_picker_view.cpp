// The date pickers' views: the month grid (graphical) and the compact field that opens it in a popover.
// Their value logic is date_picker.h's; the calendar is the user's (locale, time zone, first weekday).

#include "platform/run_loop.h"
#include "platform/ui/controls.h"

#include <memory>

namespace morvane::ui {

namespace {

constexpr Color kInk = Color::hex(0xF4F1FA);
constexpr Color kFaint = Color::hex(0x7A7485);
constexpr Color kAccent = Color::hex(0x9B45EA);

struct GridSlot {
    std::optional<MonthGridModel> model;
    std::optional<Date> shownFor;  // the selection the grid last moved to
};

struct MonthGridView {
    Binding<Date> selection;
    DateBounds bounds;
    std::function<void(Date)> picked;  // after a day was chosen

    View body(Environment& env) const {
        auto slot = env.state<std::shared_ptr<GridSlot>>("grid", std::make_shared<GridSlot>()).get();
        if (!slot->model) slot->model.emplace(Calendar::current());
        MonthGridModel& m = *slot->model;
        // The displayed month, as state: moving it re-runs the body.
        auto shown = env.state<int>("month", 0);
        m.setToday(RunLoop::main().now());
        m.setBounds(bounds);
        const Date value = selection.get();
        if (slot->shownFor != value) {
            m.setSelection(value);
            slot->shownFor = value;
        }
        const Color tint = env.value<Tint>().value_or(kAccent);
        const MonthGrid g = m.grid();

        auto move = [slot, shown](int months) {
            slot->model->showMonths(months);
            shown.set(slot->model->year() * 12 + slot->model->month());
        };
        auto arrow = [&move](const char* symbol, int months, const char* label) {
            return Button([move, months] { move(months); },
                          Image::system(symbol).font(Font::system(11, Weight::semibold)).foreground(kInk).frame(22, 22))
                .accessibilityLabel(label);
        };
        View header = HStack(4, VAlign::center, {Text(g.title).font(Font::system(13, Weight::semibold)).foreground(kInk), Spacer(),
                                                 arrow("chevron.left", -1, "Previous month"), arrow("chevron.right", 1, "Next month")});
        std::vector<View> labels;
        for (auto& l : g.weekdayLabels)
            labels.push_back(Text(l).font(Font::system(10, Weight::medium)).foreground(kFaint).frame(30, 16));
        std::vector<View> weeks;
        for (auto& week : g.weeks) {
            std::vector<View> cells;
            for (const MonthGridDay& d : week) {
                const Color ink = d.isSelected ? Color::white() : d.isToday ? tint : d.inDisplayedMonth ? kInk : kFaint.opacity(0.6);
                View label = Text(std::to_string(d.day))
                                 .font(Font::system(12, d.isSelected || d.isToday ? Weight::semibold : Weight::regular).monospacedDigit())
                                 .foreground(ink)
                                 .frame(30, 24)
                                 .background(Circle().fill(d.isSelected ? tint : Color::clear()).frame(24, 24));
                auto choose = [selection = selection, picked = picked, slot, d] {
                    auto v = slot->model->choose(d);
                    if (!v) return;
                    slot->shownFor = *v;
                    selection.set(*v);
                    if (picked) picked(*v);
                };
                cells.push_back(Button(choose, std::move(label))
                                    .disabled(!d.isEnabled)
                                    .opacity(d.isEnabled ? 1 : 0.35)
                                    .id(std::to_string(std::int64_t(d.date.sinceReference()))));
            }
            weeks.push_back(HStack(0, std::move(cells)));
        }
        return VStack(6, HAlign::leading, {header, HStack(0, std::move(labels)), VStack(2, std::move(weeks))}).frame(210, std::nullopt);
    }
};

struct CompactSlot {
    std::optional<CompactDatePickerModel> model;
};

struct CompactDatePickerView {
    std::string label;
    Binding<Date> selection;
    DatePickerComponents components;
    DateBounds bounds;

    View body(Environment& env) const {
        auto slot = env.state<std::shared_ptr<CompactSlot>>("field", std::make_shared<CompactSlot>()).get();
        if (!slot->model) slot->model.emplace(Calendar::current(), components);
        CompactDatePickerModel& m = *slot->model;
        m.setBounds(bounds);
        m.setValue(selection.get());
        auto open = env.state<bool>("open", false);
        const Color tint = env.value<Tint>().value_or(kInk);
        View field = Text(m.text())
                         .font(Font::system(12, Weight::medium).monospacedDigit())
                         .foreground(tint)
                         .lineLimit(1)
                         .padding(EdgeInsets{3, 8, 3, 8})
                         .background(RoundedRectangle(6).fill(Color::white(0.07)))
                         .overlay(RoundedRectangle(6).strokeBorder(Color::white(0.1), 1));
        // A day picked keeps the time; a date alone is then complete and the popover closes.
        const bool closesOnPick = components == DatePickerComponents::date;
        auto grid = [selection = selection, bounds = bounds, open, closesOnPick] {
            return View(MonthGridView{selection, bounds, [open, closesOnPick](Date) {
                                          if (closesOnPick) open.set(false);
                                      }})
                .padding(12);
        };
        View picker = Button([open] { open.set(!open.get()); }, std::move(field))
                          .popover(open.binding(), Edge::bottom, grid)
                          .accessibilityLabel(label)
                          .accessibilityValue(m.text());
        if (env.value<LabelsHidden>() || label.empty()) return picker;
        return HStack(8, VAlign::center, {Text(label).font(Font::system(12)).foreground(kInk), std::move(picker)});
    }
};

}  // namespace

View DatePicker(std::string label, Binding<Date> selection, DatePickerComponents components, DatePickerStyle style,
                DateBounds bounds) {
    if (style == DatePickerStyle::graphical) return View(MonthGridView{std::move(selection), bounds, {}}).accessibilityLabel(label);
    return CompactDatePickerView{std::move(label), std::move(selection), components, bounds};
}

}  // namespace morvane::ui
