// Toggles and their styles, context menus, menu buttons and pickers.

#include "platform/ui/controls.h"

#include "platform/ui/private/elements.h"

namespace morvane::ui {

namespace detail {

namespace {

// Builds toggles, pickers, menu buttons and context menus out of the layer's basic views, plus two
// elements that open a menu themselves. The public functions at the end pack their arguments into
// a view struct or a node; the struct's body or the node's apply later yields what is shown. No
// control's value is stored here: a toggle reads and writes its binding, and a picker holds an
// index and a callback. A toggle style travels down through the environment, and a picker in the
// menu style is itself a MenuButton.
constexpr Color kInk = Color::hex(0xF4F1FA);
constexpr Color kFaint = Color::hex(0x7A7485);
constexpr Color kAccent = Color::hex(0x9B45EA);

// The style toggles inside a view draw with, compared by type and value so that an equal style is no change.
struct AnyToggleStyle {
    // Null when no style was set above, which makes ToggleView fall back to the plain switch.
    std::shared_ptr<const ToggleStyleModel> model;
    friend bool operator==(const AnyToggleStyle& a, const AnyToggleStyle& b) {
        // The same pointer settles it at once; two distinct models go to equals, and a null one
        // against a set one is unequal. A style type without == makes equals return false, so a
        // new model of it counts as a change.
        return a.model == b.model || (a.model && b.model && a.model->equals(*b.model));
    }
};
struct ToggleStyleKey : EnvironmentKey<AnyToggleStyle> {
    static AnyToggleStyle defaultValue() { return {}; }
};

// The layer's own switch: a capsule track with a knob, after the label.
View plainSwitch(const ToggleConfiguration& c, bool enabled) {
    const bool on = c.isOn.get();
    View track = ZStack(on ? Alignment::trailing : Alignment::leading,
                        {Capsule().fill(on ? kAccent : Color::white(0.12)),
                         Circle().fill(Color::white()).frame(14, 14).padding(2)})
                     .frame(32, 18);
    // The click reads the binding again instead of capturing `on`, so it inverts the value of that
    // moment and not the one last drawn.
    auto toggle = [isOn = c.isOn] { isOn.set(!isOn.get()); };
    // Only the track is inside the button, so a click on the label does not toggle; the fading
    // covers both.
    return HStack(8, VAlign::center, {c.label, Button(toggle, track)})
        .opacity(enabled ? 1 : 0.45)
        .accessibilityValue(on ? "On" : "Off");
}

struct ToggleView {
    Binding<bool> isOn;
    View label;
    View body(Environment& env) const {
        ToggleConfiguration c{label, isOn};
        const bool on = isOn.get();
        auto style = env.value<ToggleStyleKey>();
        // makeBody is passed no enabled state, so the fading for a disabled toggle is applied here
        // to the plain switch alone.
        View body = style.model ? style.model->makeBody(std::move(c)) : plainSwitch(c, env.isEnabled());
        // Read as a switch that is on or off, named by its label.
        return body.accessibilityRole(AccessibilityRole::toggle).accessibilitySelected(on);
    }
};

// ---- context menus and menu buttons ----

// A right click inside shows the menu where it was made (the innermost .contextMenu and .onSecondaryClick
// take it first).
class ContextMenuEl final : public PassEl {
public:
    ContextMenuEl() : PassEl(".contextMenu") {}
    // Returns true whatever the menu holds, so the click counts as used here.
    bool secondaryClick(Point window) override {
        showContextMenu(menu, host ? host->window() : nullptr, window);
        return true;
    }
    Menu menu;
};

struct ContextMenuNode final : ModifierNodeOf<ContextMenuEl> {
    Menu menu;
    void apply(ContextMenuEl& e, BuildCtx&) const override { e.menu = menu; }
};

// A button whose click shows its menu below it, aligned to its leading edge.
class MenuButtonEl final : public PassEl {
public:
    MenuButtonEl() : PassEl("MenuButton") {
        // Set once, because the lambda looks up the menu and the frame when the click comes, after
        // apply may have replaced them. It captures `this`, so it must not outlive the element.
        tapAction = [this] {
            // The menu is placed in window coordinates: a button at x 10, y 20 and 24 high opens
            // it at 10, 46, two below its bottom edge.
            const Rect r = toWindow(frame_);
            showContextMenu(menu, host ? host->window() : nullptr, {r.x, r.maxY() + 2});
        };
    }
    Property property(std::string_view name) const override {
        if (name == "title") return menuTitles();
        return PassEl::property(name);
    }
    // A Tab stop: Space and Return show the menu, as a click does.
    bool acceptsFocus() const override { return true; }
    // A click leaves the focus where it was.
    bool focusOnClick() const override { return false; }
    // The tests run left to right, so the action is reached only by a press key on an enabled
    // button; otherwise the key is reported as unused.
    bool keyDown(const KeyEvent& e) override { return isPressKey(e) && enabledForInput() && pressTapAction(*this); }
    std::string menuTitles() const {
        std::string out;
        // Entries Cut and Copy give "Cut|Copy"; a menu without entries gives an empty string.
        for (auto& t : menu.titles()) out += (out.empty() ? "" : "|") + t;
        return out;
    }
    Menu menu;
};

struct MenuButtonNode final : ViewNodeOf<MenuButtonEl> {
    View label;
    Menu menu;
    void apply(MenuButtonEl& e, BuildCtx& ctx) const override {
        e.menu = menu;
        reconcileChild(e, 0, label, ctx, 1);
    }
};

// The spacer pushes the chevrons to the trailing edge, and the minimum height keeps the field its
// size when the title is empty.
View pickerField(const std::string& title) {
    return HStack(6, VAlign::center,
                  {Text(title).font(Font::system(12, Weight::medium)).foreground(kInk).lineLimit(1), Spacer(0),
                   Image::system("chevron.up.chevron.down").font(Font::system(9, Weight::semibold)).foreground(kFaint)})
        .padding(EdgeInsets{0, 9, 0, 7})
        .frame(FlexFrame{.minHeight = 24})
        .background(RoundedRectangle(6).fill(Color::white(0.07)))
        .overlay(RoundedRectangle(6).strokeBorder(Color::white(0.1), 1));
}

// The titles decide how many segments there are; `symbols` may be shorter, and an empty symbol
// leaves the title alone.
View segmentedRow(const std::vector<std::string>& titles, const std::vector<std::string>& symbols,
                  std::optional<std::size_t> selected, const std::function<void(std::size_t)>& choose) {
    std::vector<View> segments;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        // An empty optional equals no index, so without a selection no segment is lit.
        const bool on = selected == i;
        View title = Text(titles[i]).lineLimit(1);
        if (i < symbols.size() && !symbols[i].empty())
            title = HStack(4, VAlign::center, {Image::system(symbols[i]), std::move(title)});
        View label = std::move(title)
                         .font(Font::system(12, on ? Weight::semibold : Weight::medium))
                         .foreground(on ? kInk : Color::white(0.55))
                         .frame(FlexFrame{.maxWidth = infinity, .minHeight = 22})
                         .background(RoundedRectangle(6).fill(on ? Color::white(0.14) : Color::clear()));
        // Each button keeps its own copy of `choose`, as it is clicked long after this call
        // returns. Clicking the lit segment calls it too.
        segments.push_back(Button([choose, i] { choose(i); }, std::move(label))
                               .accessibilityRole(AccessibilityRole::radioButton)
                               .accessibilitySelected(on));
    }
    // One group of options; the arrow keys go from one to the next.
    return HStack(2, std::move(segments))
        .padding(2)
        .background(RoundedRectangle(8).fill(Color::white(0.06)))
        .arrowKeyFocus(ArrowKeys::horizontal)
        .accessibilityElement(AccessibilityChildren::contain);
}

// Works on titles and indexes alone, so one view serves a picker of whatever value type; entry i
// of `symbols` belongs to entry i of `titles`.
struct PickerView {
    std::string label;
    std::vector<std::string> titles;
    std::vector<std::string> symbols;
    std::optional<std::size_t> selected;
    std::function<void(std::size_t)> choose;
    PickerStyle style;

