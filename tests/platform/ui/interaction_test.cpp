// Hit testing, taps, hover and help.

#include "platform/ui/controls.h"
#include "platform/ui/harness.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <tuple>

namespace morvane::ui {
namespace {

using test::WorldTest;

class InteractionTest : public WorldTest {
protected:
    // Every button of a test adds to this one counter, also across several harnesses, so the
    // expectations check a running total and not the taps of one button.
    int taps = 0;
    // The action captures the fixture, which outlives the harnesses local to a test. The filled
    // shape gives the button an area of 80 by 30 that can be hit.
    View button(std::string id) {
        return Button([this] { ++taps; }, RoundedRectangle(8).fill(Color::hex(0x9B45EA)).frame(80, 30)).id(std::move(id));
    }
};

TEST_F(InteractionTest, ButtonsRunTheirActionUnlessDisabled) {
    // The third button passes false to disabled, which must leave it working like the first.
    Harness h(VStack(20, {button("on"), button("off").disabled(), button("after").disabled(false)}), {300, 300});
    h.click(h.byId("on"));
    EXPECT_EQ(taps, 1);
    h.click(h.byId("off"));
    EXPECT_EQ(taps, 1);
    h.click(h.byId("after"));
    EXPECT_EQ(taps, 2);
    h.click({5, 5});  // empty space
    EXPECT_EQ(taps, 2);
}

TEST_F(InteractionTest, WhatLiesOnTopDecides) {
    // A shape over the button takes the click; one that ignores hits lets it through; clear space does too.
    Harness covered(ZStack({button("b"), Rectangle().fill(Color::black(0.5)).frame(80, 30)}), {300, 300});
    // The cover has the same 80 by 30 size as the button, so a click aimed at the button meets the
    // cover first. Half transparent black still counts as something to hit.
    covered.click(covered.byId("b"));
    EXPECT_EQ(taps, 0);
    Harness passing(ZStack({button("b"), Rectangle().fill(Color::black(0.5)).frame(80, 30).allowsHitTesting(false)}), {300, 300});
    passing.click(passing.byId("b"));
    EXPECT_EQ(taps, 1);
    Harness clear(ZStack({button("b"), Rectangle().fill(Color::clear()).frame(80, 30)}), {300, 300});
    clear.click(clear.byId("b"));
    EXPECT_EQ(taps, 2);
}

TEST_F(InteractionTest, ContentShapeMakesEmptyPartsTappable) {
    auto row = [this](bool shaped) {
        // The text takes the leading end of a row 200 wide and the spacer fills the rest without
        // drawing anything, so the right end belongs to the label but has nothing to hit.
        View label = HStack(0, {Text("Title"), Spacer()}).frame(200, 40);
        // The shape is applied after the frame, so it covers the whole 200 by 40 and not just the
        // text.
        if (shaped) label = label.contentShape(Rectangle());
        return Button([this] { ++taps; }, label).id("row");
    };
    Harness plain(row(false), {300, 100});
    Rect f = plain.byId("row").frame();
    // Five points inside the right edge lies in the spacer. The same point is used for the shaped
    // row further down, which has the same frame in a window of the same size.
    plain.click({f.maxX() - 5, f.midY()});
    EXPECT_EQ(taps, 0);
    plain.click(plain.get("Text"));
    EXPECT_EQ(taps, 1);
    Harness shaped(row(true), {300, 100});
    shaped.click({f.maxX() - 5, f.midY()});
    EXPECT_EQ(taps, 2);
    // A circular hit area: the corner of its square is outside.
    Harness round(Button([this] { ++taps; }, View(Color::clear()).frame(40, 40).contentShape(Circle())).id("c"), {100, 100});
    Rect c = round.byId("c").frame();
    // The circle has a radius of 20 around (20, 20) of the square. The point (2, 2) is 18 away on
    // both axes, about 25.5 from the centre, and so outside it.
    round.click({c.x + 2, c.y + 2});
    EXPECT_EQ(taps, 2);
    round.click(c.center());
    EXPECT_EQ(taps, 3);
}

TEST_F(InteractionTest, TransformsMoveWhereTheViewIsHit) {
    Harness h(button("b").offset(100, 0), {400, 100});
    // The frame is the one layout gave, without the offset. The button is 80 wide and moves by
    // 100, so the drawn button no longer covers the centre of this frame.
    Rect laid = h.byId("b").frame();
    h.click(laid.center());  // where layout put it, before the offset: nothing there now
    EXPECT_EQ(taps, 0);
    h.click(h.byId("b"));  // the harness clicks where it is drawn
    EXPECT_EQ(taps, 1);
    EXPECT_NEAR(h.center(h.byId("b")).x, laid.midX() + 100, 1e-9);
}

TEST_F(InteractionTest, HoverTogglesViewStateAndHelpIsFound) {
    struct Hoverable {
        // The hover handler writes the state and the body reads it, so the text follows the
        // pointer only once the harness has settled. The fixed frame keeps the hover area at 100
        // by 40 whichever word is shown.
        View body(Environment& env) const {
            auto hovered = env.state<bool>("hovered", false);
            return Text(*hovered ? "hot" : "cold")
                .frame(100, 40)
                .onHover([hovered](bool h) { hovered.set(h); })
                .help("A helpful tip")
                .id("target");
        }
    };
    Harness h(VStack(10, {View(Hoverable{}), Rectangle().fill(Color::white()).frame(100, 40).id("other")}), {300, 200});
    EXPECT_EQ(h.get("Text").text(), "cold");
    h.hover(h.byId("target"));
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "hot");
    // The help is set on a view around the text, and asking at the centre of the text must still
    // find it.
    EXPECT_EQ(h.helpAt(h.center(h.get("Text"))), "A helpful tip");
    // Moving straight on to another view has to report the end of the hover to the first one,
    // without the pointer leaving the window.
    h.hover(h.byId("other"));
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "cold");
    EXPECT_EQ(h.helpAt(h.center(h.byId("other"))), "");
    // The target is hovered again so that the pointer leaving the window has a hover to end.
    h.hover(h.byId("target"));
    h.settle();
    h.hoverOut();
    h.settle();
    EXPECT_EQ(h.get("Text").text(), "cold");
}

