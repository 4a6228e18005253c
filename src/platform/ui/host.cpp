// Rendering a root view: build, layout, the re-render on the next turn of the run loop, view state by
// identity, appear and disappear, pointer events.

#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/window.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPaintEngine>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cstdio>
#include <filesystem>

namespace morvane::ui::detail {

void ensureApplication() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "morvane";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "morvane: the UI needs a QApplication, not a QCoreApplication\n");
        std::abort();
    }
}

void ensureFonts() {
    static bool fontsLoaded = false;
    ensureApplication();
    if (fontsLoaded) return;
    fontsLoaded = true;
    // The interface faces are installed system-wide, where fontconfig already knows them: reading their
    // files again at start-up would cost every launch. They are registered by file only when fontconfig
    // does not have their family (a stale cache, a home-made install), and so are the faces shipped with
    // the application, which fontconfig never sees.
    namespace fs = std::filesystem;
    struct InstalledFamily {
        const char* family;
        fs::path folder;
        const char* prefix;
        const char* extension;
        std::vector<const char*> weights;
    };
    const InstalledFamily installed[] = {
        {"Inter", "/usr/share/fonts/opentype/inter", "Inter-", ".otf",
         {"Thin", "ExtraLight", "Light", "Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"}},
        {"JetBrains Mono", "/usr/share/fonts/truetype/jetbrains-mono", "JetBrainsMono-", ".ttf",
         {"Light", "Regular", "Medium", "SemiBold", "Bold"}},
    };
    std::vector<fs::path> files;
    bool interfaceFamilyKnown = false;
    for (const auto& f : installed) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(f.family))) {
            interfaceFamilyKnown = true;
            continue;
        }
        for (const char* w : f.weights) files.push_back(f.folder / (std::string(f.prefix) + w + f.extension));
    }
    std::error_code ec;
    fs::path shipped = Paths::resources() / "fonts";
    if (fs::is_directory(shipped, ec))
        for (auto& f : fs::directory_iterator(shipped, ec)) files.push_back(f.path());
    int loaded = 0;
    // Read here, the one way every file is: a FIFO or a device among them is a face that cannot be read, at once.
    for (auto& f : files) {
        auto read = readWholeFile(f, kLargestFontFile);
        if (read.ok() && QFontDatabase::addApplicationFontFromData(QByteArray(read.text.data(), qsizetype(read.text.size()))) >= 0)
            ++loaded;
        else if (read.status == FileRead::Status::unreadable)
            Logger("com.morvane.app", "UI").error("the font " + f.string() + " cannot be read (" + read.problem + ")");
    }
    if (loaded == 0 && !interfaceFamilyKnown)
        Logger("com.morvane.app", "UI").error("no interface font found; install fonts-inter");
}

namespace {
// Whether a rectangle in points lies on whole device pixels.
bool onWholePixels(const Rect& r, double dpr) {
    auto whole = [dpr](double v) { return std::abs(v * dpr - std::round(v * dpr)) < 1e-9; };
    return whole(r.x) && whole(r.y) && whole(r.maxX()) && whole(r.maxY());
}

// The device pixels a rectangle in points touches.
QRect deviceRect(const Rect& r, double dpr) {
    const int x0 = int(std::floor(r.x * dpr)), y0 = int(std::floor(r.y * dpr));
    return QRect(x0, y0, int(std::ceil(r.maxX() * dpr)) - x0, int(std::ceil(r.maxY() * dpr)) - y0);
}
}  // namespace

// An image kept of still content, beneath the moving layer views (over the background) or above them
// (over transparency), so that a frame of moving layers draws the layers alone between two images.
struct ViewHost::KeptImage {
    QImage image;
    double dpr = 0;
    Color background;
    int index = -1;            // the paint index it was drawn for
    bool current = false;      // a change in what it holds needs it drawn again
    std::vector<Rect> stale;   // where it must be drawn again, when current
    // For an image over transparency: which cells of kCell device pixels hold anything, so that a frame
    // blends the image only where it shows (above moving dust it is mostly empty).
    static constexpr int kCell = 16;
    std::vector<std::uint8_t> cells;
    int columns = 0;

    void scan(const QRect& device) {
        const QRect all = device.intersected(image.rect());
        if (all.isEmpty()) return;
        const int c0 = all.left() / kCell, c1 = all.right() / kCell, r0 = all.top() / kCell, r1 = all.bottom() / kCell;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const QRect cell = QRect(c * kCell, r * kCell, kCell, kCell).intersected(image.rect());
                bool any = false;
                for (int y = cell.top(); y <= cell.bottom() && !any; ++y) {
                    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                    for (int x = cell.left(); x <= cell.right(); ++x)
                        if (qAlpha(line[x]) != 0) {
                            any = true;
                            break;
                        }
                }
                cells[std::size_t(r * columns + c)] = any;
            }
    }
    // The part of `device` whose cells hold anything (empty when none does); for an image with cells.
    QRect shownWithin(const QRect& device) const {
        const QRect all = device.intersected(image.rect());
        if (all.isEmpty()) return {};
        QRect out;
        const int c0 = all.left() / kCell, c1 = all.right() / kCell, r0 = all.top() / kCell, r1 = all.bottom() / kCell;
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                if (cells[std::size_t(r * columns + c)]) out |= QRect(c * kCell, r * kCell, kCell, kCell);
        return out.intersected(all);
    }
};

