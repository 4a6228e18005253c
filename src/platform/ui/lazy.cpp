// Lazy stacks and grids: elements only for the lines in view of the scroll view around them.
//
// The container keeps its items (key and view for an index, groups spread as in any stack) and the length
// of every line measured so far; lines never built count as the first lines measured did. Placing builds
// the lines that meet the visible part of the scroll view (with a margin) one after another from the first,
// reconciling only their keys, and retires the rest. A scroll that stays inside the built margin places
// nothing. When measuring tells something new (a line longer than estimated), the host measures and places
// again before the render ends.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/scroll.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

namespace morvane::ui {

namespace detail {

namespace {

constexpr double kDefaultEstimate = 44;  // a line's length before any was measured
constexpr double kBuiltBeyond = 0.5;       // built beyond the visible part, in lengths of it


struct LazyNode;

class LazyEl final : public Element, public ScrollClient {
public:
    LazyEl(Axis a, bool grid) : Element(grid ? "LazyVGrid" : a == Axis::vertical ? "LazyVStack" : "LazyHStack"), axis(a) {}
    Property property(std::string_view name) const override {
        if (name == "count") return double(items.size());
        if (name == "built") return double(children.size());
        if (name == "columns") return double(columns_.size());
        return Element::property(name);
    }
    Size measure(const Proposal& p) override;
    void placeContent(const Rect& r) override;

    void visibleRangeChanged() override;
    bool holds(std::string_view id) const override { return indexOf(id).has_value(); }
    Element* bringIntoRange(std::string_view id) override;

    // From the node
    void setSource(std::shared_ptr<const LazyNode> node, const BuildCtx& ctx);
    Axis axis;
    double spacing = 8;
    HAlign hAlign = HAlign::center;
    VAlign vAlign = VAlign::center;
    std::vector<GridItem> grid;  // empty: a stack
    std::vector<Keyed> items;

private:
    struct Column {
        double x, width;
    };
    double along(Size s) const { return axis == Axis::vertical ? s.height : s.width; }
    double across(Size s) const { return axis == Axis::vertical ? s.width : s.height; }
    double along(const Rect& r) const { return axis == Axis::vertical ? r.y : r.x; }
    double alongLength(const Rect& r) const { return axis == Axis::vertical ? r.height : r.width; }
    double acrossOf(const Proposal& p) const { return axis == Axis::vertical ? p.width : p.height; }
    Size make(double a, double c) const { return axis == Axis::vertical ? Size{c, a} : Size{a, c}; }
    Proposal cellProposal(double c) const { return axis == Axis::vertical ? Proposal{c, kUnspecified} : Proposal{kUnspecified, c}; }

    std::vector<Column> resolveColumns(double width) const;
    std::size_t perLine() const { return grid.empty() ? 1 : std::max<std::size_t>(1, columns_.size()); }
    std::size_t lineCount(std::size_t per) const { return (items.size() + per - 1) / per; }
    double estimate() const { return estimate_ > 0 ? estimate_ : kDefaultEstimate; }
    double lengthOf(std::size_t line) const { return line < lengths_.size() && lengths_[line] >= 0 ? lengths_[line] : estimate(); }
    double totalAlong(std::size_t lines) const;
    void recomputeStarts();
    std::optional<std::size_t> indexOf(std::string_view id) const;
    void build(const std::vector<std::size_t>& wanted);
    double crossSize(double offered) const;

