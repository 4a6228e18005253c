// Updating the retained tree from new view values: slots and their modifier chains, keyed children, and the
// bodies of components and custom modifiers.

#include "platform/logger.h"
#include "platform/ui/private/elements.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace morvane::ui::detail {

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    return x;
}

std::uint64_t hashOf(std::string_view s) {
    Hasher h;
    h.str(s);
    return h.h;
}

std::uint64_t typeKind(const std::type_info& type) { return std::uint64_t(type.hash_code()); }

const std::string& typeName(const std::type_info& type) {
    static std::unordered_map<const std::type_info*, std::string> names;
    auto it = names.find(&type);
    if (it != names.end()) return it->second;
    int status = 0;
    char* out = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string s = status == 0 && out ? out : type.name();
    std::free(out);
    // The last component of a qualified name, template arguments left out.
    std::size_t depth = 0, start = 0;
    std::string shortName;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') ++depth;
        else if (s[i] == '>') --depth;
        else if (depth == 0 && s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':') start = i + 2;
    }
    shortName = s.substr(start);
    if (auto lt = shortName.find('<'); lt != std::string::npos && lt > 0) shortName = shortName.substr(0, lt);
    return names.emplace(&type, shortName).first->second;
}

bool sameEnvironment(const EnvData* a, const EnvData* b) {
    while (a != b) {
        if (!a || !b || a->kind != b->kind || a->key != b->key || a->object != b->object) return false;
        if (a->style != b->style && !(*a->style == *b->style)) return false;
        if (a->value.has_value() || b->value.has_value()) {
            if (!a->equal || a->equal != b->equal || !a->value.has_value() || !b->value.has_value() ||
                !a->equal(a->value, b->value))
                return false;
        }
        a = a->parent.get();
        b = b->parent.get();
    }
    return true;
}

BuildCtx childCtx(const BuildCtx& parent, std::uint64_t key) {
    BuildCtx c;
    c.host = parent.host;
    c.env = parent.env;
    c.identity = mix(parent.identity, key);
    return c;
}

namespace {

struct EmptyNode final : ViewNodeOf<EmptyEl> {
    void apply(EmptyEl&, BuildCtx&) const override {}
};

// A slot's new chain: its nodes outside in, ending with a view (the empty node for an empty view).
struct NewChain {
    std::vector<const ViewNode*> nodes;
    std::uint64_t id = 0;  // of its explicit ids
};

void collect(const View& view, NewChain& out) {
    const ViewNode* n = view.node().get();
    while (n) {
        out.nodes.push_back(n);
        if (auto id = n->explicitId(); !id.empty()) out.id = mix(out.id ? out.id : 0x1D5EED, hashOf(id));
        auto role = n->role();
        if (role == ViewNode::Role::view || role == ViewNode::Role::group) return;
        n = n->modified()->node().get();
    }
    out.nodes.push_back(&emptyNode());
}

bool makesElement(const ViewNode* n) { return n->role() != ViewNode::Role::context; }

// Whether the old chain's elements have the kinds of the new chain's element-making nodes, in order.
bool sameShape(const Element* old, const NewChain& chain) {
    const Element* e = old;
    for (const ViewNode* n : chain.nodes) {
        if (!makesElement(n)) continue;
        if (!e || e->kind != n->kind()) return false;
        e = e->chainContent();
    }
    return e == nullptr;
}

// An old chain, outside in, its elements detached from one another.
struct OldChain {
    std::vector<std::unique_ptr<Element>> items;
    std::size_t next = 0;

