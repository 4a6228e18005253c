// Windows: their settings and life on the offscreen platform, and a real window on our own Xvfb server.

#include "platform/process_runner.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/ui/private/qt_menu.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <QRegion>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>


namespace morvane::ui {
namespace {

using test::WorldTest;

class WindowTest : public WorldTest {};

TEST_F(WindowTest, SettingsAndLifeCycle) {
    Window w(WindowStyle::panel, {10, 20, 300, 200});
    EXPECT_EQ(w.style(), WindowStyle::panel);
    EXPECT_EQ(w.level(), WindowLevel::normal);
    w.setLevel(WindowLevel::floating);
    w.setCanBecomeKey(false);
    // Opacity above 1 is clamped: 1.5 reads back as 1 below.
    w.setOpacity(1.5);
    w.setHasShadow(false);
    w.setTitle("HUD");
    w.setMovableByBackground(true);
    w.setBackground(Color::clear());
    EXPECT_EQ(w.level(), 3);
    EXPECT_FALSE(w.canBecomeKey());
    EXPECT_DOUBLE_EQ(w.opacity(), 1);
    EXPECT_FALSE(w.hasShadow());
    EXPECT_EQ(w.title(), "HUD");
    EXPECT_TRUE(w.isMovableByBackground());

    int closes = 0;
    auto c = w.closed().subscribe([&] { ++closes; });
    w.setContent(Rectangle().fill(Color::hex(0x3050E0)));
    EXPECT_FALSE(w.isVisible());
    w.show();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isKey());
    EXPECT_EQ(w.frame(), (Rect{10, 20, 300, 200}));
    auto img = w.renderImage();
    EXPECT_EQ(img->pixel(150, 100).b, 0xE0);
    w.setLevel(WindowLevel::screenSaver);  // changing the level of a shown window keeps it shown
    EXPECT_TRUE(w.isVisible());
    w.hide();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isExposed());
    w.show();
    w.close();
    EXPECT_FALSE(w.isVisible());
    // The hide() before it did not count: closed() fires for close() and not for hiding.
    EXPECT_EQ(closes, 1);
    w.show();  // a closed window can be shown again
    EXPECT_TRUE(w.isVisible());
}

// What a window drew is given back on the turn after it hides, closes or goes, once however many did.
TEST_F(WindowTest, DrawingsAreReleasedOnTheTurnAfterAWindowHidesClosesOrGoes) {
    int releases = 0;
    auto counted = Window::releasingDrawings().subscribe([&] { ++releases; });
    auto a = std::make_unique<Window>(WindowStyle::titled, Rect{0, 0, 200, 100});
    Window b(WindowStyle::titled, {0, 0, 200, 100});
    a->setContent(Rectangle().fill(Color::white()).shadow(Color::black(), 8));
    a->show();
    b.show();
    // Advancing by zero gives work put off to the next turn its chance to run; without it the
    // counts below would not move.
    world.advance(0);
    EXPECT_EQ(releases, 0);  // showing keeps everything

    a->hide();
    // Still zero right after hide(): the release is put off, not made inside the call.
    EXPECT_EQ(releases, 0);
    world.advance(0);
    EXPECT_EQ(releases, 1);
    a->hide();  // already hidden: nothing more to give back
    world.advance(0);
    EXPECT_EQ(releases, 1);

    a->show();
    b.close();
    // Destroyed while shown. Together with b's close() in the same turn it adds one release,
    // taking the count from 1 to 2, not 3.
    a.reset();
    world.advance(0);
    EXPECT_EQ(releases, 2);
    // The window still shown draws as before.
    b.show();
    b.setContent(Rectangle().fill(Color::hex(0x3050E0)));
    EXPECT_EQ(b.renderImage()->pixel(100, 50).b, 0xE0);
}

TEST_F(WindowTest, AWindowThatMapsBeforeItsContentBuildsItOnTheNextTurn) {
    for (bool mapsFirst : {false, true}) {
        Window w(WindowStyle::titled, {0, 0, 200, 100});
        int builds = 0;
        // The reader's closure runs when the content is built, so counting its calls tells when
        // that happens.
        w.setContent(GeometryReader([&](Size) {
            ++builds;
            return Text("content");
        }));
        w.setMapsBeforeContent(mapsFirst);
        w.show();
        EXPECT_TRUE(w.isVisible());
        // Without the setting show() builds the content before it returns; with it the window is
        // visible first and the count stays 0 until the turn below. Either way the content is
        // built once, not twice.
        EXPECT_EQ(builds, mapsFirst ? 0 : 1) << mapsFirst;
        world.advance(0);
        EXPECT_EQ(builds, 1) << mapsFirst;
    }
}

TEST_F(WindowTest, ResizingReRendersTheContent) {
    Window w(WindowStyle::borderless, {0, 0, 200, 100});
    w.setContent(GeometryReader([](Size s) { return Text(std::to_string(int(s.width))).id("width"); }));
    w.show();
    std::vector<Rect> frames;
    auto sub = w.frameChanged().subscribe([&](Rect r) { frames.push_back(r); });
    w.setFrame({0, 0, 320, 100});
    EXPECT_EQ(w.frame().width, 320);
    auto img = w.renderImage();
    EXPECT_EQ(img->width(), 320);
}

