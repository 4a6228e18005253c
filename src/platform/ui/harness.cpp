/*
 * Drives a ViewHost without a window: it renders a view tree on demand, feeds it input, looks
 * nodes up and draws the result into bitmaps. Most calls go through root() first, which renders if
 * needed, so lookups, input and pictures use the current tree; most input methods then call
 * settle(), so their effects show on return. Rectangles the host asks to repaint pile up in Impl,
 * and each picture remembers its place in that list. repaintDamage() starts from that place to
 * update an older picture in part.
 */
#include "platform/ui/harness.h"

#include "platform/run_loop.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/scroll.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace morvane::ui {

using namespace detail;

RenderStatistics renderStatistics() {
    return {blurCount(), ImageCache::shared().hits(), keptDiscCount(), keptSpriteCount()};
}

// Lives on the heap at a fixed address, because the paint callback and the menu presenter both
// keep a raw pointer to it.
struct Harness::Impl {
    ViewHost host;
    // Every rectangle a render or an animation frame asked to repaint, in order, as a window collects them
    // between two paints; each picture remembers how much of it it already holds.
    std::vector<Rect> asked;
    // Length of asked at the latest picture or repaint; the starting point for bitmaps that are
    // not in pictures.
    std::size_t lastPicture = 0;
    // Each picture with the length of asked it already covers. The pointers are weak, so the
    // harness keeps no picture alive.
    std::vector<std::pair<std::weak_ptr<Bitmap>, std::size_t>> pictures;
    Color background = Color::black();
    std::optional<Menu> menu;
    MenuPresenter previousPresenter;
};

// The paint callback is set before the size and the root, so rectangles asked for by those two
// calls are recorded as well.
Harness::Harness(View root, Size size) : impl_(std::make_unique<Impl>()) {
    impl_->host.needsPaint = [impl = impl_.get()](const Rect& r) { impl->asked.push_back(r); };
    impl_->host.setSize(size);
    impl_->host.setRoot(std::move(root));
    Impl* impl = impl_.get();
    // The presenter is shared state outside the harness. Harnesses whose lives overlap must end in
    // reverse order, since each puts back the presenter it found.
    impl_->previousPresenter = setMenuPresenter([impl](const Menu& menu, Window*, Point) { impl->menu = menu; });
}
// Runs before impl_ is destroyed, so the presenter holding a pointer to Impl is replaced while
// that pointer is still valid.
Harness::~Harness() { setMenuPresenter(std::move(impl_->previousPresenter)); }

Environment& Harness::environment() { return impl_->host.environment(); }
void Harness::setRoot(View root) { impl_->host.setRoot(std::move(root)); }
void Harness::setSize(Size size) { impl_->host.setSize(size); }
void Harness::setExposed(bool exposed) { impl_->host.setExposed(exposed); }
Size Harness::size() const { return impl_->host.size(); }
void Harness::setBackground(Color color) { impl_->background = color; }

// Renders when the host needs it or has no tree yet, but leaves the run loop alone; effects of
// queued work need settle().
const Node& Harness::root() {
    if (impl_->host.needsRender() || !impl_->host.root()) impl_->host.render();
    return *impl_->host.root();
}

// Queued work runs first because it may change state that the render must show. This is a single
// pass: work queued by that render waits for the next call.
void Harness::settle() {
    RunLoop::main().runPending();
    if (impl_->host.needsRender()) impl_->host.render();
}

int Harness::renderCount() const { return impl_->host.renderCount(); }
int Harness::bodyRuns(std::string_view componentType) const { return impl_->host.bodyRuns(componentType); }
// The host's own latest damage, not the growing list that repaintDamage() uses.
const std::vector<Rect>& Harness::damage() const { return impl_->host.lastDamage(); }
int Harness::runningAnimations() const { return int(impl_->host.animator().count()); }

namespace {
// Depth first, parent before children, so the first match in tree order wins when several nodes
// share an id.
const Node* findIdIn(const Node& n, std::string_view id) {
    if (n.id() == id) return &n;
    for (const Node* c : n.childNodes())
        if (const Node* f = findIdIn(*c, id)) return f;
    return nullptr;
}
const Node* findTextIn(const Node& n, std::string_view text) {
    if (n.text() == text) return &n;
    for (const Node* c : n.childNodes())
        if (const Node* f = findTextIn(*c, text)) return f;
    return nullptr;
}
}  // namespace

