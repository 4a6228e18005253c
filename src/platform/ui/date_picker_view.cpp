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

// What a field is called in the tree (its id), whatever the locale's order.
std::string fieldId(DateField f) {
    switch (f) {
        case DateField::year: return "year";
        case DateField::month: return "month";
        case DateField::day: return "day";
        case DateField::hour24:
        case DateField::hour12: return "hour";
        case DateField::minute: return "minute";
        case DateField::second: return "second";
        case DateField::amPm: return "amPm";
        default: return "other";
    }
}

// What a field is called for a screen reader.
std::string fieldName(DateField f) {
    switch (f) {
        case DateField::year: return "Year";
        case DateField::month: return "Month";
        case DateField::day: return "Day";
        case DateField::hour24:
        case DateField::hour12: return "Hour";
        case DateField::minute: return "Minute";
        case DateField::second: return "Second";
        case DateField::amPm: return "AM or PM";
        default: return "Part";
    }
}

// The first character of UTF-8 text (digits of any script are typed into fields).
char32_t firstCharacter(const std::string& s) {
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (int(s.size()) < length) return 0;
    char32_t c = length == 1 ? b : b & (0xFF >> (length + 1));
    for (int i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[std::size_t(i)]) & 0x3F);
    return c;
}

// The value as the locale writes it, each field a part of its own: a click selects it (and opens the
// month grid), and while the picker has the focus the selected field is lit, the arrow keys step it,
// digits are typed into it, and left, right and Tab move between the fields (Tab past the last lets the
// focus go on).
struct CompactDatePickerView {
    std::string label;
    Binding<Date> selection;
    DatePickerComponents components;
    DateBounds bounds;

    View body(Environment& env) const {
        auto slot = env.state<std::shared_ptr<CompactSlot>>("field", std::make_shared<CompactSlot>()).get();
        const std::optional<bool> clock = env.value<Uses24HourClock>();
        if (!slot->model || slot->model->uses24HourClock() != clock) slot->model.emplace(Calendar::current(), components, "", clock);
        CompactDatePickerModel& m = *slot->model;
        m.setBounds(bounds);
        // Only a value from outside resets the field: digits being typed stay while their changes come back.
        if (selection.get() != m.value()) m.setValue(selection.get());
        m.onChange = [selection = selection](Date d) { selection.set(d); };
        auto open = env.state<bool>("open", false);
        auto focused = env.state<bool>("focused", false);
        auto edits = env.state<int>("edits", 0);  // a key that changes only the selected field draws it anew
        const Color tint = env.value<Tint>().value_or(kInk);
        const Color accent = env.value<Tint>().value_or(kAccent);
        auto redraw = [edits] { edits.set(*edits + 1); };

        const std::string text = m.text();
        const auto spans = m.shownFields();
        const auto lit = *focused ? m.selectedField() : std::nullopt;
        std::vector<View> parts;
        const Font font = Font::system(12, Weight::medium).monospacedDigit();
        std::size_t at = 0;
        for (std::size_t i = 0; i <= spans.size(); ++i) {
            const std::size_t begin = i < spans.size() ? spans[i].begin : text.size();
            if (begin > at) parts.push_back(Text(text.substr(at, begin - at)).font(font).foreground(tint).accessibilityHidden());
            if (i == spans.size()) break;
            const bool on = lit == i;
            auto choose = [slot, i, open, redraw] {
                slot->model->selectField(i);
                redraw();
                open.set(true);
            };
            // Each field is read as a part of its own, focused while the keys change it.
            const std::string shown = text.substr(spans[i].begin, spans[i].end - spans[i].begin);
            const auto range = m.range(spans[i].field);
            parts.push_back(Text(shown)
                                .font(font)
                                .foreground(on ? Color::white() : tint)
                                .background(RoundedRectangle(3).fill(on ? accent : Color::clear()).padding(EdgeInsets{0, -2, 0, -2}))
                                .onTap(choose)
                                .accessibilityLabel(fieldName(spans[i].field))
                                .accessibilityValue(shown)
                                .accessibilityRole(AccessibilityRole::spinButton)
                                .accessibilityRange(range.value, range.minimum, range.maximum)
                                .accessibilityFocused(on)
                                .id(fieldId(spans[i].field)));
            at = spans[i].end;
        }
        View field = HStack(0, VAlign::center, std::move(parts))
                         .lineLimit(1)
                         .padding(EdgeInsets{3, 8, 3, 8})
                         .background(RoundedRectangle(6).fill(Color::white(0.07)))
                         .overlay(RoundedRectangle(6).strokeBorder(*focused ? accent.opacity(0.7) : Color::white(0.1), 1));

        // Focus in selects the first field; focus out applies digits still pending and lights none.
        Binding<bool> focus{[focused] { return *focused; },
                            [focused, slot](bool now) {
                                if (now && !slot->model->selectedField()) slot->model->selectField(0);
                                if (!now) slot->model->clearSelection();
                                focused.set(now);
                            }};
        auto keys = [slot, redraw](const KeyEvent& k) {
            CompactDatePickerModel& model = *slot->model;
            if (!k.commandModifiersAre(0)) return KeyPress::ignored;
            bool used = false;
            switch (k.key) {
                case Key::up: used = model.step(1); break;
                case Key::down: used = model.step(-1); break;
                case Key::left: used = model.selectPreviousField() || true; break;
                case Key::right: used = model.selectNextField() || true; break;
                case Key::tab: used = k.has(Modifier::shift) ? model.selectPreviousField() : model.selectNextField(); break;
                case Key::character: used = model.type(firstCharacter(k.characters)); break;
                default: break;
            }
            if (used) redraw();
            return used ? KeyPress::handled : KeyPress::ignored;
        };

        // A day picked keeps the time; a date alone is then complete and the popover closes.
        const bool closesOnPick = components == DatePickerComponents::date;
        auto grid = [selection = selection, bounds = bounds, open, closesOnPick] {
            return View(MonthGridView{selection, bounds, [open, closesOnPick](Date) {
                                          if (closesOnPick) open.set(false);
                                      }})
                .padding(12);
        };
        View picker = Button([open] { open.set(!open.get()); }, std::move(field))
                          .focusable()
                          .focused(focus)
                          .onKeyPress(keys)
                          // A click elsewhere closes the month grid and acts too: Save saves at the first click.
                          .popover(open.binding(), Edge::bottom, grid, PopoverOutsideClick::closesAndPasses)
                          .accessibilityElement(AccessibilityChildren::contain)
                          .accessibilityLabel(label)
                          .accessibilityValue(text)
                          .focusEffectDisabled();  // the field's outline shows the focus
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
