// Rendering a root view: build, layout, the re-render on the next turn of the run loop, view state by
// identity, appear and disappear, pointer events.

#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace morvane::ui::detail {

void ensureApplication() {
    static bool fontsLoaded = false;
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
    if (fontsLoaded) return;
    fontsLoaded = true;
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const char* w : {"Thin", "ExtraLight", "Light", "Regular", "Medium", "SemiBold", "Bold", "ExtraBold", "Black"})
        files.push_back(fs::path("/usr/share/fonts/opentype/inter") / (std::string("Inter-") + w + ".otf"));
    for (const char* w : {"Light", "Regular", "Medium", "SemiBold", "Bold"})
        files.push_back(fs::path("/usr/share/fonts/truetype/jetbrains-mono") / (std::string("JetBrainsMono-") + w + ".ttf"));
    std::error_code ec;
    fs::path shipped = Paths::resources() / "fonts";
    if (fs::is_directory(shipped, ec))
        for (auto& f : fs::directory_iterator(shipped, ec)) files.push_back(f.path());
    int loaded = 0;
    for (auto& f : files)
        if (fs::exists(f, ec) && QFontDatabase::addApplicationFont(QString::fromStdString(f.string())) >= 0) ++loaded;
    if (loaded == 0) Logger("com.morvane.app", "UI").error("no interface font found; install fonts-inter");
}

struct ViewHost::UnderCache {
    QImage image;
    double dpr = 0;
    Color background;
    bool current = false;  // a render marks it out of date; its memory is drawn over again
};

ViewHost::ViewHost() : token_(std::make_shared<HostToken>()) {
    token_->host = this;
    ensureApplication();
}

ViewHost::~ViewHost() {
    token_->host = nullptr;
    for (auto& [id, v] : layerViews_) {
        v->setHooks({});
        v->moveToWindow(nullptr);
    }
    for (auto& [id, a] : appearPrev_)
        if (a.disappear) a.disappear();
}

void ViewHost::setRoot(View root) {
    rootView_ = std::move(root);
    setNeedsRender();
}

void ViewHost::setSize(Size size) {
    if (size == size_) return;
    size_ = size;
    under_.reset();
    if (root_) render();
}

void ViewHost::setWindow(Window* window) {
    window_ = window;
    for (auto& [id, v] : layerViews_) v->moveToWindow(window);
}

void ViewHost::setNeedsRender() {
    if (scheduled_) return;
    scheduled_ = true;
    std::weak_ptr<HostToken> weak = token_;
    RunLoop::main().post([weak] {
        if (auto t = weak.lock(); t && t->host && t->host->scheduled_) t->host->render();
    });
}

void ViewHost::render() {
    scheduled_ = false;
    if (rendering_) return;
    rendering_ = true;
    ++renderCount_;
    for (auto& [k, box] : states_) box->visited = false;
    seen_.clear();
    appearNow_.clear();
    layerViewsNow_.clear();
    layerHosts_.clear();

    BuildCtx ctx;
    ctx.host = this;
    ctx.env = environment_.data();
    ctx.identity = 0x6D6F7276;
    root_ = buildView(rootView_, ctx);
    Size s = root_->sizeThatFits({size_.width, size_.height});
    root_->place({(size_.width - s.width) / 2, (size_.height - s.height) / 2, s.width, s.height});
    order_.clear();
    root_->finishLayout(order_);
    layerIndex_ = -1;
    if (under_) under_->current = false;
    bool cacheable = true;
    for (Element* e : order_) {
        auto* lh = dynamic_cast<LayerHostEl*>(e);
        if (!lh || !lh->view) continue;
        layerHosts_[lh->view.get()] = lh;
        if (layerIndex_ < 0) layerIndex_ = lh->paintIndex;
        // Content that is drawn offscreen as a whole around a layer view cannot be split.
        for (Element* a = lh->parentElement; a; a = a->parentElement)
            if (auto* fx = dynamic_cast<EffectEl*>(a); fx && fx->kind != EffectKind::opacity && fx->kind != EffectKind::offset &&
                                                        fx->kind != EffectKind::rotation && fx->kind != EffectKind::scale &&
                                                        fx->kind != EffectKind::clip)
                cacheable = false;
    }
    if (!cacheable) layerIndex_ = -1;
    // When everything painted before the first layer view holds it (containers, which draw nothing of their
    // own), only the background lies beneath it.
    bareUnder_ = layerIndex_ >= 0 && std::all_of(order_.begin(), order_.begin() + layerIndex_,
                                                 [this](const Element* e) { return e->subtreeEnd > layerIndex_; });

    std::erase_if(states_, [](const auto& kv) { return !kv.second->visited; });
    std::erase_if(observed_, [this](const auto& kv) { return !seen_.count(kv.first); });
    for (auto& [id, v] : layerViews_) {
        if (!layerViewsNow_.count(id)) {
            v->setHooks({});
            v->moveToWindow(nullptr);
        }
    }
    layerViews_ = std::move(layerViewsNow_);
    layerViewsNow_.clear();
    for (auto& [id, v] : layerViews_) v->moveToWindow(window_);
    rendering_ = false;

    std::map<std::uint64_t, Appearance> now;
    std::vector<std::function<void()>> calls;
    for (auto& [id, a] : appearNow_) {
        auto& slot = now[id];
        if (a.appear) slot.appear = a.appear;
        if (a.disappear) slot.disappear = a.disappear;
    }
    for (auto& [id, a] : appearNow_)
        if (a.appear && !appearPrev_.count(id)) calls.push_back(a.appear);
    for (auto& [id, a] : appearPrev_)
        if (a.disappear && !now.count(id)) calls.push_back(a.disappear);
    appearPrev_ = std::move(now);
    appearNow_.clear();

    if (needsPaint) needsPaint({0, 0, size_.width, size_.height});
    updateHover();
    for (auto& c : calls) c();
}

