// Context menus, menu buttons, pickers, toggles with a style, sliders, and the date pickers' views.

#include "platform/ui/controls.h"
#include "platform/ui/harness.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

using test::WorldTest;

// These tests build a view in a Harness, send it clicks, drags and keys, then check two ends: what
// reached the bound variable or the menu's actions, and what the view tree now shows. Bindings
// here are pairs of lambdas over plain variables, so a test can change the value behind the view's
// back. Where it then needs a redrawn state, it rebuilds the view with a root lambda and setRoot.
// Handlers capture locals or the fixture by reference, so those have to outlive the harness.
class MenuViewTest : public WorldTest {
protected:
    std::vector<std::string> chosen;
    // Locking disables Cut alone, which leaves one item that cannot be chosen beside others that
    // can.
    Menu rowMenu(bool locked) {
        Menu m;
        m.add("Cut", [this] { chosen.push_back("Cut"); });
        // items.back() is Cut only until the next add, so this has to stay directly after it.
        m.items.back().enabled = !locked;
        m.add("Copy", [this] { chosen.push_back("Copy"); }, KeyEquivalent{"c"});
        m.addSeparator();
        m.addChecked("Pinned", true, [this] { chosen.push_back("Pinned"); });
        return m;
    }
};

TEST_F(MenuViewTest, ARightClickShowsTheNearestContextMenuAndChoosingRunsTheItem) {
    Harness h(VStack({Text("row").frame(200, 40).contextMenu(rowMenu(true)), Text("plain").frame(200, 40)}), {300, 200});
    // The plain row is tried first, while no menu is open, to show that the menu belongs to its
    // row and not to the whole stack.
    h.rightClick(h.byText("plain"));
    EXPECT_EQ(h.shownMenu(), nullptr);
    h.rightClick(h.byText("row"));
    ASSERT_NE(h.shownMenu(), nullptr);
    const Menu& m = *h.shownMenu();
    // A separator counts as an entry titled with a dash, which is why the loop below can try to
    // choose it by title.
    EXPECT_EQ(m.titles(), (std::vector<std::string>{"Cut", "Copy", "—", "Pinned"}));
    EXPECT_FALSE(m.find("Cut")->isActionable());
    EXPECT_EQ(m.find("Copy")->keyEquivalent.key, "c");
    EXPECT_TRUE(m.find("Pinned")->checked);
    // An item that cannot be chosen leaves the menu open and runs nothing, as a real menu does.
    for (const char* title : {"Cut", "—", "Missing"}) {
        // Three different refusals: Cut is disabled, the dash is a separator and the last title is
        // not in the menu.
        EXPECT_FALSE(h.chooseMenuItem(title)) << title;
        EXPECT_NE(h.shownMenu(), nullptr) << title;
    }
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(h.chooseMenuItem("Copy"));
    EXPECT_EQ(chosen, std::vector<std::string>{"Copy"});
    EXPECT_EQ(h.shownMenu(), nullptr);  // a choice closes the menu
}

TEST_F(MenuViewTest, ADisabledViewShowsNoContextMenu) {
    // The menu is unlocked here, so only the disabled view can account for nothing being shown.
    Harness h(Text("row").frame(200, 40).contextMenu(rowMenu(false)).disabled(), {300, 200});
    h.rightClick(h.byText("row"));
    EXPECT_EQ(h.shownMenu(), nullptr);
}

TEST_F(MenuViewTest, AMenuButtonOpensItsMenuBelowItself) {
    Harness h(MenuButton(Image::system("ellipsis").frame(28, 28), rowMenu(false), {true, false}).frame(28, 28), {300, 200});
    EXPECT_EQ(h.shownMenu(), nullptr);
    h.click(h.get("MenuButton"));
    ASSERT_NE(h.shownMenu(), nullptr);
    EXPECT_TRUE(h.chooseMenuItem("Cut"));
    EXPECT_EQ(chosen, std::vector<std::string>{"Cut"});
}

