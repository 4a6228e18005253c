// The desktop side of the shell on the offscreen platform: the tray's menu and mark, the main window's
// comings and goings, the quit key and the password sheet.

#include "shell_fixture.h"

#include "platform/preferences.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "shell/desktop_shell_host.h"
#include "shell/main_window.h"
#include "shell/password_sheet.h"
#include "shell/status_bar_item.h"

#include "fakes/child_process.h"
#include "platform/owner_authentication.h"
#include "platform/ui/text_editing.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

using namespace morvane;
using namespace morvane::test;

namespace {
using ui::KeyEvent;
using ui::Modifier::shift;
using ui::Modifier::shortcut;
}  // namespace

TEST(StatusBarMenuTest, EntriesBecomeDesktopMenuItems) {
    std::vector<StatusMenuAction> chosen;
    std::vector<StatusMenuItem> items = {
        StatusMenuItem::line("⚡ Running · 12:00"),
        StatusMenuItem::divider(),
        StatusMenuItem::command("Show Window", StatusMenuAction::showWindow),
        StatusMenuItem::command("Posture Guard camera", StatusMenuAction::togglePosture),
        StatusMenuItem::command("Quit", StatusMenuAction::quit, "q"),
    };
    items[3].checked = true;
    auto menu = statusBarMenu(items, [&](StatusMenuAction a) { chosen.push_back(a); });
    EXPECT_EQ(menu.titles(), (std::vector<std::string>{"⚡ Running · 12:00", "—", "Show Window", "Posture Guard camera", "Quit"}));
    EXPECT_FALSE(menu.items[0].isActionable());
    EXPECT_TRUE(menu.find("Posture Guard camera")->checked);
    EXPECT_FALSE(menu.find("Show Window")->checked);
    EXPECT_EQ(menu.find("Quit")->keyEquivalent, (ui::KeyEquivalent{"q", shortcut}));
    EXPECT_TRUE(menu.find("Show Window")->keyEquivalent.empty());

    EXPECT_FALSE(menu.choose("⚡ Running · 12:00"));
    EXPECT_TRUE(menu.choose("Show Window"));
    EXPECT_TRUE(menu.choose("Posture Guard camera"));
    EXPECT_TRUE(menu.choose("Quit"));
    EXPECT_EQ(chosen, (std::vector<StatusMenuAction>{StatusMenuAction::showWindow, StatusMenuAction::togglePosture,
                                                     StatusMenuAction::quit}));
}

// The mark is drawn where the Part puts it: the faint ring, the bold quarter from the top to the right and
// the bead on the ring's right-hand point; the lower left of the ring is faint.
TEST(StatusBarMenuTest, TheMarkIsARingWithABoldUpperRightQuarterAndABead) {
    ui::Harness h(menuBarMark(), {18, 18});
    h.setBackground(ui::Color::white());
    auto image = h.image(4);
    auto darkness = [&](double x, double y) { return 255 - image->pixel(int(x * 4), int(y * 4)).r; };
    EXPECT_GT(darkness(9 + 6.4, 9), 200);                 // the bead
    EXPECT_GT(darkness(9 + 4.53, 9 - 4.53), 200);         // the bold quarter, at 45 degrees
    int faint = darkness(9 - 4.53, 9 + 4.53);             // the ring's lower left
    EXPECT_GT(faint, 30);
    EXPECT_LT(faint, 160);
    EXPECT_LT(darkness(9, 9), 10);                        // the middle is empty
}

class DesktopShellTest : public ShellTest {
protected:
    DesktopShellTest() {
        desktop.setHandlers({.perform = [this](StatusMenuAction a) { delegate().perform(a); },
                             .terminate = [this] { log.push_back("terminate"); }});
        hostInUse = &desktop;
    }
    ~DesktopShellTest() override {
        if (app) app->shutDown();
        app.reset();
    }
    const ui::Menu& trayMenu() { return desktop.statusItem().item().menu(); }
    ui::Window& window() { return desktop.mainWindow().window(); }
    static bool quitKey(unsigned modifiers = shortcut) { return ui::KeyMonitor::dispatch(KeyEvent::character("q", modifiers)); }
    bool terminated() const { return std::ranges::count(log, "terminate") > 0; }

