// Windows on Qt Widgets: one widget per window paints the rendered tree and forwards the pointer.

#include "platform/ui/window.h"

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/private/accessibility.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/qt_keys.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/private/x11_window.h"
#include "platform/ui/view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QHelpEvent>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QScreen>
#include <QToolTip>
#include <QWheelEvent>
#include <QBackingStore>
#include <QWidget>
#include <QWindow>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace morvane::ui {

using namespace detail;

namespace {

class HostWidget : public QWidget {
public:
    HostWidget(Window::Impl& owner) : owner_(owner) { setMouseTracking(true); }
    // The backing store (the window's size in pixels, shared with the X server) shrinks to nothing while the
    // window is hidden; painting makes it the window's size again when it shows. The native window itself
    // stays: the window shown again is the same one, where the window manager and other clients knew it.
    void releaseBackingStore() {
        if (!testAttribute(Qt::WA_WState_Created) || isVisible()) return;
        if (QBackingStore* store = backingStore(); store && store->size() != QSize(1, 1)) store->resize(QSize(1, 1));
    }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void closeEvent(QCloseEvent* e) override;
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
    bool mapped = false;   // Qt's word: the native window is mapped and shown
    bool covered = false;  // the X server's word: other windows cover all of it
    // Reported on screen since it was last shown: only then is a report that it is not taken as the word that
    // it cannot be seen (before the first report, what the system will say is not known: it counts as seen).
    bool sighted = false;
    bool unpainted = false;  // a repaint was held back while it could not be seen
    Signal<bool> exposureSignal;
    Signal<Rect> frameSignal;
    Signal<> closedSignal;
    unsigned collection = 0;
    bool ignoresMouse = false;
    bool blur = false;
    std::optional<Size> minimumSize;
    bool minimumFromContent = false;
    bool mapsBeforeContent = false;
    std::function<bool()> shouldClose;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    bool fullScreen = false;
    bool enteringFullScreen = false;  // asked of the window manager, not yet done
    std::optional<Rect> coveredFrom;  // full screen by covering the display ourselves: the frame before
    Signal<> enteredFullScreen, exitedFullScreen, failedFullScreen;
    UndoManager undo;
    bool keyboardGrab = false;
    bool focused = false;  // the display's keyboard focus is in the window, as last told
    std::uint64_t hides = 0;  // how often the owner hid or closed it
    Signal<> focusLostSignal;
    std::uint64_t raiseSerial = 0;  // when it was last brought to the front, for ordering within a level
    int accessibleRenders = -1;     // the render the accessibility bus last heard of
    // The native window and the state list last asked of the window manager for it (keepManagerStates).
    std::pair<std::uint32_t, std::optional<std::vector<std::uint32_t>>> statesAnswered;

    struct OpacityAnimation {
        double from = 1, to = 1, duration = 0;
        double start = 0;
        TimingCurve curve = TimingCurve::linear();
        std::function<void(bool)> completion;
        ScopedTimer timer;
    };
    std::unique_ptr<OpacityAnimation> fade;

    void makeWidget() {
        widget = std::make_unique<HostWidget>(*this);
        installAccessibility(*self);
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
        if (ignoresMouse) f |= Qt::WindowTransparentForInput;
        if (!shadow && style != WindowStyle::titled) f |= Qt::NoDropShadowWindowHint;
        return f;
    }

    void applyFlags() {
        if (!widget) return;
        bool visible = widget->isVisible();
        widget->setWindowFlags(flags());
        widget->setAttribute(Qt::WA_ShowWithoutActivating, !canBecomeKey || style == WindowStyle::panel);
        if (visible) {
            prepareNative();
            widget->show();
            restackLevels();
        }
    }

    // The native window's hints, set before it is mapped (changing flags makes Qt map a new one).
    void prepareNative() {
        if (!widget || !x11::available()) return;
        x11::applyCollectionHints(*widget, collection, widget->isVisible());
        x11::setBlurBehind(*widget, blur && x11::blurAvailable());
    }

    void applyMinimumSize() {
        Size m = minimumSize.value_or(Size{0, 0});
        if (minimumFromContent) {
            if (host.needsRender() || !host.root()) host.render();
            if (auto* root = host.root()) {
                // The smallest size the content agrees to: what it answers when offered nothing.
                Size need = root->sizeThatFits(detail::Proposal{0, 0});
                m = {std::max(m.width, need.width), std::max(m.height, need.height)};
            }
        }
        if (widget) widget->setMinimumSize(int(std::ceil(m.width)), int(std::ceil(m.height)));
        if (frame.width < m.width || frame.height < m.height)
            self->setFrame({frame.x, frame.y, std::max(frame.width, m.width), std::max(frame.height, m.height)});
    }

    void stepFade() {
        if (!fade) return;
        double t = fade->duration > 0 ? (RunLoop::main().uptime() - fade->start) / fade->duration : 1;
        double p = fade->curve.value(std::clamp(t, 0.0, 1.0));
        setNativeOpacity(fade->from + (fade->to - fade->from) * p);
        if (t >= 1) endFade(true);
    }
    void endFade(bool finished) {
        if (!fade) return;
        auto done = std::move(fade);
        done->timer.cancel();
        if (done->completion) done->completion(finished);
    }
    void setNativeOpacity(double o) {
        opacity = std::clamp(o, 0.0, 1.0);
        if (widget) widget->setWindowOpacity(opacity);
    }

    // After a window hides or closes, once. The token lives while the release waits in a run loop's queue
    // (a loop that goes with its queue takes it along).
    static void releaseOnNextTurn() {
        static std::weak_ptr<int> pending;
        if (!pending.expired() || !QCoreApplication::instance()) return;
        auto token = std::make_shared<int>(0);
        pending = token;
        RunLoop::main().post([token] { Window::releaseDrawings(); });
    }

