// Desktop services of the UI layer on the offscreen platform: timing curves, menus, the key monitor and the
// window's undo keys, the clipboard, the open panel, window behaviour (minimum size, the close hook, full
// screen, opacity fades, the hidden pointer) and the accessible tree.

#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/menu.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/ui/open_panel.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_keys.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/timing_curve.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include "fakes/fake_open_panel.h"
#include "fakes/test_world.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace morvane::ui {
namespace {

// Each test in a fresh world, with the application object the desktop's menus and dialogs need.
class DesktopTest : public test::WorldTest {
protected:
    // Qt allows no widget, menu or dialog to be created before a QApplication exists, so this has
    // to come ahead of every test body.
    void SetUp() override { detail::ensureApplication(); }
};

// ---- timing curves ----

// The curve's progress found the slow way: the parametric point whose x is nearest t, on a fine grid.
double sampled(const TimingCurve& c, double t) {
    // One coordinate of a cubic Bezier that runs from 0 to 1. The term for the start point is zero
    // and is dropped, and the end point leaves s cubed. With s = 0.5, a = 0 and b = 1 the sum is 0
    // + 0.375 + 0.125 = 0.5.
    auto coord = [](double s, double a, double b) {
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double best = 0, bestErr = 1e9;
    // The grid step of 0.000005 in s is far finer than the 2e-4 tolerance the results are compared
    // with, so a mismatch points at the curve and not at this search.
    for (int i = 0; i <= 200000; ++i) {
        double s = i / 200000.0;
        double err = std::abs(coord(s, c.x1(), c.x2()) - t);
        // Both assignments hang on the if through the comma, so the best y always belongs to the
        // smallest x error found so far.
        if (err < bestErr) bestErr = err, best = coord(s, c.y1(), c.y2());
    }
    return best;
}

TEST(TimingCurveTest, NamedCurvesFollowTheirBeziers) {
    struct Case {
        const char* name;
        TimingCurve curve;
    };
    const Case cases[] = {{"linear", TimingCurve::linear()},       {"easeIn", TimingCurve::easeIn()},
                          {"easeOut", TimingCurve::easeOut()},     {"easeInOut", TimingCurve::easeInOut()},
                          {"standard", TimingCurve::standard()},   {"custom", TimingCurve::bezier(0.2, 0.9, 0.1, 1)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ends are compared exactly, so they must come out as 0 and 1 themselves and not as a
        // solver's near result. Times outside the range are held to the ends: -0.5 gives 0 and 7
        // gives 1.
        EXPECT_EQ(c.curve.value(0), 0);
        EXPECT_EQ(c.curve.value(1), 1);
        EXPECT_EQ(c.curve.value(-0.5), 0);
        EXPECT_EQ(c.curve.value(7), 1);
        for (double t : {0.1, 0.25, 0.5, 0.8, 0.97}) EXPECT_NEAR(c.curve.value(t), sampled(c.curve, t), 2e-4) << t;
    }
    // A tolerance of 1e-9 is tighter than the sampling above could support, so this and the next
    // check rest on symmetry instead. The curve is its own mirror image about its middle, which
    // fixes the value at 0.5.
    EXPECT_NEAR(TimingCurve::easeInOut().value(0.5), 0.5, 1e-9);
    // Ease-out at t equals one minus ease-in at 1 - t, so the times 0.3 and 0.7 have to add up to
    // exactly one whole.
    EXPECT_NEAR(TimingCurve::easeIn().value(0.3) + TimingCurve::easeOut().value(0.7), 1, 1e-9);  // mirror images
    // Control points outside 0 ... 1 in x would make time run backwards; they are held inside.
    EXPECT_EQ(TimingCurve::bezier(-1, 0, 2, 1), TimingCurve::bezier(0, 0, 1, 1));
}

// ---- menus ----

TEST(MenuTest, ModelIsReadAndChosenAsAClickWould) {
    // Every item that must refuse to run shares the quit counter with the real Quit item, so a
    // final count of 1 shows that Quit ran once and none of the others did.
    int opened = 0, quit = 0;
    Menu menu;
    // A marker such as disabled() applies to the item added last. The one that ends this chain
    // therefore locks the whole Locked submenu and leaves More, added before it, usable.
    menu.add("⚡ Running · 12:00")
        .addSeparator()
        .add("Open Morvane", [&] { ++opened; })
        .addChecked("Posture Guard camera", true, [] {})
        .addSubmenu("More", Menu().add("Quit", [&] { ++quit; }, {"q"}))
        .addSubmenu("Locked", Menu().add("Inside", [&] { ++quit; }))
        .disabled();
    // An item pushed straight into the list, without add(), has to obey its enabled flag in the
    // same way.
    menu.items.push_back({.title = "Disabled", .action = [&] { ++quit; }, .enabled = false});
    // The condition is evaluated here, once, while quit is still 0. The item is therefore passed
    // disabled(false) and stays enabled, whatever the counter does later.
    menu.add("Delete", [&] { ++quit; }).symbol("trash").destructive().disabled(quit > 0);
    // This neighbour gets only the disabled mark, so the checks below can tell whether the
    // destructive mark stayed on Delete.
    menu.add("Remove", [&] { ++quit; }).disabled();
    EXPECT_NO_THROW(Menu().symbol("trash").destructive().disabled());  // nothing to mark

    // Only the top level is listed: Quit and Inside are absent, and the separator appears as a
    // dash.
    EXPECT_EQ(menu.titles(), (std::vector<std::string>{"⚡ Running · 12:00", "—", "Open Morvane",
                                                       "Posture Guard camera", "More", "Locked", "Disabled", "Delete", "Remove"}));
    EXPECT_EQ(menu.find("Delete")->symbol, "trash");
    EXPECT_TRUE(menu.find("Delete")->destructive);
    EXPECT_TRUE(menu.find("Delete")->isActionable());  // disabled only while its condition holds
    EXPECT_FALSE(menu.find("Remove")->isActionable());
    EXPECT_FALSE(menu.find("Remove")->destructive);
    const MenuItem* title = menu.find("⚡ Running · 12:00");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->isActionable());  // informational
    EXPECT_TRUE(menu.find("Posture Guard camera")->checked);
    // The item was given just the letter q, so control is the modifier a key equivalent gets when
    // none is named. The lookup also has to descend into More to reach it.
    EXPECT_EQ(menu.find("Quit")->keyEquivalent, (KeyEquivalent{"q", Modifier::control}));

    // The result says whether an action ran, so a refused choice can be told from one that
    // succeeded.
    EXPECT_TRUE(menu.choose("Open Morvane"));
    EXPECT_TRUE(menu.choose("Quit"));  // inside the submenu
    EXPECT_FALSE(menu.choose("Disabled"));
    EXPECT_FALSE(menu.choose("Inside"));  // in a disabled submenu
    EXPECT_FALSE(menu.choose("More"));    // a submenu's title opens it, and chooses nothing
    EXPECT_FALSE(menu.choose("Remove"));
    EXPECT_FALSE(menu.choose("⚡ Running · 12:00"));
    EXPECT_FALSE(menu.choose("Missing"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quit, 1);
}

TEST_F(DesktopTest, MenusAreShownWithTheDesktopsMenus) {
    int chosen = 0;
    Menu menu;
    // The menu has six entries in this order: Info, separator, Copy & Paste, Checked, Sub, End
    // Session. The indexes below depend on it.
    menu.add("Info").addSeparator().add("Copy & Paste", [&] { ++chosen; }, {"c", Modifier::control | Modifier::shift});
    menu.addChecked("Checked", true, [] {}).addSubmenu("Sub", Menu().add("Inner", [] {}));
    menu.add("End Session", [] {}).symbol("stop.fill").destructive();

    QMenu q;
    detail::fillQMenu(q, menu);
    auto actions = q.actions();
    // An assertion that stops the test, because the lines below index the list up to 5.
    ASSERT_EQ(actions.size(), 6);
    // Info has no action, so it is shown but cannot be picked.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[5]->icon().isNull());  // the symbol, before the title
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "Copy && Paste");  // shown as one ampersand, not an accelerator
    EXPECT_EQ(actions[2]->shortcut().toString(), "Ctrl+Shift+C");
    EXPECT_TRUE(actions[3]->isChecked());
    ASSERT_TRUE(actions[4]->menu());
    EXPECT_EQ(actions[4]->menu()->actions().front()->text(), "Inner");
    // Triggering the QAction has to reach the closure held in the menu model.
    actions[2]->trigger();
    EXPECT_EQ(chosen, 1);

    // A menu of the same shape updates the items in place, with the new actions only.
    int newer = 0;
    // The same kinds of item in the same order, but without the shortcut, the check mark and the
    // symbol, so anything left over from the first fill would show.
    Menu next;
    next.add("Info 2").addSeparator().add("Paste", [&] { ++newer; });
    next.addChecked("Checked", false, [] {}).addSubmenu("Sub", Menu().add("Inner 2", [] {}));
    next.add("End Session", [] {});
    detail::fillQMenu(q, next);
    auto updated = q.actions();
    // The lists hold QAction pointers, so equality means the very same objects were kept, not
    // merely as many of them.
    EXPECT_EQ(updated, actions);
    EXPECT_EQ(updated[0]->text(), "Info 2");
    EXPECT_TRUE(updated[2]->shortcut().isEmpty());
    EXPECT_FALSE(updated[3]->isChecked());
    EXPECT_EQ(updated[4]->menu()->actions().front()->text(), "Inner 2");
    EXPECT_TRUE(updated[5]->icon().isNull());  // the symbol went with the item's new value
    // If the new handler were added beside the old one, this would raise both counters. chosen
    // staying at 1 shows the old closure is disconnected.
    updated[2]->trigger();
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(newer, 1);
    // Another shape replaces every item.
    detail::fillQMenu(q, Menu().add("Only", [] {}));
    EXPECT_EQ(q.actions().size(), 1);

    Window w(WindowStyle::titled, {0, 0, 300, 200});
    w.show();
    showContextMenu(menu, &w, {20, 30});
    // The call above returns while the menu is still open, so the popup can be looked up and
    // examined here.
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->actions().size(), 6);
    // The point passed in is relative to the window, while a popup's position is in screen
    // coordinates, hence the mapping.
    EXPECT_EQ(popup->pos(), detail::windowWidget(w)->mapToGlobal(QPoint(20, 30)));
    // Closed here so that the later check for no active popup cannot find this one.
    popup->close();

    // A presenter of the test's own reads the menu instead.
    std::vector<std::string> shown;
    // Setting a presenter hands back the one it replaces, which is kept to be put back at the end.
    auto previous = setMenuPresenter([&](const Menu& m, Window* at, Point p) {
        EXPECT_EQ(at, &w);
        EXPECT_EQ(p, (Point{5, 6}));
        shown = m.titles();
    });
    showContextMenu(menu, &w, {5, 6});
    EXPECT_EQ(shown.size(), 6u);
    EXPECT_FALSE(QApplication::activePopupWidget());
    // The presenter's closure refers to w and shown on this test's stack, so it must be replaced
    // before they go out of scope.
    setMenuPresenter(std::move(previous));
}

// ---- keys ----

TEST_F(DesktopTest, KeyMonitorsSeeKeysNewestFirstAndMaySwallowThem) {
    std::vector<std::string> seen;
    auto quitGuard = KeyMonitor::addLocalKeyDownMonitor([&](const KeyEvent& e) {
        seen.push_back("guard " + e.charactersIgnoringModifiers);
        return e.charactersIgnoringModifiers == "q" && e.commandModifiersAre(Modifier::control);
    });
    // Declared ahead of the recorder because the recorder's closure refers to it.
    Subscription late;
    auto recorder = KeyMonitor::addLocalKeyDownMonitor([&](const KeyEvent& e) {
        seen.push_back("recorder " + e.charactersIgnoringModifiers);
        // The first key seen registers another monitor while the dispatch is still under way, so
        // the list of monitors changes as it is being walked. The new monitor records nothing and
        // swallows nothing, which keeps the expected entries unaffected.
        if (!late.active()) late = KeyMonitor::addLocalKeyDownMonitor([&](const KeyEvent&) { return false; });
        return e.key == Key::escape;
    });
    EXPECT_TRUE(KeyMonitor::dispatch(KeyEvent::named(Key::escape)));
    EXPECT_EQ(seen, std::vector<std::string>{"recorder \x1b"});  // swallowed before the older monitor
    seen.clear();
    // The recorder sees the key first and lets it pass, then the guard swallows it. The next two
    // keys reach the guard as well, but extra shift or alt means the modifiers are not exactly
    // control, so nobody swallows them.
    EXPECT_TRUE(KeyMonitor::dispatch(KeyEvent::character("q", Modifier::control)));
    EXPECT_FALSE(KeyMonitor::dispatch(KeyEvent::character("Q", Modifier::control | Modifier::shift)));
    EXPECT_FALSE(KeyMonitor::dispatch(KeyEvent::character("q", Modifier::control | Modifier::alt)));
    // Three keys, each noted by the recorder and by the guard, make six.
    EXPECT_EQ(seen.size(), 6u);
    recorder.cancel();
    late.cancel();
    seen.clear();
    // With the recorder cancelled, nothing swallows escape before the older guard, which now sees
    // it.
    KeyMonitor::dispatch(KeyEvent::named(Key::escape));
    EXPECT_EQ(seen, std::vector<std::string>{"guard \x1b"});
    quitGuard.cancel();
    // Monitors are registered for the whole process, so one left behind would hear the keys of
    // later tests.
    EXPECT_EQ(KeyMonitor::monitorCount(), 0u);
}

TEST_F(DesktopTest, QtKeyPressesBecomeKeyEvents) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        const char* text;
        Key expected;
        const char* ignoring;
        unsigned modifiers;
    };
    // With control held, Qt reports a control character as the text, such as 0x17 for W. The
    // characters must therefore come from the key code, with shift deciding between w and W.
    // Escape yields its own character even when the text is empty, and the left arrow yields none.
    const Case cases[] = {
        {Qt::Key_W, Qt::ControlModifier, "\x17", Key::character, "w", Modifier::control},
        {Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, "\x17", Key::character, "W", Modifier::control | Modifier::shift},
        {Qt::Key_Space, Qt::NoModifier, " ", Key::space, " ", 0},
        {Qt::Key_Escape, Qt::ControlModifier, "", Key::escape, "\x1b", Modifier::control},
        {Qt::Key_1, Qt::KeypadModifier | Qt::ControlModifier | Qt::AltModifier, "1", Key::character, "1",
         Modifier::keypad | Modifier::control | Modifier::alt},
        {Qt::Key_Exclam, Qt::ShiftModifier, "!", Key::character, "!", Modifier::shift},
        {Qt::Key_Left, Qt::NoModifier, "", Key::left, "", 0},
    };
    for (auto& c : cases) {
        // Latin-1 maps each byte to one character, so the control character arrives in the event
        // unchanged.
        QKeyEvent q(QEvent::KeyPress, c.key, c.mods, QString::fromLatin1(c.text));
        KeyEvent e = detail::keyEventFromQt(q);
        SCOPED_TRACE(c.ignoring);
        EXPECT_EQ(e.key, c.expected);
        EXPECT_EQ(e.charactersIgnoringModifiers, c.ignoring);
        EXPECT_EQ(e.modifiers, c.modifiers);
    }
}

