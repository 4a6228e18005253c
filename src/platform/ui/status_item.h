#pragma once

#include "platform/signal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/menu.h"
#include "platform/ui/painter.h"

#include <memory>
#include <optional>
#include <string>

namespace morvane::ui {

class View;

// The application's item in the desktop's tray (a StatusNotifierItem on the session bus, or the older
// system tray), with an image and a menu. Desktops without a tray show nothing: the item then reports
// itself unavailable, logs it once and keeps its image and menu for when a tray appears. Main thread only.
class StatusItem {
public:
    StatusItem();
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // The image, drawn by the layer: `view` rendered at `size` points (at twice the pixels). A template
    // image keeps only the view's coverage and is drawn in a light ink, so that a mark drawn in black reads
    // on the dark panels of most desktops.
    void setImage(const View& view, Size size = {18, 18}, bool isTemplate = true);
    std::shared_ptr<const Bitmap> image() const;
    void setToolTip(std::string text);
    // Replaces the menu (menus are values: build a new one whenever what it shows changes).
    void setMenu(Menu menu);
    const Menu& menu() const;

    void show();
    void hide();
    bool isShown() const;

    // Whether the desktop has somewhere to show the item; checked when it is shown.
    bool isAvailable() const;
    Signal<bool>& availabilityChanged();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::ui