    std::shared_ptr<const LazyNode> source_;  // keeps the items' views alive
    BuildCtx ctx_;
    std::unordered_map<std::uint64_t, std::size_t> index_;  // item key → index
    std::vector<double> lengths_;  // per line, -1 when never measured
    std::vector<double> starts_;   // per line, from the frame's start
    bool startsValid_ = false;
    double known_ = 0;             // sum of the measured lengths
    std::size_t knownCount_ = 0;
    double estimate_ = 0;          // the first lines' mean, kept so that estimates do not move as rows come
    double maxAcross_ = 0;         // of the cells measured at an unspecified width
    std::vector<Column> columns_;  // as placed
    double placedAcross_ = -2;
    std::optional<std::size_t> pinned_;
    // The part of the content built around, in content coordinates along the axis; a scroll inside it
    // needs no placing.
    double builtFrom_ = 0, builtTo_ = -1;
};

struct LazyNode final : ViewNode, std::enable_shared_from_this<LazyNode> {
    Axis axis = Axis::vertical;
    bool isGrid = false;
    double spacing = 8;
    HAlign h = HAlign::center;
    VAlign v = VAlign::center;
    std::vector<GridItem> columns;
    std::vector<View> children;
    std::uint64_t kind() const override { return mix(typeKind(typeid(LazyNode)), unsigned(axis) * 2 + isGrid); }
    std::unique_ptr<Element> make(const BuildCtx&) const override { return std::make_unique<LazyEl>(axis, isGrid); }
    void update(Element& el, BuildCtx& ctx) const override;
};

// ---- layout ----

std::vector<LazyEl::Column> LazyEl::resolveColumns(double width) const {
    std::vector<Column> out;
    if (grid.empty()) return out;
    const bool open = unspecified(width) || std::isinf(width);
    double remaining = open ? 0 : width;
    std::size_t flexibleLeft = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        if (grid[i].kind == GridItem::Kind::fixed) remaining -= grid[i].minimum;
        else ++flexibleLeft;
        if (i + 1 < grid.size()) remaining -= grid[i].spacing;
    }
    std::vector<std::pair<double, const GridItem*>> widths;  // per column
    for (const GridItem& g : grid) {
        switch (g.kind) {
        case GridItem::Kind::fixed: widths.emplace_back(g.minimum, &g); break;
        case GridItem::Kind::flexible: {
            double share = open ? g.minimum : std::clamp(remaining / double(flexibleLeft), g.minimum, std::max(g.minimum, g.maximum));
            widths.emplace_back(share, &g);
            remaining -= share;
            --flexibleLeft;
            break;
        }
        case GridItem::Kind::adaptive: {
            // As many columns of at least the minimum as the share holds, sharing it evenly.
            double share = open ? g.minimum : std::max(g.minimum, remaining / double(flexibleLeft));
            int count = std::max(1, int(std::floor((share + g.spacing) / (g.minimum + g.spacing))));
            double each = std::min((share - g.spacing * (count - 1)) / count, std::max(g.minimum, g.maximum));
            for (int k = 0; k < count; ++k) widths.emplace_back(each, &g);
            remaining -= share;
            --flexibleLeft;
            break;
        }
        }
    }
    double x = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        out.push_back({x, widths[i].first});
        x += widths[i].first + widths[i].second->spacing;
    }
    return out;
}

double LazyEl::crossSize(double offered) const {
    if (!grid.empty()) {
        auto cols = resolveColumns(offered);
        return cols.empty() ? 0 : cols.back().x + cols.back().width;
    }
    return unspecified(offered) ? maxAcross_ : offered;
}

double LazyEl::totalAlong(std::size_t lines) const {
    if (lines == 0) return 0;
    double total = spacing * double(lines - 1);
    if (lines == lengths_.size()) return total + known_ + double(lines - knownCount_) * estimate();
    return total + double(lines) * estimate();
}

Size LazyEl::measure(const Proposal& p) {
    const double offered = acrossOf(p);
    const double c = crossSize(offered);
    // Lines are measured for the columns they were placed in; other widths are estimated.
    std::size_t per = grid.empty() ? 1 : std::max<std::size_t>(1, resolveColumns(offered).size());
    std::size_t lines = lineCount(per);
    if (per != perLine() && !grid.empty()) return make(double(lines) * estimate() + spacing * double(lines ? lines - 1 : 0), c);
    return make(totalAlong(lines), c);
}

void LazyEl::recomputeStarts() {
    const std::size_t lines = lineCount(perLine());
    starts_.resize(lines);
    double at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        starts_[i] = at;
        at += lengthOf(i) + spacing;
    }
    startsValid_ = true;
}

