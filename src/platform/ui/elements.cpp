// Layout: each element answers the size it takes for a proposal, then places its children.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <QGlyphRun>
#include <QRawFont>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

namespace morvane::ui::detail {

namespace {


// The result is negative when the child is larger than its space, so it hangs over the edge
// instead of being clamped: a size of 30 in a space of 20 gives -5 for center and -10 for
// trailing.
double alignOffset(HAlign a, double space, double size) {
    switch (a) {
    case HAlign::leading: return 0;
    case HAlign::center: return (space - size) / 2;
    case HAlign::trailing: return space - size;
    }
    return 0;
}
// Center and both text baselines share the default branch, so a caller that doesn't work out
// baselines itself gets a centred child.
double alignOffset(VAlign a, double space, double size) {
    switch (a) {
    case VAlign::top: return 0;
    case VAlign::bottom: return space - size;
    default: return (space - size) / 2;
    }
}

// Where a child of size `cs` goes in `r` under `a`; baselines are handled by the caller.
Point aligned(const Rect& r, Size cs, Alignment a) {
    return {r.x + alignOffset(a.horizontal, r.width, cs.width), r.y + alignOffset(a.vertical, r.height, cs.height)};
}

}  // namespace

// ---- Element ----

namespace {
// Incremented before use, so the first element gets 1 and 0 stays free to mean "no content" in
// setChainContent().
std::uint64_t gSerial = 0;
}

Element::Element(std::string_view type) : serial(++gSerial), type_(type) {}

// A host that is tearing down isn't told about each element that goes with it.
Element::~Element() {
    if (host && !host->tearingDown()) host->elementGone(this);
}

// Empty slots are skipped because takeChainContent() leaves a null in slot 0 until new content is
// linked in.
std::vector<const Node*> Element::childNodes() const {
    std::vector<const Node*> out;
    out.reserve(children.size());
    for (auto& c : children)
        if (c) out.push_back(c.get());
    for (auto& l : leaving) out.push_back(l.get());  // still drawn while they leave
    return out;
}

// Moves the content out and hands over ownership. lastChainContent_ keeps its old value, which is
// how setChainContent() can later tell whether the same element came back.
std::unique_ptr<Element> Element::takeChainContent() {
    if (!isModifier || children.empty()) return nullptr;
    return std::move(children[0]);
}

// Grows the list as needed, which may leave null slots before `index`. An element already in the
// slot is destroyed by the assignment. Nothing is invalidated here; that is left to the caller.
void Element::setChild(std::size_t index, std::unique_ptr<Element> child) {
    if (children.size() <= index) children.resize(index + 1);
    child->setParent(this);
    children[index] = std::move(child);
}

// Compares serials, not pointers, because slot 0 may have been emptied by takeChainContent() in
// the meantime. Taking the content out and putting the same element back therefore counts as no
// change and keeps the layout, while a different serial triggers childrenChanged().
void Element::setChainContent(std::unique_ptr<Element> content) {
    const std::uint64_t before = children.empty() ? 0 : lastChainContent_;
    const std::uint64_t now = content ? content->serial : 0;
    setChild(0, std::move(content));
    if (now != before) childrenChanged();
    lastChainContent_ = now;
}

// Relies on the rule that a marked ancestor has marked ancestors up to the root. This lets the
// climb stop early, so marking many elements of one subtree stays cheap. Code that clears a flag
// must keep that rule, or later marks would stop short of the root.
void Element::markUp(bool Element::*flag) {
    // Up to the first ancestor already marked. The element itself may be marked while its ancestors are not:
    // marked while its chain was taken apart (a slot changing shape), then linked back in.
    this->*flag = true;
    for (Element* a = parentElement; a && !(a->*flag); a = a->parentElement) a->*flag = true;
}

void Element::invalidate(unsigned dirty) {
    // Runs first because the damage is taken from what was last drawn, before any new size or
    // frame replaces it.
    if (dirty & Dirty::paint) damageOld();
    if (dirty & Dirty::measure) {
        clearSizeCache();
        // The parent's size depends on this one's, and so on up while each follows its children's.
        for (Element* a = parentElement; a; a = a->parentElement) {
            a->clearSizeCache();
            // The break comes after the clearing: an element whose size doesn't follow its
            // children still drops its own cached answers, but the ancestors above it keep theirs.
            if (!a->sizeFollowsChildren()) break;
        }
    }
    // A changed size also needs placing again, since place() skips an element with an unchanged
    // frame unless needsPlace is set. Marking the ancestors as well lets the walk from the root
    // get down to this element.
    if (dirty & (Dirty::measure | Dirty::place)) {
        markUp(&Element::needsPlace);
        if (host)
            if (const Animation* a = currentAnimation()) host->animator().markLayout(*this, dirty & Dirty::measure, *a);
    }
    markUp(&Element::needsFinish);
}

void Element::childrenChanged() {
    orderChanged = true;
    if (host) host->structureChanged();
    invalidate(Dirty::measure);
}

// The new pointer is kept even when the values are equal, so the cheap pointer test can succeed
// next time. styleChanged() runs only for a real difference, and gets null on the first
// assignment. The local `old` keeps the former style alive during that call.
void Element::assignStyle(const std::shared_ptr<const Inherited>& s) {
    if (style == s) return;
    const std::shared_ptr<const Inherited> old = std::exchange(style, s);
    if (!old || !(*old == *s)) styleChanged(old.get());
}

// The cache is a small ring: when it is full, the oldest answer is overwritten. Containers ask the
// same child several times per pass (a stack proposes 0, infinity, unspecified and then the real
// offer), so without it nested stacks would multiply their measuring. Anything measure() depends
// on must clear the cache through invalidate() when it changes.
Size Element::sizeThatFits(const Proposal& p) {
    for (int i = 0; i < cacheCount_; ++i)
        if (cache_[i].p == p) return cache_[i].s;
    Size s = measure(p);
    cache_[cacheNext_] = {p, s};
    cacheNext_ = (cacheNext_ + 1) % int(cache_.size());
    cacheCount_ = std::min(cacheCount_ + 1, int(cache_.size()));
    return s;
}

void Element::place(const Rect& target) {
    // While the element is animated, or the animator holds layout marks, the animator chooses the
    // frame to use now, which may differ from the target. The early return below compares with
    // that frame, so a moving element is placed again at each step.
    const Rect r = host && (animated || host->animator().hasMarks()) ? host->animator().frameFor(*this, target) : target;
    // Skips the whole subtree. That is only right because a descendant that needs placing has
    // marked this element too, through markUp().
    if (!needsPlace && laidOut && r == frame_) return;
    if (!(r == frame_)) {
        // Must come before frame_ is overwritten, so that the area of the old drawing is recorded
        // for repainting.
        damageOld();
        frame_ = r;
        markUp(&Element::needsFinish);
    }
    placeContent(r);
    needsPlace = false;
}

// The default is the largest width and the largest height among the children, which may come from
// different children: 40x10 and 20x30 give 40x30.
Size Element::measure(const Proposal& p) {
    Size s;
    for (auto& c : children) {
        Size cs = c->sizeThatFits(p);
        s.width = std::max(s.width, cs.width);
        s.height = std::max(s.height, cs.height);
    }
    return s;
}

void Element::placeContent(const Rect& r) {
    for (auto& c : children) c->place(r);
}

// The children are asked with the full size because placeContent() gives each of them the whole
// rect, so a child's baseline needs no offset here.
std::optional<double> Element::baseline(Size size, bool first) {
    for (auto& c : children)
        if (auto b = c->baseline(size, first)) return b;
    return std::nullopt;
}

double Element::zIndex() const { return 0; }
double Element::layoutPriority() const { return 0; }

void Element::hashOwn(Hasher&) const {}

// Returns true only when the z order really differs from the child order. The sort is stable, so
// children with equal zIndex() keep their order and later ones stay on top. With z values 0, 1, 0
// the paint order becomes first, third, second.
bool Element::sortPaintOrder() {
    paintOrder.clear();
    paintOrder.reserve(children.size());
    bool any = false;
    for (auto& c : children) {
        paintOrder.push_back(c.get());
        any = any || c->zIndex() != 0;
    }
    if (!any) return false;
    std::stable_sort(paintOrder.begin(), paintOrder.end(), [](Element* a, Element* b) { return a->zIndex() < b->zIndex(); });
    for (std::size_t i = 0; i < children.size(); ++i)
        if (paintOrder[i] != children[i].get()) return true;
    return false;
}

// Child 0 is the content and child 1 the added layer. An overlay is painted after the content;
// otherwise the two are swapped so the layer lies behind. hit() walks this order backwards, so the
// swap also decides which of them gets a click first. zIndex() plays no part here.
bool LayeredEl::sortPaintOrder() {
    paintOrder.clear();
    for (auto& c : children) paintOrder.push_back(c.get());
    if (!isOverlay && paintOrder.size() == 2) std::swap(paintOrder[0], paintOrder[1]);
    return false;
}

// The climb starts at the parent because `r` is already in the space this element is placed in.
// Each ancestor then applies its own transform, and an empty rect ends the climb early as nothing
// of it is left to show.
Rect Element::toWindow(Rect r) const {
    for (const Element* a = parentElement; a && !r.isEmpty(); a = a->parentElement) r = a->childVisualTransform(r);
    return r;
}

bool Element::damageable() const {
    if (!laidOut || wholeDamaged || !host) return false;
    // An ancestor damaged as a whole covers this; one cut off from the tree (a chain taken apart) is
    // covered by the damage of the slot it came from.
    const Element* top = this;
    for (const Element* a = parentElement; a; a = a->parentElement) {
        if (a->wholeDamaged) return false;
        top = a;
    }
    return host->drawsTree(top);
}

// Reports part of the element, in the same coordinates as its frame. False means nothing was
// added: it isn't laid out or drawn by a host, or a larger damage already covers it.
bool Element::damage(const Rect& r) {
    if (!damageable()) return false;
    host->addDamage(toWindow(r), host->drawnBeneathLayers(*this), host->drawnAboveLayers(*this));
    return true;
}

// Uses the cover rects, when there are any, in place of the full visual box, so the area between
// them isn't repainted.
void Element::damageDrawn() const {
    const bool beneath = host->drawnBeneathLayers(*this), above = host->drawnAboveLayers(*this);
    if (cover.empty()) {
        host->addDamage(toWindow(visual), beneath, above);
        return;
    }
    for (const Rect& r : cover) host->addCoverDamage(toWindow(r), beneath, above);
}

// Call this before changing anything that affects the drawing. Once wholeDamaged is set,
// damageable() is false for this element and its descendants, so repeated calls and smaller
// damages inside it cost nothing more.
void Element::damageOld() {
    if (!damageable()) return;
    damageDrawn();
    wholeDamaged = true;
    markUp(&Element::needsFinish);
}

// Adds nothing unless there is exactly one child, none is leaving and that child has a cover. With
// other children drawn as well, one child's rects wouldn't describe the whole drawing.
void Element::coverOfOnlyChild(std::vector<Rect>& out) const {
    if (children.size() != 1 || !children[0] || !leaving.empty() || children[0]->cover.empty()) return;
    for (const Rect& r : children[0]->cover) out.push_back(childVisualTransform(r));
}

// Goes from the topmost child down. A child whose box contains the point but which answers null
// doesn't block it: the search goes on with the siblings beneath, and this element itself comes
// last. The order comes from paintOrder, so sortPaintOrder() must have run since the children last
// changed.
Element* Element::hit(Point p) {
    if (!hitTestingEnabled || !admits(p)) return nullptr;
    if (hitsOverChildren(p)) return this;
    Point q = toChildSpace(p);
    for (auto it = paintOrder.rbegin(); it != paintOrder.rend(); ++it)
        if ((*it)->visual.contains(q))
            if (Element* h = (*it)->hit(q)) return h;
    return hitsSelf(p) ? this : nullptr;
}

// ---- Text ----

// Most proposals leave a text its natural width; those are answered without looking anything up.
std::shared_ptr<const TextLayout> TextEl::layoutFor(double width) {
    // Two layouts are kept: the natural one and the latest narrower one. For a natural width of
    // 80, a proposal of 200, infinity or a negative width returns the natural layout, while 50
    // lays out a narrow one that is reused until another width below 80 is asked for. The style
    // must be set before this is called.
    if (!natural_) natural_ = layoutText({text_, style->font, style->tracking, style->lineLimit, style->minScale}, kUnspecified);
    if (width < 0 || std::isinf(width) || width >= natural_->size.width - 1e-6) return natural_;
    if (narrow_ && narrowWidth_ == width) return narrow_;
    narrow_ = layoutText({text_, style->font, style->tracking, style->lineLimit, style->minScale}, width);
    narrowWidth_ = width;
    return narrow_;
}

// Must run whenever the text or a style value used by layoutText() changes, since layoutFor()
// compares only widths. `layout`, the one last placed, is left alone and stays in use until
// placeContent() replaces it.
void TextEl::forgetLayouts() {
    natural_.reset();
    narrow_.reset();
    narrowWidth_ = -1;
}

namespace {

// Where two layouts of a text in one frame draw differently: on each line, the box about the glyphs that
// changed, old and new (a point more for smoothing); nothing when they differ in more than their glyphs
// (lines, widths, fonts or the number of glyphs).
std::optional<std::vector<Rect>> changedGlyphs(const TextLayout& was, const TextLayout& now, const Rect& frame, TextAlignment alignment) {
    // The sizes must match exactly, because any shift would move glyphs that are themselves
    // unchanged. An empty list means nothing needs repainting, while nullopt means the comparison
    // doesn't apply and the whole text must be redrawn.
    if (was.lines.size() != now.lines.size() || was.fontScale != now.fontScale || !(was.size == now.size)) return std::nullopt;
    std::vector<Rect> out;
    for (std::size_t l = 0; l < now.lines.size(); ++l) {
        const TextLine &a = was.lines[l], &b = now.lines[l];
        if (a.width != b.width || a.x != b.x || a.baseline != b.baseline || a.runs.size() != b.runs.size()) return std::nullopt;
        const double free = frame.width - b.width;
        const double x = frame.x + (alignment == TextAlignment::center ? free / 2 : alignment == TextAlignment::trailing ? free : 0);
        Rect changed;
        for (qsizetype r = 0; r < b.runs.size(); ++r) {
            const QGlyphRun &ra = a.runs[r], &rb = b.runs[r];
            const QList<quint32> ga = ra.glyphIndexes(), gb = rb.glyphIndexes();
            const QList<QPointF> pa = ra.positions(), pb = rb.positions();
            if (!(ra.rawFont() == rb.rawFont()) || ga.size() != gb.size() || pa.size() != ga.size() || pb.size() != gb.size() ||
                ra.flags() != rb.flags())
                return std::nullopt;
            for (qsizetype g = 0; g < gb.size(); ++g) {
                // A glyph counts as unchanged only if both its index and its position match. When
                // "12:41" becomes "12:42" in digits of equal width, only the last glyph differs,
                // and the old and new boxes are united so the old digit is erased too.
                if (ga[g] == gb[g] && pa[g] == pb[g]) continue;
                for (const auto& [run, glyph, at] : {std::tuple{&ra, ga[g], pa[g]}, std::tuple{&rb, gb[g], pb[g]}}) {
                    const QRectF box = run->rawFont().boundingRect(glyph).translated(at);
                    changed = changed.united(Rect{x + box.x(), frame.y + box.y(), box.width(), box.height()}.insetBy(-1, -1));
                }
            }
        }
        if (!changed.isEmpty()) out.push_back(changed);
    }
    return out;
}

}  // namespace

void TextEl::setText(const std::string& t) {
    if (t == text_) return;
    text_ = t;
    // Holds the old lines for the comparison. A text that was never laid out has nothing on screen
    // to compare with and takes the full path below.
    const std::shared_ptr<const TextLayout> was = laidOut ? layout : nullptr;
    forgetLayouts();
    // A text that keeps its frame and changes only some glyphs (a ticking time in tabular digits) repaints
    // only those; a frame that changes after all repaints the whole old text when it is placed.
    std::optional<std::vector<Rect>> glyphs;
    // text_ is already the new one and the caches are empty, so this lays out the new text. The
    // width gets the same slack as in placeContent(), so both choose the same layout for an
    // unchanged frame.
    if (was && style) glyphs = changedGlyphs(*was, *layoutFor(frame_.width + 0.001), frame_, style->alignment);
    if (!glyphs) {
        invalidate(Dirty::measure | Dirty::paint);
        return;
    }
    for (const Rect& r : *glyphs) damage(r);
    // Needed even when only glyphs changed: `layout` still holds the old lines, and placeContent()
    // swaps in the new ones only if the element is marked for placing. Leaving out Dirty::paint
    // keeps the repaint to the glyph boxes.
    invalidate(Dirty::measure);
}

// The colour is applied when the text is drawn, so a change of colour alone keeps the layouts and the size,
// and animates like any drawn colour.
void TextEl::styleChanged(const Inherited* old) {
    if (!old || !sameButInk(*old, *style)) {
        forgetLayouts();
        invalidate(Dirty::measure | Dirty::paint);
    }
    set(ink, style->foreground, Dirty::paint);
}

Size TextEl::measure(const Proposal& p) { return layoutFor(p.width)->size; }

void TextEl::placeContent(const Rect& r) {
    // A frame on its way to a new size keeps the lines laid out for where it is going: the text does not
    // wrap or shrink again at every frame of the animation.
    if (layout && host && host->animator().presenting()) return;
    // The small slack absorbs rounding. If positions computed on the way down leave the frame a
    // hair narrower than the measured width, the text would otherwise wrap or shrink.
    layout = layoutFor(r.width + 0.001);
}

// Offsets are from the top of the text. A layout without lines answers with its ascent, so it can
// still be lined up with its neighbours.
std::optional<double> TextEl::baseline(Size size, bool first) {
    auto l = layoutFor(size.width + 0.001);
    if (l->lines.empty()) return l->ascent;
    return first ? l->lines.front().baseline : l->lines.back().baseline;
}

// ---- Symbol and bitmap ----

void SymbolEl::styleChanged(const Inherited* old) {
    if (!old || !sameButInk(*old, *style)) invalidate(Dirty::measure | Dirty::paint);
    set(ink, style->foreground, Dirty::paint);
}

Size SymbolEl::measure(const Proposal&) { return symbolSize(style->font); }
std::optional<double> SymbolEl::baseline(Size size, bool) {
    // Symbols sit on the baseline of text of the same font: their box's bottom, a little below.
    return size.height * 0.82;
}

// Each side is decided alone, without regard to proportions: a 64x48 bitmap offered a width of 32
// and no height answers 32x48. A missing bitmap takes no room on a side left unspecified.
Size BitmapEl::measure(const Proposal& p) {
    Size natural = bitmap ? bitmap->size() : Size{};
    return {unspecified(p.width) ? natural.width : p.width, unspecified(p.height) ? natural.height : p.height};
}

// ---- Spacer ----

Size SpacerEl::measure(const Proposal& p) {
    // With no length proposed a spacer answers its minimum, otherwise the offer but never less
    // than the minimum. Across the stack's axis it answers 0, so it never makes the stack thicker.
    auto along = [&](double v) { return unspecified(v) ? minLength : std::max(minLength, v); };
    switch (axis) {
    case Axis::horizontal: return {along(p.width), 0};
    case Axis::vertical: return {0, along(p.height)};
    case Axis::none: return {along(p.width), along(p.height)};
    }
    return {};
}

// ---- Stacks ----

const std::vector<Size>& StackEl::allocate(const Proposal& p) {
    // Divides the length among the children and returns a reference to sizes_, in child order. The
    // next call on this stack overwrites that buffer, which is why measure(), placeContent() and
    // baseline() copy it.
    const bool h = axis == Axis::horizontal;
    const std::size_t n = children.size();
    std::vector<Size>& sizes = sizes_;
    sizes.assign(n, Size{});
    const double along = h ? p.width : p.height;
    auto propose = [&](double a) { return h ? Proposal{a, p.height} : Proposal{p.width, a}; };
    auto alongOf = [&](Size s) { return h ? s.width : s.height; };
    // With no finite length there is nothing to divide, so each child gets the same open proposal.
    if (unspecified(along) || std::isinf(along)) {
        for (std::size_t i = 0; i < n; ++i) sizes[i] = children[i]->sizeThatFits(propose(along));
        return sizes;
    }
    // The test for n keeps the unsigned subtraction from wrapping round in an empty stack.
    double remaining = along - spacing * double(n ? n - 1 : 0);
    std::vector<Item>& items = items_;
    items.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Asks for the smallest, largest and preferred length. The difference between the first
        // two is the flexibility that orders children of equal priority.
        double mn = alongOf(children[i]->sizeThatFits(propose(0)));
        double mx = alongOf(children[i]->sizeThatFits(propose(infinity)));
        double ideal = alongOf(children[i]->sizeThatFits(propose(kUnspecified)));
        // Spacers take what the other children leave, their minimum kept aside.
        double priority = children[i]->isSpacer() ? -infinity : children[i]->layoutPriority();
        items[i] = {i, priority, mn, mx - mn, ideal};
    }
    // Insertion sort: stable, and stacks are short.
    for (std::size_t i = 1; i < n; ++i) {
        Item it = items[i];
        std::size_t j = i;
        auto before = [](const Item& a, const Item& b) {
            return a.priority != b.priority ? a.priority > b.priority : a.flex < b.flex;
        };
        while (j > 0 && before(it, items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = it;
    }
    std::size_t g = 0;
    while (g < n) {
        std::size_t end = g;
        while (end < n && items[end].priority == items[g].priority) ++end;
        // Lower priorities are promised only their minimum. In a width of 200 with spacing 10,
        // take a fixed 40, a text of 20 to 100 (ideal 100) and a spacer of at least 8. 180 remain
        // and 8 are reserved, so the first two share 172: the fixed child takes 40, the text is
        // offered 132 and takes 100, and the spacer gets the last 40.
        double reserve = 0;
        for (std::size_t k = end; k < n; ++k) reserve += items[k].min;
        double avail = remaining - reserve;
        std::size_t left = end - g;
        double idealLeft = 0;
        for (std::size_t k = g; k < end; ++k) idealLeft += items[k].ideal;
        for (std::size_t k = g; k < end; ++k, --left) {
            // The even share is computed again for each child from what is really left. With 160
            // available, a text with ideal 120 and a shape with ideal 10, the share is 80, but
            // both ideals fit, so the text is offered 120 and the shape the remaining 40.
            double offer = std::max(0.0, avail / double(left));
            // While everything left fits at its ideal size, nobody is offered less than that: an even share
            // must not wrap a text that the leftover would have fitted.
            if (idealLeft <= avail + 1e-9) offer = std::max(offer, items[k].ideal);
            idealLeft -= items[k].ideal;
            Size s = children[items[k].index]->sizeThatFits(propose(offer));
            sizes[items[k].index] = s;
            // The size actually taken is subtracted, not the offer. A child may take more than it
            // was offered, which can make `avail` negative; the max with 0 above then keeps later
            // offers valid.
            avail -= alongOf(s);
            remaining -= alongOf(s);
        }
        g = end;
    }
    return sizes;
}

Size StackEl::measure(const Proposal& p) {
    if (children.empty()) return {};
    const auto sizes = allocate(p);
    const bool h = axis == Axis::horizontal;
    double along = spacing * double(children.size() - 1), across = 0;
    // Lined up by baseline, the stack can be taller than its tallest child. Heights 20 and 30 with
    // baselines at 15 and 10 give 15 above and 20 below, so 35. A child without a baseline counts
    // with its bottom edge.
    if (h && (vAlign == VAlign::firstTextBaseline || vAlign == VAlign::lastTextBaseline)) {
        double above = 0, below = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            double b = children[i]->baseline(sizes[i], vAlign == VAlign::firstTextBaseline).value_or(sizes[i].height);
            above = std::max(above, b);
            below = std::max(below, sizes[i].height - b);
            along += sizes[i].width;
        }
        return {along, above + below};
    }
    for (auto& s : sizes) {
        along += h ? s.width : s.height;
        across = std::max(across, h ? s.height : s.width);
    }
    return h ? Size{along, across} : Size{across, along};
}

void StackEl::placeContent(const Rect& r) {
    if (children.empty()) return;
    // Divides again for the final rect, which may differ from what was proposed during measuring.
    auto sizes = allocate({r.width, r.height});
    const bool h = axis == Axis::horizontal;
    double cursor = h ? r.x : r.y;
    std::vector<double> baselines;
    double maxAbove = 0;
    const bool byBaseline = h && (vAlign == VAlign::firstTextBaseline || vAlign == VAlign::lastTextBaseline);
    if (byBaseline) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            double b = children[i]->baseline(sizes[i], vAlign == VAlign::firstTextBaseline).value_or(sizes[i].height);
            baselines.push_back(b);
            maxAbove = std::max(maxAbove, b);
        }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        Size s = sizes[i];
        Rect cr;
        if (h) {
            // The child with the deepest baseline starts at the top and the others are pushed down
            // to meet it. With baselines 15 and 10 the children start at 0 and 5.
            double y = byBaseline ? r.y + maxAbove - baselines[i] : r.y + alignOffset(vAlign, r.height, s.height);
            cr = {cursor, y, s.width, s.height};
            cursor += s.width + spacing;
        } else {
            cr = {r.x + alignOffset(hAlign, r.width, s.width), cursor, s.width, s.height};
            cursor += s.height + spacing;
        }
        children[i]->place(cr);
    }
}