TEST_F(DesktopTest, WindowKeysReachMonitorsFirstThenUndoAndRedo) {
    Window w(WindowStyle::titled, {0, 0, 200, 100});
    w.show();
    int value = 0;
    // Each change registers its own inverse, and undoing runs set again, which registers the
    // inverse of that and so makes redo possible. set(5) stores the old value 0. The closures
    // refer to set itself, so they may run only while this test's locals are alive.
    std::function<void(int)> set = [&](int v) {
        int old = value;
        value = v;
        w.undoManager().registerUndo([old, &set] {
            set(old);
            return true;
        });
    };
    set(5);
    w.undoManager().setActionName("Change");
    // The event goes to the QWindow behind the widget, where the platform delivers its keys, so it
    // takes the whole route through the monitors and the window.
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(detail::windowWidget(w)->windowHandle(), &e);
    };
    bool swallow = true;
    // The closure reads swallow at each press, so one monitor serves both the blocked and the open
    // case.
    auto monitor = KeyMonitor::addLocalKeyDownMonitor([&](const KeyEvent& e) {
        return swallow && e.charactersIgnoringModifiers == "z";
    });
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(value, 5);  // swallowed by the monitor
    swallow = false;
    // The flag is static and not tied to this window, so it must be set back before the undo that
    // is expected to work.
    KeyMonitor::setTextEditing(true);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(value, 5);  // a text field being edited keeps its own undo
    KeyMonitor::setTextEditing(false);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(value, 0);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(value, 5);
    // The redo just done used up the only entry, so the key is reported as not handled.
    EXPECT_FALSE(w.performKeyEquivalent(KeyEvent::character("Z", Modifier::control | Modifier::shift)));  // nothing to redo
    // There is a change to undo at this point. The key is refused for the extra alt alone.
    EXPECT_FALSE(w.performKeyEquivalent(KeyEvent::character("z", Modifier::control | Modifier::alt)));
}