void LazyEl::placeContent(const Rect& r) {
    // Columns and lines follow the width across; a new width measures every line again.
    const double acrossNow = across(r.size());
    if (acrossNow != placedAcross_) {
        placedAcross_ = acrossNow;
        auto cols = resolveColumns(acrossNow);
        if (cols.size() != columns_.size()) lengths_.clear();
        columns_ = std::move(cols);
        std::fill(lengths_.begin(), lengths_.end(), -1.0);
        known_ = 0;
        knownCount_ = 0;
        startsValid_ = false;
    }
    const std::size_t per = perLine();
    const std::size_t lines = lineCount(per);
    if (lengths_.size() != lines) {
        lengths_.resize(lines, -1);
        known_ = 0;
        knownCount_ = 0;
        for (double l : lengths_)
            if (l >= 0) known_ += l, ++knownCount_;
        startsValid_ = false;
    }
    if (!startsValid_) recomputeStarts();

    // The part to build: what the scroll view shows of this container, and a margin; everything without one.
    ScrollEl* s = enclosingScroll(this);
    if (s) s->attach(this);
    else if (scroller) scroller->detach(this), scroller = nullptr;
    const double start = along(r);
    double from = 0, to = alongLength(r);
    if (s) {
        Rect v = s->visibleRect();
        double vFrom = along(v) - start, vTo = vFrom + alongLength(v);
        double margin = alongLength(v) * kBuiltBeyond;
        builtFrom_ = vFrom - margin + start;
        builtTo_ = vTo + margin + start;
        from = std::max(0.0, vFrom - margin);
        to = std::min(alongLength(r), vTo + margin);
    } else {
        builtFrom_ = -infinity;
        builtTo_ = infinity;
    }

    std::vector<std::size_t> wantedLines;
    if (lines > 0 && to > from) {
        auto it = std::upper_bound(starts_.begin(), starts_.end(), from);
        std::size_t first = it == starts_.begin() ? 0 : std::size_t(it - starts_.begin()) - 1;
        for (std::size_t l = first; l < lines; ++l) {
            wantedLines.push_back(l);
            if (starts_[l] + lengthOf(l) >= to) break;
        }
    }
    if (pinned_) {
        std::size_t pl = *pinned_ / per;
        if (pl < lines && std::find(wantedLines.begin(), wantedLines.end(), pl) == wantedLines.end()) {
            wantedLines.push_back(pl);
            std::sort(wantedLines.begin(), wantedLines.end());
        }
        pinned_.reset();
    }
    std::vector<std::size_t> wanted;
    for (std::size_t l : wantedLines)
        for (std::size_t i = l * per; i < std::min(items.size(), (l + 1) * per); ++i) wanted.push_back(i);
    build(wanted);

    // Measure the built lines, then place them: after the first one, each follows the one before it as
    // measured, so that what is in view is laid out exactly.
    const double c = across(r.size());
    const bool firstMeasure = knownCount_ == 0;
    const double totalBefore = totalAlong(lines);
    bool changed = false;
    std::size_t k = 0;
    double at = wantedLines.empty() ? 0 : starts_[wantedLines.front()];
    std::size_t prevLine = wantedLines.empty() ? 0 : wantedLines.front();
    for (std::size_t l : wantedLines) {
        if (l != prevLine + 1 && l != prevLine) at = starts_[l];  // a pinned line apart from the others
        prevLine = l;
        const std::size_t n = std::min(items.size(), (l + 1) * per) - l * per;
        double length = 0;
        std::vector<Size> sizes(n);
        for (std::size_t j = 0; j < n; ++j) {
            double cellAcross = grid.empty() ? (unspecified(c) ? kUnspecified : c) : columns_[j].width;
            sizes[j] = children[k + j]->sizeThatFits(cellProposal(cellAcross));
            length = std::max(length, along(sizes[j]));
            if (grid.empty() && unspecified(c)) maxAcross_ = std::max(maxAcross_, across(sizes[j]));
        }
        if (lengths_[l] != length) {
            if (lengths_[l] >= 0) known_ -= lengths_[l];
            else ++knownCount_;
            lengths_[l] = length;
            known_ += length;
            changed = true;
        }
        for (std::size_t j = 0; j < n; ++j) {
            Element* e = children[k + j].get();
            const Size cs = sizes[j];
            double cellX = 0, cellW = c;
            if (!grid.empty()) cellX = columns_[j].x, cellW = columns_[j].width;
            double offAcross = 0;
            if (axis == Axis::vertical) {
                offAcross = hAlign == HAlign::leading ? 0 : hAlign == HAlign::trailing ? cellW - cs.width : (cellW - cs.width) / 2;
            } else {
                offAcross = vAlign == VAlign::top ? 0 : vAlign == VAlign::bottom ? cellW - cs.height : (cellW - cs.height) / 2;
            }
            const double offAlong = (length - along(cs)) / 2;
            if (axis == Axis::vertical) e->place({r.x + cellX + offAcross, r.y + at + offAlong, cs.width, cs.height});
            else e->place({r.x + at + offAlong, r.y + cellX + offAcross, cs.width, cs.height});
        }
        k += n;
        at += length + spacing;
    }
    if (changed) {
        if (firstMeasure && knownCount_ > 0) estimate_ = known_ / double(knownCount_);
        startsValid_ = false;
        if (host && totalAlong(lines) != totalBefore) host->remeasureAfterPlace(this);
    }
}