std::optional<double> StackEl::baseline(Size size, bool first) {
    if (children.empty()) return std::nullopt;
    auto sizes = allocate({size.width, size.height});
    // In a vertical stack the first baseline returns at once, while for the last one the loop runs
    // on and keeps the latest found. `y` is the top of the current child, so the result is
    // measured from the top of the stack.
    if (axis == Axis::vertical) {
        double y = 0;
        std::optional<double> found;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (auto b = children[i]->baseline(sizes[i], first)) {
                found = y + *b;
                if (first) return found;
            }
            y += sizes[i].height + spacing;
        }
        return found;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (auto b = children[i]->baseline(sizes[i], first)) {
            // When the children are lined up by baseline, the shared line lies at the largest
            // distance above, as in placeContent(). In the other alignments the first child that
            // has a baseline speaks for the stack, shifted by its own offset.
            if (vAlign == VAlign::firstTextBaseline || vAlign == VAlign::lastTextBaseline) {
                double above = 0;
                for (std::size_t k = 0; k < children.size(); ++k)
                    above = std::max(above, children[k]->baseline(sizes[k], first).value_or(sizes[k].height));
                return above;
            }
            return alignOffset(vAlign, size.height, sizes[i].height) + *b;
        }
    }
    return std::nullopt;
}