    static std::vector<Impl*>& all() {
        static std::vector<Impl*> list;
        return list;
    }
    static std::uint64_t nextRaise() {
        static std::uint64_t serial = 0;
        return ++serial;
    }
    // Keeps the application's windows in the order of their levels: after a window comes to the front,
    // every visible window of a higher level is raised again, lowest level first and, within a level, in
    // the order they last came to the front.
    static void restackLevels() {
        std::vector<Impl*> above;
        for (Impl* w : all())
            if (w->widget && w->widget->isVisible() && w->level > WindowLevel::normal) above.push_back(w);
        std::stable_sort(above.begin(), above.end(), [](Impl* a, Impl* b) {
            return a->level != b->level ? a->level < b->level : a->raiseSerial < b->raiseSerial;
        });
        for (Impl* w : above) w->widget->raise();
    }

    void setExposed(bool e) {
        mapped = e;
        // A window mapped again is reported afresh; until then nothing covers it.
        if (!e) covered = false;
        updateExposure();
    }
    void setCovered(bool c) {
        covered = c;
        updateExposure();
    }
    void updateExposure() {
        const bool e = mapped && !covered;
        if (e == exposed) return;
        exposed = e;
        if (e) sighted = true;
        exposureSignal.emit(e);
        NotificationCenter::defaultCenter().post(Notices::windowDidChangeExposure, self);
        // Back in sight after changes it did not draw: all of it is painted again, as the paint that the
        // window system's report brings renders what is pending first, so the first frame is the present one.
        if (e && widget && widget->isVisible() && (unpainted || host.needsRender())) {
            unpainted = false;
            widget->update();
        }
    }
    // The widget was hidden (by the application or by Qt itself, which hides it to change its flags).
    void widgetHidden() {
        sighted = false;
        unpainted = false;
        setExposed(false);
    }
    bool seen() const { return widget && widget->isVisible() && (exposed || !sighted); }

    // The window system's word on full screen, as it reaches the native window. The widget's own change
    // of state on a request is not that word: on X11 the window manager does it later, and a report of
    // the state it found before it took the request (one comes when the window is mapped) leaves the
    // request standing.
    void nativeStateChanged(Qt::WindowStates states) {
        const bool full = states.testFlag(Qt::WindowFullScreen);
        if (enteringFullScreen) {
            if (!full) return;
            enteringFullScreen = false;
        }
        if (full == fullScreen || coveredFrom) return;
        fullScreen = full;
        (full ? enteredFullScreen : exitedFullScreen).emit();
    }

    void focusChanged(bool now) {
        if (focused == now) return;
        focused = now;
        if (!now) focusLostSignal.emit();
    }

    void watchNativeWindow() {
        if (widget && widget->windowHandle()) widget->windowHandle()->installEventFilter(widget.get());
        if (widget && x11::available()) {
            x11::onCoverage([](std::uint32_t native, bool isCovered) {
                for (Impl* w : all())
                    if (w->widget && std::uint32_t(w->widget->internalWinId()) == native) w->setCovered(isCovered);
            });
            x11::onFocusChange([](std::uint32_t native, bool isFocused) {
                for (Impl* w : all())
                    if (w->widget && std::uint32_t(w->widget->internalWinId()) == native) w->focusChanged(isFocused);
            });
            x11::onDestroyed([](std::uint32_t native) {
                Impl* w = ofNative(native);
                if (w) w->later([native](Impl& i) { i.nativeWindowDestroyed(native); });
                return w != nullptr;
            });
            x11::onUnmapped([](std::uint32_t native) {
                // Whether it had the keyboard is told before the focus leaves with it.
                if (Impl* w = ofNative(native))
                    w->later([native, hadKey = w->focused](Impl& i) { i.nativeWindowUnmapped(native, hadKey); });
            });
            x11::onReparented([](std::uint32_t native) {
                if (Impl* w = ofNative(native)) w->later([native](Impl& i) { i.nativeWindowReparented(native); });
            });
            x11::onMapped([](std::uint32_t native, bool overrideRedirect) {
                Impl* w = ofNative(native);
                if (w && overrideRedirect != w->bypassesManager())
                    w->later([native](Impl& i) { i.keepManagerBypass(native); });
            });
            x11::onStatesChanged([](std::uint32_t native) {
                if (Impl* w = ofNative(native)) w->later([native](Impl& i) { i.keepManagerStates(native); });
            });
            x11::watchCoverage(*widget);
        }
    }

    static Impl* ofNative(std::uint32_t native) {
        for (Impl* w : all())
            if (w->widget && std::uint32_t(w->widget->internalWinId()) == native) return w;
        return nullptr;
    }
    // Runs on the next turn, out of Qt's own handling of the server's events, while the window lives.
    void later(std::function<void(Impl&)> act) {
        RunLoop::main().post([token = std::weak_ptr<int>(alive), this, act = std::move(act)] {
            if (token.lock()) act(*this);
        });
    }

    // A window above the window manager (it frames none of them) put inside another client's window
    // (`xdotool windowreparent`), where that window clips it and may hide it, or framed by the manager once
    // another client made it a managed one: above the manager again, put back on the root window, at its
    // place, and in front.
    void nativeWindowReparented(std::uint32_t native) {
        if (!widget || std::uint32_t(widget->internalWinId()) != native || level < WindowLevel::screenSaver) return;
        if (x11::overrideRedirect(*widget) == false) x11::setOverrideRedirect(*widget, true, int(frame.x), int(frame.y), false);
        x11::reparentToRoot(*widget, int(frame.x), int(frame.y));
        if (widget->isVisible()) {
            widget->raise();
            restackLevels();
        }
    }