TEST_F(DesktopTest, MouseMonitorsHearPressesTheDesktopReports) {
    std::vector<std::pair<MouseButton, Window*>> local;
    std::vector<Point> global;
    // A local monitor is told which window was pressed. A global one gets only the button and the
    // point.
    auto l = MouseMonitor::addLocalMouseDownMonitor([&](MouseButton b, Point, Window* w) { local.push_back({b, w}); });
    auto g = MouseMonitor::addGlobalMouseDownMonitor([&](MouseButton, Point p) { global.push_back(p); });
    Window w(WindowStyle::panel, {10, 10, 100, 100});
    w.show();
    // The window stands at 10, 10, so the local point 5, 5 and the screen point 15, 15 name the
    // same spot.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(15, 15), Qt::RightButton, Qt::RightButton, {});
    QApplication::sendEvent(detail::windowWidget(w)->windowHandle(), &press);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].first, MouseButton::right);
    EXPECT_EQ(local[0].second, &w);
    MouseMonitor::dispatchGlobal(MouseButton::left, {400, 300});
    // Only the dispatched point is here, so the press inside the window was not passed to the
    // global monitor as well.
    EXPECT_EQ(global, (std::vector<Point>{Point{400, 300}}));
    EXPECT_FALSE(MouseMonitor::isGlobalMonitoringAvailable());  // no X server here
}