TEST_F(MenuViewTest, PickersShowAndSetTheSelection) {
    std::string camera = "b";
    // Picker and test share this one variable: a choice is read straight from camera, and
    // assigning camera changes the selection without the picker taking part.
    Binding<std::string> selection{[&] { return camera; }, [&](std::string v) { camera = std::move(v); }};
    std::vector<PickerOption<std::string>> options{{"Front", "a"}, {"Desk", "b"}, {"USB", "c"}};
    struct Case {
        const char* name;
        PickerStyle style;
    };
    for (auto c : {Case{"menu", PickerStyle::menu}, Case{"segmented", PickerStyle::segmented}}) {
        SCOPED_TRACE(c.name);
        // The previous round leaves a value that matches no option, so each style starts again
        // from Desk.
        camera = "b";
        auto root = [&] { return Picker("Camera", selection, options, c.style).frame(240, std::nullopt); };
        Harness h(root(), {400, 200});
        EXPECT_NE(h.find("Text", "Camera"), nullptr);  // the label, shown
        if (c.style == PickerStyle::menu) {
            // While closed, the menu style shows only the selected option's title; the others
            // appear once the menu is open.
            EXPECT_NE(h.find("Text", "Desk"), nullptr);
            EXPECT_EQ(h.find("Text", "USB"), nullptr);
            h.click(h.get("MenuButton"));
            ASSERT_NE(h.shownMenu(), nullptr);
            EXPECT_EQ(h.shownMenu()->titles(), (std::vector<std::string>{"Front", "Desk", "USB"}));
            EXPECT_TRUE(h.shownMenu()->find("Desk")->checked);
            EXPECT_FALSE(h.shownMenu()->find("USB")->checked);
            EXPECT_TRUE(h.chooseMenuItem("USB"));
        } else {
            h.click(h.byText("USB"));
        }
        EXPECT_EQ(camera, "c");
        // A selection that is no option: nothing checked, an empty title.
        camera = "gone";
        h.setRoot(root());
        if (c.style == PickerStyle::menu) {
            // USB was the last choice made, so its absence shows that the old title is not kept
            // when the selection matches nothing.
            EXPECT_EQ(h.find("Text", "USB"), nullptr);
            h.click(h.get("MenuButton"));
            for (auto& item : h.shownMenu()->items) EXPECT_FALSE(item.checked) << item.title;
        }
    }
}

// Hiding the label removes its text from the tree, but the name must still reach accessibility.
TEST_F(MenuViewTest, HiddenLabelsStillNameThePicker) {
    int v = 1;
    Binding<int> b{[&] { return v; }, [&](int x) { v = x; }};
    Harness h(Picker<int>("Camera", b, {{"One", 1}, {"Two", 2}}).environment<LabelsHidden>(true), {300, 100});
    EXPECT_EQ(h.find("Text", "Camera"), nullptr);
    EXPECT_EQ(std::get<std::string>(h.get(".accessibilityLabel").property("label")), "Camera");
}

// A style of our own: a check box reading "[x]" or "[ ]" before the label; its whole row toggles.
struct CheckStyle {
    // Part of the style's equality, and the only thing that tells two of these styles apart once a
    // toggle is on.
    std::string mark = "x";
    View makeBody(ToggleConfiguration c) const {
        // Copied out because the button's action runs after makeBody has returned, when the
        // parameter c is gone.
        auto isOn = c.isOn;
        return Button([isOn] { isOn.set(!isOn.get()); },
                      HStack({Text(isOn.get() ? "[" + mark + "]" : "[ ]"), c.label}));
    }
    friend bool operator==(const CheckStyle&, const CheckStyle&) = default;
};