// Each child is sized against the whole rect and aligned on its own, so a small child isn't
// stretched to the size of the largest.
void ZStackEl::placeContent(const Rect& r) {
    for (auto& c : children) {
        Size cs = c->sizeThatFits({r.width, r.height});
        c->place(Rect::of(aligned(r, cs, alignment), cs));
    }
}

// ---- Shapes, canvas, layers: take what they are offered ----

namespace {
// Used by elements with no natural size; the fallback applies only to a side left unspecified.
Size takeOffer(const Proposal& p, double fallback) {
    return {unspecified(p.width) ? fallback : p.width, unspecified(p.height) ? fallback : p.height};
}
}  // namespace

Size ShapeEl::measure(const Proposal& p) { return takeOffer(p, 10); }
void ShapeEl::placeContent(const Rect& r) {
    path = shapePath(*shape, r, &shapeData);
}
Size LayerHostEl::measure(const Proposal& p) { return takeOffer(p, 0); }
void LayerHostEl::placeContent(const Rect& r) {
    if (view) view->layoutTo(r.size());
}

// ---- Button, geometry ----

Size ButtonEl::measure(const Proposal& p) { return children.empty() ? Size{} : children[0]->sizeThatFits(p); }
void ButtonEl::placeContent(const Rect& r) {
    for (auto& c : children) c->place(r);
}
std::optional<double> ButtonEl::baseline(Size size, bool first) {
    return children.empty() ? std::nullopt : children[0]->baseline(size, first);
}

