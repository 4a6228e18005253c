// The keyboard: the window's focused element, focus bindings, Tab between focusable views, and key presses
// routed to the focused element and up its chain, then to the window's keyboard shortcuts.

#include "platform/ui/private/elements.h"

#include <algorithm>
#include <cctype>

namespace morvane::ui {

namespace detail {
namespace {

// .focusable(): a Tab stop that a click focuses.
class FocusableEl final : public PassEl {
public:
    FocusableEl() : PassEl(".focusable") {}
    bool acceptsFocus() const override { return isFocusable; }
    Property property(std::string_view name) const override {
        if (name == "focused") return host && host->focusedElement() == this;
        return PassEl::property(name);
    }
    bool isFocusable = true;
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
    if (auto* fx = dynamic_cast<const EffectEl*>(e); fx && fx->effect == EffectKind::hidden) return false;
    return true;
}

void collectFocusable(Element* e, std::vector<Element*>& out) {
    if (!takesInput(e)) return;
    if (e->acceptsFocus()) out.push_back(e);
    for (auto& c : e->children)
        if (c) collectFocusable(c.get(), out);
}

bool offerShortcut(Element* e, const KeyEvent& event) {
    if (!takesInput(e)) return false;
    if (e->keyboardShortcut(event)) return true;
    for (std::size_t i = 0; i < e->children.size(); ++i)
        if (e->children[i] && offerShortcut(e->children[i].get(), event)) return true;
    return false;
}

}  // namespace

Element* ViewHost::firstFocusable(Element* e) {
    std::vector<Element*> all;
    collectFocusable(e, all);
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
    setFocus(next);
    return true;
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