    DesktopShellHost desktop;
};

// The tray follows the session: its menu is the state's, its entries act on the session, and the stop
// asks the owner first.
TEST_F(DesktopShellTest, TheTrayShowsTheMenuOfTheStateAndActsOnIt) {
    useSettings(softBlock());
    launched();
    ASSERT_NE(desktop.statusItem().item().image(), nullptr);
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"Open Morvane", "—", "Quit"}));

    timer().start(true);
    world.advance(1);
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"⚡ Running · 24:59", "—", "Show Window", "Stop Session...  🔐"}));

    window().performClose();
    owner->confirms = false;
    ASSERT_TRUE(trayMenu().choose("Stop Session...  🔐"));
    world.advance(0);
    EXPECT_EQ(owner->reasons, std::vector<std::string>{"Authenticate to stop your focus session."});
    EXPECT_TRUE(timer().isSessionActive);

    owner->confirms = true;
    log.clear();
    ASSERT_TRUE(trayMenu().choose("Stop Session...  🔐"));
    world.advance(0);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(std::ranges::count(log, "stop all"), 1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"Open Morvane", "—", "Quit"}));
}

TEST_F(DesktopShellTest, OneWindowOfTheRightSizeThatClosingOnlyHides) {
    launched();
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().title(), "Morvane");
    EXPECT_EQ(window().frame().size(), (ui::Size{1100, 720}));
    EXPECT_EQ(window().minimumSize(), (ui::Size{920, 640}));
    ASSERT_NE(window().contentNode(), nullptr);

    auto frame = window().frame();
    window().performClose();
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(terminated());
    // Brought back from the tray: the same window, where it was.
    ASSERT_TRUE(trayMenu().choose("Open Morvane"));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().frame(), frame);
    ASSERT_NE(window().contentNode(), nullptr);
}

// A launch maps the window before the services exist, with its background alone; the content comes once
// they do, in the same window at the same place.
TEST_F(DesktopShellTest, TheWindowCanMapBeforeItsContent) {
    desktop.mainWindow().revealBeforeContent();
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().title(), "Morvane");
    EXPECT_EQ(window().frame().size(), (ui::Size{1100, 720}));
    EXPECT_FALSE(desktop.mainWindow().isConfigured());
    EXPECT_EQ(desktop.mainWindow().content(), nullptr);
    const auto frame = window().frame();

    launched();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().frame(), frame);
    ASSERT_NE(desktop.mainWindow().content(), nullptr);
    ASSERT_NE(window().contentNode(), nullptr);
}

TEST_F(DesktopShellTest, AScheduledLaunchLeavesTheWindowHidden) {
    launch({"--scheduled-launch"});
    world.advance(AppDelegate::tailDelay);
    EXPECT_TRUE(desktop.mainWindow().isConfigured());
    EXPECT_FALSE(window().isVisible());
    delegate().showWindow();  // a later launch of the user's
    EXPECT_TRUE(window().isVisible());
}

// Without a taskbar entry ("vx_showInDock" off) the window leaves the taskbar and the window switcher at
// the next session change, and comes back while it is brought forward.
TEST_F(DesktopShellTest, TheTaskbarSettingReachesTheWindow) {
    auto listed = [&] { return (window().collectionBehavior() & ui::CollectionBehavior::ignoresCycle) == 0; };
    Preferences::standard().set(AppDelegate::showInDockKey, false);
    launched();
    EXPECT_FALSE(listed());
    delegate().showWindow();
    EXPECT_TRUE(listed());
    AppDelegate::applyDockPolicy(false);
    EXPECT_FALSE(listed());
}