// The content can't be asked for its size here, because it is built only once the final size is
// known in placeContent().
Size GeometryEl::measure(const Proposal& p) { return takeOffer(p, 10); }
void GeometryEl::placeContent(const Rect& r) {
    if (!builtFor || *builtFor != r.size()) {
        // The content is reconciled, not rebuilt: what keeps its place keeps its state as the size changes.
        builtFor = r.size();
        // The pending transaction is taken out as it is used, so it applies to this build alone
        // and a later change of size doesn't repeat it.
        TransactionScope scope(std::exchange(transaction, std::nullopt));
        reconcileChild(*this, 0, content(r.size()), ctx, 1);
    }
    Element* c = children.front().get();
    // The content may be smaller or larger than the rect; it keeps its own size and sits at the
    // top left corner.
    Size cs = c->sizeThatFits({r.width, r.height});
    c->place(Rect::of(r.origin(), cs));
}

// ---- Pass-through wrappers ----

Size PassEl::measure(const Proposal& p) { return child() ? child()->sizeThatFits(p) : Size{}; }
void PassEl::placeContent(const Rect& r) {
    for (auto& c : children) c->place(r);
}
std::optional<double> PassEl::baseline(Size size, bool first) {
    return child() ? child()->baseline(size, first) : std::nullopt;
}
// Handing on the child's values lets a z index or layout priority set deep in a chain of modifiers
// still reach the container that uses it.
double PassEl::zIndex() const { return child() ? child()->zIndex() : 0; }
double PassEl::layoutPriority() const { return child() ? child()->layoutPriority() : 0; }