const Node* Harness::find(std::string_view type, std::string_view text) { return root().find(type, text); }
const Node* Harness::findId(std::string_view id) { return findIdIn(root(), id); }
std::vector<const Node*> Harness::findAll(std::string_view type) { return root().findAll(type); }

const Node& Harness::get(std::string_view type, std::string_view text) {
    if (const Node* n = find(type, text)) return *n;
    throw std::runtime_error("no " + std::string(type) + (text.empty() ? "" : " \"" + std::string(text) + "\"") +
                             " in\n" + dump());
}
const Node& Harness::byId(std::string_view id) {
    if (const Node* n = findId(id)) return *n;
    throw std::runtime_error("no node with id " + std::string(id) + " in\n" + dump());
}
const Node& Harness::byText(std::string_view text) {
    if (const Node* n = findTextIn(root(), text)) return *n;
    throw std::runtime_error("no node with text \"" + std::string(text) + "\" in\n" + dump());
}

// A frame is given in its parent's space, so the point is converted once per Element ancestor on
// the way up. Ancestors that are not Elements add no conversion.
Point Harness::center(const Node& node) {
    Point p = node.frame().center();
    for (const Node* a = node.parent(); a; a = a->parent())
        if (auto* e = dynamic_cast<const Element*>(a)) p = e->fromChildSpace(p);
    return p;
}

// Moves to the point before pressing, as a real pointer would. It does not settle: a needed render
// happens at the next root(), and queued run loop work waits for settle().
void Harness::click(Point p, unsigned modifiers) {
    root();
    impl_->host.pointerMoved(p);
    impl_->host.pointerPressed(p, modifiers);
    impl_->host.pointerReleased(p);
}
// The centre is computed from the node's frame before click() renders, and the node is not used
// after that.
void Harness::click(const Node& node, unsigned modifiers) { click(center(node), modifiers); }
void Harness::hover(Point p) {
    root();
    impl_->host.pointerMoved(p);
}
void Harness::hover(const Node& node) { hover(center(node)); }
void Harness::hoverOut() { impl_->host.pointerExited(); }
std::string Harness::helpAt(Point p) {
    root();
    return impl_->host.helpAt(p);
}

bool Harness::key(const KeyEvent& event) {
    root();
    bool taken = impl_->host.keyDown(event);
    settle();
    return taken;
}
bool Harness::key(Key k, unsigned modifiers) { return key(KeyEvent::named(k, modifiers)); }
bool Harness::key(std::string character, unsigned modifiers) {
    return key(KeyEvent::character(std::move(character), modifiers));
}
bool Harness::textInput(const TextInput& input) {
    root();
    bool taken = impl_->host.textInput(input);
    settle();
    return taken;
}
// Sends one key event per UTF-8 code point, settling after each, so every character meets the tree
// the previous one left. Newline and tab go out as named keys.
void Harness::type(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Bytes of the form 10xxxxxx continue a code point. For "aé\n" the lengths are 1, 2 and 1,
        // the last one sent as the return key.
        std::size_t length = 1;
        while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) ++length;
        const std::string_view c = text.substr(i, length);
        i += length;
        if (c == "\n") key(Key::returnKey);
        else if (c == "\t") key(Key::tab);
        else key(KeyEvent::character(std::string(c)));
    }
}
const Node* Harness::focused() {
    root();
    return impl_->host.focusedElement();
}
void Harness::rightClick(Point p) {
    root();
    impl_->host.pointerMoved(p);
    impl_->host.secondaryPressed(p);
    settle();
}
void Harness::rightClick(const Node& node) { rightClick(center(node)); }
// Settles between the clicks, so the second one meets the tree as the first left it.
void Harness::doubleClick(Point p) {
    click(p);
    settle();
    click(p);
    settle();
}
void Harness::doubleClick(const Node& node) { doubleClick(center(node)); }
void Harness::pointerDown(Point p) {
    root();
    impl_->host.pointerMoved(p);
    impl_->host.pointerPressed(p);
    settle();
}
void Harness::pointerMove(Point p) {
    root();
    impl_->host.pointerMoved(p);
    settle();
}
void Harness::pointerUp(Point p) {
    root();
    impl_->host.pointerMoved(p);
    impl_->host.pointerReleased(p);
    settle();
}
// Moves in equal steps, at least one, each settled. From (0, 0) to (100, 40) in 4 steps the moves
// go to (25, 10), (50, 20), (75, 30) and (100, 40), then the pointer is released there.
void Harness::drag(Point from, Point to, int steps) {
    pointerDown(from);
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        const double t = double(i) / steps;
        pointerMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    pointerUp(to);
}
bool Harness::wheel(Point p, double deltaX, double deltaY, bool precise) {
    root();
    ScrollEvent e;
    e.deltaX = deltaX;
    e.deltaY = deltaY;
    e.precise = precise;
    bool taken = impl_->host.scrollWheel(p, e);
    settle();
    return taken;
}
// For example, scroll(p, 0, 40) sends a deltaY of -40.
void Harness::scroll(Point p, double dx, double dy) {
    // dx, dy: how far the view scrolls (down and right positive); a wheel event carries the content's move.
    wheel(p, -dx, -dy, true);
}