    // The first remaining modifier of this kind (those before it are dropped), or the base when `last`.
    std::unique_ptr<Element> take(std::uint64_t kind, bool last) {
        if (last) {
            if (items.empty() || next >= items.size()) return nullptr;
            auto& base = items.back();
            if (!base || base->isModifier || base->kind != kind) return nullptr;
            next = items.size();
            return std::move(base);
        }
        for (std::size_t j = next; j < items.size(); ++j) {
            if (items[j] && items[j]->isModifier && items[j]->kind == kind) {
                next = j + 1;
                return std::move(items[j]);
            }
        }
        return nullptr;
    }
    void retireRest() {
        for (auto& e : items)
            if (e) retire(std::move(e));
        items.clear();
        next = 0;
    }
};

// A chain that keeps its shape stops at a custom modifier, whose body's placeholder updates what it
// modifies; one that changes shape is taken apart through them, so that what a modifier that comes or goes
// modifies is found.
void flatten(std::unique_ptr<Element> e, OldChain& out, bool reshaped) {
    while (e) {
        std::unique_ptr<Element> inner;
        if (e->isModifier && (reshaped || !e->holdsContent())) inner = e->takeChainContent();
        if (reshaped) e->setParent(nullptr);
        out.items.push_back(std::move(e));
        e = std::move(inner);
    }
}

void reconcileCustom(ComponentEl& el, const ViewNode* n, OldChain& old, BuildCtx& ctx);

std::unique_ptr<Element> reconcileChain(OldChain& old, const std::vector<const ViewNode*>& nodes, std::size_t i,
                                        BuildCtx ctx, std::string_view pendingId) {
    for (; i < nodes.size(); ++i) {
        const ViewNode* n = nodes[i];
        const auto role = n->role();
        if (role == ViewNode::Role::context) {
            n->adjust(ctx);
            if (pendingId.empty()) pendingId = n->explicitId();
            continue;
        }
        const bool last = role == ViewNode::Role::view || role == ViewNode::Role::group;
        std::unique_ptr<Element> el = old.take(n->kind(), last);
        if (!el) {
            el = n->make(ctx);
            el->kind = n->kind();
            el->isModifier = !last;
            el->host = ctx.host;
        }
        el->identity = ctx.identity;
        el->assignStyle(ctx.env->style);
        el->setId(std::string(pendingId));
        if (role == ViewNode::Role::custom) {
            reconcileCustom(static_cast<ComponentEl&>(*el), n, old, ctx);
            return el;
        }
        TransactionScope scope;  // a modifier (.animation) may animate what it modifies, and only that
        n->update(*el, ctx);
        if (!last) el->setChainContent(reconcileChain(old, nodes, i + 1, ctx, {}));
        return el;
    }
    return nullptr;  // every chain ends with a view
}

// The end of a slot's reconcile: what it now holds and was last given.
void noteSlot(Element& out, const View& view, const BuildCtx& ctx, std::uint64_t chainId) {
    out.slotView = view.node();
    out.slotEnv = ctx.env;
    out.slotAxis = ctx.axis;
    out.chainId = chainId;
}

// After a slot changed shape, every element of its chain lays out and finishes again.
void chainReshaped(Element* out) {
    for (Element* e = out; e; e = e->chainContent()) {
        e->clearSizeCache();
        e->needsPlace = e->needsFinish = true;
    }
    out->invalidate(Dirty::measure);
    if (out->laidOut) out->wholeDamaged = true;
}

std::unique_ptr<Element> reconcileFrom(Element* parent, OldChain& old, const View& view, const BuildCtx& ctx,
                                       bool reshaped) {
    NewChain chain;
    collect(view, chain);
    auto out = reconcileChain(old, chain.nodes, 0, ctx, {});
    old.retireRest();
    out->setParent(parent);
    noteSlot(*out, view, ctx, chain.id);
    if (reshaped) chainReshaped(out.get());
    return out;
}

void reconcileCustom(ComponentEl& el, const ViewNode* n, OldChain& old, BuildCtx& ctx) {
    // A chain taken apart hands the old elements of what the modifier modifies to its body's placeholder.
    el.content.view = *n->modified();
    el.content.dropHandover();
    for (std::size_t j = old.next; j < old.items.size(); ++j) el.content.chain.push_back(std::move(old.items[j]));
    old.next = old.items.size();
    el.contentCtx = ctx;
    n->update(el, ctx);
    el.content.dropHandover();  // the body left its content out
}

}  // namespace

const ViewNode& emptyNode() {
    static const EmptyNode node;
    return node;
}

std::unique_ptr<Element> ViewNode::make(const BuildCtx&) const { return std::make_unique<EmptyEl>(); }
void ViewNode::update(Element&, BuildCtx&) const {}