TEST_F(WindowTest, ScreensAndPointer) {
    auto screens = Window::screens();
    ASSERT_FALSE(screens.empty());
    EXPECT_TRUE(screens.front().isPrimary);
    EXPECT_GT(screens.front().frame.width, 0);
    EXPECT_LE(screens.front().visibleFrame.height, screens.front().frame.height);
    auto main = Window::mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(*main, screens.front());
    Point p = Window::pointerLocation();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    Window w(WindowStyle::borderless, {5, 5, 50, 50});
    ASSERT_TRUE(w.screen());
    EXPECT_EQ(w.screen()->name, main->name);
}

// An X server of our own, on a display it picks (-displayfd), ended when the test ends.
class Xvfb {
public:
    // The guard matters: pid_ is -1 when nothing was started, and kill() with -1 signals every
    // process it may reach. Waiting after SIGTERM reaps the child, so no zombie stays and the
    // server has ended before the test goes on.
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Starts the server and blocks until it reports its display number. Returns false when the
    // program is missing, the pipe or fork fails, or no number arrives; the caller then skips its
    // test.
    bool start() {
        const char* program = "/usr/bin/Xvfb";
        if (::access(program, X_OK) != 0) return false;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        // The write end must survive exec, since its number is passed to -displayfd; the read end
        // is marked close-on-exec and stays with the parent.
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string fd = std::to_string(fds[1]);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::execl(program, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) return false;
        // The parent has closed its own write end, so a server that dies early gives end of file
        // here instead of a full wait.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Reads a byte at a time up to the newline: "99" and a newline become display ":99". The
        // ten seconds apply to each byte, not to the whole number.
        while (::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        display_ = number.empty() ? "" : ":" + number;
        return !display_.empty();
    }
    const std::string& display() const { return display_; }

private:
    // -1 until start() forks, and after a failed fork; above zero it is a child that the
    // destructor must end.
    pid_t pid_ = -1;
    std::string display_;
};

TEST_F(WindowTest, WindowShowsOnARealXServer) {
    Xvfb server;
    if (!server.start()) GTEST_SKIP() << "Xvfb is not available";
    ProcessRequest req;
    // A separate process, because the platform plugin is chosen once per application and this one
    // must use xcb with its own DISPLAY.
    req.program = MORVANE_UI_WINDOW_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    std::map<std::string, std::string> facts;
    std::istringstream lines(result.output);
    // Splits at the first '=' and passes over lines without one. A fact that was not printed reads
    // as an empty string below and fails its comparison.
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(facts["exposed"], "1") << result.output;
    EXPECT_EQ(facts["exposedSignal"], "1");
    EXPECT_EQ(facts["panelExposed"], "1");
    EXPECT_EQ(facts["frame"], "40,30,200,120");
    EXPECT_EQ(facts["corner"], "20C040");  // the window's content, read back from the server
    EXPECT_EQ(facts["panelPixel"], "3050E0");
    EXPECT_EQ(facts["screens"], "1");
    EXPECT_EQ(facts["mainScreen"], "1024,768");
    EXPECT_EQ(facts["hidden"], "1");
}

}  // namespace
}  // namespace morvane::ui

TEST(BandedRegionTest, IsTheUnionOfTheRectanglesHoweverTheyLie) {
    auto united = [](const std::vector<QRect>& rects) {
        QRegion r;
        for (const QRect& q : rects) r += q;
        return r;
    };
    std::vector<std::vector<QRect>> cases = {
        {},
        {{0, 0, 0, 10}},                                      // empty only
        {{10, 10, 32, 32}},
        {{0, 0, 32, 32}, {32, 0, 32, 32}, {0, 32, 64, 32}},  // side by side and stacked: one square
        {{0, 0, 40, 40}, {20, 20, 40, 40}, {5, 5, 5, 5}},    // overlapping, one inside another
        {{0, 0, 10, 10}, {20, 0, 10, 10}, {10, 5, 10, 20}},  // a bridge between two
        {{5, 3, 33, 31}, {37, 33, 33, 31}, {0, 64, 200, 1}},
    };
    // A fixed seed, so a failing set of tiles comes back on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> cell(0, 40), size(1, 3);
    std::vector<QRect> tiles;  // a layer step's tiles, some offset by a pixel as under a scroll
    for (int i = 0; i < 300; ++i)
        tiles.emplace_back(cell(rng) * 32 + (i % 7 == 0), cell(rng) * 32, size(rng) * 32, 32 * size(rng));
    cases.push_back(tiles);
    // A layer step's narrow columns, row by row, and a second layer's after it from the top again.
    std::vector<QRect> columns;
    // Leaves gaps between some columns while others touch: in the first row of the first layer
    // columns 8 and 9 are both taken, 10 and 11 are not.
    for (int layer = 0; layer < 2; ++layer)
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 40; ++col)
                if ((col * 7 + row * 3 + layer * 5) % 4 == 0 || col % 9 == row) columns.emplace_back(col * 8, row * 32, 8, 32);
    cases.push_back(columns);
    for (const auto& rects : cases) {
        const QRegion banded = morvane::ui::detail::bandedRegion(rects), expected = united(rects);
        // The symmetric difference is empty exactly when both regions cover the same pixels,
        // however each is cut into rectangles.
        EXPECT_TRUE((banded ^ expected).isEmpty()) << rects.size() << " rectangles";
        EXPECT_EQ(banded.boundingRect(), expected.boundingRect());
    }
}
