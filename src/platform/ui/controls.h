#pragma once
// Controls built on the view layer: toggles with a style of their own, menu buttons, pickers, date pickers.
// Menus are shown with the desktop's menus (menu.h); tests read them through the harness.

#include "platform/ui/date_picker.h"
#include "platform/ui/view.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace morvane::ui {

// ---- toggles ----

// What a toggle hands its style: the label and the bound value.
struct ToggleConfiguration {
    View label;
    Binding<bool> isOn;
};

namespace detail {
struct ToggleStyleModel {
    virtual ~ToggleStyleModel() = default;
    virtual View makeBody(ToggleConfiguration configuration) const = 0;
    virtual bool equals(const ToggleStyleModel& other) const = 0;
};
template <class S>
struct ToggleStyleOf final : ToggleStyleModel {
    S style;
    explicit ToggleStyleOf(S s) : style(std::move(s)) {}
    View makeBody(ToggleConfiguration configuration) const override { return View(style.makeBody(std::move(configuration))); }
    bool equals(const ToggleStyleModel& other) const override {
        if constexpr (std::equality_comparable<S>) {
            auto* o = dynamic_cast<const ToggleStyleOf*>(&other);
            return o && o->style == style;
        } else {
            return false;
        }
    }
};
}  // namespace detail

template <class S>
View View::toggleStyle(S style) const {
    return detail::makeToggleStyle(*this, std::make_shared<const detail::ToggleStyleOf<S>>(std::move(style)));
}

// An on/off control bound to `isOn`, drawn by the nearest .toggleStyle above it, or as a plain switch after
// its label. A click on the switch toggles the value.
View Toggle(Binding<bool> isOn, View label = EmptyView());
View Toggle(std::string title, Binding<bool> isOn);

// ---- menus and pickers ----

// Hides the labels of pickers and date pickers inside (they still name the control for accessibility):
// view.environment<LabelsHidden>(true).
struct LabelsHidden : EnvironmentKey<bool> {
    static bool defaultValue() { return false; }
};

// A button that shows `menu` below itself when clicked. Borderless, without an indicator: only the label.
struct MenuButtonStyle {
    bool borderless = false;
    bool showsIndicator = true;
};
View MenuButton(View label, Menu menu, MenuButtonStyle style = {});
View MenuButton(std::string title, Menu menu, MenuButtonStyle style = {});

template <class T>
struct PickerOption {
    std::string title;
    T value;
    std::string symbol = {};  // a system symbol drawn before the title; none when empty
};

// menu: a pop-up button showing the selected option, whose menu checks it; segmented: a row of segments,
// the selected one lit.
enum class PickerStyle { menu, segmented };

namespace detail {
View makePicker(std::string label, std::vector<std::string> titles, std::vector<std::string> symbols,
                std::optional<std::size_t> selected, std::function<void(std::size_t)> choose, PickerStyle style);
}

// One of `options`, bound to `selection`. A selection that is none of the options shows an empty title and
// checks nothing; choosing an option sets the selection to its value.
template <class T>
View Picker(std::string label, Binding<T> selection, std::vector<PickerOption<T>> options,
            PickerStyle style = PickerStyle::menu) {
    std::vector<std::string> titles, symbols;
    std::optional<std::size_t> selected;
    const T current = selection.get();
    for (std::size_t i = 0; i < options.size(); ++i) {
        titles.push_back(options[i].title);
        symbols.push_back(options[i].symbol);
        if (!selected && options[i].value == current) selected = i;
    }
    auto choose = [selection, options = std::move(options)](std::size_t i) {
        if (i < options.size()) selection.set(options[i].value);
    };
    return detail::makePicker(std::move(label), std::move(titles), std::move(symbols), selected, std::move(choose),
                              style);
}

// ---- dates ----

// compact: the value as the locale writes it, in a field whose click opens the month grid in a popover;
// graphical: the month grid itself.
enum class DatePickerStyle { compact, graphical };

// A date (or a date and a time) bound to `selection`, on the user's calendar (locale, time zone and first
// weekday), within `bounds`.
View DatePicker(std::string label, Binding<Date> selection, DatePickerComponents components = DatePickerComponents::date,
                DatePickerStyle style = DatePickerStyle::compact, DateBounds bounds = {});

// ---- sliders ----

struct SliderRange {
    double lower = 0, upper = 1;
};

// A horizontal slider over `value` from range.lower to range.upper, continuous or on multiples of `step`
// from the lower end. Dragging the knob keeps the point it grabbed, a click on the track moves the knob
// there, and, focused (a click or Tab), the arrow keys step it and Home and End go to the ends. Every
// change writes the binding at once.
View Slider(Binding<double> value, SliderRange range = {}, std::optional<double> step = std::nullopt);

// The tint of sliders and date pickers inside: view.environment<Tint>(color).
struct Tint : EnvironmentKey<std::optional<Color>> {
    static std::optional<Color> defaultValue() { return std::nullopt; }
};

// The clock of the times that date pickers inside show: view.environment<Uses24HourClock>(true) for the
// 24-hour clock, false for the 12-hour one; unset, the locale's.
struct Uses24HourClock : EnvironmentKey<std::optional<bool>> {
    static std::optional<bool> defaultValue() { return std::nullopt; }
};

}  // namespace morvane::ui