TEST_F(DesktopShellTest, QuittingIsRefusedWhileLockedAndLiftsTheBlockingOtherwise) {
    struct Case {
        const char* name;
        bool hardcore;
        bool commitment;
        bool quits;
    };
    for (const Case& c : {Case{"normal session", false, false, true}, Case{"hardcore session", true, false, false},
                          Case{"commitment", false, true, false}}) {
        SCOPED_TRACE(c.name);
        launchedInState([&] {
            useSettings(softBlock(c.hardcore));
            if (c.commitment) commit();
            else timer().start(true);
        });
        log.clear();
        // The window's close only ever hides it.
        window().performClose();
        EXPECT_FALSE(window().isVisible());
        // Ctrl+Q is taken either way: swallowed while locked, a request to quit otherwise.
        EXPECT_TRUE(quitKey());
        world.advance(0);
        EXPECT_EQ(terminated(), c.quits);
        EXPECT_EQ(std::ranges::count(log, "stop app blocking"), c.quits ? 1 : 0);
        EXPECT_EQ(std::ranges::count(log, "disable website blocking"), c.quits ? 1 : 0);
        // The tray offers Quit only when it would be allowed.
        EXPECT_EQ(trayMenu().find("Quit") != nullptr, !c.hardcore && !c.commitment && !timer().isSessionActive);
        // Other keys with Control, and Ctrl+Shift+Q, are not the quit key.
        log.clear();
        EXPECT_FALSE(quitKey(shortcut | shift));
        EXPECT_FALSE(ui::KeyMonitor::dispatch(KeyEvent::character("w", shortcut)));
        world.advance(0);
        EXPECT_FALSE(terminated());
    }
}

TEST_F(DesktopShellTest, ARefusedAuthenticationShakesTheVisibleWindow) {
    struct Sample {
        double t, offset;
    };
    for (auto s : {Sample{0, -8}, Sample{0.4 / 12, 0}, Sample{0.4 / 6, 8}, Sample{0.4 / 3, -6}, Sample{0.4, 0}, Sample{1, 0}})
        EXPECT_DOUBLE_EQ(MainWindow::shakeOffset(s.t), s.offset) << s.t;

    launched();
    double x = window().frame().x;
    desktop.showLockedFeedback();
    EXPECT_EQ(window().frame().x, x - 8);
    world.advance(0.4 / 6);
    EXPECT_NEAR(window().frame().x, x + 8, 0.5);
    world.advance(0.5);
    EXPECT_EQ(window().frame().x, x);

    window().performClose();
    desktop.showLockedFeedback();
    EXPECT_EQ(window().frame().x, x);
}