ViewHost::ViewHost() : token_(std::make_shared<HostToken>()) {
    token_->host = this;
    animator_ = std::make_unique<Animator>(*this);
    ensureApplication();
}

ViewHost::~ViewHost() {
    token_->host = nullptr;
    tearingDown_ = true;
    for (auto& [view, e] : layerHosts_) {
        view->setHooks({});
        view->moveToWindow(nullptr);
    }
    root_.reset();  // disappear actions run now
}

void ViewHost::setRoot(View root) {
    rootView_ = std::move(root);
    rootChanged_ = true;
    const Transaction* t = explicitTransaction();
    rootTransaction_ = t ? std::optional(*t) : std::nullopt;
    setNeedsRender();
}

void ViewHost::setSize(Size size) {
    if (size == size_) return;
    size_ = size;
    sizeChanged_ = true;
    fullDamage_ = true;
    under_.reset();
    over_.reset();
    if (root_) render();
}

void ViewHost::setWindow(Window* window) {
    window_ = window;
    for (auto& [view, e] : layerHosts_) view->moveToWindow(window);
    windowExposure_ = {};
    if (!window) return;
    windowExposure_ = window->exposureChanged().subscribe([this](bool exposed) { setExposed(exposed); });
    setExposed(window->isExposed());
}

void ViewHost::setExposed(bool exposed) {
    if (exposed == exposed_) return;
    exposed_ = exposed;
    exposureChanged_.emit(exposed);
    // Back in sight: what changed while it was away renders now (the window's paint does it sooner, as the
    // window system asks for it).
    if (exposed && scheduled_) renderOnNextTurn();
}

void ViewHost::setNeedsRender() {
    if (scheduled_) return;
    scheduled_ = true;
    std::weak_ptr<HostToken> weak = token_;
    RunLoop::main().post([weak] {
        auto t = weak.lock();
        if (!t || !t->host || !t->host->scheduled_) return;
        // A window that cannot be seen (hidden, minimised, on another workspace, wholly covered) draws
        // nothing: its content waits, still marked, until the window comes back (Window::show renders what is
        // pending, and so do the paint and the exposure that bring it back), so changes cost nothing while it
        // is away.
        if (t->host->window_ && !t->host->window_->isSeen()) return;
        t->host->render();
    });
}

int ViewHost::bodyRuns(std::string_view typeName) const {
    auto it = bodyRuns_.find(std::string(typeName));
    return it == bodyRuns_.end() ? 0 : it->second;
}

void ViewHost::render() {
    scheduled_ = false;
    if (rendering_) return;
    rendering_ = true;
    ++renderCount_;
    try {
        update();
    } catch (...) {
        // A body threw (a page test requiring every object): the tree may be half updated; start afresh.
        rendering_ = false;
        std::fill(marked_.begin(), marked_.end(), nullptr);
        root_.reset();
        rootChanged_ = fullDamage_ = true;
        throw;
    }
    keepFocusUsable();
    // Damage added between renders (a scroll, an indicator) belongs to this one.
    lastDamage_ = std::move(damage_);
    damage_.clear();
    rendering_ = false;
    if (!preferenceReaders_.empty()) updatePreferences();

    if (needsPaint)
        for (const Rect& r : lastDamage_) needsPaint(r);
    updateHover();
    auto actions = std::move(afterRender_);
    afterRender_.clear();
    for (auto& a : actions) a();
}

void ViewHost::update() {
    // A new root view, or a root environment provided to since: reconcile from the top.
    if (rootChanged_ || !root_ || root_->slotEnv != environment_.data()) {
        rootChanged_ = false;
        fullDamage_ = true;
        BuildCtx ctx;
        ctx.host = this;
        ctx.env = environment_.data();
        ctx.identity = 0x6D6F7276;
        TransactionScope scope(std::exchange(rootTransaction_, std::nullopt));
        root_ = reconcileSlot(nullptr, std::move(root_), rootView_, ctx);
    }
    runMarkedBodies();
    layout();
    layoutOverlays();
    animator_->present();
    animator_->layoutDone();
    finishAndDamage();
}

namespace {
void mergeIntoTiles(const std::vector<Rect>& rects, Size tile, std::vector<Rect>& runs);
}  // namespace

void ViewHost::finishAndDamage() {
    damagedNew_.clear();
    finish(root_.get(), fullDamage_);
    for (Element* o : overlays_) finish(o, fullDamage_);
    for (Element* e : damagedNew_) e->damageDrawn();
    damagedNew_.clear();
    if (!coverDamage_.empty()) {
        // The thin rectangles of rings, old and new, become the tiles they touch (a stroke's antialiasing may
        // reach a pixel past its edge), within the window. Each rectangle repainted walks the tree and sets
        // up its painting again: 64-point tiles, fewer than 32-point ones, repaint a large ring sooner though
        // they hold more.
        for (Rect& r : coverDamage_) r = r.insetBy(-1.5, -1.5);
        const Rect window{0, 0, size_.width, size_.height};
        std::vector<Rect> tiles;
        mergeIntoTiles(coverDamage_, {64, 64}, tiles);
        for (const Rect& t : tiles) {
            const double x0 = std::max(t.x, 0.0), y0 = std::max(t.y, 0.0);
            addDamage({x0, y0, std::min(t.maxX(), window.maxX()) - x0, std::min(t.maxY(), window.maxY()) - y0},
                      coverBeneath_, coverAbove_);
        }
        coverDamage_.clear();
        coverBeneath_ = false;
        coverAbove_ = false;
    }
    if (!numbered_) numberElements();
    updateFocusRing();
    if (fullDamage_) {
        damage_.assign(1, {0, 0, size_.width, size_.height});
        if (under_) under_->current = false;
        if (over_) over_->current = false;
    } else {
        if (under_ && under_->current) under_->stale.insert(under_->stale.end(), underDamage_.begin(), underDamage_.end());
        if (over_ && over_->current) over_->stale.insert(over_->stale.end(), overDamage_.begin(), overDamage_.end());
    }
    underDamage_.clear();
    overDamage_.clear();
    fullDamage_ = false;
}