// The value set here hides the same one further in, so the outermost setting wins. For other
// behaviours the child's value passes through.
double BehaviorEl::zIndex() const { return behavior == BehaviorKind::zIndex ? number : PassEl::zIndex(); }
double BehaviorEl::layoutPriority() const {
    return behavior == BehaviorKind::layoutPriority ? number : PassEl::layoutPriority();
}

void BehaviorEl::containerChanged(unsigned dirty) {
    // Up through what passes these values on, to the element that orders or measures its children by them.
    Element* e = this;
    // Stops at the first parent that isn't a pass-through wrapper, or that doesn't hold this chain
    // as its first child, since such a parent doesn't hand these values on.
    while (e->parentElement && dynamic_cast<PassEl*>(e->parentElement) && e->parentElement->children[0].get() == e)
        e = e->parentElement;
    if (Element* container = e->parentElement) {
        // The paint bit here means that the order must be sorted again, so it is turned into
        // orderChanged and removed from the call below, which would otherwise damage the whole
        // container.
        if (dirty & Dirty::paint) container->orderChanged = true;
        container->invalidate(dirty & ~Dirty::paint);
    }
}

// ---- Frames ----

Proposal FrameEl::childProposal(const Proposal& p) const {
    // A fixed side replaces the proposal, and a side left open passes it through.
    if (!flex) return {width.value_or(p.width), height.value_or(p.height)};
    auto axis = [](double v, const std::optional<double>& mn, const std::optional<double>& ideal,
                   const std::optional<double>& mx) {
        // An unspecified side becomes the ideal length if there is one. Otherwise the proposal is
        // clamped, with the maximum applied last, so it wins over a larger minimum.
        if (unspecified(v)) return ideal ? *ideal : kUnspecified;
        if (mn && *mn > v) v = *mn;
        if (mx && *mx < v) v = *mx;
        return v;
    };
    return {axis(p.width, flex->minWidth, flex->idealWidth, flex->maxWidth),
            axis(p.height, flex->minHeight, flex->idealHeight, flex->maxHeight)};
}