std::unique_ptr<Element> reconcileSlot(Element* parent, std::unique_ptr<Element> old, const View& view,
                                       const BuildCtx& ctxIn) {
    const ViewNode* top = view.node().get();
    // The same view value in an equal environment describes the same thing: nothing to update (bodies
    // marked inside run on their own).
    if (old && top && old->slotView.get() == top && old->slotAxis == ctxIn.axis &&
        sameEnvironment(old->slotEnv.get(), ctxIn.env.get()))
        return old;
    NewChain chain;
    collect(view, chain);
    BuildCtx ctx = ctxIn;
    if (chain.id) ctx.identity = mix(ctx.identity, chain.id);
    if (old && old->chainId != chain.id) retire(std::move(old));  // a new explicit id: a new view
    const bool same = old && sameShape(old.get(), chain);
    const bool reshaped = old && !same;
    if (reshaped) old->damageOld();
    OldChain oldChain;
    flatten(std::move(old), oldChain, reshaped);
    auto out = reconcileChain(oldChain, chain.nodes, 0, ctx, {});
    oldChain.retireRest();
    out->setParent(parent);
    noteSlot(*out, view, ctxIn, chain.id);
    if (reshaped) chainReshaped(out.get());
    return out;
}

void reconcileChild(Element& parent, std::size_t index, const View& view, const BuildCtx& ctx, std::uint64_t key) {
    std::unique_ptr<Element> old = index < parent.children.size() ? std::move(parent.children[index]) : nullptr;
    // Compared by serial: an element replaced in the slot is freed before the new one is made, which may then
    // get its address, and a parent that took it for the old one would never lay it out.
    const std::uint64_t before = old ? old->serial : 0;
    auto out = reconcileSlot(&parent, std::move(old), view, childCtx(ctx, key));
    out->slotKey = key;
    const std::uint64_t now = out->serial;
    parent.setChild(index, std::move(out));
    if (now != before) parent.childrenChanged();
}

namespace {

void spreadInto(const View& v, std::uint64_t key, std::vector<Keyed>& out) {
    const ViewNode* n = v.node().get();
    if (!n) return;  // an empty view keeps its key, and takes no element
    if (n->role() == ViewNode::Role::group) {
        std::vector<Keyed> items;
        n->spread(key, items);
        // Groups inside groups (an If of a ForEach) spread further.
        for (auto& it : items) spreadInto(*it.view, it.key, out);
        return;
    }
    out.push_back({key, &v});
}

void reconcileKeyed(Element& parent, const std::vector<Keyed>& items, const BuildCtx& ctx, Axis axis) {
    std::vector<std::unique_ptr<Element>> old = std::move(parent.children);
    parent.children.clear();
    // By serial, not address: a child replaced under a new id may be made where the old one was just freed.
    std::vector<std::uint64_t> before;
    before.reserve(old.size());
    for (auto& o : old) before.push_back(o ? o->serial : 0);
    bool aligned = old.size() == items.size();
    for (std::size_t i = 0; aligned && i < old.size(); ++i) aligned = old[i]->slotKey == items[i].key;
    std::unordered_map<std::uint64_t, std::size_t> byKey;
    if (!aligned) {
        byKey.reserve(old.size());
        for (std::size_t i = 0; i < old.size(); ++i) byKey.emplace(old[i]->slotKey, i);
    }
    parent.children.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::unique_ptr<Element> prev;
        if (aligned) {
            prev = std::move(old[i]);
        } else if (auto it = byKey.find(items[i].key); it != byKey.end()) {
            prev = std::move(old[it->second]);  // null when a duplicate key took it already
        } else if (!parent.leaving.empty()) {
            prev = reclaimLeaving(parent, items[i].key);  // back while it was leaving
        }
        BuildCtx c = childCtx(ctx, items[i].key);
        c.axis = axis;
        auto el = reconcileSlot(&parent, std::move(prev), *items[i].view, c);
        el->slotKey = items[i].key;
        parent.children.push_back(std::move(el));
    }
    for (auto& o : old)
        if (o) retire(std::move(o));
    bool changed = before.size() != parent.children.size();
    for (std::size_t i = 0; !changed && i < before.size(); ++i) changed = before[i] != parent.children[i]->serial;
    if (changed) parent.childrenChanged();
}

}  // namespace

std::uint64_t childKey(std::size_t index) { return mix(index, 0x57A7); }

void spreadChildren(const std::vector<View>& views, std::vector<Keyed>& out) {
    out.reserve(out.size() + views.size());
    for (std::size_t i = 0; i < views.size(); ++i) spreadInto(views[i], childKey(i), out);
}