    // A window the application holds up (no close of the user's reaches it: not titled, no close hook),
    // as the focus gate, the HUD and the mission card are.
    bool heldUp() const { return !shouldClose && style != WindowStyle::titled; }

    // Whether the window was made above the window manager (override-redirect on X11), as the focus gate
    // and the mission card are.
    bool bypassesManager() const { return level >= WindowLevel::screenSaver; }

    // Another client changed the override-redirect attribute of a window the application holds up
    // (`xdotool set_window --overrideredirect 0`, then an unmap and a map hand it to the window manager, which
    // frames it and lets other windows over it): the attribute it was made with is set again and the window
    // is taken back from the manager (or handed back to it), shown as before.
    void keepManagerBypass(std::uint32_t native) {
        if (!widget || std::uint32_t(widget->internalWinId()) != native || !heldUp()) return;
        const auto is = x11::overrideRedirect(*widget);
        if (!is || *is == bypassesManager()) return;
        x11::setOverrideRedirect(*widget, bypassesManager(), int(frame.x), int(frame.y), widget->isVisible());
        if (widget->isVisible()) {
            widget->raise();
            restackLevels();
        }
    }

    // Another client asked the window manager to change the states of a window the application holds up
    // (`wmctrl -b remove,above`, add below, off the other workspaces): asked again for those it was made with.
    // Each list the manager writes is looked at once: it answers every request by writing the list again,
    // and one it gives back unchanged is what it keeps.
    void keepManagerStates(std::uint32_t native) {
        if (!widget || std::uint32_t(widget->internalWinId()) != native || !heldUp() || !widget->isVisible()) return;
        if (bypassesManager() || x11::overrideRedirect(*widget) != false) return;  // no manager's states then
        if (statesAnswered.first != native) statesAnswered = {native, std::nullopt};
        x11::keepStates(*widget, collection, level >= WindowLevel::floating, statesAnswered.second);
    }

    // The server unmapped the native window while Qt holds it shown: another client did
    // (`xdotool windowunmap`), or a window manager iconified it. A window the application holds up on every
    // workspace, or above the window manager, is mapped again at once, and takes the keyboard focus again
    // when it had it; others (the main window minimised, a panel left on another workspace) are mapped by
    // their next show(). An unmapped window loses any keyboard grab, which its owner takes again as it did
    // when the window first showed.
    void nativeWindowUnmapped(std::uint32_t native, bool hadKey) {
        if (!widget || std::uint32_t(widget->internalWinId()) != native || !widget->isVisible()) return;
        keyboardGrab = false;
        using namespace CollectionBehavior;
        if (!heldUp() || !(level >= WindowLevel::screenSaver || (collection & (canJoinAllSpaces | stationary)))) return;
        // Unmapped to be mapped again with another attribute (handed to the window manager): mapped with its own.
        if (const auto is = x11::overrideRedirect(*widget); is && *is != bypassesManager())
            x11::setOverrideRedirect(*widget, bypassesManager(), int(frame.x), int(frame.y), false);
        x11::mapAgain(*widget);
        if (hadKey && canBecomeKey && widget->windowHandle()) widget->windowHandle()->requestActivate();
    }

    // Lets the widget and its native window go (hidden, then deleted), as closing does, without telling
    // anyone: a later show() makes them afresh.
    void releaseWidget() {
        self->releaseKeyboard();
        keyboardGrab = false;
        widget->hide();
        uninstallAccessibility(*self);
        widget.reset();
        fullScreen = false;
        enteringFullScreen = false;
        coveredFrom.reset();
        focused = false;
        widgetHidden();
        releaseOnNextTurn();
    }