void ViewHost::animationFrame() {
    if (rendering_ || !root_) return;
    // What the step changes damages the old look of what it changes (a colour on its way) before layout
    // moves it: that damage is this frame's.
    damage_.clear();
    const bool running = animator_->step(animator_->now());
    if (scheduled_) {
        render();  // lays out and repaints this frame too
        return;
    }
    rendering_ = true;
    layout();  // what finished goes where layout puts it
    layoutOverlays();
    animator_->present();
    finishAndDamage();
    lastDamage_ = damage_;
    rendering_ = false;
    if (needsPaint)
        for (const Rect& r : lastDamage_) needsPaint(r);
    if (!running) updateHover();  // what ended under the pointer may take the hover
}

void ViewHost::runMarkedBodies() {
    // Outermost first: a parent's run re-runs the children it gives new values, which then need no run of
    // their own. A body may mark others (rarely); those run in a further round.
    for (int round = 0; !marked_.empty() && round < 16; ++round) {
        auto depth = [](const Element* e) {
            int d = 0;
            for (; e; e = e->parentElement) ++d;
            return d;
        };
        std::erase(marked_, nullptr);
        std::vector<std::pair<int, std::size_t>> order;
        order.reserve(marked_.size());
        for (std::size_t i = 0; i < marked_.size(); ++i) order.emplace_back(depth(marked_[i]), i);
        std::sort(order.begin(), order.end());
        const std::size_t n = marked_.size();
        for (auto& [d, i] : order) {
            ComponentEl* c = marked_[i];  // null once destroyed by an earlier run
            if (c && c->needsRun) c->run();
        }
        marked_.erase(marked_.begin(), marked_.begin() + std::ptrdiff_t(n));
    }
}

void ViewHost::layout() {
    if (!sizeChanged_ && !root_->needsPlace) return;
    sizeChanged_ = false;
    // A few rounds at most: each settles what the last one measured.
    for (int round = 0; round < 4; ++round) {
        Size s = root_->sizeThatFits({size_.width, size_.height});
        root_->place({(size_.width - s.width) / 2, (size_.height - s.height) / 2, s.width, s.height});
        if (remeasure_.empty()) break;
        for (Element* e : std::exchange(remeasure_, {})) e->invalidate(Dirty::measure);
    }
    remeasure_.clear();
}

void ViewHost::finish(Element* e, bool covered) {
    if (!e->needsFinish && e->laidOut) return;
    // The first new or damaged element on the way down covers what lies inside it.
    if (!covered && (e->wholeDamaged || !e->laidOut)) {
        damagedNew_.push_back(e);
        covered = true;
    }
    if (e->orderChanged) {
        const bool was = e->zSorted;
        e->zSorted = e->sortPaintOrder();
        for (auto& l : e->leaving) e->paintOrder.push_back(l.get());
        e->orderChanged = false;
        if (!covered && e->laidOut && (was || e->zSorted)) {  // z-indices moved something above another
            addDamage(e->toWindow(e->visual));
            damagedNew_.push_back(e);
            covered = true;
        }
    }
    Hasher h;
    h.str(e->type());
    h.d(e->frame().width), h.d(e->frame().height);
    e->hashOwn(h);
    Rect v = e->ownVisual();
    bool cacheable = e->cacheableOwn();
    const Rect f = e->frame();
    for (Element* c : e->paintOrder) {
        finish(c, covered);
        v = v.united(e->childVisualTransform(c->visual));
        h.u64(c->signature);
        h.d(c->frame().x - f.x), h.d(c->frame().y - f.y);
        cacheable = cacheable && c->cacheable;
    }
    e->visual = v;
    e->cover.clear();
    e->makeCover(e->cover);
    e->signature = h.h;
    e->cacheable = cacheable;
    e->needsFinish = false;
    e->laidOut = true;
    e->wholeDamaged = false;
}

