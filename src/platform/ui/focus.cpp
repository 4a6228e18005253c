// The keyboard: the window's focused element, focus bindings, Tab between the stops (buttons, toggles,
// fields, focusable and adjustable views) in reading order, presses by Space and Return, arrow keys inside
// lists and rows of options, and key presses routed to the focused element and up its chain, then to the
// window's keyboard shortcuts.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/scroll.h"

#include <algorithm>
#include <cctype>

namespace morvane::ui {

namespace detail {
namespace {

// .focusable(): a Tab stop that a click focuses; Space and Return press the tap action of what it makes
// focusable.
class FocusableEl final : public PassEl {
public:
    FocusableEl() : PassEl(".focusable") {}
    bool acceptsFocus() const override { return isFocusable; }
    bool keyDown(const KeyEvent& e) override { return isPressKey(e) && pressTapAction(*this); }
    Property property(std::string_view name) const override {
        if (name == "focused") return host && host->focusedElement() == this;
        return PassEl::property(name);
    }
    bool isFocusable = true;
};

// .accessibilityAdjustableAction: one Tab stop whose arrow keys step it.
class AdjustableEl final : public PassEl {
public:
    AdjustableEl() : PassEl(".accessibilityAdjustable") {}
    bool acceptsFocus() const override { return true; }
    bool focusOnClick() const override { return false; }  // a click on its buttons steps it, as for any button
    bool keyDown(const KeyEvent& e) override {
        if (!action || !e.commandModifiersAre(0)) return false;
        switch (e.key) {
            case Key::up:
            case Key::right: action(AccessibilityAdjustment::increment); return true;
            case Key::down:
            case Key::left: action(AccessibilityAdjustment::decrement); return true;
            default: return false;
        }
    }
    Property property(std::string_view name) const override {
        if (name == "focused") return host && host->focusedElement() == this;
        return PassEl::property(name);
    }
    std::function<void(AccessibilityAdjustment)> action;
};

// .arrowKeyFocus: the arrow keys of one axis move the focus among the stops inside.
class ArrowFocusEl final : public PassEl {
public:
    ArrowFocusEl() : PassEl(".arrowKeyFocus") {}
    ArrowKeys keys = ArrowKeys::vertical;
    bool keyDown(const KeyEvent& e) override;
    bool movesFocusWith(const KeyEvent& e) const override {
        if (!e.commandModifiersAre(0)) return false;
        return keys == ArrowKeys::horizontal ? e.key == Key::left || e.key == Key::right : e.key == Key::up || e.key == Key::down;
    }
};

// .focused(binding): keeps the binding and the window's focus in step, in both directions.
class FocusBindingEl final : public PassEl {
public:
    FocusBindingEl() : PassEl(".focused") {}
    ~FocusBindingEl() override {
        if (!host || !registered) return;
        host->removeFocusWatcher(this);
        // A view that leaves with the focus inside it takes its flag down with it.
        if (holds && binding.set && !host->tearingDown()) host->afterRender([set = binding.set] { set(false); });
    }
    Binding<bool> binding;
    bool registered = false;
    bool holds = false;     // the focus is inside
    bool lastWant = false;  // what the binding said when last read or written

    void focusWithinChanged(bool within) override {
        holds = within;
        lastWant = within;
        if (binding.set) binding.set(within);
    }

    void read() {
        const bool want = binding.get ? binding.get() : false;
        if (want == lastWant) return;
        lastWant = want;
        if (want == holds || !host) return;
        // After the render: what the focus goes to may only just have been made.
        ViewHost* h = host;
        const std::uint64_t self = serial;
        h->afterRender([h, self, want] {
            for (Element* w : h->focusWatchers())
                if (w->serial == self) {
                    auto* b = static_cast<FocusBindingEl*>(w);
                    if (want && !b->holds) {
                        if (Element* target = ViewHost::firstFocusable(b)) h->setFocus(target);
                    } else if (!want && b->holds) {
                        h->setFocus(nullptr);
                    }
                    return;
                }
        });
    }
};

// .onKeyPress, .onSubmit, .onExitCommand, .onDeleteCommand: a key handler on the focused chain.
class KeyHandlerEl final : public PassEl {
public:
    KeyHandlerEl() : PassEl(".onKeyPress") {}
    std::function<bool(const KeyEvent&)> handler;
    bool keyDown(const KeyEvent& e) override { return handler && handler(e); }
};

// .keyboardShortcut: presses the tap action inside it.
class ShortcutEl final : public PassEl {
public:
    ShortcutEl() : PassEl(".keyboardShortcut") {}
    Key key = Key::unknown;
    std::string character;
    unsigned modifiers = 0;

