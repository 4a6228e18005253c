// Windows on Qt Widgets: one widget per window paints the rendered tree and forwards the pointer.

#include "platform/ui/window.h"

#include "platform/notification_center.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/view.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

namespace morvane::ui {

using namespace detail;

namespace {

class HostWidget : public QWidget {
public:
    HostWidget(Window::Impl& owner) : owner_(owner) { setMouseTracking(true); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void paintRect(QPainter& p, const QRect& r);
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    Window::Impl& owner_;
};

}  // namespace

struct Window::Impl {
    Window* self = nullptr;
    WindowStyle style;
    std::unique_ptr<HostWidget> widget;
    ViewHost host;
    std::string title;
    int level = WindowLevel::normal;
    double opacity = 1;
    Color background = Color::black();
    bool shadow = true;
    bool canBecomeKey = true;
    bool movable = false;
    Rect frame;
    bool exposed = false;
    Signal<bool> exposureSignal;
    Signal<Rect> frameSignal;
    Signal<> closedSignal;

    void makeWidget() {
        widget = std::make_unique<HostWidget>(*this);
        widget->setAttribute(Qt::WA_OpaquePaintEvent, background.alpha >= 1);
        widget->setAttribute(Qt::WA_TranslucentBackground, background.alpha < 1);
        widget->setAttribute(Qt::WA_ShowWithoutActivating, !canBecomeKey || style == WindowStyle::panel);
        widget->setWindowTitle(QString::fromStdString(title));
        widget->setWindowOpacity(opacity);
        applyFlags();
        widget->setGeometry(int(frame.x), int(frame.y), std::max(1, int(frame.width)), std::max(1, int(frame.height)));
    }

    Qt::WindowFlags flags() const {
        Qt::WindowFlags f;
        switch (style) {
        case WindowStyle::titled: f = Qt::Window; break;
        case WindowStyle::borderless: f = Qt::Window | Qt::FramelessWindowHint; break;
        case WindowStyle::panel: f = Qt::Tool | Qt::FramelessWindowHint; break;
        }
        if (level >= WindowLevel::floating) f |= Qt::WindowStaysOnTopHint;
        if (level >= WindowLevel::screenSaver) f |= Qt::X11BypassWindowManagerHint;
        if (!canBecomeKey) f |= Qt::WindowDoesNotAcceptFocus;
        if (!shadow && style != WindowStyle::titled) f |= Qt::NoDropShadowWindowHint;
        return f;
    }

    void applyFlags() {
        if (!widget) return;
        bool visible = widget->isVisible();
        widget->setWindowFlags(flags());
        widget->setAttribute(Qt::WA_ShowWithoutActivating, !canBecomeKey || style == WindowStyle::panel);
        if (visible) widget->show();
    }

    void setExposed(bool e) {
        if (e == exposed) return;
        exposed = e;
        exposureSignal.emit(e);
        NotificationCenter::defaultCenter().post(Notices::windowDidChangeExposure, self);
    }

    void watchNativeWindow() {
        if (widget && widget->windowHandle()) widget->windowHandle()->installEventFilter(widget.get());
    }
};

namespace {

void HostWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    // Each rectangle of the region is painted on its own: after a layer step they are a few strips.
    const QRegion& region = e->region();
    for (const QRect& r : region) {
        if (region.rectCount() > 1) p.setClipRect(r);
        paintRect(p, r);
    }
}

void HostWidget::paintRect(QPainter& p, const QRect& r) {
    owner_.host.paint(p, {double(r.x()), double(r.y()), double(r.width()), double(r.height())}, devicePixelRatioF(),
                      owner_.background);
}

void HostWidget::resizeEvent(QResizeEvent*) {
    owner_.frame.width = width();
    owner_.frame.height = height();
    owner_.host.setSize({double(width()), double(height())});
    owner_.frameSignal.emit(owner_.frame);
}

void HostWidget::moveEvent(QMoveEvent*) {
    QPoint g = mapToGlobal(QPoint(0, 0));
    owner_.frame.x = g.x();
    owner_.frame.y = g.y();
    owner_.frameSignal.emit(owner_.frame);
}

void HostWidget::mouseMoveEvent(QMouseEvent* e) {
    owner_.host.pointerMoved({e->position().x(), e->position().y()});
}

void HostWidget::mousePressEvent(QMouseEvent* e) {
    Point p{e->position().x(), e->position().y()};
    if (e->button() != Qt::LeftButton) return;
    if (owner_.movable && !owner_.host.hitsInteractive(p) && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    owner_.host.pointerPressed(p);
}

void HostWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) owner_.host.pointerReleased({e->position().x(), e->position().y()});
}

void HostWidget::leaveEvent(QEvent*) { owner_.host.pointerExited(); }

bool HostWidget::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        std::string text = owner_.host.helpAt({double(help->pos().x()), double(help->pos().y())});
        if (text.empty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        return true;
    }
    if (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show) owner_.watchNativeWindow();
    if (e->type() == QEvent::Hide) owner_.setExposed(false);
    return QWidget::event(e);
}