std::shared_ptr<StateBox> ViewHost::stateBox(std::uint64_t identity, std::string_view key) {
    auto k = std::make_pair(identity, std::string(key));
    auto it = states_.find(k);
    if (it == states_.end()) {
        auto box = std::make_shared<StateBox>();
        std::weak_ptr<HostToken> weak = token_;
        box->changed = [weak] {
            if (auto t = weak.lock(); t && t->host) t->host->setNeedsRender();
        };
        it = states_.emplace(std::move(k), std::move(box)).first;
    }
    it->second->visited = true;
    return it->second;
}

void ViewHost::observe(ObservableObject& object) {
    seen_.insert(&object);
    if (observed_.count(&object)) return;
    std::weak_ptr<HostToken> weak = token_;
    observed_.emplace(&object, object.objectWillChange().subscribe([weak] {
        if (auto t = weak.lock(); t && t->host) t->host->setNeedsRender();
    }));
}

void ViewHost::registerAppear(std::uint64_t identity, std::function<void()> appear, std::function<void()> disappear) {
    appearNow_.push_back({identity, {std::move(appear), std::move(disappear)}});
}

std::shared_ptr<LayerView> ViewHost::layerViewFor(std::uint64_t identity) const {
    auto it = layerViews_.find(identity);
    return it == layerViews_.end() ? nullptr : it->second;
}

void ViewHost::keepLayerView(std::uint64_t identity, std::shared_ptr<LayerView> view) {
    LayerView* raw = view.get();
    std::weak_ptr<HostToken> weak = token_;
    view->setHooks({[weak, raw] {
        if (auto t = weak.lock(); t && t->host) t->host->layerRepaint(raw);
    }});
    layerViewsNow_[identity] = std::move(view);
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
// Many small rectangles become a few: the 32-point tiles they touch, joined into runs along each row and
// runs of equal extent stacked.
std::vector<Rect> mergeIntoTiles(const std::vector<Rect>& rects) {
    constexpr double kTile = 32;
    std::set<std::pair<int, int>> cells;  // (row, column)
    for (auto& r : rects) {
        if (r.isEmpty()) continue;
        int c0 = int(std::floor(r.x / kTile)), c1 = int(std::floor((r.maxX() - 1e-9) / kTile));
        int r0 = int(std::floor(r.y / kTile)), r1 = int(std::floor((r.maxY() - 1e-9) / kTile));
        for (int row = r0; row <= r1; ++row)
            for (int col = c0; col <= c1; ++col) cells.insert({row, col});
    }
    std::vector<Rect> runs;
    for (auto it = cells.begin(); it != cells.end();) {
        int row = it->first, start = it->second, end = start;
        ++it;
        while (it != cells.end() && it->first == row && it->second == end + 1) end = (it++)->second;
        Rect run{start * kTile, row * kTile, (end - start + 1) * kTile, kTile};
        bool joined = false;
        for (auto& prev : runs)
            if (prev.x == run.x && prev.width == run.width && prev.maxY() == run.y) {
                prev.height += kTile;
                joined = true;
                break;
            }
        if (!joined) runs.push_back(run);
    }
    return runs;
}
}  // namespace

void ViewHost::flushLayers() {
    layerFlushPosted_ = false;
    auto dirty = std::move(dirtyLayers_);
    dirtyLayers_.clear();
    std::vector<Rect> rects;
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
        if (!needsPaint) continue;
        // Only what moved is repainted, unless so much moved that one rectangle is cheaper.
        if (structural || rects.size() > 4096) {
            needsPaint(old.united(now));
        } else {
            for (auto& r : mergeIntoTiles(rects)) needsPaint(r);
        }
    }
}