    // Another client destroyed the native window (`xdotool windowclose`, a window manager's kill): Qt goes
    // on as if it were there, so that showing the window again would show nothing. A window the user may
    // close (its close button reaches its hook, or it is a titled one) takes this as the user's close; any
    // other is a window the application holds up (the focus gate, the HUD, a cover), made again at once
    // while it is to be shown, and taking the keyboard again when it had it. A hidden one is made afresh
    // when it is next shown.
    void nativeWindowDestroyed(std::uint32_t native) {
        if (!widget || std::uint32_t(widget->internalWinId()) != native) return;  // closed or made anew meanwhile
        const bool hadKey = canBecomeKey && (focused || widget->isActiveWindow());
        auto showAgain = [this, hadKey] {
            if (hadKey) self->makeKeyAndShow();
            else self->show();
        };
        if (widget->isVisible() && !heldUp()) {
            if (!shouldClose || shouldClose()) {
                self->close();
                return;
            }
            // The owner kept it: hidden now, or on its way out on a later turn (a teardown it asked for);
            // shown again then only when nothing hid it meanwhile.
            const bool shown = widget && widget->isVisible();
            if (widget) releaseWidget();
            if (shown)
                later([hidesBefore = hides, showAgain](Impl& i) {
                    if (hidesBefore == i.hides && !i.widget) showAgain();
                });
            return;
        }
        const bool shown = widget->isVisible();
        releaseWidget();
        if (shown) showAgain();
    }
};

namespace {

void HostWidget::paintEvent(QPaintEvent* e) {
    if (owner_.host.renderCount() != owner_.accessibleRenders) {
        owner_.accessibleRenders = owner_.host.renderCount();
        accessibilityContentChanged(*owner_.self);
    }
    QPainter p(this);
    // After a layer step the region is many small tiles, painted together band by band.
    std::vector<Rect> areas;
    for (const QRect& r : e->region()) areas.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
    owner_.host.paint(p, areas, devicePixelRatioF(), owner_.background);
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
    if (e->button() == Qt::RightButton) {
        owner_.host.secondaryPressed(p);
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    if (owner_.movable && !owner_.host.hitsInteractive(p) && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    unsigned modifiers = 0;
    if (e->modifiers() & Qt::ShiftModifier) modifiers |= Modifier::shift;
    if (e->modifiers() & Qt::ControlModifier) modifiers |= Modifier::control;
    if (e->modifiers() & Qt::AltModifier) modifiers |= Modifier::alt;
    owner_.host.pointerPressed(p, modifiers);
}

void HostWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) owner_.host.pointerReleased({e->position().x(), e->position().y()});
}

// The host counts clicks itself (on the run loop's clock): the second press of a double click is a press.
void HostWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }

void HostWidget::wheelEvent(QWheelEvent* e) {
    ScrollEvent s;
    if (!e->pixelDelta().isNull()) {
        s.deltaX = e->pixelDelta().x();
        s.deltaY = e->pixelDelta().y();
        s.precise = true;
    } else {
        // A notch is 120 eighths of a degree; it moves the content by three lines of about 16 points.
        s.deltaX = e->angleDelta().x() / 120.0 * 48;
        s.deltaY = e->angleDelta().y() / 120.0 * 48;
    }
    switch (e->phase()) {
    case Qt::ScrollBegin: s.phase = ScrollEvent::Phase::began; break;
    case Qt::ScrollUpdate: s.phase = ScrollEvent::Phase::changed; break;
    case Qt::ScrollEnd: s.phase = ScrollEvent::Phase::ended; break;
    case Qt::ScrollMomentum: s.phase = ScrollEvent::Phase::momentum; break;
    default: break;
    }
    if (e->modifiers() & Qt::ShiftModifier) s.modifiers |= Modifier::shift;
    if (e->modifiers() & Qt::ControlModifier) s.modifiers |= Modifier::control;
    if (e->modifiers() & Qt::AltModifier) s.modifiers |= Modifier::alt;
    if (owner_.host.scrollWheel({e->position().x(), e->position().y()}, s)) e->accept();
    else e->ignore();
}

void HostWidget::leaveEvent(QEvent*) { owner_.host.pointerExited(); }

void HostWidget::keyPressEvent(QKeyEvent* e) {
    // The key monitors have seen the press already (they sit on the application). Then the focused view and
    // the shortcuts of the window's views, then the window's own keys.
    KeyEvent key = keyEventFromQt(*e);
    if (owner_.host.keyDown(key)) return;
    if (owner_.self->performKeyEquivalent(key)) return;
    QWidget::keyPressEvent(e);
}

void HostWidget::inputMethodEvent(QInputMethodEvent* e) {
    TextInput input;
    input.commit = e->commitString().toStdString();
    input.preedit = e->preeditString().toStdString();
    input.preeditCursor = input.preedit.size();
    for (const auto& a : e->attributes())
        if (a.type == QInputMethodEvent::Cursor)
            input.preeditCursor = std::size_t(e->preeditString().left(a.start).toUtf8().size());
    owner_.host.textInput(input);
    e->accept();
}

QVariant HostWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnabled) return owner_.host.wantsTextInput();
    if (query == Qt::ImCursorRectangle) {
        Element* f = owner_.host.focusedElement();
        if (auto r = f ? f->textInputRect() : std::nullopt) return QRectF(r->x, r->y, r->width, r->height);
        return QRectF();
    }
    return QWidget::inputMethodQuery(query);
}

void HostWidget::closeEvent(QCloseEvent* e) {
    // Only the user's close arrives here (the window object closes itself without an event).
    if (owner_.shouldClose && !owner_.shouldClose()) {
        e->ignore();
        return;
    }
    e->accept();
    // The window object releases the widget, which must not happen inside its own event.
    RunLoop::main().post([alive = std::weak_ptr<int>(owner_.alive), self = owner_.self] {
        if (alive.lock()) self->close();
    });
}

bool HostWidget::event(QEvent* e) {
    // Tab and Shift+Tab move the focus among the views, not among Qt widgets.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    if (e->type() == QEvent::Hide || e->type() == QEvent::WindowDeactivate) owner_.host.pointerCancelled();
    // Qt's word on the focus, later than the server's where that comes (it may already have been told).
    if (e->type() == QEvent::WindowActivate) owner_.focusChanged(true);
    if (e->type() == QEvent::Hide || e->type() == QEvent::WindowDeactivate) owner_.focusChanged(false);
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        std::string text = owner_.host.helpAt({double(help->pos().x()), double(help->pos().y())});
        if (text.empty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        return true;
    }
    if (e->type() == QEvent::WinIdChange || e->type() == QEvent::Show) owner_.watchNativeWindow();
    // Qt also sends a hide of its own (spontaneous) when it reads that the window manager minimised the
    // window, from properties any client may write: whether it can be seen is left to the server's reports.
    if (e->type() == QEvent::Hide && !e->spontaneous()) owner_.widgetHidden();
    return QWidget::event(e);
}

