// The tray item on QSystemTrayIcon, which speaks StatusNotifierItem (with its menu over D-Bus) where a host
// is registered and falls back to the XEmbed system tray.

#include "platform/ui/status_item.h"

#include "platform/logger.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/view.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstring>

namespace morvane::ui {

struct StatusItem::Impl {
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<QMenu> qmenu;
    Menu menu;
    std::shared_ptr<const Bitmap> image;
    std::string toolTip;
    bool shown = false;
    std::optional<bool> available;
    Signal<bool> availability;

    void checkAvailability() {
        bool now = QSystemTrayIcon::isSystemTrayAvailable();
        if (available == now) return;
        bool first = !available.has_value();
        available = now;
        if (!now) {
            static bool logged = false;
            if (!std::exchange(logged, true))
                Logger("com.morvane.app", "UI").info("the desktop has no tray: the status item is not shown");
        }
        if (!first || !now) availability.emit(now);
    }
};

namespace {

QImage toQImage(const Bitmap& b) {
    QImage img(b.width(), b.height(), QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < b.height(); ++y)
        std::memcpy(img.scanLine(y), b.pixels() + std::size_t(y) * std::size_t(b.width()) * 4, std::size_t(b.width()) * 4);
    img.setDevicePixelRatio(b.scale());
    return img;
}

}  // namespace

StatusItem::StatusItem() : impl_(std::make_unique<Impl>()) {
    detail::ensureApplication();
    impl_->qmenu = std::make_unique<QMenu>();
}

StatusItem::~StatusItem() {
    if (impl_->tray) impl_->tray->hide();
    impl_->tray.reset();
}

void StatusItem::setImage(const View& view, Size size, bool isTemplate) {
    // Drawn at twice the size, for panels on high-density screens.
    Harness h(view, size);
    h.setBackground(Color::clear());
    auto bitmap = h.image(2);
    if (isTemplate) {
        // The panels of the desktops this runs on are dark far more often than light, and a tray item
        // cannot ask which: a template is drawn in a light ink.
        QColor ink(0xF4, 0xF1, 0xFA);
        std::uint8_t* p = bitmap->pixels();
        for (std::size_t i = 0, n = std::size_t(bitmap->width()) * std::size_t(bitmap->height()); i < n; ++i) {
            std::uint8_t a = p[i * 4 + 3];
            p[i * 4 + 0] = std::uint8_t(ink.red() * a / 255);
            p[i * 4 + 1] = std::uint8_t(ink.green() * a / 255);
            p[i * 4 + 2] = std::uint8_t(ink.blue() * a / 255);
        }
    }
    impl_->image = bitmap;
    if (impl_->tray) impl_->tray->setIcon(QIcon(QPixmap::fromImage(toQImage(*bitmap))));
}

std::shared_ptr<const Bitmap> StatusItem::image() const { return impl_->image; }

void StatusItem::setToolTip(std::string text) {
    impl_->toolTip = std::move(text);
    if (impl_->tray) impl_->tray->setToolTip(QString::fromStdString(impl_->toolTip));
}

void StatusItem::setMenu(Menu menu) {
    impl_->menu = std::move(menu);
    detail::fillQMenu(*impl_->qmenu, impl_->menu);
}

const Menu& StatusItem::menu() const { return impl_->menu; }

void StatusItem::show() {
    impl_->shown = true;
    impl_->checkAvailability();
    if (!impl_->tray) {
        impl_->tray = std::make_unique<QSystemTrayIcon>();
        if (impl_->image) impl_->tray->setIcon(QIcon(QPixmap::fromImage(toQImage(*impl_->image))));
        impl_->tray->setToolTip(QString::fromStdString(impl_->toolTip));
        impl_->tray->setContextMenu(impl_->qmenu.get());
        // A click on the item opens its menu too, as the desktops that only report activation expect.
        QObject::connect(impl_->tray.get(), &QSystemTrayIcon::activated, impl_->tray.get(),
                         [this](QSystemTrayIcon::ActivationReason r) {
                             if (r == QSystemTrayIcon::Trigger && impl_->qmenu && !impl_->qmenu->isVisible())
                                 impl_->qmenu->popup(QCursor::pos());
                         });
    }
    impl_->tray->show();
}

void StatusItem::hide() {
    impl_->shown = false;
    if (impl_->tray) impl_->tray->hide();
}

bool StatusItem::isShown() const { return impl_->shown && impl_->available.value_or(false); }

bool StatusItem::isAvailable() const {
    impl_->checkAvailability();
    return *impl_->available;
}

Signal<bool>& StatusItem::availabilityChanged() { return impl_->availability; }

}  // namespace morvane::ui