// Reconciles the wanted items, in index order, keeping the elements of those already built.
void LazyEl::build(const std::vector<std::size_t>& wanted) {
    std::unordered_map<std::uint64_t, std::unique_ptr<Element>> old;
    old.reserve(children.size());
    std::vector<std::uint64_t> before;  // serials: a row made anew may take the address of one just retired
    before.reserve(children.size());
    for (auto& c : children) {
        before.push_back(c->serial);
        const std::uint64_t key = c->slotKey;
        if (!old.try_emplace(key, std::move(c)).second) retire(std::move(c));  // a duplicate id
    }
    children.clear();
    children.reserve(wanted.size());
    for (std::size_t i : wanted) {
        std::unique_ptr<Element> prev;
        if (auto it = old.find(items[i].key); it != old.end()) prev = std::move(it->second);
        BuildCtx c = childCtx(ctx_, items[i].key);
        c.axis = grid.empty() ? axis : Axis::none;
        auto el = reconcileSlot(this, std::move(prev), *items[i].view, c);
        el->slotKey = items[i].key;
        children.push_back(std::move(el));
    }
    for (auto& [key, e] : old)
        if (e) retire(std::move(e));
    bool same = before.size() == children.size();
    for (std::size_t i = 0; same && i < before.size(); ++i) same = before[i] == children[i]->serial;
    if (!same) {
        orderChanged = true;
        if (host) host->structureChanged();
        invalidate(0);
    }
}

void LazyEl::visibleRangeChanged() {
    // Still inside what was built around the last view: nothing comes or goes.
    if (scroller) {
        Rect v = scroller->visibleRect();
        if (along(v) >= builtFrom_ && along(v) + alongLength(v) <= builtTo_) return;
    }
    invalidate(Dirty::place);
}

std::optional<std::size_t> LazyEl::indexOf(std::string_view id) const {
    if (!source_) return std::nullopt;
    const std::uint64_t h = hashOf(id);
    for (std::size_t i = 0; i < source_->children.size(); ++i)
        if (auto it = index_.find(mix(childKey(i), h)); it != index_.end()) return it->second;
    return std::nullopt;
}

Element* LazyEl::bringIntoRange(std::string_view id) {
    auto index = indexOf(id);
    if (!index) return nullptr;
    pinned_ = index;
    needsPlace = true;
    place(frame_);
    const std::uint64_t key = items[*index].key;
    for (auto& c : children)
        if (c->slotKey == key) return c.get();
    return nullptr;
}