TEST_F(MenuViewTest, TogglesDrawWithTheNearestStyleAndToggleTheirBinding) {
    bool on = false;
    Binding<bool> b{[&] { return on; }, [&](bool v) { on = v; }};
    struct Case {
        const char* name;
        // Modifiers wrap from the inside out, so in the third case the style marked "v" is nearer
        // to the toggle than the one marked "x". Both read "[ ]" when off; only the on state can
        // show which one won.
        std::function<View(View)> styled;
        const char* offText;  // a text the off state shows, or "" for the plain switch
    };
    const Case cases[] = {
        {"plain switch", [](View v) { return v; }, ""},
        {"own style", [](View v) { return v.toggleStyle(CheckStyle{}); }, "[ ]"},
        {"the nearest style wins", [](View v) { return v.toggleStyle(CheckStyle{"v"}).toggleStyle(CheckStyle{}); }, "[ ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on = false;
        auto root = [&] { return c.styled(VStack({Toggle("Sounds", b), Spacer()})); };
        Harness h(root(), {300, 200});
        if (*c.offText) {
            EXPECT_NE(h.find("Text", c.offText), nullptr);
        }
        h.click(h.get("Button"));
        EXPECT_TRUE(on);
        h.setRoot(root());
        if (*c.offText) {
            // The name is turned into a std::string because comparing two const char* would
            // compare addresses, not text.
            EXPECT_NE(h.find("Text", std::string(c.name) == "the nearest style wins" ? "[v]" : "[x]"), nullptr);
        } else {
            // The plain switch draws no text for its state, so its accessibility value is read
            // instead.
            EXPECT_EQ(std::get<std::string>(h.get(".accessibilityValue").property("value")), "On");
        }
    }
}

TEST_F(MenuViewTest, ASliderFollowsThePointerAndTheKeysAndWritesEveryChange) {
    // A 216-point slider: its 16-point knob's centre travels from 8 to 208, so x = 8 + 200 × fraction.
    struct Case {
        const char* name;
        std::optional<double> step;
        double start;
        std::function<void(Harness&, Rect)> act;
        // Every write in order, including those that repeat the current value, such as the 0.5
        // written when the knob is pressed without moving.
        std::vector<double> writes;
    };
    auto at = [](Rect r, double x) { return Point{r.x + x, r.center().y}; };
    // Worked from the formula: a click at 58 gives (58 - 8) / 200 = 0.25. At 0.5 the knob's centre
    // is at 108, so a press at 112 holds it 4 points off centre; the drag's halfway point, 137,
    // puts the centre at 133, or 0.625, and 162 puts it at 158, or 0.75. A click at 130 gives
    // 0.61, which lands on the nearest quarter, 0.5.
    const std::vector<Case> cases = {
        {"a click on the track jumps there", {}, 0.5, [&](Harness& h, Rect r) { h.click(at(r, 58)); }, {0.25}},
        {"a drag keeps where the knob was grabbed", {}, 0.5,
         [&](Harness& h, Rect r) { h.drag(at(r, 112), at(r, 162), 2); }, {0.5, 0.625, 0.75}},
        {"a drag past the end stops at the bound", {}, 0.5,
         [&](Harness& h, Rect r) { h.drag(at(r, 108), at(r, 400), 1); }, {0.5, 1}},
        {"a click lands on a step", 0.25, 0, [&](Harness& h, Rect r) { h.click(at(r, 130)); }, {0.5}},
        {"arrows step, Home and End go to the ends", 0.25, 0.5,
         [&](Harness& h, Rect r) {
             h.click(at(r, 108));  // on the knob: focuses it, the value stays
             // From 0.5 the values run 0.75, 1, 1, 0.75, 0, 1: the second Up is held at the bound
             // but still writes.
             for (Key k : {Key::right, Key::up, Key::up, Key::left, Key::home, Key::end}) EXPECT_TRUE(h.key(k));
             // Unhandled also means unwritten: the list of writes ends with the 1 from End.
             EXPECT_FALSE(h.key(Key::right, Modifier::control));  // a shortcut's, not the slider's
         },
         {0.5, 0.75, 1, 1, 0.75, 0, 1}},
        {"no step: arrows move a twentieth", {}, 0.5,
         [&](Harness& h, Rect r) {
             h.click(at(r, 108));
             h.key(Key::left);
         },
         {0.5, 0.45}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        double value = c.start;
        std::vector<double> writes;
        Binding<double> b{[&] { return value; }, [&](double v) {
                              value = v;
                              writes.push_back(v);
                          }};
        auto root = [&] { return VStack({Slider(b, {0, 1}, c.step).frame(216, std::nullopt), Spacer()}); };
        Harness h(root(), {400, 100});
        const Rect r = h.get(".frame").frame();
        // The offsets passed to at() only mean what the cases say at this width, so a different
        // layout stops the test here.
        ASSERT_EQ(r.width, 216);
        c.act(h, r);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // count.
        ASSERT_EQ(writes.size(), c.writes.size());
        for (std::size_t i = 0; i < writes.size(); ++i) EXPECT_NEAR(writes[i], c.writes[i], 1e-9) << i;
        h.setRoot(root());
        // Rounded, not cut off, so a value a hair below 0.45 still reads 45%.
        EXPECT_EQ(std::get<std::string>(h.get(".accessibilityValue").property("value")),
                  std::to_string(int(std::lround(value * 100))) + "%");
    }
    // Disabled: neither the pointer nor the keys move it.
    double value = 0.5;
    Binding<double> b{[&] { return value; }, [&](double v) { value = v; }};
    Harness h(VStack({Slider(b).frame(216, std::nullopt).disabled(), Spacer()}), {400, 100});
    const Rect r = h.get(".frame").frame();
    // On an enabled slider this click would write (20 - 8) / 200 = 0.06.
    h.click(at(r, 20));
    h.key(Key::right);
    EXPECT_EQ(value, 0.5);
}

class DatePickerViewTest : public WorldTest {
protected:
    // Declared before value, whose initializer uses it; members are initialized in declaration
    // order.
    Calendar cal = Calendar::current();
    Date value = cal.date(2026, 3, 2, 10, 30);  // Monday, 10:30
    Binding<Date> binding() {
        return {[this] { return value; }, [this](Date d) { value = d; }};
    }
};

TEST_F(DatePickerViewTest, TheMonthGridPicksADayKeepingTheTimeAndMovesBetweenMonths) {
    // No lower bound; the 12th falls inside the range and the 25th outside it.
    DateBounds bounds{std::nullopt, cal.date(2026, 3, 20)};
    auto root = [&] { return DatePicker("Date", binding(), DatePickerComponents::date, DatePickerStyle::graphical, bounds); };
    Harness h(root(), {400, 400});
    EXPECT_NE(h.find("Text", "March 2026"), nullptr);
    // A day's cell has as its id the whole number from sinceReference() for that date given
    // without a time, so the 10:30 held in value must not be used to look it up.
    h.click(h.byId(std::to_string(std::int64_t(cal.date(2026, 3, 12).sinceReference()))));
    EXPECT_EQ(value, cal.date(2026, 3, 12, 10, 30));
    // Beyond the upper bound: disabled.
    h.settle();
    h.click(h.byId(std::to_string(std::int64_t(cal.date(2026, 3, 25).sinceReference()))));
    EXPECT_EQ(value, cal.date(2026, 3, 12, 10, 30));
    // April lies wholly past the upper bound, yet the grid still moves there: the bound limits
    // what can be picked, not which month is shown.
    h.click(h.get("Image", "chevron.right"));
    h.settle();
    EXPECT_NE(h.find("Text", "April 2026"), nullptr);
}

TEST_F(DatePickerViewTest, TheCompactPickerShowsTheValueAndOpensTheGridInAPopover) {
    auto root = [&](DatePickerComponents components) {
        return VStack({DatePicker("Date", binding(), components), Spacer()}).environment<LabelsHidden>(true);
    };
    Harness h(root(DatePickerComponents::date), {500, 500});
    const std::string text = std::get<std::string>(h.get(".accessibilityValue").property("value"));
    // Only the year is looked for, which leaves the order and wording of the rest of the date
    // open.
    EXPECT_NE(text.find("2026"), std::string::npos) << text;
    EXPECT_EQ(h.byId("year").find("Text")->text(), "2026");
    h.click(h.get("Button"));
    h.settle();
    ASSERT_NE(h.find("Popover"), nullptr);
    // The popover's grid uses the same day ids as the graphical style.
    h.click(h.byId(std::to_string(std::int64_t(cal.date(2026, 3, 5).sinceReference()))));
    h.settle();
    EXPECT_EQ(value, cal.date(2026, 3, 5, 10, 30));
    EXPECT_EQ(h.find("Popover"), nullptr);  // a date alone is complete: the popover closes

    // With a time, the popover stays for the time to be set.
    Harness timed(root(DatePickerComponents::dateAndTime), {500, 500});
    timed.click(timed.get("Button"));
    timed.settle();
    timed.click(timed.byId(std::to_string(std::int64_t(cal.date(2026, 3, 6).sinceReference()))));
    timed.settle();
    // The second harness edits the same value, by now the 5th, and picking a day again keeps
    // 10:30.
    EXPECT_EQ(value, cal.date(2026, 3, 6, 10, 30));
    EXPECT_NE(timed.find("Popover"), nullptr);
}

TEST_F(DatePickerViewTest, TheCompactPickerIsEditedFromTheKeyboard) {
    int after = 0;  // presses the focusable view after the picker took
    auto root = [&](DatePickerComponents components) {
        // The rectangle is the next thing Tab can focus after the picker, and it counts the keys
        // that reach it.
        return VStack({DatePicker("Date", binding(), components),
                       Rectangle().frame(40, 20).focusable().onKeyPress([&after](const KeyEvent&) {
                           ++after;
                           return KeyPress::handled;
                       }),
                       Spacer()})
            .environment<LabelsHidden>(true);
    };
    Harness h(root(DatePickerComponents::dateAndTime), {500, 500});
    // Finds the field afresh on each call, so it reads the text shown at that moment.
    auto lit = [&h](const char* id) { return h.byId(id).find("Text")->text(); };
    // A click selects the field under it and opens the grid; the keys still go to the field.
    h.click(h.byId("day"));
    h.settle();
    ASSERT_NE(h.find("Popover"), nullptr);
    EXPECT_TRUE(h.key(Key::up));
    EXPECT_EQ(value, cal.date(2026, 3, 3, 10, 30));
    EXPECT_TRUE(h.key(Key::down));
    EXPECT_TRUE(h.key(Key::down));
    EXPECT_EQ(value, cal.date(2026, 3, 1, 10, 30));
    EXPECT_TRUE(h.key(Key::escape));  // closes the grid, not the editing
    h.settle();
    EXPECT_EQ(h.find("Popover"), nullptr);
    // Digits: two fill the day, which shows them as they come, then the next field is selected.
    h.click(h.byId("day"));
    // The click opened the grid again; Escape closes it and leaves the field ready for digits.
    h.key(Key::escape);
    h.type("2");
    // A lone 2 could still become a day in the twenties, so the field shows it and waits for a
    // second digit.
    EXPECT_EQ(lit("day"), "2");
    h.type("4");
    EXPECT_EQ(value, cal.date(2026, 3, 24, 10, 30));
    // Whatever the locale's order, the minute can be reached with the arrow keys and stepped past 59.
    h.click(h.byId("minute"));
    h.key(Key::escape);
    h.type("59");
    EXPECT_EQ(value, cal.date(2026, 3, 24, 10, 59));
    // Two digits completed the minute and moved the selection on, so the field has to be selected
    // again.
    h.click(h.byId("minute"));
    h.key(Key::escape);
    h.key(Key::up);
    // The minute wraps from 59 to 0 within its own field; the hour stays at 10.
    EXPECT_EQ(value, cal.date(2026, 3, 24, 10, 0));
    // Tab goes through the fields after it, then on to the next view.
    int tabs = 0;
    // After each Tab a letter is typed, which the picker's fields leave without effect and the
    // rectangle counts. The loop does not depend on how many fields there are or their order, and
    // the limit of ten ends it if focus never gets out of the picker.
    while (after == 0 && tabs < 10) {
        ++tabs;
        h.key(Key::tab);
        h.key("x");
    }
    EXPECT_EQ(after, 1);
    EXPECT_GE(tabs, 1);
    // Nothing changed on the way.
    EXPECT_EQ(value, cal.date(2026, 3, 24, 10, 0));
}

}  // namespace
}  // namespace morvane::ui