void ViewHost::paint(QPainter& painter, const Rect& dirty, double dpr, Color background) {
    if (scheduled_ || !root_) render();
    if (!dirtyLayers_.empty()) flushLayers();
    preparePainter(painter);
    const QRectF area = toQRect(dirty);
    // Over whole pixels, filling a bare background costs less than copying an image of it, and gives the same.
    auto whole = [dpr](double v) { return std::abs(v * dpr - std::round(v * dpr)) < 1e-9; };
    const bool fillUnder = bareUnder_ && whole(dirty.x) && whole(dirty.y) && whole(dirty.maxX()) && whole(dirty.maxY());
    if (layerIndex_ >= 0 && background.alpha >= 1 && !fillUnder) {
        if (!under_ || !under_->current || under_->dpr != dpr || under_->background != background) {
            const int w = std::max(1, int(std::ceil(size_.width * dpr))), h = std::max(1, int(std::ceil(size_.height * dpr)));
            if (!under_ || under_->image.width() != w || under_->image.height() != h) under_ = std::make_unique<UnderCache>();
            under_->dpr = dpr;
            under_->background = background;
            under_->current = true;
            if (under_->image.isNull()) under_->image = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
            under_->image.setDevicePixelRatio(dpr);
            under_->image.fill(toQColor(background));
            QPainter p(&under_->image);
            preparePainter(p);
            PaintCtx c{&p, {0, 0, size_.width, size_.height}, dpr, -1, layerIndex_};
            root_->paintTree(c);
        }
        QRectF source(area.x() * dpr, area.y() * dpr, area.width() * dpr, area.height() * dpr);
        painter.drawImage(area, under_->image, source);
        PaintCtx ctx{&painter, dirty, dpr, layerIndex_, 1 << 30};
        root_->paintTree(ctx);
        return;
    }
    if (background.alpha > 0) {
        if (background.alpha < 1) {
            painter.save();
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(area, toQColor(background));
            painter.restore();
        } else {
            painter.fillRect(area, toQColor(background));
        }
    }
    PaintCtx ctx{&painter, dirty, dpr, -1, 1 << 30};
    root_->paintTree(ctx);
}

// ---- pointer ----

Element* ViewHost::hitTest(Point p) { return root_ ? root_->hit(p) : nullptr; }

Element* ViewHost::tapTarget(Element* leaf) {
    for (Element* e = leaf; e; e = e->parentElement)
        if (e->tapAction) return e->style && e->style->enabled ? e : nullptr;
    return nullptr;
}

bool ViewHost::hitsInteractive(Point p) { return tapTarget(hitTest(p)) != nullptr; }

std::string ViewHost::helpAt(Point p) {
    for (Element* e = hitTest(p); e; e = e->parentElement)
        if (auto* b = dynamic_cast<BehaviorEl*>(e); b && b->kind == BehaviorKind::help) return b->textValue;
    return {};
}

void ViewHost::pointerMoved(Point p) {
    pointer_ = p;
    updateHover();
}

void ViewHost::pointerExited() {
    pointer_.reset();
    updateHover();
}

void ViewHost::pointerPressed(Point p) {
    if (scheduled_) render();
    Element* t = tapTarget(hitTest(p));
    pressed_ = t ? std::optional(t->identity) : std::nullopt;
}

void ViewHost::pointerReleased(Point p) {
    if (!pressed_) return;
    Element* t = tapTarget(hitTest(p));
    auto pressed = *pressed_;
    pressed_.reset();
    if (t && t->identity == pressed) {
        auto action = t->tapAction;
        action();
    }
}

void ViewHost::updateHover() {
    std::set<std::uint64_t> now;
    std::map<std::uint64_t, Element*> byId;
    if (pointer_ && root_) {
        Point p = *pointer_;
        Element* leaf = hitTest(p);
        for (Element* e : order_) {
            if (!e->hoverAction) continue;
            std::vector<Element*> chain;
            for (Element* a = e->parentElement; a; a = a->parentElement) chain.push_back(a);
            Point q = p;
            bool ok = true;
            for (auto it = chain.rbegin(); it != chain.rend() && ok; ++it) {
                if (!(*it)->hitTestingEnabled || !(*it)->admits(q)) ok = false;
                q = (*it)->toChildSpace(q);
            }
            if (!ok || !e->hitTestingEnabled || !e->frame().contains(q)) continue;
            bool covered = leaf && !(leaf->paintIndex >= e->paintIndex && leaf->paintIndex < e->subtreeEnd) &&
                           leaf->paintIndex > e->paintIndex;
            if (covered) continue;
            now.insert(e->identity);
            byId[e->identity] = e;
        }
    }
    if (now == hovered_) return;
    auto before = std::move(hovered_);
    hovered_ = now;
    std::map<std::uint64_t, Element*> current;
    for (Element* e : order_)
        if (e->hoverAction) current[e->identity] = e;
    for (auto id : before)
        if (!now.count(id))
            if (auto it = current.find(id); it != current.end()) it->second->hoverAction(false);
    for (auto id : now)
        if (!before.count(id)) byId[id]->hoverAction(true);
}

}  // namespace morvane::ui::detail