    Property property(std::string_view name) const override {
        if (name == "key") return double(int(key));
        if (name == "character") return character;
        if (name == "modifiers") return double(modifiers);
        return PassEl::property(name);
    }
    bool matches(const KeyEvent& e) const {
        if (!e.commandModifiersAre(modifiers & Modifier::commandKeys)) return false;
        if (key != Key::character) {
            const bool keyMatches = e.key == key || (key == Key::returnKey && e.key == Key::enter);
            return keyMatches && (e.modifiers & Modifier::shift) == (modifiers & Modifier::shift);
        }
        std::string want = character;
        if (modifiers & Modifier::shift)
            for (char& c : want) c = char(std::toupper(static_cast<unsigned char>(c)));
        return e.charactersIgnoringModifiers == want;
    }
    bool keyboardShortcut(const KeyEvent& e) override {
        if (!matches(e)) return false;
        for (Element* t = this; t; t = t->children.empty() ? nullptr : t->children[0].get()) {
            if (!t->tapAction) continue;
            if (!t->enabledForInput()) return false;
            auto action = t->tapAction;
            action();
            return true;
        }
        return false;
    }
};

struct FocusableNode final : ModifierNodeOf<FocusableEl> {
    bool focusable = true;
    void apply(FocusableEl& e, BuildCtx& ctx) const override {
        e.isFocusable = focusable;
        if (!focusable && ctx.host && ctx.host->focusedElement() == &e) ctx.host->setFocus(nullptr);
    }
};

struct FocusBindingNode final : ModifierNodeOf<FocusBindingEl> {
    Binding<bool> binding;
    void apply(FocusBindingEl& e, BuildCtx& ctx) const override {
        e.binding = binding;
        if (!e.registered && ctx.host) {
            ctx.host->addFocusWatcher(&e);
            e.registered = true;
        }
        e.read();
    }
};

struct KeyHandlerNode final : ModifierNodeOf<KeyHandlerEl> {
    std::function<bool(const KeyEvent&)> handler;
    std::uint64_t tag = 0;  // which modifier made it: handlers of different kinds never share an element
    std::uint64_t kind() const override { return mix(typeKind(typeid(KeyHandlerNode)), tag); }
    void apply(KeyHandlerEl& e, BuildCtx&) const override { e.handler = handler; }
};

struct ShortcutNode final : ModifierNodeOf<ShortcutEl> {
    Key key = Key::unknown;
    std::string character;
    unsigned modifiers = 0;
    void apply(ShortcutEl& e, BuildCtx&) const override {
        e.key = key;
        e.character = character;
        e.modifiers = modifiers;
    }
};

// .focusOnAppear: puts the focus on the first stop inside once, after the render that made it.
class FocusOnAppearEl final : public PassEl {
public:
    FocusOnAppearEl() : PassEl(".focusOnAppear") {}
    bool started = false;
    std::shared_ptr<int> alive = std::make_shared<int>();
};

struct FocusOnAppearNode final : ModifierNodeOf<FocusOnAppearEl> {
    void apply(FocusOnAppearEl& e, BuildCtx& ctx) const override {
        if (e.started || !ctx.host) return;
        e.started = true;
        ViewHost* host = ctx.host;
        host->afterRender([host, el = &e, alive = std::weak_ptr<int>(e.alive)] {
            if (alive.expired() || !host->inKeyTree(el)) return;
            for (const Element* f = host->focusedElement(); f; f = f->parentElement)
                if (f == el) return;
            if (Element* first = ViewHost::initialFocus(el)) host->setFocus(first);
        });
    }
};

struct AdjustableNode final : ModifierNodeOf<AdjustableEl> {
    std::function<void(AccessibilityAdjustment)> action;
    void apply(AdjustableEl& e, BuildCtx&) const override { e.action = action; }
};

struct ArrowFocusNode final : ModifierNodeOf<ArrowFocusEl> {
    ArrowKeys keys = ArrowKeys::vertical;
    void apply(ArrowFocusEl& e, BuildCtx&) const override { e.keys = keys; }
};

View keyHandler(const View& content, std::uint64_t tag, std::function<bool(const KeyEvent&)> handler) {
    auto n = std::make_shared<KeyHandlerNode>();
    n->child = content;
    n->tag = tag;
    n->handler = std::move(handler);
    return make(n);
}

bool plain(const KeyEvent& e) { return e.commandModifiersAre(0); }

// Whether the element and what holds it are shown and take input: Tab and shortcuts skip the rest.
bool takesInput(const Element* e) {
    if (!e->hitTestingEnabled || !e->enabledForInput()) return false;
    if (auto* fx = dynamic_cast<const EffectEl*>(e)) {
        if (fx->effect == EffectKind::hidden) return false;
        if (fx->effect == EffectKind::opacity && fx->value <= 0) return false;  // invisible
    }
    return true;
}

// The window rectangle of a stop, for reading order.
Rect readingRect(const Element* e) { return e->toWindow(e->frame()); }

// Whether `a` is read before `b`: above it, or beside it on the same line and to its left.
bool readBefore(const Rect& a, const Rect& b) {
    const double overlap = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
    if (overlap > 0.5 * std::min(a.height, b.height)) return a.x + a.width / 2 < b.x + b.width / 2;
    return a.y + a.height / 2 < b.y + b.height / 2;
}

// Stops of layers drawn over one another (an overlay, a ZStack) in reading order: each later layer's stops
// go in before the first stop already listed that reads after them.
void mergeLayer(std::vector<Element*>& into, const std::vector<Element*>& layer) {
    for (Element* s : layer) {
        const Rect r = readingRect(s);
        auto at = std::find_if(into.begin(), into.end(), [&](Element* x) { return readBefore(r, readingRect(x)); });
        into.insert(at, s);
    }
}

void collectFocusable(Element* e, std::vector<Element*>& out);

void collectChildren(Element* e, std::vector<Element*>& out) {
    const bool layered = dynamic_cast<LayeredEl*>(e) || dynamic_cast<ZStackEl*>(e);
    if (!layered) {
        for (auto& c : e->children)
            if (c) collectFocusable(c.get(), out);
        return;
    }
    std::vector<Element*> merged, layer;
    for (auto& c : e->children) {
        if (!c) continue;
        layer.clear();
        collectFocusable(c.get(), layer);
        if (merged.empty()) merged = layer;
        else mergeLayer(merged, layer);
    }
    out.insert(out.end(), merged.begin(), merged.end());
}

// The stops inside `e` (and `e` itself), in reading order. A stop holds no other stop inside, but for a view
// made focusable, which holds the ones of its content beyond what it modifies (a calendar with buttons).
void collectFocusable(Element* e, std::vector<Element*>& out) {
    if (!takesInput(e)) return;
    if (!e->acceptsFocus()) {
        collectChildren(e, out);
        return;
    }
    out.push_back(e);
    if (!dynamic_cast<FocusableEl*>(e)) return;
    // What a focusable view modifies is the stop itself (the button of a date field); its content goes on.
    Element* inner = e->chainContent();
    while (inner && inner->chainContent()) inner = inner->chainContent();
    if (inner && inner->acceptsFocus()) {
        collectChildren(inner, out);
        return;
    }
    collectChildren(e, out);
}

bool offerShortcut(Element* e, const KeyEvent& event) {
    if (!takesInput(e)) return false;
    if (e->keyboardShortcut(event)) return true;
    for (std::size_t i = 0; i < e->children.size(); ++i)
        if (e->children[i] && offerShortcut(e->children[i].get(), event)) return true;
    return false;
}

bool ArrowFocusEl::keyDown(const KeyEvent& e) {
    if (!host || !e.commandModifiersAre(0)) return false;
    const bool horizontal = keys == ArrowKeys::horizontal;
    int step = 0;
    if (e.key == (horizontal ? Key::left : Key::up)) step = -1;
    if (e.key == (horizontal ? Key::right : Key::down)) step = 1;
    if (step == 0) return false;
    std::vector<Element*> stops;
    collectChildren(this, stops);
    auto it = std::find(stops.begin(), stops.end(), host->focusedElement());
    if (it == stops.end()) return false;
    const std::ptrdiff_t next = (it - stops.begin()) + step;
    if (next < 0 || next >= std::ptrdiff_t(stops.size())) return true;  // at an end: the focus stays
    host->focusByKeyboard(stops[std::size_t(next)]);
    return true;
}

}  // namespace

bool isPressKey(const KeyEvent& e) {
    return (e.key == Key::space || e.key == Key::returnKey || e.key == Key::enter) && e.commandModifiersAre(0);
}

bool pressTapAction(Element& e) {
    for (Element* t = &e; t; t = t->children.empty() ? nullptr : t->children[0].get()) {
        if (!t->tapAction) continue;
        if (!t->enabledForInput()) return false;
        auto action = t->tapAction;  // the press may re-render what holds it
        action();
        return true;
    }
    return false;
}

bool adjustElement(Element& e, AccessibilityAdjustment adjustment) {
    auto* a = dynamic_cast<AdjustableEl*>(&e);
    if (!a || !a->action) return false;
    if (a->enabledForInput()) {
        auto action = a->action;
        action(adjustment);
    }
    return true;
}

bool ButtonEl::keyDown(const KeyEvent& e) {
    if (!isPressKey(e) || !tapAction || !enabledForInput()) return false;
    auto action = tapAction;
    action();
    return true;
}

Element* ViewHost::firstFocusable(Element* e) {
    std::vector<Element*> all;
    collectFocusable(e, all);
    return all.empty() ? nullptr : all.front();
}

Element* ViewHost::initialFocus(Element* e) {
    std::vector<Element*> all;
    collectFocusable(e, all);
    auto cancels = [e](const Element* stop) {
        for (const Element* a = stop; a && a != e; a = a->parentElement)
            if (auto* s = dynamic_cast<const ShortcutEl*>(a); s && s->key == Key::escape) return true;
        return false;
    };
    for (Element* stop : all)
        if (!cancels(stop)) return stop;
    return all.empty() ? nullptr : all.front();
}

void ViewHost::setFocus(Element* e) {
    if (e == focused_) return;
    Element* old = std::exchange(focused_, e);
    if (old) old->invalidate(Dirty::paint);  // a focus ring may come or go
    if (e) e->invalidate(Dirty::paint);
    if (old) old->focusChanged(false);
    if (e && focused_ == e) e->focusChanged(true);
    setNeedsRender();
    syncFocusWatchers();
    if (focusChanged) focusChanged();
}

void ViewHost::syncFocusWatchers() {
    auto within = [this](Element* w) {
        for (Element* a = focused_; a; a = a->parentElement)
            if (a == w) return true;
        return false;
    };
    // A watcher's binding may re-render; the list is copied because a body may add or drop watchers.
    const auto watchers = focusWatchers_;
    for (Element* w : watchers) {
        if (std::find(focusWatchers_.begin(), focusWatchers_.end(), w) == focusWatchers_.end()) continue;
        auto* b = static_cast<FocusBindingEl*>(w);
        const bool in = within(w);
        if (in != b->holds) b->focusWithinChanged(in);
    }
}

void ViewHost::forgetInputElement(Element* e) {
    if (e == focused_) {
        // The focused view went away: nothing has the focus, and its bindings learn it after the render.
        focused_ = nullptr;
        std::weak_ptr<HostToken> weak = token_;
        afterRender([weak] {
            auto t = weak.lock();
            if (!t || !t->host) return;
            t->host->syncFocusWatchers();
            if (t->host->focusChanged) t->host->focusChanged();
        });
    }
    if (!focusWatchers_.empty()) std::erase(focusWatchers_, e);
    if (!preferenceReaders_.empty()) std::erase(preferenceReaders_, e);
    forgetPointerElement(e);
}

bool ViewHost::moveFocus(bool forward) {
    if (!root_) return false;
    std::vector<Element*> all;
    for (Element* tree : keyTrees()) collectFocusable(tree, all);
    if (all.empty()) return false;
    auto it = std::find(all.begin(), all.end(), focused_);
    Element* next;
    if (it == all.end()) {
        next = forward ? all.front() : all.back();
    } else {
        std::ptrdiff_t i = it - all.begin();
        const auto n = std::ptrdiff_t(all.size());
        next = all[std::size_t(((forward ? i + 1 : i - 1) % n + n) % n)];
    }
    focusByKeyboard(next);
    return true;
}

void ViewHost::focusByKeyboard(Element* e) {
    setFocusVisible(true);
    setFocus(e);
    if (!e) return;
    // Brought into view in every scroll view around it, with room for its ring.
    const FocusRingStyle& ring = e->style ? e->style->focusRing : FocusRingStyle{};
    const double margin = ring.gap + ring.width + ring.glowWidth + 4;
    Rect r = e->frame().insetBy(-margin, -margin);
    for (Element* a = e->parentElement; a && !r.isEmpty(); a = a->parentElement) {
        if (auto* s = dynamic_cast<ScrollEl*>(a)) {
            if (s->reveal(r)) setNeedsRender();
        }
        r = a->childVisualTransform(r);
    }
}

void ViewHost::keepFocusUsable() {
    if (!focused_ || !inKeyTree(focused_)) return;
    bool usable = true;
    for (const Element* a = focused_; a && usable; a = a->parentElement) usable = takesInput(a);
    if (usable) return;
    // Hidden or disabled under the focus: the focus goes on to the next stop that takes it, else nowhere.
    std::vector<Element*> all;
    auto walk = [&all](auto&& self, Element* e) -> void {
        if (e->acceptsFocus()) all.push_back(e);
        for (auto& c : e->children)
            if (c) self(self, c.get());
    };
    for (Element* tree : keyTrees()) walk(walk, tree);
    auto it = std::find(all.begin(), all.end(), focused_);
    Element* next = nullptr;
    for (auto j = it == all.end() ? all.end() : it + 1; j != all.end() && !next; ++j) {
        bool ok = true;
        for (const Element* a = *j; a && ok; a = a->parentElement) ok = takesInput(a);
        if (ok) next = *j;
    }
    setFocus(next);
}

bool ViewHost::keyDown(const KeyEvent& event) {
    if (scheduled_ || !root_) render();
    if (event.key == Key::escape && cancelDragSession()) return true;
    const bool command = (event.modifiers & Modifier::commandKeys) != 0;
    // Shortcuts of the topmost presentation first; nothing beneath a modal one.
    const std::vector<Element*> trees = keyTrees();
    auto shortcut = [&] {
        for (auto t = trees.rbegin(); t != trees.rend(); ++t)
            if (offerShortcut(*t, event)) return true;
        return false;
    };
    // Command keys are shortcuts first (Ctrl+S saves even while a field has the focus); other keys belong
    // to the focused view first (Return in a field submits it before it presses a default button).
    if (command && shortcut()) return true;
    if (inKeyTree(focused_))
        for (Element* e = focused_; e; e = e->parentElement)
            if (e->enabledForInput() && e->keyDown(event)) return true;
    if (!command && shortcut()) return true;
    if (overlayKey(event)) return true;
    if (event.key == Key::tab && !command) return moveFocus(!event.has(Modifier::shift));
    return false;
}

bool ViewHost::textInput(const TextInput& input) {
    if (scheduled_) render();
    return focused_ && inKeyTree(focused_) && focused_->enabledForInput() && focused_->textInput(input);
}

}  // namespace detail

using namespace detail;

View View::focusable(bool isFocusable) const {
    auto n = std::make_shared<FocusableNode>();
    n->child = *this;
    n->focusable = isFocusable;
    return make(n);
}

View View::focused(Binding<bool> isFocused) const {
    auto n = std::make_shared<FocusBindingNode>();
    n->child = *this;
    n->binding = std::move(isFocused);
    return make(n);
}

View View::onKeyPress(Key key, std::function<KeyPress()> action) const {
    return keyHandler(*this, 1, [key, action](const KeyEvent& e) { return e.key == key && action() == KeyPress::handled; });
}
View View::onKeyPress(std::function<KeyPress(const KeyEvent&)> action) const {
    return keyHandler(*this, 2, [action](const KeyEvent& e) { return action(e) == KeyPress::handled; });
}
View View::onSubmit(std::function<void()> action) const {
    return keyHandler(*this, 3, [action](const KeyEvent& e) {
        if ((e.key != Key::returnKey && e.key != Key::enter) || !plain(e)) return false;
        action();
        return true;
    });
}
View View::onExitCommand(std::function<void()> action) const {
    return keyHandler(*this, 4, [action](const KeyEvent& e) {
        if (e.key != Key::escape || !plain(e)) return false;
        action();
        return true;
    });
}
View View::onDeleteCommand(std::function<void()> action) const {
    return keyHandler(*this, 5, [action](const KeyEvent& e) {
        if ((e.key != Key::deleteForward && e.key != Key::backspace) || !plain(e)) return false;
        action();
        return true;
    });
}

View View::accessibilityAdjustableAction(std::function<void(AccessibilityAdjustment)> action) const {
    auto n = std::make_shared<AdjustableNode>();
    n->child = *this;
    n->action = std::move(action);
    return make(n);
}

View View::focusOnAppear() const {
    auto n = std::make_shared<FocusOnAppearNode>();
    n->child = *this;
    return make(n);
}

View View::arrowKeyFocus(ArrowKeys keys) const {
    auto n = std::make_shared<ArrowFocusNode>();
    n->child = *this;
    n->keys = keys;
    return make(n);
}

View View::keyboardShortcut(Key key, unsigned modifiers) const {
    auto n = std::make_shared<ShortcutNode>();
    n->child = *this;
    n->key = key;
    n->modifiers = modifiers;
    return make(n);
}
View View::keyboardShortcut(std::string character, unsigned modifiers) const {
    auto n = std::make_shared<ShortcutNode>();
    n->child = *this;
    n->key = Key::character;
    for (char& c : character) c = char(std::tolower(static_cast<unsigned char>(c)));
    n->character = std::move(character);
    n->modifiers = modifiers;
    return make(n);
}

}  // namespace morvane::ui