Size FrameEl::measure(const Proposal& p) {
    Proposal cp = childProposal(p);
    Size c = child() ? child()->sizeThatFits(cp) : Size{};
    if (!flex) return {width.value_or(c.width), height.value_or(c.height)};
    auto axis = [](double result, double proposed, double original, const std::optional<double>& mn,
                   const std::optional<double>& ideal, const std::optional<double>& mx) {
        if (unspecified(original) && ideal) result = *ideal;
        double prop = unspecified(proposed) ? result : proposed;
        // A minimum lets the frame follow the child within the proposal, and a maximum makes it
        // grow towards the proposal. For a child of 60 offered 300, a minimum of 100 alone gives
        // 100, a maximum of 200 alone gives 200, and an infinite maximum fills all 300.
        if (mn) result = std::max(*mn, std::min(result, prop));
        if (mx) result = std::min(*mx, std::max(result, prop));
        return result;
    };
    return {axis(c.width, cp.width, p.width, flex->minWidth, flex->idealWidth, flex->maxWidth),
            axis(c.height, cp.height, p.height, flex->minHeight, flex->idealHeight, flex->maxHeight)};
}

Point FrameEl::childOrigin(const Rect& r, Size cs) const { return aligned(r, cs, alignment); }

void FrameEl::placeContent(const Rect& r) {
    if (!child()) return;
    Proposal cp = childProposal({r.width, r.height});
    if (unspecified(cp.width)) cp.width = r.width;
    if (unspecified(cp.height)) cp.height = r.height;
    Size cs = child()->sizeThatFits(cp);
    Point o = childOrigin(r, cs);
    if (alignment.vertical == VAlign::firstTextBaseline || alignment.vertical == VAlign::lastTextBaseline) {
        o.y = r.y + (r.height - cs.height) / 2;
    }
    child()->place(Rect::of(o, cs));
}