void ViewHost::numberElements() {
    numbered_ = true;
    layerIndex_ = -1;
    overIndex_ = -1;
    bareUnder_ = false;
    if (!root_ || (layerHosts_.empty() && animator_->count() == 0)) {
        under_.reset();
        over_.reset();
        return;
    }
    // Preorder numbers in paint order: content beneath the first animated layer view is what paints before it,
    // content above the last is what paints after its subtree.
    std::vector<Element*> order;
    auto walk = [&order](auto&& self, Element* e) -> void {
        e->paintIndex = int(order.size());
        order.push_back(e);
        for (Element* c : e->paintOrder) self(self, c);
        e->subtreeEnd = int(order.size());
    };
    walk(walk, root_.get());
    bool splittable = true;
    auto moves = [&](const Element& m) {
        layerIndex_ = layerIndex_ < 0 ? m.paintIndex : std::min(layerIndex_, m.paintIndex);
        overIndex_ = std::max(overIndex_, m.subtreeEnd);
        // Content that is drawn offscreen as a whole around what moves cannot be split there.
        for (Element* a = m.parentElement; a; a = a->parentElement)
            if (auto* fx = dynamic_cast<EffectEl*>(a); fx && fx->effect != EffectKind::opacity && fx->effect != EffectKind::offset &&
                                                        fx->effect != EffectKind::rotation && fx->effect != EffectKind::scale &&
                                                        fx->effect != EffectKind::clip)
                splittable = false;
    };
    for (Element* e : order)
        if (auto* lh = dynamic_cast<LayerHostEl*>(e); lh && lh->view && lh->view->isAnimated()) moves(*lh);
    for (const auto& t : animator_->tracks()) {
        if (t->isFrame() || !t->animation.repeatsForever()) continue;
        const Element* top = t->owner;
        while (top->parentElement) top = top->parentElement;
        if (top == root_.get()) moves(*t->owner);  // not an overlay's
    }
    // Nothing moves frame after frame: no image is kept.
    if (layerIndex_ < 0 || !splittable) {
        layerIndex_ = overIndex_ = -1;
        under_.reset();
        over_.reset();
        return;
    }
    // With nothing drawn after the moving views, no image is kept above them.
    if (overIndex_ >= int(order.size())) {
        overIndex_ = -1;
        over_.reset();
    }
    // When everything painted before the view holds it (containers, which draw nothing of their own), only
    // the background lies beneath it.
    bareUnder_ = std::all_of(order.begin(), order.begin() + layerIndex_,
                             [this](const Element* e) { return e->subtreeEnd > layerIndex_; });
}

bool ViewHost::drawnBeneathLayers(const Element& e) const {
    // Paint indices hold until the tree's structure changes; until then, anything may be beneath.
    return !numbered_ || layerIndex_ < 0 || e.paintIndex < layerIndex_;
}

bool ViewHost::drawnAboveLayers(const Element& e) const {
    return !numbered_ || overIndex_ < 0 || e.subtreeEnd > overIndex_;
}

void ViewHost::addDamage(const Rect& r, bool beneath, bool above) {
    if (r.isEmpty() || fullDamage_) return;
    if (beneath) underDamage_.push_back(r);
    if (above) overDamage_.push_back(r);
    auto holds = [&r](const Rect& d) { return d.x <= r.x && d.y <= r.y && d.maxX() >= r.maxX() && d.maxY() >= r.maxY(); };
    if (damage_.size() < 64 && std::any_of(damage_.begin(), damage_.end(), holds)) return;
    damage_.push_back(r);
}

void ViewHost::addCoverDamage(const Rect& r, bool beneath, bool above) {
    if (r.isEmpty() || fullDamage_) return;
    coverDamage_.push_back(r);
    coverBeneath_ = coverBeneath_ || beneath;
    coverAbove_ = coverAbove_ || above;
}

void ViewHost::markForRun(ComponentEl* component) {
    marked_.push_back(component);
    setNeedsRender();
}

void ViewHost::forgetComponent(ComponentEl* component) {
    if (component->needsRun) std::replace(marked_.begin(), marked_.end(), component, static_cast<ComponentEl*>(nullptr));
}

void ViewHost::addReader(ObservableObject* object, ComponentEl* reader) {
    auto [it, added] = readers_.try_emplace(object);
    // The subscription ends with the object it was made to: an object destroyed and another one made at the
    // same address is subscribed to afresh.
    if (added || it->second.alive.expired()) {
        auto alive = std::make_shared<char>(0);
        it->second.alive = alive;
        std::weak_ptr<HostToken> weak = token_;
        it->second.subscription = object->objectWillChange().subscribe([weak, object, alive] {
            auto t = weak.lock();
            if (!t || !t->host) return;
            auto found = t->host->readers_.find(object);
            if (found == t->host->readers_.end()) return;
            for (ComponentEl* c : found->second.components) c->invalidateBody();
        });
    }
    it->second.components.insert(reader);
}

void ViewHost::removeReader(ObservableObject* object, ComponentEl* reader) {
    auto it = readers_.find(object);
    if (it == readers_.end()) return;
    it->second.components.erase(reader);
    if (it->second.components.empty()) readers_.erase(it);
}

void ViewHost::attachLayerView(LayerHostEl* host) {
    LayerView* raw = host->view.get();
    std::weak_ptr<HostToken> weak = token_;
    raw->setHooks({[weak, raw] {
        if (auto t = weak.lock(); t && t->host) t->host->layerRepaint(raw);
    }});
    raw->moveToWindow(window_);
    layerHosts_[raw] = host;
    numbered_ = false;
}

void ViewHost::detachLayerView(LayerHostEl* host) {
    layerHosts_.erase(host->view.get());
    dirtyLayers_.erase(host->view.get());
    numbered_ = false;
}

LayerHostEl::~LayerHostEl() {
    if (!view) return;
    if (host && !host->tearingDown()) host->detachLayerView(this);
    view->setHooks({});
    view->moveToWindow(nullptr);
}

void ViewHost::elementGone(Element* e) {
    ++elementsGone_;
    if (e->animated) animator_->forget(*e);
    if (!hovered_.empty()) std::erase(hovered_, e);
    forgetInputElement(e);
    if (!remeasure_.empty()) std::erase(remeasure_, e);
}

