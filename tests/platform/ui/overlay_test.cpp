// Sheets, alerts, confirmation dialogs and popovers, drawn inside the window.

#include "platform/ui/harness.h"
#include "platform/ui/view.h"
#include "pixels.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

using test::WorldTest;

struct Greeting : EnvironmentKey<std::string> {
    static std::string defaultValue() { return "none"; }
};

// The content of a sheet: a counter in its own state, the environment value it sees, a close button.
struct SheetContent {
    std::string name;
    View body(Environment& env) const {
        auto count = env.state<int>("count", 0);
        auto dismiss = env.value<Dismiss>();
        return VStack({Text(name + " " + std::to_string(*count)),
                       Text("greeting " + env.value<Greeting>()),
                       Button("More", [count] { count.set(*count + 1); }),
                       Button("Close", [dismiss] { dismiss(); })})
            .frame(240, 160);
    }
};

class OverlayTest : public WorldTest {
protected:
    bool shown = false;
    int pageTaps = 0;
    Binding<bool> flag() {
        return {[this] { return shown; }, [this](bool v) { shown = v; }};
    }
    // A full-window button under everything: it counts the clicks that reach the page.
    View page() { return Button([this] { ++pageTaps; }, Color::hex(0x202020)); }
    View sheetPage() {
        return page().sheet(flag(), [] { return View(SheetContent{"sheet"}); }).environment<Greeting>("hello");
    }
};

TEST_F(OverlayTest, ASheetIsModalCentredAtItsOwnSizeAndSeesThePresentersEnvironment) {
    Harness h(sheetPage(), {800, 600});
    EXPECT_EQ(h.find("Sheet"), nullptr);
    shown = true;
    h.setRoot(sheetPage());
    const Node& sheet = h.get("Sheet");
    EXPECT_EQ(sheet.frame(), (Rect{0, 0, 800, 600}));  // the backdrop covers the window
    EXPECT_EQ(h.byText("sheet 0").ancestor(".frame")->frame(), (Rect{280, 220, 240, 160}));
    EXPECT_NE(h.find("Text", "greeting hello"), nullptr);
    h.click({20, 20});  // on the page, beneath the backdrop
    EXPECT_EQ(pageTaps, 0);
    h.click(h.byText("More"));
    h.settle();
    EXPECT_NE(h.find("Text", "sheet 1"), nullptr);
    // The presenter re-renders: the sheet keeps its state.
    h.setRoot(sheetPage());
    EXPECT_NE(h.find("Text", "sheet 1"), nullptr);
}