bool HostWidget::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose) {
        if (auto* w = qobject_cast<QWindow*>(watched)) owner_.setExposed(w->isExposed());
    }
    return QWidget::eventFilter(watched, e);
}

Screen toScreen(QScreen* s) {
    QRect g = s->geometry(), a = s->availableGeometry();
    return {s->name().toStdString(),
            {double(g.x()), double(g.y()), double(g.width()), double(g.height())},
            {double(a.x()), double(a.y()), double(a.width()), double(a.height())},
            s->devicePixelRatio(),
            s == QGuiApplication::primaryScreen()};
}

}  // namespace

Window::Window(WindowStyle style, Rect frame) : impl_(std::make_unique<Impl>()) {
    ensureApplication();
    impl_->self = this;
    impl_->style = style;
    impl_->frame = frame;
    impl_->host.setWindow(this);
    impl_->host.setSize(frame.size());
    impl_->host.needsPaint = [this](const Rect& r) {
        if (impl_->widget && impl_->widget->isVisible())
            impl_->widget->update(QRect(int(std::floor(r.x)), int(std::floor(r.y)), int(std::ceil(r.width)) + 2,
                                        int(std::ceil(r.height)) + 2));  // Qt merges them into one region
    };
}

Window::~Window() {
    impl_->host.setWindow(nullptr);
    impl_->widget.reset();
}

void Window::setContent(View root) { impl_->host.setRoot(std::move(root)); }
Environment& Window::environment() { return impl_->host.environment(); }
WindowStyle Window::style() const { return impl_->style; }

void Window::setTitle(std::string title) {
    impl_->title = std::move(title);
    if (impl_->widget) impl_->widget->setWindowTitle(QString::fromStdString(impl_->title));
}
std::string Window::title() const { return impl_->title; }

void Window::setLevel(int level) {
    if (level == impl_->level) return;
    impl_->level = level;
    impl_->applyFlags();
}
int Window::level() const { return impl_->level; }

void Window::setOpacity(double opacity) {
    impl_->opacity = std::clamp(opacity, 0.0, 1.0);
    if (impl_->widget) impl_->widget->setWindowOpacity(impl_->opacity);
}
double Window::opacity() const { return impl_->opacity; }

void Window::setBackground(Color color) {
    impl_->background = color;
    if (impl_->widget) impl_->widget->update();
}
Color Window::background() const { return impl_->background; }

void Window::setHasShadow(bool shadow) {
    impl_->shadow = shadow;
    impl_->applyFlags();
}
bool Window::hasShadow() const { return impl_->shadow; }

void Window::setCanBecomeKey(bool can) {
    if (can == impl_->canBecomeKey) return;
    impl_->canBecomeKey = can;
    impl_->applyFlags();
}
bool Window::canBecomeKey() const { return impl_->canBecomeKey; }

void Window::setMovableByBackground(bool movable) { impl_->movable = movable; }
bool Window::isMovableByBackground() const { return impl_->movable; }

void Window::setFrame(const Rect& frame) {
    impl_->frame = frame;
    impl_->host.setSize(frame.size());
    if (impl_->widget)
        impl_->widget->setGeometry(int(frame.x), int(frame.y), std::max(1, int(frame.width)), std::max(1, int(frame.height)));
}
Rect Window::frame() const { return impl_->frame; }