void ViewHost::layerRepaint(LayerView* view) {
    dirtyLayers_.insert(view);
    if (layerFlushPosted_) return;
    layerFlushPosted_ = true;
    std::weak_ptr<HostToken> weak = token_;
    RunLoop::main().post([weak] {
        if (auto t = weak.lock(); t && t->host) t->host->flushLayers();
    });
}

namespace {
// Many small rectangles become a few: the tiles they touch, joined into runs along each row; the runs come
// row by row from the top, each row's from the left (the order and shape of the rectangles of a region).
// They are put in `runs`, which is cleared first.
void mergeIntoTiles(const std::vector<Rect>& rects, Size tile, std::vector<Rect>& runs) {
    runs.clear();
    int r0 = INT_MAX, r1 = INT_MIN, c0 = INT_MAX, c1 = INT_MIN;
    auto cellsOf = [tile](const Rect& r) {
        return std::array<int, 4>{int(std::floor(r.y / tile.height)), int(std::floor((r.maxY() - 1e-9) / tile.height)),
                                  int(std::floor(r.x / tile.width)), int(std::floor((r.maxX() - 1e-9) / tile.width))};
    };
    for (auto& r : rects) {
        if (r.isEmpty()) continue;
        const auto c = cellsOf(r);
        r0 = std::min(r0, c[0]), r1 = std::max(r1, c[1]), c0 = std::min(c0, c[2]), c1 = std::max(c1, c[3]);
    }
    if (r0 > r1) return;
    const long columns = long(c1) - c0 + 1, rows = long(r1) - r0 + 1;
    if (columns * rows > (1 << 22)) {
        runs.push_back(Rect{c0 * tile.width, r0 * tile.height, double(columns) * tile.width, double(rows) * tile.height});
        return;
    }
    // A grid of the tiles over the rectangles' bounds, marked and then read row by row.
    static thread_local std::vector<std::uint8_t> grid;
    grid.assign(std::size_t(columns * rows), 0);
    for (auto& r : rects) {
        if (r.isEmpty()) continue;
        const auto c = cellsOf(r);
        for (int row = c[0]; row <= c[1]; ++row)
            std::memset(&grid[std::size_t((row - r0) * columns + (c[2] - c0))], 1, std::size_t(c[3] - c[2] + 1));
    }
    for (long row = 0; row < rows; ++row) {
        const std::uint8_t* line = &grid[std::size_t(row * columns)];
        const std::uint8_t* const end = line + columns;
        for (const std::uint8_t* at = line; (at = std::find(at, end, 1)) != end;) {
            const std::uint8_t* const last = std::find(at, end, 0);
            runs.push_back({double(c0 + (at - line)) * tile.width, double(r0 + row) * tile.height,
                            double(last - at) * tile.width, tile.height});
            at = last;
        }
    }
}

// The tiles of a layer step: a row of 32 points, cut into columns of 8. Each tile repainted copies the image
// kept beneath the layers there, and a moving mote (a few points across) in a 32-point square had a square
// many times its own size copied each frame; in 8-point columns of a 32-point row, less than half of that.
// Rows keep their height so that the tiles of a row stay one band of the window's region, which Qt holds
// and clips to cheaply; narrower rows or columns made more tiles to walk than copying them saved.
constexpr Size kLayerTile{8, 32};
}  // namespace

void ViewHost::flushLayers() {
    layerFlushPosted_ = false;
    auto dirty = std::move(dirtyLayers_);
    dirtyLayers_.clear();
    // A view that starts or stops moving frame after frame moves the point beneath which an image is kept.
    bool renumber = false;
    for (LayerView* v : dirty) renumber = v->takeAnimationChange() || renumber;
    if (renumber && root_ && !rendering_) numberElements();
    // Kept from frame to frame: grown afresh each time, they were most of the frame's allocations.
    std::vector<Rect>& rects = layerScratch_.rects;
    std::vector<Rect>& tiles = layerScratch_.tiles;
    std::vector<Rect>& repaint = layerScratch_.repaint;
    repaint.clear();
    for (LayerView* v : dirty) {
        auto it = layerHosts_.find(v);
        if (it == layerHosts_.end()) continue;
        v->arrangeIfNeeded();
        Element* e = it->second;
        Rect old = e->visual;
        rects.clear();
        bool structural = v->takeStructuralChange();
        Rect now = layerChanges(*v, e->frame().origin(), rects).united(e->frame());
        e->visual = now;
        for (Element* a = e->parentElement; a; a = a->parentElement) a->visual = a->visual.united(now);
        // Only what moved is repainted, unless so much moved that one rectangle is cheaper; in window points,
        // through the scroll views and offsets above. A still view beneath the moving ones is part of the
        // image kept of what lies there, and a still view above them part of the image kept above them; each
        // is drawn again where it changed.
        const std::size_t first = repaint.size();
        if (structural || rects.size() > 4096) {
            repaint.push_back(e->toWindow(old.united(now)));
        } else {
            mergeIntoTiles(rects, kLayerTile, tiles);
            for (auto& r : tiles) repaint.push_back(e->toWindow(r));
        }
        const auto asked = repaint.begin() + std::ptrdiff_t(first);
        if (under_ && under_->current && drawnBeneathLayers(*e)) under_->stale.insert(under_->stale.end(), asked, repaint.end());
        if (over_ && over_->current && drawnAboveLayers(*e)) over_->stale.insert(over_->stale.end(), asked, repaint.end());
    }
    if (needsPaintMany) needsPaintMany(repaint);
    else if (needsPaint)
        for (const Rect& r : repaint) needsPaint(r);
}