TEST_F(InteractionTest, HoverIsBlockedByWhatCoversTheView) {
    bool inside = false;
    View under = Rectangle().fill(Color::white()).frame(100, 100).onHover([&inside](bool h) { inside = h; });
    Harness h(ZStack({under, Rectangle().fill(Color::black()).frame(50, 50)}), {200, 200});
    // In the window of 200 by 200 the hover area spans 50 to 150 on both axes and the cover 75 to
    // 125. The point (100, 100) is in both, (55, 55) only in the hover area.
    h.hover({100, 100});  // the centre is covered
    EXPECT_FALSE(inside);
    h.hover({55, 55});  // uncovered corner of the hover area
    EXPECT_TRUE(inside);
}

TEST_F(InteractionTest, AccessibilityFacts) {
    Harness h(VStack({Image::system("trash").accessibilityLabel("Remove").id("remove"),
                      Circle().fill(Color::white()).frame(10, 10).accessibilityHidden().id("ring")}),
              {200, 200});
    // The facts are read from the image itself, found inside the element that carries the id.
    EXPECT_EQ(h.byId("remove").find("Image")->accessibilityLabel(), "Remove");
    EXPECT_TRUE(h.byId("ring").find("Circle")->isAccessibilityHidden());
    EXPECT_FALSE(h.byId("remove").find("Image")->isAccessibilityHidden());
}