void reconcileChildren(Element& parent, const std::vector<View>& views, const BuildCtx& ctx, Axis axis) {
    std::vector<Keyed> items;
    spreadChildren(views, items);
    reconcileKeyed(parent, items, ctx, axis);
}

void reconcileGroup(Element& parent, const ViewNode& group, const BuildCtx& ctx) {
    std::vector<Keyed> items;
    std::vector<Keyed> spread;
    group.spread(0x6E0, spread);
    for (auto& it : spread) spreadInto(*it.view, it.key, items);
    reconcileKeyed(parent, items, ctx, Axis::none);
}

void retire(std::unique_ptr<Element> e) {
    if (!e) return;
    if (e->host && startLeaving(e)) return;
    e->damageOld();
    e.reset();
}

// ---- components and custom modifiers ----

ComponentEl::ComponentEl(bool modifier) : PassEl(modifier ? ".modifier" : "Component"), link(std::make_shared<BodyLink>()) {
    link->element = this;
}

ComponentEl::~ComponentEl() {
    link->element = nullptr;
    if (placeholder) placeholder->owner = nullptr;
    // What the body built leaves before the state it was built from: its onDisappear actions may read that
    // state, and run now (the window is going away) or after the render, which the state outlives.
    children.clear();
    leaving.clear();
    content = {};
    if (host && !host->tearingDown()) {
        host->forgetComponent(this);
        for (ObservableObject* o : observed_) host->removeReader(o, this);
        if (!states_.empty()) host->afterRender([kept = std::move(states_)] {});
    }
}

Property ComponentEl::property(std::string_view name) const {
    if (typeName && name == (modifier ? "modifier" : "component")) return *typeName;
    return Element::property(name);
}

std::unique_ptr<Element> ComponentEl::takeChainContent() {
    if (!placeholder || placeholder->children.empty()) return nullptr;
    return std::move(placeholder->children[0]);
}

Element* ComponentEl::chainContent() const {
    return placeholder && !placeholder->children.empty() ? placeholder->children[0].get() : nullptr;
}

void ComponentEl::invalidateBody() {
    if (const Transaction* t = explicitTransaction()) pendingTransaction = *t;
    if (needsRun) return;
    needsRun = true;
    if (host) host->markForRun(this);
}

std::shared_ptr<StateBox> ComponentEl::stateBox(std::string_view key) {
    auto it = states_.find(key);
    if (it == states_.end()) {
        auto box = std::make_shared<StateBox>();
        std::weak_ptr<BodyLink> weak = link;
        box->changed = [weak] {
            if (auto l = weak.lock(); l && l->element) l->element->invalidateBody();
        };
        it = states_.emplace(std::string(key), std::move(box)).first;
    }
    return it->second;
}

void ComponentEl::observe(ObservableObject& object) {
    if (std::find(reading_.begin(), reading_.end(), &object) != reading_.end()) return;
    reading_.push_back(&object);
    // Also when read at the same address before: that may be another object now (the host knows).
    if (host) host->addReader(&object, this);
}

namespace {
// Logs a component's missing object once per component and type.
void reportMissingObject(const std::string& component, const MissingEnvironmentObject& missing) {
    static std::set<std::string> reported;
    if (reported.insert(component + "/" + missing.typeName()).second)
        Logger("com.morvane.app", "UI").error(component + " is not drawn: " + missing.what());
}


// The `content` a custom modifier's body receives.
struct PlaceholderNode final : ViewNodeOf<PlaceholderEl> {
    std::weak_ptr<BodyLink> owner;
    void apply(PlaceholderEl& e, BuildCtx& ctx) const override;
};

}  // namespace

void ComponentEl::run() {
    if (running_) return;
    TransactionScope transaction(std::exchange(pendingTransaction, std::nullopt));
    running_ = true;
    needsRun = false;
    hasRun = true;
    ++runCount;
    if (host) host->countBodyRun(*typeName);
    reading_.clear();
    auto scope = std::make_shared<BuildScope>();
    scope->body = link;
    Environment env(ctx.env, scope);
    View result;
    try {
        if (component) {
            result = component->body(env);
        } else if (modifier) {
            auto node = std::make_shared<PlaceholderNode>();
            node->owner = link;
            result = modifier->body(View(std::shared_ptr<const ViewNode>(std::move(node))), env);
        }
    } catch (const MissingEnvironmentObject& missing) {
        // A page test that requires every object fails on it; a window draws nothing in its place.
        if (env.requiresProvidedObjects()) {
            running_ = false;
            throw;
        }
        reportMissingObject(*typeName, missing);
        result = View();
    }
    if (host)
        for (ObservableObject* o : observed_)
            if (std::find(reading_.begin(), reading_.end(), o) == reading_.end()) host->removeReader(o, this);
    observed_.swap(reading_);
    reading_.clear();
    reconcileChild(*this, 0, result, ctx, 1);
    if (modifier) content.dropHandover();  // content no placeholder took: the body left it out
    running_ = false;
}