// Qt's raster engine hands every large fill or blend to its thread pool in pieces and waits for them; on one
// core those hand-offs cost more than the drawing (a settings page painted whole took half as long again).
// A tall area is therefore painted in bands of 64 device rows, each clipped to its rows: every pixel is
// drawn once, as it would be in one pass.
void ViewHost::paint(QPainter& painter, const Rect& dirty, double dpr, Color background) {
    if (dirty.height <= 1.5 * kBandRows / dpr) {
        paintBand(painter, dirty, {}, dpr, background);
        return;
    }
    paint(painter, std::vector<Rect>{dirty}, dpr, background);
}

namespace {
// The painter's clip in device pixels.
QRegion deviceClip(QPainter& painter) {
    const QTransform world = painter.worldTransform();
    painter.setWorldTransform(painter.deviceTransform().inverted() * world);
    QRegion clip = painter.clipRegion();
    painter.setWorldTransform(world);
    return clip;
}
}  // namespace

// Many small areas (a window's repaint after the layers moved: dozens of tiles) are painted band by band,
// each band's areas in one walk of the tree clipped to them, rather than one walk per area.
void ViewHost::paint(QPainter& painter, const std::vector<Rect>& areas, double dpr, Color background) {
    const double band = kBandRows / dpr;
    auto whole = [dpr](const Rect& r) { return onWholePixels(r, dpr); };
    Rect all;
    for (const Rect& a : areas) all = all.isEmpty() ? a : all.united(a);
    if (all.isEmpty()) return;
    std::vector<Rect> parts;
    // A region's rectangles come from the top: each band then looks only at those that reach it.
    const bool topDown = std::is_sorted(areas.begin(), areas.end(), [](const Rect& a, const Rect& b) { return a.y < b.y; });
    std::size_t first = 0;
    auto partsIn = [&](const Rect& rows) {
        parts.clear();
        if (topDown)
            while (first < areas.size() && areas[first].maxY() <= rows.y) ++first;
        for (std::size_t i = topDown ? first : 0; i < areas.size(); ++i) {
            if (topDown && areas[i].y >= rows.maxY()) break;
            if (Rect part = areas[i].intersection(rows); !part.isEmpty()) parts.push_back(part);
        }
    };
    double step = band;
    for (double y = std::floor(all.y / band) * band; y < all.maxY(); y += step) {
        step = band;
        Rect rows{all.x, y, all.width, band};
        partsIn(rows);
        if (parts.empty()) continue;
        // Qt hands a fill to its thread pool once it has 96 spans, and through a region a row holds a span
        // for each of its rectangles. Two or three areas side by side (a ring's tiles, left and right) make
        // the band shorter, so that its fills stay in this thread; more would make too many walks.
        std::size_t sideBySide = 1;
        for (const Rect& a : parts) {
            std::size_t n = 0;
            for (const Rect& b : parts) n += b.y <= a.y && a.y < b.maxY();
            sideBySide = std::max(sideBySide, n);
        }
        if (sideBySide > 1 && sideBySide <= 3 && double(sideBySide) * kBandRows >= 96) {
            step = std::floor(95.0 / double(sideBySide)) / dpr;
            rows.height = step;
            partsIn(rows);
            if (parts.empty()) continue;
        }
        // A clip region holds whole pixels: parts that are not are painted one by one.
        const bool joined = parts.size() > 1 && std::all_of(parts.begin(), parts.end(), whole);
        if (!joined) {
            for (const Rect& part : parts) {
                painter.save();
                painter.setClipRect(toQRect(part), Qt::IntersectClip);
                const QRegion clip = whole(part) ? deviceClip(painter) : QRegion();
                bandClip_ = whole(part) ? &clip : nullptr;
                paintBand(painter, part, {}, dpr, background);
                bandClip_ = nullptr;
                painter.restore();
            }
            continue;
        }
        Rect bounds = parts.front();
        static thread_local std::vector<QRect> pixels;
        pixels.clear();
        for (const Rect& part : parts) {
            pixels.emplace_back(int(std::lround(part.x * dpr)), int(std::lround(part.y * dpr)),
                                int(std::lround(part.width * dpr)), int(std::lround(part.height * dpr)));
            bounds = bounds.united(part);
        }
        const QRegion region = bandedRegion(pixels);
        painter.save();
        // The region is in device pixels: set without the painter's scale for the device.
        const QTransform world = painter.worldTransform();
        painter.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr) * world, false);
        painter.setClipRegion(region, Qt::IntersectClip);
        painter.setWorldTransform(world, false);
        const QRegion clip = deviceClip(painter);
        bandClip_ = &clip;
        paintBand(painter, bounds, parts, dpr, background);
        bandClip_ = nullptr;
        painter.restore();
    }
}

