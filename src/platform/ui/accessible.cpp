// What assistive technologies read of a rendered tree, through the public Node interface: which views are
// elements, their roles, names, values, descriptions and states, groups with their children; and what they
// can do with an element (press, step, focus). The desktop bridge (accessibility.cpp) and tests read it.
//
// A view's chain is the node that stands for it and the modifiers and components down to the view they
// modify: what is said of the view (its label, role, value, hint, selection) is found there, outermost first.

#include "platform/ui/private/elements.h"

#include <algorithm>
#include <sstream>

namespace morvane::ui {

using namespace detail;

namespace {

bool hiddenNode(const Node& n) {
    const std::string_view t = n.type();
    if (t == ".accessibilityHidden") return n.number("hidden").value_or(0) != 0;
    if (t == ".hidden") return true;
    if (t == ".opacity") return n.number("opacity").value_or(1) <= 0;
    return false;
}

bool isField(std::string_view t) { return t == "TextField" || t == "SecureField" || t == "TextEditor"; }
bool isControl(std::string_view t) { return t == "Button" || t == "MenuButton" || isField(t) || t == ".accessibilityAdjustable"; }

bool makesElement(const Node& n) {
    const std::string_view t = n.type();
    if (t == ".accessibilityElement" || t == ".accessibilityLabel" || t == ".accessibilityAdjustable") return true;
    if (t == ".accessibilityRole") return n.number("role").value_or(0) != 0;
    if (t == "Button" || t == "MenuButton" || isField(t)) return true;
    if (t == "Text") return !n.text().empty();
    return false;
}

// Modifiers and components pass the view along: their first child is what they modify.
bool passesAlong(const Node& n) {
    const std::string_view t = n.type();
    return (t.starts_with('.') || t == "Component" || t == "Content") && !n.childNodes().empty();
}

// The modifiers around the anchor (outermost first, up to the view that holds it), the anchor, and what it
// modifies down to the view at the end.
std::vector<const Node*> chainOf(const Node& anchor) {
    std::vector<const Node*> chain;
    for (const Node* n = &anchor; n->parent(); n = n->parent()) {
        const Node* p = n->parent();
        if (!passesAlong(*p) || p->childNodes().front() != n) break;
        chain.insert(chain.begin(), p);
    }
    chain.push_back(&anchor);
    for (const Node* n = &anchor; passesAlong(*n);) {
        n = n->childNodes().front();
        chain.push_back(n);
    }
    return chain;
}

// The first node of `type` in the chain, then (when `deep`) anywhere inside, outer first; hidden parts skipped.
const Node* firstInside(const Node& n, std::string_view type) {
    if (hiddenNode(n)) return nullptr;
    if (n.type() == type) return &n;
    for (const Node* c : n.childNodes())
        if (const Node* f = firstInside(*c, type)) return f;
    return nullptr;
}
const Node* find(const std::vector<const Node*>& chain, std::string_view type, bool deep) {
    for (const Node* n : chain)
        if (n->type() == type) return n;
    return deep ? firstInside(*chain.back(), type) : nullptr;
}

std::string textOf(const Node* n, std::string_view property) {
    if (!n) return {};
    Property p = n->property(property);
    auto* s = std::get_if<std::string>(&p);
    return s ? *s : std::string();
}

// The first control inside (the anchor's own chain first).
const Node* firstControl(const Node& n) {
    if (hiddenNode(n)) return nullptr;
    if (isControl(n.type()) || (n.type() == ".accessibilityRole" && n.number("role").value_or(0) != 0)) return &n;
    for (const Node* c : n.childNodes())
        if (const Node* f = firstControl(*c)) return f;
    return nullptr;
}

void joinTexts(const Node& n, std::string& out) {
    if (hiddenNode(n)) return;
    if (n.type() == "Text" && !n.text().empty()) {
        if (!out.empty()) out += ' ';
        out += n.text();
    }
    if (isField(n.type())) return;  // what is typed is the field's value, not a name
    for (const Node* c : n.childNodes()) joinTexts(*c, out);
}

const Element* elementOf(const Node& n) { return dynamic_cast<const Element*>(&n); }

// Under a modal presentation (a sheet, a dialog): not read, and not acted on, as it takes no key or click.
bool beneathModal(const Element* e) { return e && e->host && !e->host->inKeyTree(e); }

// Whether the element and what holds it take input: shown, enabled, and not beneath a modal presentation.
bool takesInput(const Element* e) {
    if (beneathModal(e)) return false;
    for (const Element* a = e; a; a = a->parentElement) {
        if (!a->hitTestingEnabled || !a->enabledForInput()) return false;
        if (auto* fx = dynamic_cast<const EffectEl*>(a);
            fx && (fx->effect == EffectKind::hidden || (fx->effect == EffectKind::opacity && fx->value <= 0)))
            return false;
    }
    return true;
}

// The Tab stops inside `n` (the first one, and whether the focus is on one of them).
void scanStops(const Node& n, bool& focusable, bool& focused) {
    if (const Element* e = elementOf(n)) {
        if (e->acceptsFocus() && takesInput(e)) focusable = true;
        if (e->host && e->host->focusedElement() == e) focused = true;
    }
    for (const Node* c : n.childNodes()) scanStops(*c, focusable, focused);
}

void build(const Node& node, std::vector<AccessibleElement>& out);

AccessibleElement makeElement(const Node& anchor) {
    AccessibleElement el;
    el.node = &anchor;
    const std::vector<const Node*> chain = chainOf(anchor);
    const Node& end = *chain.back();
    const std::string_view endType = end.type();
    const Node* elementNode = find(chain, ".accessibilityElement", false);
    const double children = elementNode ? elementNode->number("children").value_or(0) : -1;
    const bool contain = children == double(int(AccessibilityChildren::contain));
    const bool combine = children == double(int(AccessibilityChildren::combine));

    // Role
    AccessibilityRole role = AccessibilityRole::automatic;
    if (const Node* r = find(chain, ".accessibilityRole", false); r && r->number("role").value_or(0) != 0)
        role = AccessibilityRole(int(*r->number("role")));
    else if (find(chain, ".accessibilityAdjustable", false)) role = AccessibilityRole::spinButton;
    else if (endType == "Button" || endType == "MenuButton") role = AccessibilityRole::button;
    else if (isField(endType)) role = AccessibilityRole::textField;
    else if (endType == "Text") role = AccessibilityRole::text;
    else if (endType == "Image") role = AccessibilityRole::image;
    if (role == AccessibilityRole::automatic && !contain) {
        if (const Node* c = firstControl(anchor)) {
            const std::string_view t = c->type();
            if (t == ".accessibilityRole") role = AccessibilityRole(int(*c->number("role")));
            else if (t == ".accessibilityAdjustable") role = AccessibilityRole::spinButton;
            else if (isField(t)) role = AccessibilityRole::textField;
            else role = AccessibilityRole::button;
        }
    }
    if (role == AccessibilityRole::automatic) role = contain ? AccessibilityRole::group : AccessibilityRole::text;
    el.role = role;

    // Children of a group: the elements inside what the chain modifies.
    if (contain)
        for (const Node* c : end.childNodes()) build(*c, el.children);

    // Value: said on the view, else inside it; a field's is its text (never a password's).
    if (const Node* v = find(chain, ".accessibilityValue", !contain)) el.value = textOf(v, "value");
    if (const Node* r = find(chain, ".accessibilityRange", !contain))
        el.range = AccessibleRange{r->number("value").value_or(0), r->number("minimum").value_or(0), r->number("maximum").value_or(0)};
    const Node* field = role == AccessibilityRole::textField ? firstInside(anchor, isField(endType) ? endType : "TextField") : nullptr;
    if (role == AccessibilityRole::textField && !field)
        for (std::string_view t : {"SecureField", "TextEditor"})
            if (!field) field = firstInside(anchor, t);
    if (field && field->type() != "SecureField" && el.value.empty()) el.value = field->text();

    // Name. A control that shows its value (a stepper, a slider, a bar) or what is typed (a field) is named by
    // its label or by the label its row gives it, not by those texts.
    const bool namedFromOutside = role == AccessibilityRole::spinButton || role == AccessibilityRole::slider ||
                                  role == AccessibilityRole::progressBar || role == AccessibilityRole::textField ||
                                  role == AccessibilityRole::toggle || contain;
    const Node* rowLabel = nullptr;
    if (namedFromOutside)
        for (const Node* a = anchor.parent(); a && !rowLabel; a = a->parent())
            if (a->type() == ".accessibilityControlLabel") rowLabel = a;
    const bool showsValue = namedFromOutside && role != AccessibilityRole::toggle && role != AccessibilityRole::textField && !contain;
    if (const Node* l = find(chain, ".accessibilityLabel", false)) el.name = textOf(l, "label");
    else if (role == AccessibilityRole::text && endType == "Text") el.name = end.text();
    else if (role == AccessibilityRole::toggle && (joinTexts(anchor, el.name), !el.name.empty())) {
        // a switch named by the label it shows
    } else if (rowLabel) el.name = textOf(rowLabel, "label");
    else if (showsValue) {
        // no name of its own: its tooltip below
    }
    else if (combine) {
        std::vector<AccessibleElement> inside;
        for (const Node* c : end.childNodes()) build(*c, inside);
        for (const AccessibleElement& e : inside) {
            if (e.name.empty() || el.name == e.name || el.name.ends_with(", " + e.name)) continue;
            if (!el.name.empty()) el.name += ", ";
            el.name += e.name;
        }
    } else if (field) {
        el.name = textOf(field, "placeholder");
    } else if (!contain) {
        joinTexts(anchor, el.name);
        if (el.name.empty()) el.name = textOf(firstInside(anchor, ".accessibilityLabel"), "label");
    }
    const std::string help = anchor.help();
    if (el.name.empty()) el.name = help;

    // Description: the hint, else the hint of its row, else the tooltip when it is not the name already.
    if (const Node* h = find(chain, ".accessibilityHint", !contain)) el.description = textOf(h, "hint");
    else if (rowLabel && !textOf(rowLabel, "hint").empty()) el.description = textOf(rowLabel, "hint");
    else if (help != el.name) el.description = help;

    // States
    const Node* control = contain ? nullptr : (isControl(endType) ? &end : firstControl(anchor));
    el.state.enabled = anchor.isEnabled() && (!control || control->isEnabled());
    if (!contain) {
        scanStops(anchor, el.state.focusable, el.state.focused);
    } else {
        // A group that is a Tab stop itself (a calendar the keys act on): focused while it has the focus and
        // no element inside reads as focused.
        for (const Node* n : chain)
            if (const Element* e = elementOf(*n)) {
                if (e->acceptsFocus() && takesInput(e)) el.state.focusable = true;
                if (e->host && e->host->focusedElement() == e) el.state.focused = true;
            }
    }
    if (const Node* f = find(chain, ".accessibilityFocused", false)) {
        el.state.focusable = true;
        el.state.focused = f->number("focused").value_or(0) != 0;
    }
    if (contain && el.state.focused) {
        auto focusedInside = [](auto&& self, const std::vector<AccessibleElement>& list) -> bool {
            for (const AccessibleElement& c : list)
                if (c.state.focused || self(self, c.children)) return true;
            return false;
        };
        if (focusedInside(focusedInside, el.children)) el.state.focused = false;
    }
    const Node* selected = find(chain, ".accessibilitySelected", !contain);
    const bool on = selected && selected->number("selected").value_or(0) != 0;
    if (role == AccessibilityRole::toggle || role == AccessibilityRole::radioButton) {
        el.state.checkable = true;
        el.state.checked = on;
    } else if (role == AccessibilityRole::listItem || role == AccessibilityRole::tab) {
        el.state.selectable = true;
        el.state.selected = on;
    }
    if (const Node* x = find(chain, ".accessibilityExpanded", false)) {
        el.state.expandable = true;
        el.state.expanded = x->number("expanded").value_or(0) != 0;
    }
    if (field) {
        el.state.editable = el.state.enabled;
        el.state.multiLine = field->type() == "TextEditor";
        el.state.password = field->type() == "SecureField";
    }
    if (const Element* e = elementOf(anchor)) el.state.offscreen = !e->laidOut || e->toWindow(e->frame()).isEmpty();
    return el;
}

// A view removed with a transition, still drawn while it leaves: gone for the readers already.
bool leaving(const Node& n) {
    const Element* e = elementOf(n);
    if (!e || !e->parentElement) return false;
    const auto& l = e->parentElement->leaving;
    return std::any_of(l.begin(), l.end(), [e](const auto& x) { return x.get() == e; });
}

void build(const Node& node, std::vector<AccessibleElement>& out) {
    if (hiddenNode(node) || leaving(node)) return;
    // Beneath a modal presentation only the presentation is read: it is found among its presenter's children.
    if (beneathModal(elementOf(node))) {
        for (const Node* c : node.childNodes()) build(*c, out);
        return;
    }
    if (makesElement(node)) {
        out.push_back(makeElement(node));
        return;
    }
    for (const Node* c : node.childNodes()) build(*c, out);
}

// The first element (the anchor, what its chain modifies, then inside) for which `take` answers true.
template <class F>
bool firstTaking(const Node& n, F take) {
    if (hiddenNode(n)) return false;
    if (auto* e = const_cast<Element*>(elementOf(n)); e && take(*e)) return true;
    for (const Node* c : n.childNodes())
        if (firstTaking(*c, take)) return true;
    return false;
}

}  // namespace

std::vector<AccessibleElement> accessibilityTree(const Node& root) {
    std::vector<AccessibleElement> out;
    if (makesElement(root) && !beneathModal(elementOf(root))) out.push_back(makeElement(root));
    else
        for (const Node* c : root.childNodes()) build(*c, out);
    return out;
}

std::optional<AccessibleElement> accessibleElement(const Node& node) {
    if (!makesElement(node)) return std::nullopt;
    return makeElement(node);
}

std::string_view accessibleRoleName(AccessibilityRole role) {
    switch (role) {
        case AccessibilityRole::automatic: return "unknown";
        case AccessibilityRole::group: return "panel";
        case AccessibilityRole::list: return "list";
        case AccessibilityRole::listItem: return "list item";
        case AccessibilityRole::button: return "push button";
        case AccessibilityRole::toggle: return "check box";
        case AccessibilityRole::radioButton: return "radio button";
        case AccessibilityRole::tab: return "page tab";
        case AccessibilityRole::textField: return "text";
        case AccessibilityRole::spinButton: return "spin box";
        case AccessibilityRole::slider: return "slider";
        case AccessibilityRole::progressBar: return "progress bar";
        case AccessibilityRole::image: return "image";
        case AccessibilityRole::text: return "label";
        case AccessibilityRole::heading: return "heading";
    }
    return "unknown";
}

std::string describeAccessibility(const std::vector<AccessibleElement>& elements, int depth) {
    std::ostringstream out;
    for (const AccessibleElement& e : elements) {
        out << std::string(std::size_t(depth) * 2, ' ') << accessibleRoleName(e.role) << " \"" << e.name << "\"";
        if (!e.value.empty() && !e.state.password) out << " = \"" << e.value << "\"";
        if (e.range) out << " (" << e.range->value << " in " << e.range->minimum << "…" << e.range->maximum << ")";
        if (!e.description.empty()) out << " (" << e.description << ")";
        std::vector<std::string> states;
        if (!e.state.enabled) states.push_back("disabled");
        if (e.state.focusable) states.push_back("focusable");
        if (e.state.focused) states.push_back("focused");
        if (e.state.checkable) states.push_back(e.state.checked ? "checked" : "not checked");
        if (e.state.selectable && e.state.selected) states.push_back("selected");
        if (e.state.expandable) states.push_back(e.state.expanded ? "expanded" : "collapsed");
        if (e.state.editable) states.push_back("editable");
        if (e.state.password) states.push_back("password");
        if (e.state.offscreen) states.push_back("offscreen");
        if (!states.empty()) {
            out << " [";
            for (std::size_t i = 0; i < states.size(); ++i) out << (i ? ", " : "") << states[i];
            out << "]";
        }
        out << "\n" << describeAccessibility(e.children, depth + 1);
    }
    return out.str();
}

bool accessibilityPress(const Node& node) {
    if (beneathModal(elementOf(node))) return false;
    return firstTaking(node, [](Element& e) {
        if (!e.tapAction) return false;
        if (e.enabledForInput() && takesInput(&e)) {
            auto action = e.tapAction;
            action();
        }
        return true;
    });
}

bool accessibilityAdjust(const Node& node, AccessibilityAdjustment adjustment) {
    return firstTaking(node, [adjustment](Element& e) { return takesInput(&e) && adjustElement(e, adjustment); });
}

bool accessibilityFocus(const Node& node) {
    return firstTaking(node, [](Element& e) {
        if (!e.acceptsFocus() || !takesInput(&e) || !e.host) return false;
        e.host->focusByKeyboard(&e);
        return true;
    });
}

}  // namespace morvane::ui