Point Harness::scrollOffset(const Node& node) {
    // The scroll view that the node's modifiers modify, else the nearest one around it.
    if (auto* e = dynamic_cast<const Element*>(&node))
        for (; e; e = e->chainContent())
            if (auto* sv = dynamic_cast<const ScrollEl*>(e)) return sv->offset;
    // Reached when the node's own chain has no scroll view; climbs from the node itself to the
    // root.
    for (const Node* n = &node; n; n = n->parent())
        if (auto* sv = dynamic_cast<const ScrollEl*>(n)) return sv->offset;
    throw std::runtime_error("no ScrollView holds or is " + std::string(node.type()));
}

// Points into the harness's own copy, which lasts until an item is chosen or another menu is
// presented.
const Menu* Harness::shownMenu() const { return impl_->menu ? &*impl_->menu : nullptr; }

bool Harness::chooseMenuItem(std::string_view title) {
    if (!impl_->menu) return false;
    // Moved to a local so the menu outlives its own action, even if that action presents a new
    // menu into impl_.
    Menu menu = std::move(*impl_->menu);
    impl_->menu.reset();  // a choice closes the menu (before its action, which may open another)
    if (menu.choose(title)) return true;
    impl_->menu = std::move(menu);  // an item that cannot be chosen leaves the menu open, nothing run
    return false;
}

namespace {
// Rounds up so a partial pixel is still covered, and gives at least 1 so an empty size still makes
// a valid image: 100.5 points at scale 1 give 101 pixels, 0 points give 1.
int harnessPixels(double points, double scale) { return std::max(1, int(std::ceil(points * scale))); }
}  // namespace

std::shared_ptr<Bitmap> Harness::image(double scale) { return picture(scale, false); }
std::shared_ptr<Bitmap> Harness::windowImage() { return picture(1, true); }

std::shared_ptr<Bitmap> Harness::picture(double scale, bool windowPixels) {
    root();
    // Counted after root(), whose render may ask for more, and before painting, so anything asked
    // during the painting still counts as missing from this picture.
    const std::size_t holds = impl_->asked.size();  // this picture holds all asked so far
    impl_->lastPicture = holds;
    Size s = impl_->host.size();
    // A painter draws at one pixel per point at the least, whatever the image's ratio: a smaller scale is
    // drawn at one and the image scaled down.
    const double drawn = std::max(scale, 1.0);
    QImage img(harnessPixels(s.width, drawn), harnessPixels(s.height, drawn),
               windowPixels ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888_Premultiplied);
    // Lets the painter work in points while the image holds points times drawn pixels.
    img.setDevicePixelRatio(drawn);
    img.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is scaled or converted.
        QPainter p(&img);
        impl_->host.paint(p, {0, 0, s.width, s.height}, drawn, impl_->background);
    }
    if (drawn != scale)
        img = img.scaled(harnessPixels(s.width, scale), harnessPixels(s.height, scale), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
    // The bitmap takes bytes in RGBA order, so a picture painted in the window format is converted
    // here.
    img = img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // Carries the requested scale, not the drawn one; repaintDamage() chooses its path by it.
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), scale);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y),
                    std::size_t(img.width()) * 4);
    std::erase_if(impl_->pictures, [](const auto& picture) { return picture.first.expired(); });
    impl_->pictures.emplace_back(b, holds);
    return b;
}