// Brings a kept image up to date: the elements from `from` (wholly earlier ones left out) up to `to`, over
// the background, drawn whole when it is new or no longer current, else where it went stale.
void ViewHost::keepImage(std::unique_ptr<KeptImage>& kept, int from, int to, double dpr, Color background) {
    auto draw = [&](QPainter& p, const Rect& r) {
        PaintCtx c{&p, r, dpr, from, to};
        root_->paintTree(c);
    };
    const int index = from >= 0 ? from : to;
    if (!kept || !kept->current || kept->dpr != dpr || kept->background != background || kept->index != index) {
        const int w = std::max(1, int(std::ceil(size_.width * dpr))), h = std::max(1, int(std::ceil(size_.height * dpr)));
        // Beneath the moving views the image is opaque: kept without alpha, it is copied rather than blended.
        const QImage::Format format = background.alpha >= 1 ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        if (!kept || kept->image.width() != w || kept->image.height() != h || kept->image.format() != format)
            kept = std::make_unique<KeptImage>();
        kept->dpr = dpr;
        kept->background = background;
        kept->index = index;
        kept->current = true;
        kept->stale.clear();
        if (kept->image.isNull()) kept->image = QImage(w, h, format);
        kept->image.setDevicePixelRatio(dpr);
        kept->image.fill(toQColor(background));
        {
            QPainter p(&kept->image);
            preparePainter(p);
            draw(p, {0, 0, size_.width, size_.height});
        }
        if (kept->image.hasAlphaChannel()) {
            kept->columns = (w + KeptImage::kCell - 1) / KeptImage::kCell;
            kept->cells.assign(std::size_t(kept->columns * ((h + KeptImage::kCell - 1) / KeptImage::kCell)), 0);
            kept->scan(kept->image.rect());
        }
        return;
    }
    if (kept->stale.empty()) return;
    {
        QPainter p(&kept->image);
        preparePainter(p);
        for (const Rect& stale : kept->stale) {
            // Over the whole pixels it touches: a pixel the area covers in part would be cleared in part, keep
            // some of what it showed, and have that drawn over again (a row brighter along the area's edge).
            const QRect d = deviceRect(stale, dpr);
            const Rect r{d.x() / dpr, d.y() / dpr, d.width() / dpr, d.height() / dpr};
            p.save();
            p.setClipRect(toQRect(r));
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(toQRect(r), toQColor(background));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            draw(p, r);
            p.restore();
        }
    }
    if (!kept->cells.empty())
        for (const Rect& r : kept->stale) kept->scan(deviceRect(r, dpr));
    kept->stale.clear();
}

void ViewHost::drawKept(QPainter& painter, const KeptImage& kept, const std::vector<Rect>& areas, double dpr) {
    // Through Qt each area goes span by span through the band's clip region, which for the small tiles of a
    // layer step costs several times the copy itself; into a window's pixels at whole pixels, the rows are
    // copied (or blended, for the image above) here, each area lying within the clip.
    QImage* direct = directPixels(painter);
    const QTransform m = painter.deviceTransform();
    if (m.type() > QTransform::TxScale || m.m11() != dpr || m.m22() != dpr || m.dx() != std::round(m.dx()) ||
        m.dy() != std::round(m.dy()))
        direct = nullptr;
    for (const Rect& r : areas) {
        QRect device = deviceRect(r, dpr);
        QRectF area = toQRect(r);
        if (!kept.cells.empty()) {
            // Only where the image holds anything; the rest would blend transparent pixels.
            const QRect shown = kept.shownWithin(device);
            if (shown.isEmpty()) continue;
            device &= shown;
            area &= QRectF(shown.x() / dpr, shown.y() / dpr, shown.width() / dpr, shown.height() / dpr);
            if (area.isEmpty()) continue;
        }
        if (direct && onWholePixels(r, dpr)) {
            const QPoint offset(int(m.dx()), int(m.dy()));
            blendInto(*direct, kept.image, offset, device.translated(offset));
            continue;
        }
        painter.drawImage(area, kept.image, QRectF(area.x() * dpr, area.y() * dpr, area.width() * dpr, area.height() * dpr));
    }
}

void ViewHost::paintBand(QPainter& painter, const Rect& dirty, const std::vector<Rect>& areas, double dpr, Color background) {
    if (scheduled_ || !root_) render();
    if (!dirtyLayers_.empty()) flushLayers();
    if (!numbered_ && root_) numberElements();
    preparePainter(painter);
    const std::vector<Rect> whole{dirty};
    const std::vector<Rect>& shown = areas.empty() ? whole : areas;
    if (layerIndex_ >= 0 && background.alpha >= 1) {
        // Over whole pixels, filling a bare background costs less than copying an image of it, and gives the same.
        if (bareUnder_ && onWholePixels(dirty, dpr)) {
            for (const Rect& r : shown) painter.fillRect(toQRect(r), toQColor(background));
        } else {
            keepImage(under_, -1, layerIndex_, dpr, background);
            drawKept(painter, *under_, shown, dpr);
        }
        // The moving views, and what lies between them, are drawn every time.
        PaintCtx ctx{&painter, dirty, dpr, layerIndex_, overIndex_ >= 0 ? overIndex_ : 1 << 30, areas, bandClip_};
        root_->paintTree(ctx);
        if (overIndex_ >= 0) {
            keepImage(over_, overIndex_, 1 << 30, dpr, Color::clear());
            drawKept(painter, *over_, shown, dpr);
        }
        paintOverlays(painter, dirty, dpr);
        paintFocusRing(painter, dirty);
        paintDragPreview(painter, dirty, dpr);
        return;
    }
    if (background.alpha > 0) {
        for (const Rect& r : shown) {
            if (background.alpha < 1) {
                painter.save();
                painter.setCompositionMode(QPainter::CompositionMode_Source);
                painter.fillRect(toQRect(r), toQColor(background));
                painter.restore();
            } else {
                painter.fillRect(toQRect(r), toQColor(background));
            }
        }
    }
    PaintCtx ctx{&painter, dirty, dpr, -1, 1 << 30, areas, bandClip_};
    root_->paintTree(ctx);
    paintOverlays(painter, dirty, dpr);
    paintFocusRing(painter, dirty);
    paintDragPreview(painter, dirty, dpr);
}