// The sheet over the window: the reason, the secure field taking the keys, Return or OK handing the
// password over; a wrong one keeps the sheet and says so under the field, a right one closes it; Escape
// and Cancel give up, and a second request gives up the first.
TEST_F(DesktopShellTest, ThePasswordSheetAsksUntilARightPasswordOrCancel) {
    const std::string reason = AppDelegate::stopSessionReason;
    PasswordSheet sheet;
    ui::Harness h(ui::View(ui::Color::black()).modifier(PasswordSheetPresenter{}), MainWindow::idealSize);
    h.environment().provide(sheet);
    EXPECT_EQ(h.find("Sheet"), nullptr);

    std::vector<std::string> submitted;
    std::function<void(bool)> verdict;
    std::function<void(std::string)> note;
    int cancels = 0;
    auto ask = [&] {
        sheet.ask(reason, [&](std::string password, std::function<void(bool)> v, std::function<void(std::string)> n) {
            submitted.push_back(std::move(password));
            verdict = std::move(v);
            note = std::move(n);
        }, [&] { ++cancels; });
        h.settle();
    };
    auto shown = [&] { return h.find("Sheet") != nullptr; };

    ask();
    ASSERT_TRUE(shown());
    EXPECT_NE(h.find("Text", reason), nullptr);
    ASSERT_NE(h.focused(), nullptr) << "the field takes the keys at once";
    h.type("hunter2");
    EXPECT_EQ(h.find("Text", "hunter2"), nullptr);
    h.key(ui::Key::returnKey);
    EXPECT_EQ(submitted, std::vector<std::string>{"hunter2"});
    h.key(ui::Key::returnKey);  // nothing more while the check runs
    EXPECT_EQ(submitted.size(), 1u);

    // What the check says while it runs shows under the reason, in order, repeats included.
    const std::string finger = "Place your finger on the fingerprint reader";
    for (const char* said : {finger.c_str(), "Failed to match fingerprint", finger.c_str()}) note(said);
    h.settle();
    EXPECT_EQ(sheet.messages.get(), (std::vector<std::string>{finger, "Failed to match fingerprint", finger}));
    EXPECT_GT(h.byText("Failed to match fingerprint").frame().y, h.byText(reason).frame().maxY()) << "under the reason";
    EXPECT_LT(h.byText("Failed to match fingerprint").frame().maxY(), h.byId("password").frame().y);

    verdict(false);
    h.settle();
    ASSERT_TRUE(shown());
    const ui::Node& refusal = h.byText(PasswordSheet::wrongPassword);
    EXPECT_GT(refusal.frame().y, h.byId("password").frame().maxY()) << "said under the field";
    EXPECT_NE(h.find("Text", "Failed to match fingerprint"), nullptr) << "kept with the refusal";
    h.type("s3cret");  // the field is empty again and keeps the keys
    h.click(h.get("Text", "OK"));
    EXPECT_EQ(submitted, (std::vector<std::string>{"hunter2", "s3cret"}));
    h.settle();
    EXPECT_EQ(h.find("Text", "Failed to match fingerprint"), nullptr) << "each check says its own";
    verdict(true);
    h.settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(cancels, 0);

    // Escape, Cancel and a second request each give up what was asked; a verdict that comes after that
    // changes nothing.
    ask();
    h.type("abc");
    h.key(ui::Key::returnKey);
    h.key(ui::Key::escape);
    h.settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(cancels, 1);
    verdict(false);
    note(finger);
    h.settle();
    EXPECT_FALSE(shown());
    EXPECT_TRUE(sheet.messages.get().empty());
    ask();
    h.click(h.get("Text", "Cancel"));
    h.settle();
    EXPECT_EQ(cancels, 2);
    ask();
    ask();
    EXPECT_EQ(cancels, 3);
    EXPECT_TRUE(shown());
    EXPECT_EQ(h.find("Text", PasswordSheet::wrongPassword), nullptr);
}

namespace {

// Bytes of a secret are held here only masked (each XOR this), so that the search below does not find its
// own pattern.
constexpr unsigned char kSecretMask = 0x5A;

struct SecretSightings {
    int utf8 = 0;   // the secret's bytes in a row
    int utf16 = 0;  // each followed by a zero byte: the UTF-16 form of an ASCII secret
};

// Where the process's writable memory (freed blocks included: the address sanitizer keeps them unused a
// while) holds the masked secret.
SecretSightings sightingsInMemory(const std::string& masked) {
    SecretSightings seen;
    std::ifstream maps("/proc/self/maps");
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return seen;
    const std::size_t n = masked.size();
    std::vector<unsigned char> chunk(std::size_t(1) << 20);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long start = 0, end = 0;
        char perms[5] = {};
        // Copies are made in writable memory (heap, stacks); the program's and libraries' own are left out.
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        if (end - start > (1ull << 30) || line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos)
            continue;
        for (unsigned long long at = start; at < end;) {
            std::size_t want = static_cast<std::size_t>(std::min<unsigned long long>(chunk.size(), end - at));
            ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            const auto size = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i < size; ++i) {
                if (chunk[i] != (static_cast<unsigned char>(masked[0]) ^ kSecretMask)) continue;
                bool utf8 = i + n <= size, utf16 = i + 2 * n <= size;
                for (std::size_t k = 0; k < n && (utf8 || utf16); ++k) {
                    const unsigned char c = static_cast<unsigned char>(masked[k]) ^ kSecretMask;
                    utf8 = utf8 && chunk[i + k] == c;
                    utf16 = utf16 && chunk[i + 2 * k] == c && chunk[i + 2 * k + 1] == 0;
                }
                seen.utf8 += utf8;
                seen.utf16 += utf16;
            }
            // Overlap the chunks by the longest form, so that nothing across a seam is missed.
            at += size > 2 * n ? size - 2 * n : size;
        }
    }
    ::close(mem);
    return seen;
}

}  // namespace