// ---- clipboard ----

TEST_F(DesktopTest, TheGeneralPasteboardHoldsACustomTypeBesidePlainText) {
    Pasteboard& pb = Pasteboard::general();
    // The general pasteboard is shared, so the test starts by emptying it to reach a known state.
    pb.clearContents();
    pb.setData("com.morvane.schedule-entry", R"({"label":"Deep work"})");
    pb.setString("Deep work · 09:00–10:00");
    EXPECT_EQ(pb.data("com.morvane.schedule-entry"), R"({"label":"Deep work"})");
    EXPECT_EQ(pb.string(), "Deep work · 09:00–10:00");
    pb.setString("again");  // replaces that representation only
    EXPECT_EQ(pb.string(), "again");
    EXPECT_TRUE(pb.data("com.morvane.schedule-entry"));
    pb.clearContents();
    EXPECT_FALSE(pb.data("com.morvane.schedule-entry"));
    EXPECT_FALSE(pb.string());

    // From here on general() returns the installed instance, and pb no longer names the pasteboard
    // in use.
    auto& memory = SharedInstances::install<Pasteboard>(std::make_unique<MemoryPasteboard>());
    EXPECT_EQ(&Pasteboard::general(), &memory);
    memory.setData("a", "1");
    memory.setString("t");
    // The types are listed in the order they were set.
    EXPECT_EQ(memory.types(), (std::vector<std::string>{"a", Pasteboard::plainText}));
    memory.clearContents();
    EXPECT_TRUE(memory.types().empty());
}