bool HostWidget::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose) {
        if (auto* w = qobject_cast<QWindow*>(watched)) owner_.setExposed(w->isExposed());
    }
    // Only the window system's reports reach the native window as events.
    if (e->type() == QEvent::WindowStateChange) {
        if (auto* w = qobject_cast<QWindow*>(watched)) owner_.nativeStateChanged(w->windowStates());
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

namespace detail {
// The union of many rectangles as one region. Qt unites a rectangle with a region by walking the whole
// region, which for the hundreds of tiles of a layer step costs more than painting them. Taken from the top
// (a layer step's tiles come row by row, each row's from the left, one layer's after another's), each run of
// rectangles whose rows overlap is cut at every top and bottom it holds into bands, each band's spans joined
// left to right: the shape a region holds, set as it is. A run of one row from the left (a row of tiles) is
// such a band already.
QRegion bandedRegion(const std::vector<QRect>& rects) {
    QRegion region;
    static thread_local std::vector<QRect> banded, group, sorted;
    static thread_local std::vector<int> edges;
    static thread_local std::vector<std::pair<int, int>> spans;
    banded.clear(), group.clear();
    int groupBottom = 0;
    std::size_t lastBand = 0, lastBandEnd = 0;  // where the last band written begins and ends in `banded`
    auto commit = [&] {
        if (banded.empty()) return;
        QRegion part;
        part.setRects(banded.data(), int(banded.size()));
        region = region.isEmpty() ? part : region.united(part);
        banded.clear();
        lastBand = lastBandEnd = 0;
    };
    auto cut = [&] {
        if (group.empty()) return;
        int top = INT_MAX;
        bool oneBand = true;
        for (const QRect& r : group) {
            top = std::min(top, r.top());
            oneBand = oneBand && r.top() == group.front().top() && r.height() == group.front().height();
        }
        if (!banded.empty() && top <= banded.back().bottom()) commit();
        if (oneBand && std::is_sorted(group.begin(), group.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); })) {
            // One row of rectangles from the left (a row of tiles): only those that overlap or touch are joined.
            lastBand = banded.size();
            for (const QRect& r : group) {
                if (banded.size() > lastBand && r.left() <= banded.back().right() + 1)
                    banded.back().setRight(std::max(banded.back().right(), r.right()));
                else
                    banded.push_back(r);
            }
            lastBandEnd = banded.size();
            group.clear();
            return;
        }
        edges.clear();
        for (const QRect& r : group) edges.push_back(r.top()), edges.push_back(r.bottom() + 1);
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
            const int y0 = edges[i], y1 = edges[i + 1];
            spans.clear();
            for (const QRect& r : group)
                if (r.top() <= y0 && r.bottom() + 1 >= y1) spans.emplace_back(r.left(), r.right() + 1);
            if (spans.empty()) continue;
            std::sort(spans.begin(), spans.end());
            std::size_t n = 0;  // joined in place: spans that overlap or touch become one
            for (std::size_t j = 1; j < spans.size(); ++j) {
                if (spans[j].first <= spans[n].second) spans[n].second = std::max(spans[n].second, spans[j].second);
                else spans[++n] = spans[j];
            }
            spans.resize(n + 1);
            // A band that only continues the one above it (the same spans, no gap) lengthens it.
            bool same = !banded.empty() && lastBandEnd - lastBand == spans.size() && banded[lastBand].bottom() + 1 == y0;
            for (std::size_t j = 0; same && j < spans.size(); ++j)
                same = banded[lastBand + j].left() == spans[j].first && banded[lastBand + j].right() + 1 == spans[j].second;
            if (same) {
                for (std::size_t j = lastBand; j < lastBandEnd; ++j) banded[j].setBottom(y1 - 1);
                continue;
            }
            lastBand = banded.size();
            for (const auto& [x0, x1] : spans) banded.emplace_back(x0, y0, x1 - x0, y1 - y0);
            lastBandEnd = banded.size();
        }
        group.clear();
    };
    // Top to bottom (several layers' steps come one after another, each from the top); in order otherwise.
    auto byTop = [](const QRect& a, const QRect& b) { return a.top() < b.top(); };
    const bool inOrder = std::is_sorted(rects.begin(), rects.end(), byTop);
    if (!inOrder) {
        sorted.assign(rects.begin(), rects.end());
        std::stable_sort(sorted.begin(), sorted.end(), byTop);
    }
    for (const QRect& r : inOrder ? rects : sorted) {
        if (r.isEmpty()) continue;
        if (!group.empty() && r.top() > groupBottom) cut();
        groupBottom = group.empty() ? r.bottom() : std::max(groupBottom, r.bottom());
        group.push_back(r);
    }
    cut();
    commit();
    return region;
}
}  // namespace detail

Window::Window(WindowStyle style, Rect frame) : impl_(std::make_unique<Impl>()) {
    ensureApplication();
    Impl::all().push_back(impl_.get());
    impl_->self = this;
    impl_->style = style;
    impl_->frame = frame;
    impl_->host.setWindow(this);
    impl_->host.setSize(frame.size());
    impl_->host.environment().set<UndoManagerKey>(&impl_->undo);
    // The whole pixels a rectangle touches, no more: tiles side by side then join in the region Qt merges
    // them into, instead of leaving slivers where they would overlap.
    auto pixels = [](const Rect& r) {
        const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
        return QRect(x0, y0, int(std::ceil(r.maxX())) - x0, int(std::ceil(r.maxY())) - y0);
    };
    // Out of sight, the repaint waits until the window comes back.
    impl_->host.needsPaint = [this, pixels](const Rect& r) {
        if (!impl_->widget || !impl_->widget->isVisible()) return;
        if (!impl_->seen()) {
            impl_->unpainted = true;
            return;
        }
        impl_->widget->update(pixels(r));
    };
    impl_->host.needsPaintMany = [this, pixels](const std::vector<Rect>& rects) {
        if (!impl_->widget || !impl_->widget->isVisible() || rects.empty()) return;
        if (!impl_->seen()) {
            impl_->unpainted = true;
            return;
        }
        std::vector<QRect> q;
        q.reserve(rects.size());
        for (const Rect& r : rects) q.push_back(pixels(r));
        impl_->widget->update(bandedRegion(q));
    };
    // The input method is on while a view that takes text has the focus.
    impl_->host.focusChanged = [this] {
        if (!impl_->widget) return;
        impl_->widget->setAttribute(Qt::WA_InputMethodEnabled, impl_->host.wantsTextInput());
        if (impl_->widget->hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImCursorRectangle);
    };
}