void LazyEl::setSource(std::shared_ptr<const LazyNode> node, const BuildCtx& ctx) {
    std::vector<Keyed> next;
    spreadChildren(node->children, next);
    // Lengths follow their items by key: a row inserted above keeps the others' measurements.
    const std::size_t per = perLine();
    std::unordered_map<std::uint64_t, std::size_t> nextIndex;
    nextIndex.reserve(next.size());
    for (std::size_t i = 0; i < next.size(); ++i) nextIndex.emplace(next[i].key, i);
    if (per == 1 && !lengths_.empty()) {
        std::vector<double> lengths(next.size(), -1);
        for (std::size_t i = 0; i < next.size(); ++i)
            if (auto it = index_.find(next[i].key); it != index_.end() && it->second < lengths_.size())
                lengths[i] = lengths_[it->second];
        lengths_ = std::move(lengths);
    } else if (next.size() != items.size()) {
        lengths_.assign(lineCount(per) == 0 ? 0 : (next.size() + per - 1) / per, -1);
    }
    known_ = 0;
    knownCount_ = 0;
    for (double l : lengths_)
        if (l >= 0) known_ += l, ++knownCount_;
    items = std::move(next);
    index_ = std::move(nextIndex);
    source_ = std::move(node);
    ctx_ = ctx;
    startsValid_ = false;
    // Built rows are reconciled with their new views when placed.
    invalidate(Dirty::measure);
}

void LazyNode::update(Element& el, BuildCtx& ctx) const {
    auto& e = static_cast<LazyEl&>(el);
    e.set(e.spacing, spacing, Dirty::measure);
    e.set(e.hAlign, h, Dirty::place);
    e.set(e.vAlign, v, Dirty::place);
    if (!(e.grid == columns)) {
        e.grid = columns;
        e.invalidate(Dirty::measure);
    }
    e.setSource(shared_from_this(), ctx);
}

}  // namespace
}  // namespace detail

}  // namespace morvane::ui

namespace morvane::ui {

namespace {
View lazyStack(detail::Axis axis, double spacing, HAlign h, VAlign v, std::vector<View> children) {
    auto n = std::make_shared<detail::LazyNode>();
    n->axis = axis;
    n->spacing = spacing;
    n->h = h;
    n->v = v;
    n->children = std::move(children);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}
}  // namespace

View LazyVStack(std::vector<View> children) { return LazyVStack(8, HAlign::center, std::move(children)); }
View LazyVStack(double spacing, std::vector<View> children) { return LazyVStack(spacing, HAlign::center, std::move(children)); }
View LazyVStack(HAlign alignment, std::vector<View> children) { return LazyVStack(8, alignment, std::move(children)); }
View LazyVStack(double spacing, HAlign alignment, std::vector<View> children) {
    return lazyStack(detail::Axis::vertical, spacing, alignment, VAlign::center, std::move(children));
}
View LazyHStack(std::vector<View> children) { return LazyHStack(8, VAlign::center, std::move(children)); }
View LazyHStack(double spacing, std::vector<View> children) { return LazyHStack(spacing, VAlign::center, std::move(children)); }
View LazyHStack(VAlign alignment, std::vector<View> children) { return LazyHStack(8, alignment, std::move(children)); }
View LazyHStack(double spacing, VAlign alignment, std::vector<View> children) {
    return lazyStack(detail::Axis::horizontal, spacing, HAlign::center, alignment, std::move(children));
}

View LazyVGrid(std::vector<GridItem> columns, std::vector<View> children) {
    return LazyVGrid(std::move(columns), HAlign::center, 8, std::move(children));
}
View LazyVGrid(std::vector<GridItem> columns, HAlign alignment, double spacing, std::vector<View> children) {
    auto n = std::make_shared<detail::LazyNode>();
    n->axis = detail::Axis::vertical;
    n->isGrid = true;
    n->spacing = spacing;
    n->h = alignment;
    n->columns = std::move(columns);
    n->children = std::move(children);
    return View(std::shared_ptr<const detail::ViewNode>(std::move(n)));
}

}  // namespace morvane::ui