// ---- open panel ----

TEST_F(DesktopTest, TheOpenPanelReturnsEveryChosenFile) {
    // The files only need to exist. The text file falls outside the panel's filter.
    for (auto* name : {"a.desktop", "b.desktop", "c.txt"}) std::ofstream(world.home() / name) << "x";
    OpenPanelOptions options = OpenPanelOptions::applications();
    options.directory = world.home();
    std::vector<std::filesystem::path> chosen;
    int answers = 0;
    OpenPanel::shared().run(options, nullptr, [&](std::vector<std::filesystem::path> p) {
        chosen = std::move(p);
        ++answers;
    });
    // run() returns with the panel still open. The answer comes later through the callback.
    EXPECT_TRUE(OpenPanel::shared().isOpen());
    QFileDialog* dialog = nullptr;
    // The panel does not hand out its dialog, so it is looked for among the application's visible
    // top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"*.desktop"});
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
    // Several quoted names in one string are how a QFileDialog takes more than one file by name.
    dialog->selectFile(R"("a.desktop" "b.desktop")");
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_EQ(answers, 1);
    // The order in which the dialog lists its files is not part of what is tested, so it is evened
    // out before the comparison.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::filesystem::path>{world.home() / "a.desktop", world.home() / "b.desktop"}));

    // A second panel replaces an open one, which answers with nothing.
    int first = 0, second = 0;
    // Adding one plus the number of files lets a single counter check two things: 1 means the
    // callback ran once and with an empty list.
    OpenPanel::shared().run({}, nullptr, [&](auto p) { first += 1 + int(p.size()); });
    OpenPanel::shared().run({}, nullptr, [&](auto) { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST_F(DesktopTest, TheFakeOpenPanelAnswersOnTheRunLoop) {
    auto& fake = SharedInstances::install<OpenPanel>(std::make_unique<test::FakeOpenPanel>());
    fake.answer = {"/usr/share/applications/firefox.desktop"};
    std::vector<std::filesystem::path> got;
    OpenPanel::shared().run(OpenPanelOptions::applications(), nullptr, [&](auto p) { got = p; });
    // The fake does not answer inside run(), so callers are tested against an answer that arrives
    // later, once the run loop turns.
    EXPECT_TRUE(got.empty());
    world.loop().runPending();
    EXPECT_EQ(got, fake.answer);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_TRUE(fake.requests[0].allowsMultipleSelection);
}

// ---- windows ----

TEST_F(DesktopTest, MinimumSizeComesFromTheContentOrIsSet) {
    Window w(WindowStyle::titled, {0, 0, 100, 100});
    // The content needs 300 + 20 = 320 in width and 120 in height, which together with the 200 by
    // 150 below gives one dimension from each source.
    w.setContent(HStack(0, {Rectangle().fill(Color::white()).frame(300, 120), Spacer(20)}));
    w.setMinimumSize(Size{200, 150}, true);
    w.show();
    EXPECT_EQ(w.minimumSize(), (Size{320, 150}));  // the wider of both, the taller of both
    // The window was created at 100 by 100, so showing it had to enlarge it to the minimum.
    EXPECT_EQ(w.frame().width, 320);
    EXPECT_EQ(w.frame().height, 150);
    // Without the second argument the given size stands alone, even where it is smaller than the
    // content needs.
    w.setMinimumSize(Size{50, 40});
    EXPECT_EQ(w.minimumSize(), (Size{50, 40}));
}

TEST_F(DesktopTest, TheCloseHookMayKeepTheWindowOrHideItInstead) {
    Window w(WindowStyle::titled, {0, 0, 200, 100});
    int asked = 0, closed = 0;
    auto sub = w.closed().subscribe([&] { ++closed; });
    bool allow = false;
    // The hook reads this at each request. Returning false keeps the window from closing, and here
    // it hides the window first.
    w.setShouldClose([&] {
        ++asked;
        if (!allow) w.hide();
        return allow;
    });
    w.show();
    detail::windowWidget(w)->close();  // the close button
    // The loop runs before the counters are read, so a notice that was merely pending could not
    // slip past the check that none was sent.
    world.loop().runPending();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(closed, 0);
    w.show();  // hidden, not closed: it shows again as it was
    // A close asked for in code consults the same hook, which refuses again and hides the window
    // again.
    w.performClose();
    EXPECT_EQ(asked, 2);
    allow = true;
    // The window is hidden at this point, and the close still has to go through to its notice.
    detail::windowWidget(w)->close();
    world.loop().runPending();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(DesktopTest, FullScreenIsEnteredAndLeftWithNotices) {
    Window w(WindowStyle::titled, {10, 10, 300, 200});
    int entered = 0, exited = 0, failed = 0;
    auto a = w.didEnterFullScreen().subscribe([&] { ++entered; });
    auto b = w.didExitFullScreen().subscribe([&] { ++exited; });
    auto c = w.didFailToEnterFullScreen().subscribe([&] { ++failed; });
    w.toggleFullScreen();  // not shown: nothing to make full screen
    EXPECT_EQ(failed, 1);
    w.show();
    w.toggleFullScreen();
    // The change of window state reaches the window as an event, so events are processed before
    // the notices are counted.
    QApplication::processEvents();
    EXPECT_EQ(entered, 1);
    EXPECT_TRUE(w.isFullScreen());
    EXPECT_EQ(w.frame(), Window::mainScreen()->frame);
    w.toggleFullScreen();
    QApplication::processEvents();
    EXPECT_EQ(exited, 1);
    EXPECT_FALSE(w.isFullScreen());
}

TEST_F(DesktopTest, OpacityFadesFollowTheirCurveOnTheRunLoopClock) {
    Window w(WindowStyle::panel, {0, 0, 100, 100});
    w.show();
    std::vector<bool> done;
    w.animateOpacity(0, 0.085, TimingCurve::easeIn(), [&](bool finished) { done.push_back(finished); });
    // Starting a fade changes nothing by itself. The opacity moves only as the world's clock does.
    EXPECT_DOUBLE_EQ(w.opacity(), 1);
    world.advance(0.05);
    // The fade runs from 1 down to 0, so the opacity is one minus the curve's progress at 0.05 /
    // 0.085, about 0.59 of the way through.
    EXPECT_NEAR(w.opacity(), 1 - TimingCurve::easeIn().value(0.05 / 0.085), 1e-6);
    // The clock now stands at 0.1, past the 0.085 of the fade, and the opacity must rest on its
    // target and not run beyond it.
    world.advance(0.05);
    EXPECT_DOUBLE_EQ(w.opacity(), 0);
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_FALSE(w.isAnimatingOpacity());

    // A fade in taken over half way by a fade out: the first reports that it did not finish, the second
    // starts from where the first stood.
    w.animateOpacity(1, 0.11, TimingCurve::easeOut(), [&](bool finished) { done.push_back(finished); });
    world.advance(0.05);
    double mid = w.opacity();
    // Only about 0.45 of the time has passed, so a linear fade would still be below one half.
    // Ease-out is quick at the start and is already above it.
    EXPECT_GT(mid, 0.5);
    w.animateOpacity(0, 0.085, TimingCurve::easeIn(), [&](bool finished) { done.push_back(finished); });
    // The clock has not moved since the new fade began, so the interrupted one reports within that
    // very call.
    EXPECT_EQ(done, (std::vector<bool>{true, false}));
    EXPECT_DOUBLE_EQ(w.opacity(), mid);
    world.advance(0.1);
    EXPECT_EQ(done, (std::vector<bool>{true, false, true}));
    w.setOpacity(0.5);  // setting the opacity ends nothing that is not running
    EXPECT_EQ(done.size(), 3u);
}

TEST_F(DesktopTest, ThePointerHidesUntilTheMouseMoves) {
    Window w(WindowStyle::borderless, {0, 0, 100, 100});
    w.show();
    Cursor::setHiddenUntilMouseMoves(true);
    EXPECT_TRUE(Cursor::isHidden());
    // Qt keeps override cursors on a stack, and the pointer is hidden by putting a blank one on
    // it.
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    Cursor::setHiddenUntilMouseMoves(true);  // once is enough: one move shows it again
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(detail::windowWidget(w)->windowHandle(), &move);
    EXPECT_FALSE(Cursor::isHidden());
    // No override cursor is left at all, so the second hide did not add another that a single move
    // would leave behind.
    EXPECT_FALSE(QGuiApplication::overrideCursor());
}

// ---- the environment ----

struct Unprovided {
    int value = 1;
};
// The 7 marks the shared instance, so a view showing 7 or 3 reveals which object it read.
struct SharedCounter {
    int value = 7;
    static SharedCounter& shared() { return SharedInstances::get<SharedCounter>(); }
};
struct ReadsUnprovided {
    View body(Environment& env) const { return Text(std::to_string(env.get<Unprovided>().value)); }
};
struct ReadsShared {
    View body(Environment& env) const { return Text(std::to_string(env.get<SharedCounter>().value)); }
};

TEST_F(DesktopTest, AMissingEnvironmentObjectIsNamedNotFatal) {
    // In a window the component that read it is left out and the error is logged once.
    Window w(WindowStyle::borderless, {0, 0, 200, 100});
    // The failing component stands between two texts, so finding the second one shows that the
    // drawing went on past it.
    w.setContent(VStack({Text("before"), ReadsUnprovided(), Text("after")}));
    w.show();
    ASSERT_TRUE(w.contentNode());
    EXPECT_TRUE(w.contentNode()->find("Text", "after"));
    // The message holds the full type name, including its namespaces, so moving or renaming the
    // struct changes the expected text.
    EXPECT_TRUE(world.logged("ReadsUnprovided is not drawn: no environment object of type morvane::ui::(anonymous namespace)::Unprovided was provided"));

    // An object with a shared instance falls back to it, unless every object must be provided.
    Harness lenient(ReadsShared(), {100, 40});
    EXPECT_TRUE(lenient.find("Text", "7"));
    Harness strict(ReadsShared(), {100, 40});
    // The requirement is set after the harness is made, and must be in place before root() asks
    // for the tree.
    strict.environment().setRequiresProvidedObjects();
    // Caught by hand because the exception's type name is examined as well as the fact that it was
    // thrown.
    try {
        strict.root();
        ADD_FAILURE() << "no error";
    } catch (const MissingEnvironmentObject& e) {
        EXPECT_EQ(e.typeName(), "morvane::ui::(anonymous namespace)::SharedCounter");
    }
    SharedCounter provided{3};
    Harness given(ReadsShared(), {100, 40});
    given.environment().setRequiresProvidedObjects();
    given.environment().provide(provided);
    EXPECT_TRUE(given.find("Text", "3"));
}

// ---- accessibility ----

TEST_F(DesktopTest, TheAccessibleTreeHasLabelsValuesRolesAndLeavesHiddenOut) {
    Window w(WindowStyle::titled, {0, 0, 400, 300});
    w.setTitle("Morvane");
    // Seven leaves go in and five come out. The stacks add no level of their own, so the label
    // inside the inner row is a direct child of the window.
    w.setContent(VStack({
        Text("Focus"),
        HStack({Image::system("timer"), Text("24:59").accessibilityLabel("Time remaining").accessibilityValue("24 minutes")}),
        Button("Start focus", [] {}),
        Button([] {}, Image::system("xmark")).accessibilityLabel("Close"),
        Text("decoration").accessibilityHidden(),
        Button("Skip", [] {}).disabled(),
    }));
    w.show();
    // Qt's accessibility cache owns the interfaces it returns, so they are not deleted here.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(detail::windowWidget(w));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->text(QAccessible::Name), "Morvane");
    struct Row {
        QString name, value;
        QAccessible::Role role;
        bool disabled;
    };
    std::vector<Row> rows;
    for (int i = 0; i < root->childCount(); ++i) {
        QAccessibleInterface* c = root->child(i);
        ASSERT_TRUE(c && c->isValid());
        // Readers walk the tree in both directions, so parent and index have to agree with the way
        // each child was reached.
        EXPECT_EQ(c->parent(), root);
        EXPECT_EQ(root->indexOfChild(c), i);
        // The value set on a view is read from the description text, not from Qt's value text.
        rows.push_back({c->text(QAccessible::Name), c->text(QAccessible::Description), c->role(), bool(c->state().disabled)});
    }
    // The symbol without a label only decorates: it is left out, as the hidden text is.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "Focus");
    EXPECT_EQ(rows[0].role, QAccessible::StaticText);
    EXPECT_EQ(rows[1].name, "Time remaining");
    EXPECT_EQ(rows[1].value, "24 minutes");
    EXPECT_EQ(rows[2].name, "Start focus");
    EXPECT_EQ(rows[2].role, QAccessible::Button);
    EXPECT_EQ(rows[3].name, "Close");
    EXPECT_EQ(rows[3].role, QAccessible::Button);
    EXPECT_EQ(rows[4].name, "Skip");
    EXPECT_TRUE(rows[4].disabled);
    QAccessibleInterface* start = root->child(2);
    QRect r = start->rect();
    EXPECT_GT(r.width(), 0);
    // The rectangle and childAt both use screen coordinates, so the centre of the button has to
    // lead back to the same interface.
    EXPECT_EQ(root->childAt(r.center().x(), r.center().y()), start);
}

// A reader holds the tree while entries leave with their transition: it reads them gone at once, and after
// the transition drops them between renders it reads what is there, never what was freed.
TEST_F(DesktopTest, AReaderHoldingTheTreeWhileEntriesLeaveReadsOnlyWhatIsThere) {
    struct Entries : ObservableObject {
        Published<bool> open{this, true};
    };
    struct Sidebar {
        View body(Environment& env) const {
            const bool open = env.get<Entries>().open.get();
            // Containing its children makes the sidebar an element of its own, so the buttons sit
            // one level below the window's only child.
            return VStack({Button("Rules", [] {}),
                           If(open, [] { return VStack({Button("Budget", [] {}), Button("Scroll Guard", [] {})}).transition(Transition::opacity()); }),
                           Button("Progress", [] {})})
                .accessibilityElement(AccessibilityChildren::contain)
                .accessibilityLabel("Sidebar");
        }
    };
    // Declared before the window, so it is destroyed after it and outlives the content that reads
    // it.
    Entries entries;
    Window w(WindowStyle::titled, {0, 0, 300, 300});
    w.environment().provide(entries);
    w.setContent(Sidebar{});
    w.show();
    // Exposure arrives as an event. The count is bounded so that a window which is never exposed
    // fails the next assertion and does not hang the test.
    for (int i = 0; i < 100 && !w.isExposed(); ++i) QCoreApplication::processEvents();  // animations run while it shows
    ASSERT_TRUE(w.isExposed());
    world.loop().runPending();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(detail::windowWidget(w));
    ASSERT_TRUE(root);
    auto names = [&] {
        QStringList out;
        // The list is fetched from the root at each call, because a render in between may have
        // replaced it.
        QAccessibleInterface* list = root->child(0);
        for (int i = 0; list && i < list->childCount(); ++i)
            if (QAccessibleInterface* c = list->child(i)) out << c->text(QAccessible::Name);
        return out.join(", ").toStdString();
    };
    EXPECT_EQ(names(), "Rules, Budget, Scroll Guard, Progress");
    // The id is kept and not the pointer, which could dangle once the entry is gone. Looking up an
    // id that is no longer known simply gives null.
    const QAccessible::Id budget = QAccessible::uniqueId(root->child(0)->child(1));
    withAnimation(Animation::linear(0.2), [&] { entries.open = false; });
    // This renders the change without moving the clock, so the transition of 0.2 is still at its
    // start.
    world.loop().runPending();
    ASSERT_TRUE(w.contentNode()->find("Text", "Budget")) << "drawn while it leaves";
    EXPECT_EQ(names(), "Rules, Progress");
    QAccessibleInterface* gone = QAccessible::accessibleInterface(budget);
    EXPECT_TRUE(!gone || !gone->isValid());
    world.advance(0.5);  // the transition ends and drops them, between renders
    ASSERT_FALSE(w.contentNode()->find("Text", "Budget"));
    EXPECT_EQ(names(), "Rules, Progress");
    // names() passes over null children, so the count is checked separately to show that no empty
    // places remain.
    EXPECT_EQ(root->child(0)->childCount(), 2);
}

// A reader sets a stepper's value as the arrow keys would reach it: step by step, to the value or to the
// nearest one it takes, within its bounds; it reads the value and the bounds in numbers.
TEST_F(DesktopTest, AReaderSetsAStepperToTheNearestValueItTakes) {
    struct Stepper {
        View body(Environment& env) const {
            const auto value = env.state<int>("value", 1);
            auto step = [value](AccessibilityAdjustment a) {
                const int v = value.get() + (a == AccessibilityAdjustment::increment ? 3 : -3);
                // A step beyond a bound is dropped and not shortened: from 10 the next value would
                // be 13, so the value stays at 10.
                if (v >= 1 && v <= 10) value.set(v);
            };
            return Text(std::to_string(*value))
                .accessibilityValue(std::to_string(*value) + " min")
                .accessibilityRange(*value, 1, 10)
                .accessibilityAdjustableAction(step)
                .accessibilityLabel("Focus");
        }
    };
    Window w(WindowStyle::titled, {0, 0, 300, 200});
    w.setContent(Stepper{});
    w.show();
    world.loop().runPending();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(detail::windowWidget(w));
    ASSERT_TRUE(root && root->childCount() == 1);
    QAccessibleInterface* stepper = root->child(0);
    // Having a range and an adjustable action is what makes a plain text appear as a spin box.
    ASSERT_EQ(stepper->role(), QAccessible::SpinBox);
    QAccessibleValueInterface* value = stepper->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->currentValue().toDouble(), 1);
    EXPECT_EQ(value->minimumValue().toDouble(), 1);
    EXPECT_EQ(value->maximumValue().toDouble(), 10);
    // It takes 1, 4, 7 and 10.
    for (auto [asked, got] : {std::pair{7, 7}, {9, 10}, {5, 4}, {0, 1}, {100, 10}}) {
        // Each request starts where the last one ended. Asked for 9 from 7, it goes on to 10,
        // which is 1 away while 7 is 2 away. Asked for 5 from 10, it stops at 4 for the same
        // reason. 0 and 100 end at the bounds.
        value->setCurrentValue(asked);
        // The interface is fetched anew after each change, and without running the loop, so the
        // new value must be readable at once.
        EXPECT_EQ(root->child(0)->valueInterface()->currentValue().toDouble(), got) << "asked " << asked;
        EXPECT_EQ(root->child(0)->text(QAccessible::Description).toStdString(), std::to_string(got) + " min");
    }
}

}  // namespace
}  // namespace morvane::ui