    View body(Environment& env) const {
        View control;
        if (style == PickerStyle::segmented) {
            control = segmentedRow(titles, symbols, selected, choose);
        } else {
            Menu menu;
            for (std::size_t i = 0; i < titles.size(); ++i) {
                // The symbol call below takes no index, so it has to follow the entry it belongs
                // to.
                menu.addChecked(titles[i], selected == i, [choose = choose, i] { choose(i); });
                if (i < symbols.size() && !symbols[i].empty()) menu.symbol(symbols[i]);
            }
            // Borderless and without an indicator, because pickerField already draws its own frame
            // and chevrons.
            control = MenuButton(pickerField(selected ? titles[*selected] : ""), std::move(menu), {true, false});
        }
        // A disabled picker is drawn faded, as the switches are.
        control = std::move(control).accessibilityLabel(label).opacity(env.isEnabled() ? 1 : 0.5);
        // The accessibility label is on the control by now, so leaving out the text loses no name.
        // The text added below stays outside the fading.
        if (env.value<LabelsHidden>() || label.empty()) return control;
        return HStack(8, VAlign::center, {Text(label).font(Font::system(12)).foreground(kInk), std::move(control)});
    }
};

}  // namespace

View makeToggleStyle(const View& content, std::shared_ptr<const ToggleStyleModel> style) {
    return content.environment<ToggleStyleKey>(AnyToggleStyle{std::move(style)});
}

// `selected` must be empty or below the number of titles: the menu style looks up the title with
// it unchecked.
View makePicker(std::string label, std::vector<std::string> titles, std::vector<std::string> symbols,
                std::optional<std::size_t> selected, std::function<void(std::size_t)> choose, PickerStyle style) {
    return PickerView{std::move(label), std::move(titles), std::move(symbols), selected, std::move(choose), style};
}

}  // namespace detail

View Toggle(Binding<bool> isOn, View label) { return detail::ToggleView{std::move(isOn), std::move(label)}; }
View Toggle(std::string title, Binding<bool> isOn) {
    return Toggle(std::move(isOn), Text(std::move(title)).font(Font::system(13)).foreground(detail::kInk));
}

// Wraps a copy of this view in a node; the view it is called on stays without the menu.
View View::contextMenu(Menu menu) const {
    auto n = std::make_shared<detail::ContextMenuNode>();
    n->child = *this;
    n->menu = std::move(menu);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

// The padding and background go on before the indicator, so the chevron stands beside the filled
// shape, not in it.
View MenuButton(View label, Menu menu, MenuButtonStyle style) {
    if (!style.borderless) {
        label = std::move(label).padding(EdgeInsets{3, 8, 3, 8}).background(RoundedRectangle(6).fill(Color::white(0.08)));
    }
    if (style.showsIndicator) {
        label = HStack(5, VAlign::center,
                       {std::move(label), Image::system("chevron.down").font(Font::system(8, Weight::bold)).foreground(detail::kFaint)});
    }
    auto n = std::make_shared<detail::MenuButtonNode>();
    n->label = std::move(label);
    n->menu = std::move(menu);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

View MenuButton(std::string title, Menu menu, MenuButtonStyle style) {
    return MenuButton(Text(std::move(title)).font(Font::system(12, Weight::medium)).foreground(detail::kInk), std::move(menu), style);
}

}  // namespace morvane::ui
