// Presentations drawn inside the window: sheets, alerts and confirmation dialogs, popovers.
//
// A presenting modifier (.sheet, .alert, .confirmationDialog, .popover) is an element around the view it is
// attached to. While presented it owns a second element tree, an overlay, which the host keeps in a list
// above its root: laid out over the whole window after the root, painted after it, and hit-tested first
// (a sheet or dialog takes every click, a popover closes on a click outside it). The overlay's content is
// reconciled with the presenter's environment, plus a dismiss action, so it keeps its state by identity
// like any view; the tree as tests read it shows the overlay among the presenter's children.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <algorithm>
#include <cmath>

namespace morvane::ui {

namespace detail {

namespace {

enum class OverlayKind { sheet, dialog, popover };

constexpr double kArrow = 9;     // the popover's arrow, from its base to its tip
constexpr double kMargin = 8;    // kept free between a presentation and the window's edge
constexpr double kSheetRadius = 12;
constexpr double kPopoverRadius = 10;

// The colours of the layer's own presentations, matching the design kit's dark surfaces.
constexpr Color kBackdrop = Color::black(0.5);
constexpr Color kCardFill = Color::hex(0x15131B);
constexpr Color kCardEdge = Color::white(0.09);
constexpr Color kBright = Color::hex(0xFBF9FF);
constexpr Color kSecondary = Color::hex(0x9A94A6);
constexpr Color kAccent = Color::hex(0x9B45EA);
constexpr Color kDestructive = Color::hex(0xFF6B7A);

class OverlayEl;

// The presenting modifier. The overlay is not among its children (it is laid out and drawn by the host),
// but the tree shows it there.
class PresentEl final : public PassEl {
public:
    explicit PresentEl(std::string_view type) : PassEl(type) {}
    ~PresentEl() override;
    std::vector<const Node*> childNodes() const override;
    void dismissOverlay();

    std::unique_ptr<OverlayEl> overlay;
    std::optional<std::string> key;  // of what the overlay shows
    // The presenter's latest way to close: its binding changes with every render, the box stays.
    std::shared_ptr<std::function<void()>> closeBox = std::make_shared<std::function<void()>>();
};

class OverlayEl final : public Element {
public:
    OverlayEl(OverlayKind k, PresentEl* p)
        : Element(k == OverlayKind::sheet ? "Sheet" : k == OverlayKind::dialog ? "Dialog" : "Popover"), kind(k), presenter(p) {}

    Property property(std::string_view name) const override {
        if (name == "edge") return double(int(placedEdge));
        return Element::property(name);
    }
    Size measure(const Proposal& p) override { return {std::max(0.0, p.width), std::max(0.0, p.height)}; }
    bool sizeFollowsChildren() const override { return false; }
    void placeContent(const Rect& r) override;
    void paint(PaintCtx& ctx) const override;
    void hashOwn(Hasher& h) const override {
        h.u64(unsigned(kind)), h.u64(unsigned(placedEdge));
        h.d(card.x), h.d(card.y), h.d(card.width), h.d(card.height), h.d(tip.x), h.d(tip.y);
    }
    Rect ownVisual() const override {
        if (kind != OverlayKind::popover) return frame_;
        return card.insetBy(-kArrow - 12, -kArrow - 12);
    }
    // Sheets and dialogs are modal, and a click outside a popover closes it: nothing beneath takes it.
    bool hitsSelf(Point) const override { return true; }

    // The presenter's frame in window points, where a popover attaches.
    Rect anchor() const { return presenter ? presenter->toWindow(presenter->frame()) : Rect{}; }
    Path bubblePath() const;