// Paints at scale 1 through paintAfresh() and leaves lastPicture and pictures alone, so taking one
// does not change where a later repaintDamage() starts.
std::shared_ptr<Bitmap> Harness::freshImage() {
    root();
    const Size s = impl_->host.size();
    QImage img(harnessPixels(s.width, 1), harnessPixels(s.height, 1), QImage::Format_RGBA8888_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        impl_->host.paintAfresh(p, 1, impl_->background);
    }
    auto b = std::make_shared<Bitmap>(img.width(), img.height(), 1);
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(b->pixels() + std::size_t(y) * std::size_t(img.width()) * 4, img.constScanLine(y), std::size_t(img.width()) * 4);
    return b;
}

void Harness::repaintDamage(Bitmap& image) {
    root();
    // What was asked since this image was drawn or last repainted, as a window repaints its own pixels;
    // for an image the harness did not draw, since the last picture.
    auto picture = std::ranges::find_if(impl_->pictures, [&](const auto& p) { return p.first.lock().get() == &image; });
    const std::size_t from = picture != impl_->pictures.end() ? picture->second : impl_->lastPicture;
    // A copy, because painting below may add to asked and so invalidate iterators into it.
    const std::vector<Rect> damage(impl_->asked.begin() + std::ptrdiff_t(std::min(from, impl_->asked.size())), impl_->asked.end());
    // Must come before the call to image() below, which erases from and adds to pictures and so
    // invalidates this iterator.
    if (picture != impl_->pictures.end()) picture->second = impl_->asked.size();
    impl_->lastPicture = impl_->asked.size();
    if (image.scale() < 1) {
        // Drawn at one pixel per point and scaled down: the damaged pixels are taken from a new image.
        auto fresh = this->image(image.scale());
        const double s = image.scale();
        for (const Rect& r : damage) {
            // Rounded outward to whole pixels and cut to the image: x from 3 to 7 at scale 0.5
            // gives 1.5 to 3.5, so pixels 1 to 3 are copied. A rectangle wholly outside leaves x0
            // >= x1 or y0 >= y1 and copies nothing.
            const int x0 = std::max(0, int(std::floor(r.x * s))), x1 = std::min(image.width(), int(std::ceil(r.maxX() * s)));
            const int y0 = std::max(0, int(std::floor(r.y * s))), y1 = std::min(image.height(), int(std::ceil(r.maxY() * s)));
            for (int y = y0; y < y1 && x0 < x1; ++y)
                std::memcpy(image.pixels() + (std::size_t(y) * std::size_t(image.width()) + std::size_t(x0)) * 4,
                            fresh->pixels() + (std::size_t(y) * std::size_t(fresh->width()) + std::size_t(x0)) * 4,
                            std::size_t(x1 - x0) * 4);
        }
        image.changed();
        return;
    }
    // Wraps the bitmap's memory without copying, so the painter writes straight into the caller's
    // image.
    QImage img(image.pixels(), image.width(), image.height(), image.width() * 4, QImage::Format_RGBA8888_Premultiplied);
    img.setDevicePixelRatio(image.scale());
    QPainter p(&img);
    const double s = image.scale();
    for (const Rect& r : damage) {
        // Widened to whole pixels so the clip cuts no pixel in part. At scale 2, x from 1.3 to 2.3
        // becomes 1 to 2.5.
        Rect whole{std::floor(r.x * s) / s, std::floor(r.y * s) / s, 0, 0};
        whole.width = std::ceil(r.maxX() * s) / s - whole.x;
        whole.height = std::ceil(r.maxY() * s) / s - whole.y;
        // Saved and restored for each rectangle, so neither its clip nor painter state left by the
        // host reaches the next one.
        p.save();
        p.setClipRect(toQRect(whole));
        impl_->host.paint(p, whole, s, impl_->background);
        p.restore();
    }
    p.end();
    image.changed();
}

// Draws a new picture through image(), so it also moves lastPicture forward.
bool Harness::writePng(const std::filesystem::path& file, double scale) { return image(scale)->writePng(file); }

std::string Harness::dump() { return root().dump(); }

}  // namespace morvane::ui
