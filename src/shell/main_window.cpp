#include "shell/main_window.h"

#include "design/neon_focus.h"
#include "design/neon_palette.h"
#include "shell/content_view.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace morvane {

using namespace ui;

MainWindow::MainWindow() : window_(std::make_unique<Window>(WindowStyle::titled, Rect{0, 0, idealSize.width, idealSize.height})) {}

MainWindow::~MainWindow() = default;

void MainWindow::configureFrame() {
    if (std::exchange(framed_, true)) return;
    auto& w = *window_;
    w.setTitle("Morvane");
    w.setBackground(NeonInk::void_);
    w.setMovableByBackground(false);
    w.setMinimumSize(minimumSize);
    // Its content is large (the sidebar and the Timer page): the window maps first, so that it appears
    // at once, and draws that content on the next turn.
    w.setMapsBeforeContent(true);
    // Closing hides: the process lives on in the tray, and the same window comes back.
    w.setShouldClose([this] {
        window_->hide();
        return false;
    });
    // Sized and centred once, when the window is first set up.
    Rect frame{0, 0, idealSize.width, idealSize.height};
    if (auto screen = Window::mainScreen()) {
        const Rect& area = screen->visibleFrame;
        frame.x = std::round(area.x + (area.width - frame.width) / 2);
        frame.y = std::round(area.y + (area.height - frame.height) / 2);
    }
    w.setFrame(frame);
}

void MainWindow::configure() {
    configureFrame();
    if (std::exchange(configured_, true)) return;
    auto& w = *window_;
    content_ = std::make_unique<MainWindowContent>();
    w.environment().provide(*content_);
    w.environment().provide(*passwordSheet_);
    // Its controls, and those of the sheets it presents, show the kit's focus ring.
    w.setContent(neonFocusRings(View(ContentView{}).modifier(PasswordSheetPresenter{})));
    wrongPassword_ = passwordSheet_->wrongPasswordGiven.subscribe([this] { shake(); });
}

void MainWindow::tearDown() {
    wrongPassword_ = {};
    shakeTimer_.cancel();
    window_.reset();  // the views first: they read the content's state
    content_.reset();
}

void MainWindow::reveal() {
    configure();
    if (window_->isFullScreen()) window_->toggleFullScreen();
    window_->makeKeyAndShow();
}

void MainWindow::revealBeforeContent() {
    configureFrame();
    window_->makeKeyAndShow();
}

void MainWindow::setListedInTaskbar(bool listed) {
    unsigned behavior = window_->collectionBehavior() & ~CollectionBehavior::ignoresCycle;
    window_->setCollectionBehavior(listed ? behavior : behavior | CollectionBehavior::ignoresCycle);
}

double MainWindow::shakeOffset(double elapsed) {
    constexpr auto n = std::size(shakeOffsets);
    if (elapsed <= 0) return shakeOffsets[0];
    if (elapsed >= shakeDuration) return shakeOffsets[n - 1];
    double position = elapsed / shakeDuration * double(n - 1);
    auto i = static_cast<std::size_t>(position);
    double f = position - double(i);
    return shakeOffsets[i] + (shakeOffsets[i + 1] - shakeOffsets[i]) * f;
}

void MainWindow::shake() {
    if (!window_->isVisible()) return;
    auto& loop = RunLoop::main();
    // A shake that starts during another one moves about the same resting place.
    if (!shakeTimer_.isActive()) restingX_ = window_->frame().x;
    shakeStart_ = loop.uptime();
    auto step = [this] {
        double elapsed = RunLoop::main().uptime() - shakeStart_;
        Rect frame = window_->frame();
        frame.x = restingX_ + shakeOffset(elapsed);
        window_->setFrame(frame);
        if (elapsed >= shakeDuration) shakeTimer_.cancel();
    };
    step();
    shakeTimer_ = loop.repeating(1.0 / 60, 0, step);
}

}  // namespace morvane
