// Pages of the desktop services for a person to look at: emoji in text, the tray mark as the tray shows
// it, and a menu as the desktop's menus draw it.

#include "platform/ui/menu.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/status_item.h"
#include "platform/ui/view.h"
#include "page_style.h"

#include <QImage>
#include <QMenu>

#include <cstring>

namespace morvane::tools {

using namespace ui;

namespace {

// Defines three snapshot pages as namespace-scope objects, each pairing a name and a size with a
// function that builds its view. The tray page sends a canvas drawing through a StatusItem and
// shows the bitmap it hands back next to the untouched drawing. The menu page fills real QMenu
// widgets from Menu values, grabs them as pixels and shows those as images, so nothing has to pop
// up on screen.
SnapshotPage emoji("ui.emoji", {560, 250}, [](Environment&) {
    std::vector<View> rows;
    for (double size : {13.0, 20.0, 34.0})
        rows.push_back(HStack(12, VAlign::firstTextBaseline,
                              {label(std::to_string(int(size)) + " pt"),
                               Text("Focus 🔥 🇫🇷 👍🏽 👩‍💻 🛡 🔐 ⚡").font(Font::system(size, Weight::medium)).foreground(kInk)}));
    rows.push_back(Text("🛡 Vesk Porn protection active").font(Font::system(13)).foreground(kInk));
    return VStack(14, HAlign::leading, rows).padding(24).frame({.maxWidth = INFINITY, .maxHeight = INFINITY, .alignment = Alignment::topLeading})
        .background(Color::hex(0x0B0A10));
});

// The tray mark, drawn at 18 points: a faint ring, its upper right quarter bold, a dot at its end.
View trayMark() {
    // Offsets are fixed points from the centre, so a larger frame moves the mark but does not
    // scale it. At 18 points the centre is 9 and the dot's right edge reaches 9 + 6.4 + 2.4 =
    // 17.8, just inside.
    return Canvas([](Painter& p, Size s) {
        Point c{s.width / 2, s.height / 2};
        Path ring, quarter;
        ring.addEllipse({c.x - 6.4, c.y - 6.4, 12.8, 12.8});
        quarter.addArc(c, 6.4, -90, 0);
        p.stroke(ring, Color::black(0.4), StrokeStyle{.lineWidth = 1.3});
        p.stroke(quarter, Color::black(), StrokeStyle{.lineWidth = 2.3, .cap = LineCap::round});
        p.fillEllipse({c.x + 6.4 - 2.4, c.y - 2.4, 4.8, 4.8}, Color::black());
    });
}

SnapshotPage tray("ui.status-item", {360, 140}, [](Environment&) {
    StatusItem item;
    item.setImage(trayMark());
    auto image = item.image();
    auto cell = [&](Color panel, std::string name) {
        return VStack(8, {Image::bitmap(image).frame(36, 36).padding(10).background(RoundedRectangle(8).fill(panel)), label(std::move(name))});
    };
    // The last cell skips the StatusItem and sits on white, because the mark is drawn in black.
    return HStack(24, {cell(Color::hex(0x202024), "dark panel"), cell(Color::hex(0x3A3A40), "grey panel"),
                       VStack(8, {trayMark().frame(36, 36).padding(10).background(RoundedRectangle(8).fill(Color::white())),
                                  label("as drawn")})})
        .frame({.maxWidth = INFINITY, .maxHeight = INFINITY})
        .background(Color::hex(0x0B0A10));
});

// Needs a running QApplication, as any widget does. The menu is filled and polished before
// adjustSize, since entries and style both decide its size. The bitmap gets device pixels along
// with their ratio.
std::shared_ptr<Bitmap> grabMenu(const Menu& menu) {
    QMenu q;
    detail::fillQMenu(q, menu);
    q.ensurePolished();
    q.adjustSize();
    QImage img = q.grab().toImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), img.devicePixelRatio());
    // Rows are copied one by one from the address Qt gives for each, into a tightly packed target:
    // at 200 pixels wide, row 3 starts at byte 2400. Four bytes per pixel relies on the conversion
    // above.
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y), std::size_t(img.width()) * 4);
    return b;
}

SnapshotPage menus("ui.menu", {520, 260}, [](Environment&) {
    Menu running;
    running.add("⚡ Running · 24:59").addSeparator().add("Show Window", [] {}).addChecked("Posture Guard camera", true, [] {});
    running.add("Stop Session...  🔐", [] {});
    Menu idle;
    idle.add("Open Morvane", [] {}).addSeparator().add("Quit", [] {}, {"q"}).addSubmenu("More", Menu().add("About", [] {}));
    auto a = grabMenu(running), b = grabMenu(idle);
    return HStack(24, VAlign::top, {Image::bitmap(a).frame(a->size().width, a->size().height),
                                    Image::bitmap(b).frame(b->size().width, b->size().height)})
        .padding(24)
        .frame({.maxWidth = INFINITY, .maxHeight = INFINITY, .alignment = Alignment::topLeading})
        .background(Color::hex(0x0B0A10));
});

}  // namespace

}  // namespace morvane::tools