TEST_F(InteractionTest, ZIndexDecidesWhatIsOnTop) {
    int first = 0, second = 0;
    auto layer = [](int* count) {
        return Button([count] { ++*count; }, Rectangle().fill(Color::white()).frame(50, 50));
    };
    // Both buttons fill the same 50 by 50 in the middle. The second is written later and would lie
    // on top by order alone; the zIndex of 1 lifts the first above it.
    Harness h(ZStack({layer(&first).zIndex(1), layer(&second)}), {100, 100});
    h.click({50, 50});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

// ---- what assistive technologies read (accessible.cpp) ----

class AccessibilityTest : public WorldTest {};

// One control of each kind, as pages build them.
struct Kinds {
    // The views are read in the order they are written here. A view added to the list needs its
    // line at the same place in the expected text of the next test, and one that takes the focus
    // also changes the number of Tabs in the test after it.
    View body(Environment& env) const {
        auto on = env.state<bool>("on", true);
        auto name = env.state<std::string>("name", "Ada");
        auto password = env.state<std::string>("password", "secret");
        auto minutes = env.state<int>("minutes", 25);
        auto mode = env.state<int>("mode", 0);
        auto step = [minutes](AccessibilityAdjustment a) { minutes.set(*minutes + (a == AccessibilityAdjustment::increment ? 1 : -1)); };
        // Both options write the same mode and derive their selection from it, so choosing one
        // deselects the other. The mode starts at 0, which makes "Day" the checked one.
        auto option = [mode](int i, const char* title) {
            return Button([mode, i] { mode.set(i); }, Text(title)).accessibilityRole(AccessibilityRole::radioButton).accessibilitySelected(*mode == i);
        };
        return VStack({
            Text("Settings").accessibilityRole(AccessibilityRole::heading),
            Image::system("gearshape"),  // decorates: left out
            Image::system("lock").accessibilityLabel("Locked"),
            Button([] {}, HStack({Image::system("play.fill"), Text("Start")})),
            Button([] {}, Image::system("xmark")).help("Close the panel"),  // named by what it does
            Button([] {}, Text("Delete")).disabled(),
            Toggle(on.binding()).accessibilityLabel("Sounds").accessibilityHint("Plays a chime"),
            Toggle("Dark", Binding<bool>::constant(false)),
            TextField("Your name", name.binding()),
            SecureField("Password", password.binding()),
            HStack({Button([] {}, Text("-")), Text(std::to_string(*minutes)), Button([] {}, Text("+"))})
                .accessibilityValue(std::to_string(*minutes) + " min")
                .accessibilityRange(*minutes, 1, 120)
                .accessibilityAdjustableAction(step)
                .accessibilityLabel("Focus"),
            Button("Rules", [] {}).accessibilityExpanded(true),
            Button("Progress", [] {}).accessibilityExpanded(false),
            HStack({option(0, "Day"), option(1, "Week")}).accessibilityElement(AccessibilityChildren::contain).accessibilityLabel("Period"),
            HStack({Text("Alarm"), Spacer(), Toggle(Binding<bool>::constant(true))}).accessibilityControlLabel("Alarm", "Rings at seven"),
            Rectangle().frame(100, 3).accessibilityValue("40 percent").accessibilityRole(AccessibilityRole::progressBar).accessibilityLabel("Upload"),
            HStack({Text("12"), Text("sessions")}).accessibilityElement(AccessibilityChildren::combine),
            Text("gone").opacity(0),
            Text("away").hidden(),
            Text("quiet").accessibilityHidden(),
        });
    }
};

TEST_F(AccessibilityTest, EachViewReadsWithItsRoleNameValueAndStates) {
    Harness h(Kinds{}, {400, 900});
    // The whole text is compared, so what is left out is checked too: the unlabelled image, the
    // three views hidden in different ways, the value of the password, and the "-" and "+"
    // buttons, which are read as one spin box. Children of a panel are indented by two spaces.
    EXPECT_EQ(describeAccessibility(accessibilityTree(h.root())),
              "heading \"Settings\"\n"
              "image \"Locked\"\n"
              "push button \"Start\" [focusable]\n"
              "push button \"Close the panel\" [focusable]\n"
              "push button \"Delete\" [disabled]\n"
              "check box \"Sounds\" = \"On\" (Plays a chime) [focusable, checked]\n"
              "check box \"Dark\" = \"Off\" [focusable, not checked]\n"
              "text \"Your name\" = \"Ada\" [focusable, editable]\n"
              "text \"Password\" [focusable, editable, password]\n"
              "spin box \"Focus\" = \"25 min\" (25 in 1…120) [focusable]\n"
              "push button \"Rules\" [focusable, expanded]\n"
              "push button \"Progress\" [focusable, collapsed]\n"
              "panel \"Period\"\n"
              "  radio button \"Day\" [focusable, checked]\n"
              "  radio button \"Week\" [focusable, not checked]\n"
              "label \"Alarm\"\n"
              "check box \"Alarm\" = \"On\" (Rings at seven) [focusable, checked]\n"
              "progress bar \"Upload\" = \"40 percent\"\n"
              "label \"12, sessions\"\n");
}

TEST_F(AccessibilityTest, TheFocusIsReadWhereItIsAndAReaderCanPressStepAndFocus) {
    Harness h(Kinds{}, {400, 900});
    // Reads the tree anew at each call, so values and nodes reflect the latest settled state.
    // Parents are tried before their children and the first match wins: "Alarm" would give the
    // label and not the check box that shares its name.
    auto find = [&h](std::string_view name) -> AccessibleElement {
        // The lambda receives itself as its first argument, since it can't refer to itself by name
        // while it is being defined.
        auto walk = [name](auto&& self, const std::vector<AccessibleElement>& list) -> std::optional<AccessibleElement> {
            for (const AccessibleElement& e : list) {
                if (e.name == name) return e;
                if (auto f = self(self, e.children)) return f;
            }
            return std::nullopt;
        };
        auto found = walk(walk, accessibilityTree(h.root()));
        EXPECT_TRUE(found) << name;
        return found.value_or(AccessibleElement{});
    };
    // Tab lands on the stepper after the fields: only that element reads as focused.
    for (int i = 0; i < 7; ++i) h.key(Key::tab);
    // The first six Tabs stop at "Start", "Close the panel", "Sounds", "Dark", "Your name" and
    // "Password", the seventh here. "Delete" is disabled and gets no stop.
    EXPECT_TRUE(find("Focus").state.focused);
    EXPECT_FALSE(find("Password").state.focused);
    // A reader steps it and presses the toggle and the options as the keyboard would.
    EXPECT_TRUE(accessibilityAdjust(*find("Focus").node, AccessibilityAdjustment::increment));
    // The value is text made by the body from the minutes, so the page has to settle before 25
    // plus one step reads as "26 min".
    h.settle();
    EXPECT_EQ(find("Focus").value, "26 min");
    EXPECT_TRUE(accessibilityPress(*find("Sounds").node));
    h.settle();
    EXPECT_FALSE(find("Sounds").state.checked);
    EXPECT_TRUE(accessibilityPress(*find("Week").node));
    h.settle();
    EXPECT_TRUE(find("Week").state.checked);
    EXPECT_FALSE(find("Day").state.checked);
    // A toggle has no adjustable action, so the request must be turned down and not treated as a
    // press.
    EXPECT_FALSE(accessibilityAdjust(*find("Sounds").node, AccessibilityAdjustment::increment));
    // Moving the focus by a reader shows where it went.
    EXPECT_TRUE(accessibilityFocus(*find("Your name").node));
    h.settle();
    EXPECT_TRUE(find("Your name").state.focused);
    EXPECT_FALSE(accessibilityFocus(*find("Delete").node)) << "a disabled control takes no focus";
}

// A modal sheet: while it shows only it is read, and what lies beneath neither reads nor acts for a reader
// (it takes no key nor click either); once it goes, the page reads and acts again.
TEST_F(AccessibilityTest, BeneathAModalSheetNothingIsReadOrActedOn) {
    struct Page {
        View body(Environment& env) const {
            auto sheet = env.state<bool>("sheet", false);
            auto day = env.state<int>("day", 1);
            return VStack({Text("Day " + std::to_string(*day)),
                           Button("Next day", [day] { day.set(*day + 1); }),
                           Button("Add a task", [sheet] { sheet.set(true); })})
                .sheet(sheet.binding(), [sheet] {
                    return VStack({Text("New task"), Button("Cancel", [sheet] { sheet.set(false); })}).padding(20);
                });
        }
    };
    Harness h(Page{}, {400, 300});
    auto tree = [&h] { return describeAccessibility(accessibilityTree(h.root())); };
    // Only the top level is searched, which is enough for a page without panels. The result is
    // null when nothing by that name is read at the moment, which the tests for null below rely
    // on.
    auto element = [&h](std::string_view name) -> const Node* {
        for (const AccessibleElement& e : accessibilityTree(h.root()))
            if (e.name == name) return e.node;
        return nullptr;
    };
    // Taken before the sheet opens, because afterwards the tree no longer lists this button. It
    // stands for a node that a reader still holds from earlier and tries to use.
    const Node* next = element("Next day");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(accessibilityPress(*element("Add a task")));
    h.settle();
    // Opening the sheet has also moved the focus to its button, without a key being pressed.
    EXPECT_EQ(tree(), "label \"New task\"\npush button \"Cancel\" [focusable, focused]\n");
    EXPECT_FALSE(accessibilityPress(*next));
    EXPECT_FALSE(accessibilityFocus(*next));
    h.settle();
    // The text is looked up among the views, where the page beneath still exists, and not in what
    // is read. A press that got through would have made it "Day 2".
    EXPECT_NE(h.find("Text", "Day 1"), nullptr) << "the page beneath changed";
    ASSERT_NE(element("Cancel"), nullptr);
    EXPECT_TRUE(accessibilityPress(*element("Cancel")));
    h.settle();
    // Both the lookup and the press must work again now that the sheet is closed. The day goes
    // from 1 to 2, since only this press counts.
    ASSERT_NE(element("Next day"), nullptr);
    EXPECT_TRUE(accessibilityPress(*element("Next day")));
    h.settle();
    EXPECT_NE(h.find("Text", "Day 2"), nullptr);
}

// A group that is a Tab stop of its own is read as focused when the ring lands on it; a date field is read as
// its parts, the one the keys change read as focused.
TEST_F(AccessibilityTest, ATabStopThatHoldsOthersAndADateFieldsPartsAreHeard) {
    struct Page {
        View body(Environment& env) const {
            // The date field starts on January 1, 2001, as the parts expected at the end of the
            // test show.
            auto date = env.state<Date>("date", Date(0));
            return VStack({Button("Before", [] {}),
                           VStack({Text("Week"), Button("Later", [] {})})
                               .accessibilityElement(AccessibilityChildren::contain)
                               .accessibilityLabel("Week calendar")
                               .focusable(),
                           DatePicker("Week", date.binding(), DatePickerComponents::date)});
        }
    };
    Harness h(Page{}, {400, 300});
    // Joins every focused element with " + " and does not stop at the first, so a group read as
    // focused together with a button inside it would fail the comparisons.
    auto focused = [&h] {
        std::string out;
        auto walk = [&out](auto&& self, const std::vector<AccessibleElement>& list) -> void {
            for (const AccessibleElement& e : list) {
                if (e.state.focused) out += (out.empty() ? "" : " + ") + std::string(accessibleRoleName(e.role)) + " \"" + e.name + "\" = \"" + e.value + "\"";
                self(self, e.children);
            }
        };
        walk(walk, accessibilityTree(h.root()));
        return out;
    };
    h.key(Key::tab);
    EXPECT_EQ(focused(), "push button \"Before\" = \"\"");
    h.key(Key::tab);
    // The group is a stop before the button inside it, and each is read as focused alone.
    EXPECT_EQ(focused(), "panel \"Week calendar\" = \"\"");
    h.key(Key::tab);
    EXPECT_EQ(focused(), "push button \"Later\" = \"\"");
    h.key(Key::tab);
    // The date field: its first part; Tab moves along its parts, each heard.
    std::vector<std::string> heard{focused()};
    for (int i = 0; i < 2; ++i) {
        h.key(Key::tab);
        heard.push_back(focused());
    }
    // The list holds the part reached by the fourth Tab and those reached by the two after it.
    // Each part is a stop of its own and reads its number as its value.
    EXPECT_EQ(heard, (std::vector<std::string>{"spin box \"Month\" = \"1\"", "spin box \"Day\" = \"1\"",
                                               "spin box \"Year\" = \"2001\""}));
}

}  // namespace
}  // namespace morvane::ui