void ComponentEl::Content::dropHandover() {
    for (auto& e : chain)
        if (e) retire(std::move(e));
    chain.clear();
    retire(std::move(slot));
}

namespace {

// Reconciles what a custom modifier modifies into its placeholder, from `old` (the placeholder's own child,
// or the content it took over) or from the chain the modifier's slot handed over.
void reconcilePlaceholder(PlaceholderEl& e, std::unique_ptr<Element> old, bool moved) {
    ComponentEl* owner = e.owner;
    auto& content = owner->content;
    BuildCtx c = owner->contentCtx;
    c.env = e.env;  // what the modifier's body set around its content, over what the modifier saw
    std::unique_ptr<Element> out;
    if (!content.chain.empty()) {
        OldChain chain;
        chain.items = std::move(content.chain);
        content.chain.clear();
        retire(std::move(old));
        out = reconcileFrom(&e, chain, content.view, c, true);
    } else {
        out = reconcileSlot(&e, std::move(old), content.view, c);
    }
    if (moved && out->laidOut) out->wholeDamaged = true;
    const std::uint64_t now = out->serial;
    e.setChild(0, std::move(out));
    if (now != e.lastContent) e.childrenChanged();
    e.lastContent = now;
}

void PlaceholderNode::apply(PlaceholderEl& e, BuildCtx& ctx) const {
    auto l = owner.lock();
    ComponentEl* o = l ? l->element : nullptr;
    PlaceholderEl* prev = o ? o->placeholder : nullptr;
    // Content used outside its modifier's body, or a second time in one run of it, shows nothing.
    if (!o || (prev && prev != &e && prev->usedInRun == o->runCount)) {
        reconcileChild(e, 0, View(), ctx, 1);
        return;
    }
    std::unique_ptr<Element> old;
    bool moved = false;
    if (prev == &e) {
        if (!e.children.empty()) old = std::move(e.children[0]);
    } else {
        e.owner = o;
        if (!e.children.empty()) retire(std::move(e.children[0]));
        if (prev && !prev->children.empty() && prev->children[0]) {
            // The body moved its content: it keeps its elements in the new place.
            prev->children[0]->damageOld();
            old = std::move(prev->children[0]);
            old->setParent(nullptr);
            prev->owner = nullptr;
            moved = true;
        } else if (o->content.slot) {
            old = std::move(o->content.slot);
            moved = true;
        }
    }
    o->placeholder = &e;
    e.usedInRun = o->runCount;
    e.env = ctx.env;
    reconcilePlaceholder(e, std::move(old), moved);
}

}  // namespace

PlaceholderEl::~PlaceholderEl() {
    if (!owner || owner->placeholder != this) return;
    owner->placeholder = nullptr;
    // Dropped from the body while the modifier stays: what it modifies waits for the next placeholder.
    if (!children.empty() && children[0]) {
        children[0]->setParent(nullptr);
        owner->content.slot = std::move(children[0]);
    }
}

// Components and custom modifiers re-run when marked, or when given a new value or a new environment.
void updateBody(ComponentEl& e, const BuildCtx& ctx, bool sameValue) {
    const bool same = e.hasRun && sameValue && sameEnvironment(e.ctx.env.get(), ctx.env.get()) && e.ctx.axis == ctx.axis;
    e.ctx = ctx;
    if (!same || e.needsRun) {
        e.run();
    } else if (e.modifier && e.placeholder) {
        // The modifier's body stays; what it modifies may be new.
        PlaceholderEl& p = *e.placeholder;
        std::unique_ptr<Element> old = p.children.empty() ? nullptr : std::move(p.children[0]);
        reconcilePlaceholder(p, std::move(old), false);
    }
}

}  // namespace morvane::ui::detail