// A password typed on the sheet and found wrong leaves no copy behind: not in the field, the binding, the
// text readers behind the field's caret, nor the check, in UTF-8 or in UTF-16.
TEST_F(DesktopShellTest, AWrongPasswordLeavesNoCopyInMemory) {
    auto sheet = std::make_shared<PasswordSheet>();
    ui::Harness h(ui::View(ui::Color::black()).modifier(PasswordSheetPresenter{}), MainWindow::idealSize);
    h.environment().provide(*sheet);
    std::atomic<int> checks{0};
    PasswordOwnerAuthentication owner(
        sheet, [&checks](const std::string&, const std::string&, const PasswordOwnerAuthentication::Note&) {
            ++checks;
            return false;
        },
        "someone", [](const std::string&) { return true; });
    owner.authenticate(AppDelegate::stopSessionReason, [](bool) {});
    h.settle();

    std::mt19937 random{std::random_device{}()};
    const std::string letters = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    std::string masked;
    for (int i = 0; i < 24; ++i) masked += static_cast<char>(letters[random() % letters.size()] ^ kSecretMask);
    for (char m : masked) h.key(KeyEvent::character(std::string(1, static_cast<char>(m ^ kSecretMask))));
    h.key(ui::Key::returnKey);
    ASSERT_TRUE(waitFor([&] {
        world.loop().runPending();
        h.settle();
        return sheet->isWrong.get();
    }));
    EXPECT_EQ(checks, 1);

    auto seen = sightingsInMemory(masked);
    EXPECT_EQ(seen.utf8, 0);
    EXPECT_EQ(seen.utf16, 0);

    // The search finds a copy that is there.
    std::string copy;
    copy.reserve(64);
    for (char m : masked) copy += static_cast<char>(m ^ kSecretMask);
    EXPECT_GE(sightingsInMemory(masked).utf8, 1);
    ui::secureWipe(copy);
}

// "Stop Session" from the tray with the window closed: the window comes forward with the sheet on it; a
// wrong password keeps the session and the sheet and shakes the window, the right one ends the session.
TEST_F(DesktopShellTest, StopSessionAsksOnTheMainWindow) {
    useSettings(softBlock());
    launched();
    timer().start(true);
    world.advance(0);
    auto sheet = desktop.mainWindow().passwordSheet();
    SharedInstances::install<OwnerAuthentication>(std::make_unique<PasswordOwnerAuthentication>(
        sheet, [](const std::string&, const std::string& password, const auto&) { return password == "s3cret"; },
        "ada"));

    window().performClose();
    ASSERT_TRUE(trayMenu().choose("Stop Session...  🔐"));
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(sheet->isPresented);
    world.advance(0);
    ASSERT_NE(window().contentNode()->find("Sheet"), nullptr);
    EXPECT_NE(window().contentNode()->find("Text", AppDelegate::stopSessionReason), nullptr);

    const double x = window().frame().x;
    auto check = [&](const std::string& password) {
        sheet->password().set(password);
        sheet->confirm();
        ASSERT_TRUE(world.loop().runUntil([&] { return !sheet->isChecking; }, 5));
    };
    check("wrong");
    EXPECT_TRUE(sheet->isPresented);
    EXPECT_TRUE(sheet->isWrong);
    EXPECT_EQ(window().frame().x, x - 8) << "the window shakes";
    world.advance(0.5);
    EXPECT_EQ(window().frame().x, x);
    EXPECT_TRUE(timer().isSessionActive);

    log.clear();
    check("s3cret");
    EXPECT_FALSE(sheet->isPresented);
    world.advance(0);
    EXPECT_FALSE(timer().isSessionInProgress());
    EXPECT_EQ(std::ranges::count(log, "stop all"), 1);
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"Open Morvane", "—", "Quit"}));
}