namespace {
void releaseEffectImages(Element& e) {
    if (auto* effect = dynamic_cast<EffectEl*>(&e)) {
        effect->kept.reset();
        effect->lastKey = 0;
    }
    for (auto& c : e.children)
        if (c) releaseEffectImages(*c);
}
}  // namespace

void ViewHost::releaseKeptImages() {
    under_.reset();
    over_.reset();
    if (root_) releaseEffectImages(*root_);
}

void ViewHost::paintAfresh(QPainter& painter, double dpr, Color background) {
    if (scheduled_ || !root_) render();
    if (!dirtyLayers_.empty()) flushLayers();
    preparePainter(painter);
    const Rect all{0, 0, size_.width, size_.height};
    painter.fillRect(toQRect(all), toQColor(background));
    paintingAfresh = true;
    PaintCtx ctx{&painter, all, dpr, -1, 1 << 30};
    root_->paintTree(ctx);
    paintOverlays(painter, all, dpr);
    paintingAfresh = false;
    paintFocusRing(painter, all);
    paintDragPreview(painter, all, dpr);
}

// ---- pointer ----

Element* ViewHost::hitTest(Point p) {
    Element* top = pointerRoot();
    return top ? top->hit(p) : nullptr;
}

Element* ViewHost::tapTarget(Element* leaf) {
    for (Element* e = leaf; e; e = e->parentElement)
        if (e->tapAction) return e->style && e->style->enabled ? e : nullptr;
    return nullptr;
}

bool ViewHost::hitsInteractive(Point p) { return tapTarget(hitTest(p)) != nullptr; }

std::string ViewHost::helpAt(Point p) {
    for (Element* e = hitTest(p); e; e = e->parentElement)
        if (auto* b = dynamic_cast<BehaviorEl*>(e); b && b->behavior == BehaviorKind::help) return b->textValue;
    return {};
}

void ViewHost::pointerMoved(Point p) {
    pointer_ = p;
    if (press_) pointerDragged(p);
    updateHover();
}

void ViewHost::pointerExited() {
    pointer_.reset();
    updateHover();
}

namespace {

// The hover area of an element: its frame, or the content shape given to what it modifies.
bool hoverHits(const Element* e, Point p) {
    if (!e->frame().contains(p)) return false;
    for (const Element* c = e->chainContent(); c; c = c->chainContent())
        if (auto* b = dynamic_cast<const BehaviorEl*>(c); b && b->behavior == BehaviorKind::contentShape) return b->admits(p);
    return true;
}

// Elements with a hover action whose hover area holds `p`, down the branches whose drawing reaches it.
void collectHover(Element* e, Point p, std::vector<Element*>& out) {
    if (!e->hitTestingEnabled || !e->admits(p)) return;
    if (e->hoverAction && hoverHits(e, p)) out.push_back(e);
    Point q = e->toChildSpace(p);
    for (auto& c : e->children)
        if (c && c->visual.contains(q)) collectHover(c.get(), q, out);
}

// Whether `a` is drawn over `b`: after it, and neither inside the other.
bool drawnOver(const Element* a, const Element* b) {
    auto depth = [](const Element* e) {
        int d = 0;
        for (; e; e = e->parentElement) ++d;
        return d;
    };
    int da = depth(a), db = depth(b);
    const Element *x = a, *y = b;
    while (da > db) x = x->parentElement, --da;
    while (db > da) y = y->parentElement, --db;
    if (x == y) return false;  // one holds the other
    while (x->parentElement != y->parentElement) x = x->parentElement, y = y->parentElement;
    for (const Element* c : x->parentElement->paintOrder) {
        if (c == y) return true;  // b's branch first: a's is drawn over it
        if (c == x) return false;
    }
    return false;
}

}  // namespace

void ViewHost::updateHover() {
    std::vector<Element*> now;
    if (pointer_ && root_) {
        const Point p = *pointer_;
        collectHover(pointerRoot(), p, now);
        if (!now.empty()) {
            // A hover area is blocked by what is drawn over it and takes the pointer.
            Element* leaf = hitTest(p);
            if (leaf) std::erase_if(now, [leaf](Element* e) { return drawnOver(leaf, e); });
        }
    }
    if (now != hovered_) {
        auto before = std::exchange(hovered_, now);
        for (Element* e : before)
            if (std::find(now.begin(), now.end(), e) == now.end()) e->hoverAction(false);
        for (Element* e : now)
            if (std::find(before.begin(), before.end(), e) == before.end()) e->hoverAction(true);
    }
    if (pointer_)
        for (std::size_t i = 0; i < hovered_.size(); ++i) hovered_[i]->hoverMoved(*pointer_);
}

}  // namespace morvane::ui::detail