TEST_F(OverlayTest, EveryWayOfClosingASheetClearsItsFlagAndTheNextOneStartsAfresh) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> close;
    };
    const Case cases[] = {
        {"dismiss action", [](Harness& h) { h.click(h.byText("Close")); }},
        {"escape", [](Harness& h) { EXPECT_TRUE(h.key(KeyEvent::named(Key::escape))); }},
        // The sheet goes with the view that presents it, which finds it closed when it comes back.
        {"the presenter leaves", [](Harness& h) {
             h.setRoot(View());
             EXPECT_EQ(h.find("Sheet"), nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = true;
        Harness h(sheetPage(), {800, 600});
        h.click(h.byText("More"));
        h.settle();
        c.close(h);
        EXPECT_FALSE(shown);
        h.setRoot(sheetPage());
        EXPECT_EQ(h.find("Sheet"), nullptr);
        h.click({20, 20});
        EXPECT_EQ(pageTaps, 1);
        pageTaps = 0;
        shown = true;
        h.setRoot(sheetPage());
        EXPECT_NE(h.find("Text", "sheet 0"), nullptr);
    }
}

TEST_F(OverlayTest, ASheetForAnItemIsANewSheetForEachId) {
    struct Request {
        int id;
        std::string title;
    };
    std::optional<Request> request = Request{1, "first"};
    Binding<std::optional<Request>> item{[&] { return request; }, [&](std::optional<Request> r) { request = r; }};
    auto root = [&] {
        return page().sheet(item, [](const Request& r) { return r.id; },
                            [](const Request& r) { return SheetContent{r.title}; });
    };
    Harness h(root(), {800, 600});
    h.click(h.byText("More"));
    h.settle();
    EXPECT_NE(h.find("Text", "first 1"), nullptr);
    request = Request{1, "renamed"};  // the same id: the same sheet, its state kept
    h.setRoot(root());
    EXPECT_NE(h.find("Text", "renamed 1"), nullptr);
    request = Request{2, "second"};  // another id: a new sheet
    h.setRoot(root());
    EXPECT_NE(h.find("Text", "second 0"), nullptr);
    h.click(h.byText("Close"));
    EXPECT_FALSE(request.has_value());
    h.setRoot(root());
    EXPECT_EQ(h.find("Sheet"), nullptr);
}

TEST_F(OverlayTest, DialogButtonsRunTheirActionAndCloseReturnAndEscapeChooseByRole) {
    struct Case {
        const char* name;
        bool alert;
        std::vector<std::pair<std::string, ButtonRole>> buttons;
        std::function<void(Harness&)> act;
        std::string ran;  // the action that ran, "" for none
        bool closes;
        std::vector<std::string> shownButtons;
    };
    const auto press = [](Key k) { return [k](Harness& h) { EXPECT_TRUE(h.key(KeyEvent::named(k))); }; };
    const auto click = [](const char* title) { return [title](Harness& h) { h.click(h.byText(title)); }; };
    const std::vector<Case> cases = {
        {"return picks the first plain button", true,
         {{"Delete", ButtonRole::destructive}, {"Keep", ButtonRole::none}, {"Cancel", ButtonRole::cancel}},
         press(Key::returnKey), "Keep", true, {"Delete", "Keep", "Cancel"}},
        {"escape picks cancel", true, {{"Delete", ButtonRole::destructive}, {"Cancel", ButtonRole::cancel}},
         press(Key::escape), "Cancel", true, {"Delete", "Cancel"}},
        {"return never destroys", true, {{"Delete", ButtonRole::destructive}, {"Cancel", ButtonRole::cancel}},
         press(Key::returnKey), "", false, {"Delete", "Cancel"}},
        {"a click on the destructive button", false, {{"Cancel session", ButtonRole::destructive}, {"Cancel", ButtonRole::cancel}},
         click("Cancel session"), "Cancel session", true, {"Cancel session", "Cancel"}},
        {"a confirmation without cancel gets one", false, {{"Only This", ButtonRole::none}},
         press(Key::escape), "", true, {"Only This", "Cancel"}},
        {"an alert without buttons says OK", true, {}, press(Key::returnKey), "", true, {"OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ran;
        std::vector<DialogButton> buttons;
        for (auto& [title, role] : c.buttons) buttons.push_back({title, [&ran, t = title] { ran = t; }, role});
        shown = true;
        auto root = [&] {
            return c.alert ? page().alert("Title", flag(), buttons, "The message")
                           : page().confirmationDialog("Title", flag(), TitleVisibility::visible, buttons, "The message");
        };
        Harness h(root(), {800, 600});
        ASSERT_NE(h.find("Dialog"), nullptr);
        EXPECT_NE(h.find("Text", "The message"), nullptr);
        std::vector<std::string> titles;
        for (const Node* b : h.get("Dialog").findAll("Button")) titles.push_back(b->find("Text")->text());
        EXPECT_EQ(titles, c.shownButtons);
        if (c.act) c.act(h);
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(shown, !c.closes);
        EXPECT_EQ(pageTaps, 0);
    }
}

TEST_F(OverlayTest, AHiddenTitleIsLeftOut) {
    shown = true;
    Harness h(page().confirmationDialog("Secret", flag(), TitleVisibility::hidden, {DialogButton::destructive("Go", [] {})}),
              {800, 600});
    EXPECT_EQ(h.find("Text", "Secret"), nullptr);
    EXPECT_NE(h.find("Text", "Go"), nullptr);
}

TEST_F(OverlayTest, APopoverAttachesToItsAnchorAndClosesOnAnOutsideClickOrEscape) {
    auto root = [this](double anchorY, Edge edge) {
        return ZStack(Alignment::topLeading,
                      {page(), Rectangle()
                                   .frame(100, 30)
                                   .popover(flag(), edge, [] { return Text("inside").frame(120, 80); })
                                   .offset(200, anchorY)});
    };
    struct Case {
        const char* name;
        double anchorY;
        Edge edge;
        Rect card;
    };
    const Case cases[] = {
        {"below", 100, Edge::bottom, {190, 139, 120, 80}},
        {"above", 300, Edge::top, {190, 211, 120, 80}},
        {"below flips above at the window's foot", 540, Edge::bottom, {190, 451, 120, 80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown = true;
        Harness h(root(c.anchorY, c.edge), {800, 600});
        EXPECT_EQ(h.byText("inside").ancestor(".frame")->frame(), c.card);
    }
    shown = true;
    Harness h(root(100, Edge::bottom), {800, 600});
    h.click(h.byText("inside"));
    EXPECT_TRUE(shown);
    h.click({600, 500});
    EXPECT_FALSE(shown);
    EXPECT_EQ(pageTaps, 0);  // the click that closes it goes nowhere else
    shown = true;
    h.setRoot(root(100, Edge::bottom));
    EXPECT_TRUE(h.key(KeyEvent::named(Key::escape)));
    EXPECT_FALSE(shown);
}

// A popover that passes its closing click on, over a page button that counts the clicks reaching it.
struct PassingPopover {
    int* pageTaps;
    View body(Environment& env) const {
        auto open = env.state<bool>("open", true);
        return ZStack(Alignment::topLeading,
                      {Button([taps = pageTaps] { ++*taps; }, Color::hex(0x202020)),
                       Rectangle()
                           .frame(100, 30)
                           .popover(open.binding(), Edge::bottom, [] { return Text("inside").frame(120, 80); },
                                    PopoverOutsideClick::closesAndPasses)
                           .offset(200, 100)});
    }
};

// The click that closes such a popover also acts where it lands (a form's Save saves at once); a click
// inside it stays its own.
TEST_F(OverlayTest, APopoverThatPassesItsClosingClickLetsItActBeneath) {
    Harness h(View(PassingPopover{&pageTaps}), {800, 600});
    h.root();
    h.click(h.byText("inside"));
    EXPECT_TRUE(h.find("Text", "inside"));
    EXPECT_EQ(pageTaps, 0);
    h.click({600, 500});
    h.settle();
    EXPECT_FALSE(h.find("Text", "inside"));
    EXPECT_EQ(pageTaps, 1);
    h.click({600, 500});
    EXPECT_EQ(pageTaps, 2);
}

TEST_F(OverlayTest, KeysGoToTheTopmostModalPresentationAndAPopoverLeavesThemToTheFocus) {
    std::vector<std::string> keys;
    // A focusable box that logs the characters it takes; Ctrl+K pressed anywhere logs its owner.
    auto box = [&keys](std::string id) {
        return Rectangle()
            .fill(Color::gray(0.5))
            .frame(60, 30)
            .focusable()
            .onKeyPress([&keys, id](const KeyEvent& e) {
                if (e.key != Key::character) return KeyPress::ignored;
                keys.push_back(id + ":" + e.characters);
                return KeyPress::handled;
            })
            .id(id);
    };
    auto shortcut = [&keys](std::string id) {
        return Button([&keys, id] { keys.push_back(id + ":ctrl-k"); }, Text(id + " shortcut")).keyboardShortcut("k", Modifier::control);
    };
    enum class Shown { none, sheet, popover };
    Shown shownNow = Shown::none;
    auto root = [&] {
        View under = VStack({box("page"), box("page2"), shortcut("page")});
        auto content = [&] { return View(VStack({box("sheet1"), box("sheet2"), shortcut("sheet")}).frame(200, 150)); };
        if (shownNow == Shown::popover) return under.popover(flag(), Edge::bottom, content);
        return under.sheet(flag(), content);
    };
    Harness h(root(), {800, 600});
    h.click(h.byId("page"));
    EXPECT_TRUE(h.key("a"));

    shown = true;
    shownNow = Shown::sheet;
    h.setRoot(root());
    EXPECT_TRUE(h.key("b"));  // the sheet came with the focus on its first stop
    EXPECT_TRUE(h.key("k", Modifier::control));  // the sheet's shortcut, not the page's
    // Tab goes round the sheet's stops only (its two boxes and its button).
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_TRUE(h.key("c"));
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_FALSE(h.key("x"));  // the button takes no typing
    EXPECT_TRUE(h.key(Key::tab));
    EXPECT_TRUE(h.key("d"));
    EXPECT_TRUE(h.key(Key::escape));
    EXPECT_FALSE(shown);

    // Closed: the page's focus takes keys again.
    shownNow = Shown::none;
    h.setRoot(root());
    EXPECT_TRUE(h.key("f"));

    shown = true;
    shownNow = Shown::popover;
    h.setRoot(root());
    h.click(h.byId("page2"));  // an outside click closes the popover, and the click goes nowhere else
    EXPECT_FALSE(shown);
    shown = true;
    h.setRoot(root());
    EXPECT_TRUE(h.key("g"));  // a popover leaves the keys to the focus beneath
    EXPECT_TRUE(h.key(Key::escape));
    EXPECT_FALSE(shown);
    EXPECT_EQ(keys, (std::vector<std::string>{"page:a", "sheet1:b", "sheet:ctrl-k", "sheet2:c", "sheet1:d", "page:f",
                                               "page:g"}));
}

// A picker's sheet: a header with a title and the close button Escape presses, a search field and a button;
// `focusLast` puts the focus on the button as the sheet appears, and `closeOnly` shows the close button alone.
struct PickerSheet {
    bool focusLast = false;
    bool closeOnly = false;
    View body(Environment& env) const {
        auto search = env.state<std::string>("search");
        auto last = env.state<bool>("last", false);
        auto dismiss = env.value<Dismiss>();
        View close = Button("Close", [dismiss] { dismiss(); }).keyboardShortcut(Key::escape).id("close");
        if (closeOnly) return close;
        View add = Button("Add", [] {}).id("add");
        if (focusLast) add = add.focused(last.binding()).onAppear([last] { last.set(true); });
        return VStack({HStack({Text("Pick an app"), close}), TextField("Search", search.binding()).id("search"), add}).frame(240, 160);
    }
};

// A sheet comes with the focus on its first control, past the close button of its header (the one Escape
// presses); one whose content puts the focus elsewhere keeps it there, and one with only a close button
// focuses that.
TEST_F(OverlayTest, ASheetComesWithTheFocusOnItsFirstControlPastItsCloseButton) {
    PickerSheet picker;
    auto root = [&] { return Button("Open", [] {}).sheet(flag(), [&picker] { return View(picker); }); };
    Harness h(root(), {800, 600});
    auto focusedIn = [&h](std::string_view id) {
        for (const Node* n = h.focused(); n; n = n->parent())
            if (n->id() == id) return true;
        return false;
    };
    for (PickerSheet shows : {PickerSheet{}, PickerSheet{.focusLast = true}, PickerSheet{.closeOnly = true}}) {
        picker = shows;
        shown = true;
        h.setRoot(root());
        h.settle();
        SCOPED_TRACE(picker.focusLast ? "focusLast" : picker.closeOnly ? "closeOnly" : "plain");
        EXPECT_TRUE(focusedIn(picker.focusLast ? "add" : picker.closeOnly ? "close" : "search"));
        if (!picker.focusLast && !picker.closeOnly) {
            h.key(Key::tab);
            EXPECT_TRUE(focusedIn("add"));
            h.key(Key::tab);
            EXPECT_TRUE(focusedIn("close")) << "the close button comes last round";
        }
        h.key(Key::escape);
        EXPECT_FALSE(shown);
        h.setRoot(root());
        h.settle();
    }
}

// A page that opens its own sheet: presenting and closing change no root view.
struct SelfPresenting {
    View body(Environment& env) const {
        auto open = env.state<bool>("open", false);
        return Button("Open", [open] { open.set(true); }).frame(200, 100).sheet(open.binding(), [] {
            return View(SheetContent{"own"});
        });
    }
};

TEST_F(OverlayTest, PresentingRepaintsTheWindowAndClosingRepaintsWhatTheSheetCovered) {
    Harness h(SelfPresenting{}, {800, 600});
    auto screen = h.image();
    h.click(h.byText("Open"));
    h.settle();
    ASSERT_NE(h.find("Sheet"), nullptr);
    h.repaintDamage(*screen);
    EXPECT_EQ(differingPixels(*screen, *h.freshImage()), 0) << "the window repainted with the sheet over it";
    h.click(h.byText("More"));
    h.settle();
    for (const Rect& r : h.damage()) EXPECT_TRUE(Rect(280, 220, 240, 160).contains(r.center()));  // the sheet's text only
    // Closing repaints the page the sheet covered (and the focus ring of the button that takes the focus
    // back): repainting what was damaged draws the page a fresh render draws.
    screen = h.image();
    h.click(h.byText("Close"));
    h.settle();
    EXPECT_EQ(h.find("Sheet"), nullptr);
    h.repaintDamage(*screen);
    EXPECT_EQ(differingPixels(*screen, *h.freshImage()), 0);
}

}  // namespace
}  // namespace morvane::ui