    OverlayKind kind;
    PresentEl* presenter;
    Edge edge = Edge::bottom;
    Edge placedEdge = Edge::bottom;
    Rect card;                    // where the content is, in window points
    Point tip;                    // the popover arrow's tip
    Rect placedAnchor;            // the anchor the popover was placed for
    std::function<void()> close;  // Escape (sheets, popovers), a click outside (popovers)
    bool passesOutsideClick = false;  // a popover whose closing click also reaches what lies beneath
    std::function<bool(const KeyEvent&)> dialogKeys;
    std::uint64_t focusBeneath = 0;  // the serial of what had the focus when a modal one came
};

PresentEl::~PresentEl() {
    // The presenting view leaves while it presents: the presentation goes with it, and its binding is cleared
    // after the render, so that it does not come back when the view does.
    if (overlay && host && !host->tearingDown() && *closeBox) {
        host->afterRender(*closeBox);
        host->setNeedsRender();
    }
    dismissOverlay();
}

std::vector<const Node*> PresentEl::childNodes() const {
    auto out = PassEl::childNodes();
    if (overlay) out.push_back(overlay.get());
    return out;
}

void PresentEl::dismissOverlay() {
    if (!overlay) return;
    if (host && !host->tearingDown()) {
        overlay->damageOld();
        host->removeOverlay(overlay.get());
    }
    overlay.reset();
}

void OverlayEl::placeContent(const Rect& r) {
    if (children.empty()) return;
    Element& c = *children[0];
    // Its own size, within the window.
    const double maxW = std::max(0.0, r.width - 2 * kMargin), maxH = std::max(0.0, r.height - 2 * kMargin);
    Size s = c.sizeThatFits({kUnspecified, kUnspecified});
    if (s.width > maxW || s.height > maxH) {
        s = c.sizeThatFits({std::min(s.width, maxW), std::min(s.height, maxH)});
        s = {std::min(s.width, maxW), std::min(s.height, maxH)};
    }
    if (kind != OverlayKind::popover) {
        card = {std::round(r.x + (r.width - s.width) / 2), std::round(r.y + (r.height - s.height) / 2), s.width, s.height};
        c.place(card);
        return;
    }
    const Rect a = placedAnchor = anchor();
    auto fits = [&](Edge e) {
        switch (e) {
            case Edge::bottom: return a.maxY() + kArrow + s.height <= r.maxY() - kMargin;
            case Edge::top: return a.y - kArrow - s.height >= r.y + kMargin;
            case Edge::leading: return a.x - kArrow - s.width >= r.x + kMargin;
            case Edge::trailing: return a.maxX() + kArrow + s.width <= r.maxX() - kMargin;
        }
        return true;
    };
    auto opposite = [](Edge e) {
        switch (e) {
            case Edge::bottom: return Edge::top;
            case Edge::top: return Edge::bottom;
            case Edge::leading: return Edge::trailing;
            case Edge::trailing: return Edge::leading;
        }
        return e;
    };
    placedEdge = !fits(edge) && fits(opposite(edge)) ? opposite(edge) : edge;
    auto clampTo = [](double v, double lo, double hi) { return hi < lo ? lo : std::clamp(v, lo, hi); };
    const bool vertical = placedEdge == Edge::bottom || placedEdge == Edge::top;
    double x, y;
    if (vertical) {
        x = clampTo(a.center().x - s.width / 2, r.x + kMargin, r.maxX() - kMargin - s.width);
        y = placedEdge == Edge::bottom ? a.maxY() + kArrow : a.y - kArrow - s.height;
        tip = {clampTo(a.center().x, x + kPopoverRadius + kArrow, x + s.width - kPopoverRadius - kArrow),
               placedEdge == Edge::bottom ? a.maxY() : a.y};
    } else {
        y = clampTo(a.center().y - s.height / 2, r.y + kMargin, r.maxY() - kMargin - s.height);
        x = placedEdge == Edge::trailing ? a.maxX() + kArrow : a.x - kArrow - s.width;
        tip = {placedEdge == Edge::trailing ? a.maxX() : a.x,
               clampTo(a.center().y, y + kPopoverRadius + kArrow, y + s.height - kPopoverRadius - kArrow)};
    }
    card = {std::round(x), std::round(y), s.width, s.height};
    c.place(card);
}

Path OverlayEl::bubblePath() const {
    Path p;
    p.addRoundedRect(card, kPopoverRadius);
    // The arrow's base sits just inside the card, so the two join into one outline.
    Point a, b;
    switch (placedEdge) {
        case Edge::bottom: a = {tip.x - kArrow, card.y + 1}, b = {tip.x + kArrow, card.y + 1}; break;
        case Edge::top: a = {tip.x - kArrow, card.maxY() - 1}, b = {tip.x + kArrow, card.maxY() - 1}; break;
        case Edge::trailing: a = {card.x + 1, tip.y - kArrow}, b = {card.x + 1, tip.y + kArrow}; break;
        case Edge::leading: a = {card.maxX() - 1, tip.y - kArrow}, b = {card.maxX() - 1, tip.y + kArrow}; break;
    }
    p.moveTo(a);
    p.lineTo(tip);
    p.lineTo(b);
    p.closeSubpath();
    return p;
}

// A soft shadow under a card: widening rings of faint black. Wide strokes cost Qt a good deal, and a card
// repaints in several bands and whenever something on it changes, so the shadow is drawn once into an image
// per outline (and pixel phase) and kept.
void drawSoftShadow(QPainter& p, const QPainterPath& shape, double radius, double alpha, double dpr) {
    const QRectF bounds = shape.boundingRect().translated(0, radius / 3).adjusted(-radius - 1, -radius - 1, radius + 1, radius + 1);
    // The image's top left on a device pixel; what lies between it and the outline is part of the key.
    const QPointF origin(std::floor(bounds.left() * dpr) / dpr, std::floor(bounds.top() * dpr) / dpr);
    const QPainterPath local = shape.translated(-origin);
    Hasher key;
    key.str("soft shadow");
    key.d(radius), key.d(alpha), key.d(dpr), key.d(bounds.width()), key.d(bounds.height());
    for (int i = 0; i < local.elementCount(); ++i) {
        const QPainterPath::Element e = local.elementAt(i);
        key.u64(unsigned(e.type));
        key.d(std::round(e.x * dpr * 64)), key.d(std::round(e.y * dpr * 64));
    }
    auto& images = ImageCache::shared();
    const QImage* image = images.find(key.h);
    if (!image) {
        QImage made(int(std::ceil((bounds.right() - origin.x()) * dpr)) + 1,
                    int(std::ceil((bounds.bottom() - origin.y()) * dpr)) + 1, QImage::Format_ARGB32_Premultiplied);
        made.setDevicePixelRatio(dpr);
        made.fill(Qt::transparent);
        QPainter q(&made);
        preparePainter(q);
        q.setBrush(Qt::NoBrush);
        const int steps = 8;
        for (int i = steps; i >= 1; --i) {
            QPen pen(QColor::fromRgbF(0, 0, 0, float(alpha / steps)));
            pen.setWidthF(radius * 2 * i / steps);
            pen.setJoinStyle(Qt::RoundJoin);
            q.setPen(pen);
            q.drawPath(local.translated(0, radius / 3));
        }
        q.end();
        image = &images.insert(key.h, std::move(made));
    }
    p.drawImage(origin, *image);
}

void OverlayEl::paint(PaintCtx& ctx) const {
    QPainter& p = *ctx.painter;
    p.save();
    if (kind == OverlayKind::popover) {
        QPainterPath bubble = toQPath(bubblePath()).simplified();
        drawSoftShadow(p, bubble, 10, 0.35, ctx.dpr);
        p.fillPath(bubble, toQColor(kCardFill));
        paintChildren(ctx);
        p.setPen(QPen(toQColor(kCardEdge), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(bubble);
        p.restore();
        return;
    }
    p.fillRect(toQRect(frame_), toQColor(kBackdrop));
    QPainterPath shape;
    shape.addRoundedRect(toQRect(card), kSheetRadius, kSheetRadius);
    drawSoftShadow(p, shape, 16, 0.45, ctx.dpr);
    p.save();
    if (kind == OverlayKind::sheet) {
        // A sheet's content brings its own background; beneath it, the kit's dark surface.
        p.fillPath(shape, toQColor(kCardFill));
        p.setClipPath(shape, Qt::IntersectClip);
    }
    paintChildren(ctx);
    p.restore();  // back to the clip of the area being painted
    p.setPen(QPen(toQColor(kCardEdge), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

// ---- dialogs ----

// Return's button: the one marked default, else the first that neither cancels nor destroys.
const DialogButton* defaultButton(const std::vector<DialogButton>& buttons) {
    for (auto& b : buttons)
        if (b.isDefault) return &b;
    for (auto& b : buttons)
        if (b.role == ButtonRole::none) return &b;
    return nullptr;
}
const DialogButton* cancelButton(const std::vector<DialogButton>& buttons) {
    for (auto& b : buttons)
        if (b.role == ButtonRole::cancel) return &b;
    return nullptr;
}

View dialogButtonView(const DialogButton& b, bool isDefault, std::function<void()> choose) {
    const Color fill = isDefault ? kAccent : Color::white(b.role == ButtonRole::cancel ? 0.1 : 0.07);
    const Color ink = b.role == ButtonRole::destructive ? kDestructive : kBright;
    View label = Text(b.title)
                     .font(Font::system(13, isDefault ? Weight::semibold : Weight::medium))
                     .foreground(ink)
                     .lineLimit(1)
                     .frame(FlexFrame{.maxWidth = infinity, .minHeight = 30})
                     .background(RoundedRectangle(8).fill(fill));
    return Button(std::move(choose), std::move(label)).id(b.title);
}

View dialogCard(const std::string& title, bool showsTitle, const std::string& message,
                const std::vector<DialogButton>& buttons, const std::function<void(const DialogButton&)>& choose) {
    const DialogButton* def = defaultButton(buttons);
    std::vector<View> rows;
    for (const auto& b : buttons) rows.push_back(dialogButtonView(b, &b == def, [choose, b] { choose(b); }));
    return VStack(16, {
                          VStack(6, {
                                        If(showsTitle, Text(title)
                                                           .font(Font::system(14, Weight::semibold))
                                                           .foreground(kBright)
                                                           .fixedSize(false, true)),
                                        If(!message.empty(), Text(message)
                                                                 .font(Font::system(12))
                                                                 .foreground(kSecondary)
                                                                 .fixedSize(false, true)),
                                    })
                              .multilineTextAlignment(TextAlignment::center),
                          VStack(8, std::move(rows)),
                      })
        .padding(20)
        .frame(300, std::nullopt)
        .background(RoundedRectangle(kSheetRadius).fill(kCardFill));
}

// ---- presenting ----

struct PresentNode final : ModifierNodeOf<PresentEl> {
    OverlayKind overlayKind = OverlayKind::sheet;
    std::string_view typeName;
    std::optional<std::string> key;
    std::function<void()> close;
    std::function<View()> content;  // sheets and popovers
    Edge edge = Edge::bottom;
    PopoverOutsideClick outside = PopoverOutsideClick::closes;
    // Dialogs
    std::string title, message;
    bool showsTitle = true;
    std::vector<DialogButton> buttons;

    std::uint64_t kind() const override { return mix(typeKind(typeid(PresentNode)), unsigned(overlayKind)); }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<PresentEl>(typeName); }
    void apply(PresentEl& e, BuildCtx& ctx) const override;
};

void PresentNode::apply(PresentEl& e, BuildCtx& ctx) const {
    *e.closeBox = close;
    if (!key) {
        e.dismissOverlay();
        e.key.reset();
        return;
    }
    if (e.overlay && e.key != key) e.dismissOverlay();  // another item: another sheet
    e.key = key;
    if (!e.overlay) {
        e.overlay = std::make_unique<OverlayEl>(overlayKind, &e);
        e.overlay->host = ctx.host;
        if (ctx.host) ctx.host->addOverlay(e.overlay.get());
    }
    OverlayEl& o = *e.overlay;
    std::weak_ptr<std::function<void()>> box = e.closeBox;
    auto closeNow = [box] {
        if (auto b = box.lock(); b && *b) (*b)();
    };
    o.close = closeNow;
    o.tapAction = overlayKind == OverlayKind::popover ? std::function<void()>(closeNow) : nullptr;
    o.passesOutsideClick = overlayKind == OverlayKind::popover && outside == PopoverOutsideClick::closesAndPasses;
    o.set(o.edge, edge, Dirty::place);

    // The content sees the presenter's environment, enabled again (a presentation is a window of its own),
    // and the dismiss action.
    auto style = std::make_shared<Inherited>(ctx.style());
    style->enabled = true;
    auto env = std::make_shared<EnvData>();
    env->parent = ctx.env;
    env->kind = EnvData::Kind::value;
    env->key = std::type_index(typeid(Dismiss));
    env->value = DismissAction(e.closeBox);
    env->equal = anyEqual<DismissAction>();
    env->style = *style == *ctx.env->style ? ctx.env->style : std::shared_ptr<const Inherited>(std::move(style));
    o.assignStyle(env->style);
    BuildCtx c = ctx;
    c.env = env;
    c.axis = Axis::none;
    c.identity = mix(ctx.identity, hashOf(*key));

    View view;
    if (overlayKind == OverlayKind::dialog) {
        auto choose = [closeNow](const DialogButton& b) {
            if (b.action) b.action();
            closeNow();
        };
        view = dialogCard(title, showsTitle, message, buttons, choose);
        const DialogButton* def = defaultButton(buttons);
        const DialogButton* cancel = cancelButton(buttons);
        std::optional<DialogButton> onReturn = def ? std::optional(*def) : std::nullopt;
        std::optional<DialogButton> onEscape = cancel ? std::optional(*cancel) : std::nullopt;
        o.dialogKeys = [choose, closeNow, onReturn, onEscape](const KeyEvent& k) {
            if (k.key == Key::escape) {
                if (onEscape) choose(*onEscape);
                else closeNow();
                return true;
            }
            if (k.key == Key::returnKey || k.key == Key::enter) {
                if (onReturn) choose(*onReturn);
                return true;  // a dialog takes Return whether or not it has a default button
            }
            return false;
        };
    } else if (overlayKind == OverlayKind::popover) {
        // A click inside the popover is its own, never the outside click that closes it.
        view = (content ? content() : View()).contentShape(Rectangle()).onTap([] {});
    } else {
        view = content ? content() : View();
    }
    reconcileChild(o, 0, view, c, 1);
}

View present(const View& presenter, std::shared_ptr<PresentNode> n) {
    n->child = presenter;
    return View(std::shared_ptr<const ViewNode>(std::move(n)));
}

std::function<void()> clearing(Binding<bool> flag) {
    return [flag] { flag.set(false); };
}

}  // namespace

View makeSheet(const View& presenter, std::optional<std::string> key, std::function<void()> close,
               std::function<View()> content) {
    auto n = std::make_shared<PresentNode>();
    n->typeName = ".sheet";
    n->key = std::move(key);
    n->close = std::move(close);
    n->content = std::move(content);
    return present(presenter, std::move(n));
}

// ---- the host's list of overlays ----

namespace {
Element* findSerial(Element* e, std::uint64_t serial) {
    if (e->serial == serial) return e;
    for (auto& c : e->children)
        if (c)
            if (Element* found = findSerial(c.get(), serial)) return found;
    return nullptr;
}
}  // namespace

void ViewHost::addOverlay(Element* overlay) {
    auto* o = static_cast<OverlayEl*>(overlay);
    if (o->kind != OverlayKind::popover && focused_) o->focusBeneath = focused_->serial;
    overlays_.push_back(overlay);
    structureChanged();
    // A sheet holds the keys: once it shows, the focus is on its first control (past the buttons that cancel
    // it), unless what it shows put the focus inside already. A dialog's Return and Escape choose by the
    // buttons' roles, so none of its buttons takes them first.
    if (o->kind != OverlayKind::sheet) return;
    std::weak_ptr<HostToken> weak = token_;
    afterRender([weak, overlay, serial = overlay->serial] {
        auto t = weak.lock();
        if (!t || !t->host) return;
        ViewHost& h = *t->host;
        if (std::find(h.overlays_.begin(), h.overlays_.end(), overlay) == h.overlays_.end() || overlay->serial != serial) return;
        for (const Element* f = h.focused_; f; f = f->parentElement)
            if (f == overlay) return;
        if (Element* first = initialFocus(overlay)) h.setFocus(first);
    });
}

void ViewHost::removeOverlay(Element* overlay) {
    // Its elements leave the hover list as they are destroyed; the next render hovers what lies beneath.
    std::erase(overlays_, overlay);
    // The focus moved into a modal presentation goes back to where it was, as to a window that is key again.
    const std::uint64_t beneath = static_cast<OverlayEl*>(overlay)->focusBeneath;
    if (!beneath) return;
    std::weak_ptr<HostToken> weak = token_;
    afterRender([weak, beneath] {
        auto t = weak.lock();
        if (!t || !t->host || t->host->focused_) return;
        ViewHost& h = *t->host;
        for (Element* tree : h.keyTrees())
            if (Element* e = findSerial(tree, beneath); e && e->acceptsFocus()) {
                h.setFocus(e);
                return;
            }
    });
}

bool ViewHost::drawsTree(const Element* top) const {
    return top == root_.get() || std::find(overlays_.begin(), overlays_.end(), top) != overlays_.end();
}

Element* ViewHost::pointerRoot() const { return overlays_.empty() ? root_.get() : overlays_.back(); }

bool ViewHost::closePopoverPassingPress(Point p) {
    if (overlays_.empty()) return false;
    auto* o = static_cast<OverlayEl*>(overlays_.back());
    if (!o->passesOutsideClick || !o->close || o->bubblePath().contains(p)) return false;
    o->close();
    render();  // the popover goes, so that the press finds what lies beneath
    return overlays_.empty() || overlays_.back() != o;
}

std::vector<Element*> ViewHost::keyTrees() const {
    std::vector<Element*> trees;
    if (root_) trees.push_back(root_.get());
    for (Element* e : overlays_) {
        if (static_cast<OverlayEl*>(e)->kind != OverlayKind::popover) trees.clear();
        trees.push_back(e);
    }
    return trees;
}

bool ViewHost::inKeyTree(const Element* e) const {
    if (!e) return false;
    while (e->parentElement) e = e->parentElement;
    if (overlays_.empty()) return e == root_.get();
    const auto trees = keyTrees();
    return std::find(trees.begin(), trees.end(), e) != trees.end();
}

void ViewHost::layoutOverlays() {
    const Rect window{0, 0, size_.width, size_.height};
    for (Element* e : overlays_) {
        auto* o = static_cast<OverlayEl*>(e);
        // A popover follows its anchor.
        if (o->kind == OverlayKind::popover && !(o->anchor() == o->placedAnchor)) o->invalidate(Dirty::place);
        o->place(window);
    }
}

void ViewHost::paintOverlays(QPainter& painter, const Rect& dirty, double dpr) {
    for (Element* o : overlays_) {
        PaintCtx ctx{&painter, dirty, dpr, -1, 1 << 30};
        o->paintTree(ctx);
    }
}

bool ViewHost::overlayKey(const KeyEvent& event) {
    if (overlays_.empty()) return false;
    auto* o = static_cast<OverlayEl*>(overlays_.back());
    if (o->dialogKeys) return o->dialogKeys(event);
    if (event.key == Key::escape && o->close) {
        o->close();
        return true;
    }
    return false;
}

}  // namespace detail

View View::sheet(Binding<bool> isPresented, std::function<View()> content) const {
    return detail::makeSheet(*this, isPresented.get() ? std::optional<std::string>("") : std::nullopt,
                             detail::clearing(isPresented), std::move(content));
}

namespace detail {
namespace {
// A dialog shown while `isPresented` holds, which clears it when it closes. The type name outlives every
// element (the elements keep it as a view): a literal.
std::shared_ptr<PresentNode> dialogNode(std::string_view typeName, const Binding<bool>& isPresented, std::string title,
                                        std::string message) {
    auto n = std::make_shared<PresentNode>();
    n->overlayKind = OverlayKind::dialog;
    n->typeName = typeName;
    n->key = isPresented.get() ? std::optional<std::string>("") : std::nullopt;
    n->close = clearing(isPresented);
    n->title = std::move(title);
    n->message = std::move(message);
    return n;
}
}  // namespace
}  // namespace detail

View View::alert(std::string title, Binding<bool> isPresented, std::vector<DialogButton> actions, std::string message) const {
    auto n = detail::dialogNode(".alert", isPresented, std::move(title), std::move(message));
    if (actions.empty()) actions.push_back({"OK", {}, ButtonRole::none, true});
    n->buttons = std::move(actions);
    return detail::present(*this, std::move(n));
}

View View::confirmationDialog(std::string title, Binding<bool> isPresented, TitleVisibility titleVisibility,
                              std::vector<DialogButton> actions, std::string message) const {
    auto n = detail::dialogNode(".confirmationDialog", isPresented, std::move(title), std::move(message));
    n->showsTitle = titleVisibility != TitleVisibility::hidden;
    // A confirmation can always be declined.
    if (!detail::cancelButton(actions)) actions.push_back(DialogButton::cancel());
    n->buttons = std::move(actions);
    return detail::present(*this, std::move(n));
}

View View::popover(Binding<bool> isPresented, Edge arrowEdge, std::function<View()> content, PopoverOutsideClick outside) const {
    auto n = std::make_shared<detail::PresentNode>();
    n->overlayKind = detail::OverlayKind::popover;
    n->typeName = ".popover";
    n->key = isPresented.get() ? std::optional<std::string>("") : std::nullopt;
    n->close = detail::clearing(isPresented);
    n->content = std::move(content);
    n->edge = arrowEdge;
    n->outside = outside;
    return detail::present(*this, std::move(n));
}

}  // namespace morvane::ui