std::optional<Screen> Window::screen() const {
    QScreen* s = impl_->widget && impl_->widget->screen() ? impl_->widget->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(QPoint(int(impl_->frame.midX()), int(impl_->frame.midY())));
    if (!s) return mainScreen();
    return toScreen(s);
}

void Window::show() {
    if (!impl_->widget) impl_->makeWidget();
    if (impl_->host.needsRender() || !impl_->host.root()) impl_->host.render();
    impl_->widget->show();
    impl_->widget->raise();
    impl_->watchNativeWindow();
}

void Window::makeKeyAndShow() {
    show();
    if (impl_->canBecomeKey) {
        impl_->widget->activateWindow();
        if (impl_->widget->windowHandle()) impl_->widget->windowHandle()->requestActivate();
    }
}

void Window::hide() {
    if (impl_->widget) impl_->widget->hide();
    impl_->setExposed(false);
}

void Window::close() {
    if (!impl_->widget) return;
    impl_->widget->hide();
    impl_->widget.reset();
    impl_->setExposed(false);
    impl_->closedSignal.emit();
}

bool Window::isVisible() const { return impl_->widget && impl_->widget->isVisible(); }
bool Window::isKey() const { return impl_->widget && impl_->widget->isActiveWindow(); }
bool Window::isExposed() const { return impl_->exposed; }
Signal<bool>& Window::exposureChanged() { return impl_->exposureSignal; }
Signal<Rect>& Window::frameChanged() { return impl_->frameSignal; }
Signal<>& Window::closed() { return impl_->closedSignal; }

std::shared_ptr<Bitmap> Window::renderImage() {
    double dpr = impl_->widget ? impl_->widget->devicePixelRatioF() : 1;
    Rect f = impl_->frame;
    QImage img(int(std::ceil(f.width * dpr)), int(std::ceil(f.height * dpr)), QImage::Format_RGBA8888_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        impl_->host.paint(p, {0, 0, f.width, f.height}, dpr, impl_->background);
    }
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), dpr);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y),
                    std::size_t(img.width()) * 4);
    return b;
}

std::vector<Screen> Window::screens() {
    ensureApplication();
    std::vector<Screen> out;
    for (QScreen* s : QGuiApplication::screens()) out.push_back(toScreen(s));
    std::stable_sort(out.begin(), out.end(), [](const Screen& a, const Screen& b) { return a.isPrimary > b.isPrimary; });
    return out;
}

std::optional<Screen> Window::mainScreen() {
    ensureApplication();
    if (QScreen* s = QGuiApplication::primaryScreen()) return toScreen(s);
    return std::nullopt;
}

Point Window::pointerLocation() {
    ensureApplication();
    QPoint p = QCursor::pos();
    return {double(p.x()), double(p.y())};
}

Signal<>& Window::screensChanged() {
    static Signal<> signal;
    static bool connected = false;
    if (!connected) {
        ensureApplication();
        connected = true;
        auto notify = [] {
            signal.emit();
            NotificationCenter::defaultCenter().post(Notices::screensDidChange);
        };
        QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, notify);
        QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, notify);
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, notify);
    }
    return signal;
}

// ---- Application ----

namespace {
struct ActiveState {
    bool active = false;
    bool connected = false;
    Signal<bool> signal;
};
ActiveState& activeState() {
    static ActiveState s;
    return s;
}
void setActive(bool active) {
    auto& s = activeState();
    if (s.active == active) return;
    s.active = active;
    s.signal.emit(active);
    NotificationCenter::defaultCenter().post(active ? Notices::applicationDidBecomeActive
                                                    : Notices::applicationDidResignActive);
}
void connectActive() {
    auto& s = activeState();
    if (s.connected) return;
    ensureApplication();
    s.connected = true;
    s.active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp,
                     [](Qt::ApplicationState st) { setActive(st == Qt::ApplicationActive); });
}
}  // namespace

bool Application::isActive() {
    connectActive();
    return activeState().active;
}
Signal<bool>& Application::activeChanged() {
    connectActive();
    return activeState().signal;
}
void Application::setActiveForTesting(bool active) {
    connectActive();
    setActive(active);
}

}  // namespace morvane::ui