Window::~Window() {
    std::erase(Impl::all(), impl_.get());
    impl_->fade.reset();
    impl_->host.setWindow(nullptr);
    if (impl_->widget) Impl::releaseOnNextTurn();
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
    Impl::restackLevels();
}
int Window::level() const { return impl_->level; }

void Window::setOpacity(double opacity) {
    impl_->endFade(false);
    impl_->setNativeOpacity(opacity);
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

void Window::setCollectionBehavior(unsigned behavior) {
    if (behavior == impl_->collection) return;
    impl_->collection = behavior;
    if (impl_->widget && x11::available()) x11::applyCollectionHints(*impl_->widget, behavior, impl_->widget->isVisible());
}
unsigned Window::collectionBehavior() const { return impl_->collection; }

void Window::setIgnoresMouseEvents(bool ignores) {
    if (ignores == impl_->ignoresMouse) return;
    impl_->ignoresMouse = ignores;
    // Qt gives a window that is transparent for input an empty input shape.
    impl_->applyFlags();
}
bool Window::ignoresMouseEvents() const { return impl_->ignoresMouse; }

void Window::setBlurBehind(bool blur) {
    if (blur == impl_->blur) return;
    impl_->blur = blur;
    if (impl_->widget && x11::available()) x11::setBlurBehind(*impl_->widget, blur && x11::blurAvailable());
}
bool Window::blurBehind() const { return impl_->blur; }
bool Window::isBlurBehindActive() const { return impl_->blur && isBlurBehindAvailable(); }
bool Window::isBlurBehindAvailable() {
    ensureApplication();
    return x11::blurAvailable();
}
bool Window::isCompositingAvailable() {
    ensureApplication();
    return x11::compositing();
}

void Window::setMinimumSize(std::optional<Size> size, bool fromContent) {
    impl_->minimumSize = size;
    impl_->minimumFromContent = fromContent;
    impl_->applyMinimumSize();
}

Size Window::minimumSize() const {
    if (impl_->widget) return {double(impl_->widget->minimumWidth()), double(impl_->widget->minimumHeight())};
    return impl_->minimumSize.value_or(Size{0, 0});
}

void Window::setShouldClose(std::function<bool()> shouldClose) { impl_->shouldClose = std::move(shouldClose); }

void Window::performClose() {
    if (impl_->shouldClose && !impl_->shouldClose()) return;
    close();
}

void Window::toggleFullScreen() {
    Impl& d = *impl_;
    if (d.fullScreen) {
        if (d.coveredFrom) {
            const Rect before = *d.coveredFrom;
            d.coveredFrom.reset();
            d.fullScreen = false;
            setFrame(before);
            d.exitedFullScreen.emit();
        } else if (d.widget) {
            d.widget->showNormal();  // the exit is reported once the window system has done it
        }
        return;
    }
    if (d.enteringFullScreen) return;  // asked already
    const auto target = screen();
    if (!d.widget || !d.widget->isVisible() || !target) {
        d.failedFullScreen.emit();
        return;
    }
    if (x11::available() && (d.level >= WindowLevel::screenSaver || !x11::fullScreenManaged())) {
        // Nobody would answer the request (no window manager runs, or it leaves this window alone): the
        // window covers its display itself.
        d.coveredFrom = d.frame;
        setFrame(target->frame);
        d.widget->raise();
        d.fullScreen = true;
        d.enteredFullScreen.emit();
        return;
    }
    d.enteringFullScreen = true;
    d.widget->showFullScreen();
}
bool Window::isFullScreen() const { return impl_->fullScreen; }
Signal<>& Window::didEnterFullScreen() { return impl_->enteredFullScreen; }
Signal<>& Window::didExitFullScreen() { return impl_->exitedFullScreen; }
Signal<>& Window::didFailToEnterFullScreen() { return impl_->failedFullScreen; }

void Window::animateOpacity(double target, double duration, TimingCurve curve, std::function<void(bool)> completion) {
    impl_->endFade(false);
    auto fade = std::make_unique<Impl::OpacityAnimation>();
    fade->from = impl_->opacity;
    fade->to = std::clamp(target, 0.0, 1.0);
    fade->duration = std::max(0.0, duration);
    fade->curve = curve;
    fade->start = RunLoop::main().uptime();
    fade->completion = std::move(completion);
    impl_->fade = std::move(fade);
    if (impl_->fade->duration <= 0) {
        impl_->stepFade();
        return;
    }
    Impl* impl = impl_.get();
    impl_->fade->timer = RunLoop::main().repeating(1.0 / 60, 0, [impl] { impl->stepFade(); });
}
bool Window::isAnimatingOpacity() const { return impl_->fade != nullptr; }

UndoManager& Window::undoManager() { return impl_->undo; }

bool Window::performKeyEquivalent(const KeyEvent& event) {
    // Undo and redo belong to a text field while one is being edited.
    if (KeyMonitor::isTextEditing() || !event.commandModifiersAre(Modifier::shortcut)) return false;
    // A step its owner refuses for now still takes the key: nothing else should act on it instead.
    if (event.charactersIgnoringModifiers == "z") {
        if (!impl_->undo.canUndo()) return false;
        impl_->undo.undo();
        return true;
    }
    if (event.charactersIgnoringModifiers == "Z") {
        if (!impl_->undo.canRedo()) return false;
        impl_->undo.redo();
        return true;
    }
    return false;
}

std::uint64_t Window::nativeWindowId() const {
    return impl_->widget && impl_->widget->windowHandle() ? std::uint64_t(impl_->widget->winId()) : 0;
}

const Node* Window::contentNode() const { return impl_->host.root(); }

namespace detail {
std::uint64_t contentVersionOf(const Window& window) {
    const ViewHost& host = const_cast<Window&>(window).impl().host;
    return std::uint64_t(host.renderCount()) + host.elementsGone();
}
void renderPending(Window& window) {
    if (window.impl().host.needsRender()) window.impl().host.render();
}
}  // namespace detail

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

void Window::setMapsBeforeContent(bool maps) { impl_->mapsBeforeContent = maps; }

void Window::show() {
    // Qt holds a window shown that another client may have destroyed or unmapped, its report still on the
    // way: the server is asked. One gone is made afresh here (the report, when it comes, finds a new
    // window); one unmapped is mapped again.
    bool mapAgain = false;
    if (impl_->widget && impl_->widget->isVisible() && x11::available()) {
        const auto state = x11::nativeState(*impl_->widget);
        if (state == x11::NativeState::gone) impl_->releaseWidget();
        mapAgain = state == x11::NativeState::unmapped;
        // A window held up keeps the attribute it was made with, above the window manager or under it.
        if (impl_->widget && impl_->heldUp()) impl_->keepManagerBypass(std::uint32_t(impl_->widget->internalWinId()));
    }
    if (!impl_->widget) impl_->makeWidget();
    if (impl_->mapsBeforeContent && !impl_->minimumFromContent && !impl_->host.root()) impl_->host.renderOnNextTurn();
    else if (impl_->host.needsRender() || !impl_->host.root()) impl_->host.render();
    if (impl_->minimumSize || impl_->minimumFromContent) impl_->applyMinimumSize();
    if (!impl_->widget->isVisible()) impl_->prepareNative();
    impl_->widget->show();
    if (mapAgain) x11::mapAgain(*impl_->widget);
    impl_->widget->raise();
    impl_->raiseSerial = Impl::nextRaise();
    Impl::restackLevels();
    impl_->watchNativeWindow();
}

void Window::makeKeyAndShow() {
    show();
    if (impl_->canBecomeKey) {
        impl_->widget->activateWindow();
        if (impl_->widget->windowHandle()) impl_->widget->windowHandle()->requestActivate();
    }
}

bool Window::grabKeyboard() {
    QWindow* native = impl_->widget && impl_->widget->isVisible() ? impl_->widget->windowHandle() : nullptr;
    impl_->keyboardGrab = native && native->setKeyboardGrabEnabled(true);
    return impl_->keyboardGrab;
}

void Window::releaseKeyboard() {
    if (!impl_->keyboardGrab) return;
    impl_->keyboardGrab = false;
    if (impl_->widget && impl_->widget->windowHandle()) impl_->widget->windowHandle()->setKeyboardGrabEnabled(false);
}

bool Window::hasKeyboardGrab() const { return impl_->keyboardGrab; }

Window* Window::keyWindow() {
    for (Impl* i : Impl::all())
        if (i->widget && i->widget->isActiveWindow()) return i->self;
    return nullptr;
}

std::uint64_t Window::focusedNativeWindow() {
    ensureApplication();
    return x11::inputFocus();
}

void Window::focusNativeWindow(std::uint64_t nativeId) {
    ensureApplication();
    x11::setInputFocus(std::uint32_t(nativeId));
}

void Window::hide() {
    ++impl_->hides;
    releaseKeyboard();
    if (impl_->widget && impl_->widget->isVisible()) {
        impl_->widget->hide();
        Impl::releaseOnNextTurn();
    }
    impl_->widgetHidden();
}

void Window::close() {
    ++impl_->hides;
    if (!impl_->widget) return;
    impl_->releaseWidget();
    impl_->closedSignal.emit();
}

void Window::releaseDrawings() {
    for (Impl* w : Impl::all()) {
        if (w->widget && w->widget->isVisible()) continue;
        w->host.releaseKeptImages();
        if (w->widget) w->widget->releaseBackingStore();
    }
    emptyDrawingCaches();
    releasingDrawings().emit();
    // Freed blocks inside the heap stay mapped until the heap's top is free; this hands their pages back.
    ::malloc_trim(0);
}

Signal<>& Window::releasingDrawings() {
    static Signal<> signal;
    return signal;
}

bool Window::isVisible() const { return impl_->widget && impl_->widget->isVisible(); }
bool Window::isKey() const { return impl_->widget && impl_->widget->isActiveWindow(); }
Signal<>& Window::focusLost() { return impl_->focusLostSignal; }
bool Window::isExposed() const { return impl_->exposed; }
bool Window::isSeen() const { return impl_->seen(); }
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

namespace {

// A screen of Qt's in the server's pixels: it keeps its top-left corner and scales its size.
ScreenRect nativeFrame(QScreen* s) {
    const QRect g = s->geometry();
    const double ratio = s->devicePixelRatio();
    return {double(g.x()), double(g.y()), std::round(g.width() * ratio), std::round(g.height() * ratio)};
}

// On X11 Qt's screens are the RandR monitors, which any client may define; the screens are then the
// displays the server shows (detail::x11::serverDisplays), each the screen of Qt's that lies exactly on
// it where there is one. A display no screen of Qt's stands for is taken in points at the pixel ratio of
// the screen over its middle (the primary's otherwise), its visible part within the desktop's work area.
std::optional<std::vector<Screen>> serverScreens() {
    auto server = x11::serverDisplays();
    if (!server) return std::nullopt;
    const QList<QScreen*> qtScreens = QGuiApplication::screens();
    std::vector<Screen> out;
    for (const DisplayArea& d : server->displays) {
        auto same = std::find_if(qtScreens.begin(), qtScreens.end(), [&](QScreen* s) { return nativeFrame(s) == d.frame; });
        if (same != qtScreens.end()) {
            Screen screen = toScreen(*same);
            screen.isPrimary = d.primary;
            out.push_back(std::move(screen));
            continue;
        }
        const ScreenPoint middle{d.frame.x + d.frame.width / 2, d.frame.y + d.frame.height / 2};
        auto over = std::find_if(qtScreens.begin(), qtScreens.end(), [&](QScreen* s) { return nativeFrame(s).contains(middle); });
        QScreen* near = over != qtScreens.end() ? *over : QGuiApplication::primaryScreen();
        const double ratio = near ? near->devicePixelRatio() : 1;
        auto points = [&](const ScreenRect& r) { return Rect{r.x, r.y, r.width / ratio, r.height / ratio}; };
        Rect visible = points(d.frame);
        if (server->workArea) {
            const ScreenRect& a = *server->workArea;
            const double x0 = std::max(a.minX(), d.frame.minX()), y0 = std::max(a.minY(), d.frame.minY());
            const double x1 = std::min(a.maxX(), d.frame.maxX()), y1 = std::min(a.maxY(), d.frame.maxY());
            // Within the display as the pixels are: its corner stays, the rest is scaled from it.
            if (x1 > x0 && y1 > y0)
                visible = Rect{d.frame.x + (x0 - d.frame.x) / ratio, d.frame.y + (y0 - d.frame.y) / ratio,
                               (x1 - x0) / ratio, (y1 - y0) / ratio};
        }
        out.push_back({d.name.empty() ? std::string("display") : d.name, points(d.frame), visible, ratio, d.primary});
    }
    if (!out.empty() && std::none_of(out.begin(), out.end(), [](const Screen& s) { return s.isPrimary; }))
        out.front().isPrimary = true;
    // The work area is anybody's to write on the root window (`xprop -root -set _NET_WORKAREA`): one that
    // leaves less than half of a screen to its windows is no panel's doing, and the whole screen is visible.
    for (Screen& screen : out)
        if (screen.visibleFrame.width < screen.frame.width / 2 || screen.visibleFrame.height < screen.frame.height / 2)
            screen.visibleFrame = screen.frame;
    return out;
}

}  // namespace

std::vector<Screen> Window::screens() {
    ensureApplication();
    std::vector<Screen> out;
    if (auto server = serverScreens()) {
        out = std::move(*server);
    } else {
        for (QScreen* s : QGuiApplication::screens()) out.push_back(toScreen(s));
    }
    std::stable_sort(out.begin(), out.end(), [](const Screen& a, const Screen& b) { return a.isPrimary > b.isPrimary; });
    return out;
}

std::optional<Screen> Window::mainScreen() {
    ensureApplication();
    if (x11::available()) {
        auto all = screens();
        if (!all.empty()) return all.front();  // the primary comes first
    }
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
    // The screens, and Qt's own (the monitors, which the window manager may follow too).
    using Layout = std::pair<std::vector<Screen>, std::vector<Screen>>;
    static Layout last;
    static bool looking = false;
    auto layout = [] {
        Layout now{screens(), {}};
        for (QScreen* s : QGuiApplication::screens()) now.second.push_back(toScreen(s));
        return now;
    };
    if (!connected) {
        ensureApplication();
        connected = true;
        last = layout();
        // Whatever may have changed them (Qt's screens, a screen's size or work area, the server's own
        // notices) is looked at on the next turn, once, and told only when the screens or the monitors
        // differ from the last ones told. A window manager that keeps windows on the monitors moves the
        // managed ones when a client's monitor comes or goes, while the screens stay what they were.
        auto look = [layout] {
            if (looking) return;
            looking = true;
            RunLoop::main().post([layout] {
                looking = false;
                auto now = layout();
                if (now == last) return;
                last = std::move(now);
                signal.emit();
                NotificationCenter::defaultCenter().post(Notices::screensDidChange);
            });
        };
        auto follow = [look](QScreen* s) {
            QObject::connect(s, &QScreen::geometryChanged, qApp, look);
            QObject::connect(s, &QScreen::availableGeometryChanged, qApp, look);
        };
        for (QScreen* s : QGuiApplication::screens()) follow(s);
        QObject::connect(qApp, &QGuiApplication::screenAdded, qApp, [look, follow](QScreen* s) {
            follow(s);
            look();
        });
        QObject::connect(qApp, &QGuiApplication::screenRemoved, qApp, look);
        QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, qApp, look);
        x11::onDisplaysChanged(look);
    }
    return signal;
}