std::optional<double> FrameEl::baseline(Size size, bool first) {
    if (!child()) return std::nullopt;
    // Repeats the sizing of placeContent() for a given size, so the answer matches where the child
    // will sit. Changes to one must be made in the other.
    Proposal cp = childProposal({size.width, size.height});
    if (unspecified(cp.width)) cp.width = size.width;
    if (unspecified(cp.height)) cp.height = size.height;
    Size cs = child()->sizeThatFits(cp);
    auto b = child()->baseline(cs, first);
    if (!b) return std::nullopt;
    return *b + alignOffset(alignment.vertical, size.height, cs.height);
}

Size PaddingEl::measure(const Proposal& p) {
    // Unspecified and infinite proposals pass unchanged, because subtracting from them would lose
    // their special meaning. With 8 on both sides, an offer of 100 becomes 84, and a child that
    // takes 50 makes the result 66. Negative insets work the other way and make the result smaller
    // than the child.
    auto less = [](double v, double d) { return unspecified(v) || std::isinf(v) ? v : std::max(0.0, v - d); };
    Proposal cp{less(p.width, insets.leading + insets.trailing), less(p.height, insets.top + insets.bottom)};
    Size c = child() ? child()->sizeThatFits(cp) : Size{};
    return {c.width + insets.leading + insets.trailing, c.height + insets.top + insets.bottom};
}
void PaddingEl::placeContent(const Rect& r) {
    if (!child()) return;
    child()->place({r.x + insets.leading, r.y + insets.top, std::max(0.0, r.width - insets.leading - insets.trailing),
                    std::max(0.0, r.height - insets.top - insets.bottom)});
}
std::optional<double> PaddingEl::baseline(Size size, bool first) {
    if (!child()) return std::nullopt;
    auto b = child()->baseline({std::max(0.0, size.width - insets.leading - insets.trailing),
                                std::max(0.0, size.height - insets.top - insets.bottom)},
                               first);
    // The child's baseline is counted from its own top, so the top inset is added to measure it
    // from the outer edge.
    return b ? std::optional(*b + insets.top) : std::nullopt;
}

Size FixedSizeEl::measure(const Proposal& p) {
    return child() ? child()->sizeThatFits({horizontal ? kUnspecified : p.width, vertical ? kUnspecified : p.height})
                   : Size{};
}
void FixedSizeEl::placeContent(const Rect& r) {
    if (!child()) return;
    // The child is asked again without a limit on the fixed axes, so it keeps its ideal size even
    // in a smaller rect and then overflows equally on both sides because it is centred.
    Size cs = child()->sizeThatFits({horizontal ? kUnspecified : r.width, vertical ? kUnspecified : r.height});
    child()->place(Rect::of(aligned(r, cs, Alignment::center), cs));
}

// Only the content decides the size. The second child is measured against that size when placed,
// so a large background or overlay can stick out but doesn't push neighbours away.
Size LayeredEl::measure(const Proposal& p) { return children.empty() ? Size{} : children[0]->sizeThatFits(p); }
void LayeredEl::placeContent(const Rect& r) {
    if (children.empty()) return;
    children[0]->place(r);
    if (children.size() > 1) {
        Size cs = children[1]->sizeThatFits({r.width, r.height});
        children[1]->place(Rect::of(aligned(r, cs, alignment), cs));
    }
}

}  // namespace morvane::ui::detail