// ---- Cursor ----

namespace {
class CursorWatcher : public QObject {
public:
    bool hidden = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (hidden && e->type() == QEvent::MouseMove) Cursor::setHiddenUntilMouseMoves(false);
        return false;
    }
};
CursorWatcher& cursorWatcher() {
    static CursorWatcher* w = [] {
        ensureApplication();
        auto* c = new CursorWatcher;
        qApp->installEventFilter(c);
        return c;
    }();
    return *w;
}
}  // namespace

void Cursor::setHiddenUntilMouseMoves(bool hidden) {
    auto& w = cursorWatcher();
    if (hidden == w.hidden) return;
    w.hidden = hidden;
    if (hidden) QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    else QGuiApplication::restoreOverrideCursor();
}
bool Cursor::isHidden() { return cursorWatcher().hidden; }

QWidget* detail::windowWidget(Window& window) { return window.impl().widget.get(); }

void detail::releaseKeptDrawings(Window& window) {
    window.impl().host.releaseKeptImages();
    emptyDrawingCaches();
}

Window* detail::windowOfNativeWindow(const QWindow* native) {
    for (Window::Impl* w : Window::Impl::all())
        if (w->widget && w->widget->windowHandle() == native) return w->self;
    return nullptr;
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

void Application::beep() {
    if (qApp) QApplication::beep();
}

}  // namespace morvane::ui
