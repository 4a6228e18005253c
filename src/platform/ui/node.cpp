// The read-only face of the rendered tree that tests and tools inspect.

#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"

#include <sstream>

namespace morvane::ui {

using namespace detail;

// Answers questions about a laid-out tree by walking parent and child links and by reading named
// properties. A property lookup starts in the element's own override, which passes names it does
// not know to Element::property; a name unknown there too comes back as monostate. number() and
// color() narrow the variant to one type, and the inherited facts, such as opacity and help, are
// built by climbing from a node to the root and looking for modifier nodes by their dotted type
// names. Nothing here changes the tree.
Property Node::property(std::string_view) const { return {}; }

// A bool counts as a number, so "disabled" can be read as 1 or 0. Text, colours, fonts and an
// absent property all give nullopt, so a caller cannot tell a missing name from one of another
// type.
std::optional<double> Node::number(std::string_view name) const {
    Property p = property(name);
    if (auto* d = std::get_if<double>(&p)) return *d;
    if (auto* b = std::get_if<bool>(&p)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// A fill or stroke arrives wrapped in a ShapeStyle, so a plain colour is unwrapped from it. A
// style holding something other than a single colour gives nullopt.
std::optional<Color> Node::color(std::string_view name) const {
    Property p = property(name);
    if (auto* c = std::get_if<Color>(&p)) return *c;
    if (auto* s = std::get_if<ShapeStyle>(&p))
        if (auto* c = std::get_if<Color>(s)) return *c;
    return std::nullopt;
}

// The climb starts at the node itself, so an .opacity node counts its own value: 0.5 inside
// another 0.5 gives 0.25.
double Node::effectiveOpacity() const {
    double o = 1;
    for (const Node* n = this; n; n = n->parent())
        if (n->type() == ".opacity") o *= n->number("opacity").value_or(1);
    return o;
}

// No climb is needed, as the flag is read from the element's own style. A node that is not an
// Element, or has no style yet, counts as enabled.
bool Node::isEnabled() const {
    auto* e = dynamic_cast<const Element*>(this);
    return !e || !e->style || e->style->enabled;
}

// One true flag anywhere on the way up hides the node; a nearer .accessibilityHidden holding false
// does not undo an outer one. This differs from help(), where the nearest modifier decides.
bool Node::isAccessibilityHidden() const {
    for (const Node* n = this; n; n = n->parent())
        if (n->type() == ".accessibilityHidden" && n->number("hidden").value_or(0) != 0) return true;
    return false;
}

// The nearest .help ends the climb even if its text is empty. std::get throws
// std::bad_variant_access if the property is not a string, so a ".help" node must answer "help"
// with text.
std::string Node::help() const {
    for (const Node* n = this; n; n = n->parent())
        if (n->type() == ".help") return std::get<std::string>(n->property("help"));
    return {};
}

// The nearest label wins over the node's own text, which is used only when no .accessibilityLabel
// encloses it.
std::string Node::accessibilityLabel() const {
    for (const Node* n = this; n; n = n->parent())
        if (n->type() == ".accessibilityLabel") return std::get<std::string>(n->property("label"));
    return text();
}

// An empty argument matches anything, so with both empty the node itself is returned. Both
// conditions must hold on the same node, and a parent is tested before its children.
const Node* Node::find(std::string_view t, std::string_view txt) const {
    if ((t.empty() || type() == t) && (txt.empty() || text() == txt)) return this;
    for (const Node* c : childNodes())
        if (const Node* f = c->find(t, txt)) return f;
    return nullptr;
}

// An explicit stack replaces recursion and gives the same parent-first order as find(). Unlike
// there, an empty type is no wildcard: it is compared as it stands.
std::vector<const Node*> Node::findAll(std::string_view t) const {
    std::vector<const Node*> out;
    std::vector<const Node*> stack{this};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        if (n->type() == t) out.push_back(n);
        auto kids = n->childNodes();
        // The last child is pushed first so that the first child is popped next; pushing them
        // forwards would reverse the order of siblings in the result.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

// The search starts at the parent, so a node never finds itself, even when its own type matches.
const Node* Node::ancestor(std::string_view t) const {
    for (const Node* n = parent(); n; n = n->parent())
        if (n->type() == t) return n;
    return nullptr;
}

// Each level indents by two spaces, so depth 2 starts with four. Every node ends its own line,
// which lets the children's dumps be appended as they are.
std::string Node::dump(int depth) const {
    std::ostringstream out;
    out << std::string(std::size_t(depth) * 2, ' ') << type();
    if (!id().empty()) out << " #" << id();
    if (!text().empty()) out << " \"" << text() << "\"";
    Rect f = frame();
    out << " (" << f.x << ", " << f.y << ", " << f.width << " x " << f.height << ")\n";
    for (const Node* c : childNodes()) out << c->dump(depth + 1);
    return out.str();
}

namespace detail {

// The last stop for the overrides below. "disabled" mirrors isEnabled(): without a style it is
// false.
Property Element::property(std::string_view name) const {
    if (name == "zIndex") return zIndex();
    if (name == "disabled") return style ? !style->enabled : false;
    return {};
}

Property TextEl::property(std::string_view name) const {
    if (name == "font") return style->font;
    if (name == "foreground") return ink;
    if (name == "tracking") return style->tracking;
    // Until a layout exists the answers are those of unlaid text: no lines, not truncated, scale
    // 1.
    if (name == "lineCount") return layout ? double(layout->lines.size()) : 0.0;
    if (name == "truncated") return layout ? layout->truncated : false;
    if (name == "fontScale") return layout ? layout->fontScale : 1.0;
    // The variant has no integer alternative, so the enum is passed as a double and read back
    // through number().
    if (name == "alignment") return double(int(style->alignment));
    if (name == "strikethrough") return style->strikethrough;
    if (name == "strikethroughColor" && style->strikethroughColor) return *style->strikethroughColor;
    return Element::property(name);
}

// The parameter is called n because name must mean the element's own symbol in the glyph lookup; a
// parameter of that name would hide it.
Property SymbolEl::property(std::string_view n) const {
    if (n == "font") return style->font;
    if (n == "foreground") return ink;
    if (n == "known") return symbolGlyph(name).known;
    return Element::property(n);
}

Property SpacerEl::property(std::string_view name) const {
    if (name == "minLength") return minLength;
    return Element::property(name);
}

Property StackEl::property(std::string_view name) const {
    if (name == "spacing") return spacing;
    return Element::property(name);
}

// Fill and stroke share one shapeStyle, and mode decides which name it answers to. Asking a filled
// shape for "stroke" or "lineWidth" gives monostate, so a test can tell the two apart.
Property ShapeEl::property(std::string_view name) const {
    if (name == "fill" && mode == Mode::fill) return shapeStyle;
    if (name == "stroke" && mode != Mode::fill) return shapeStyle;
    if (name == "lineWidth" && mode != Mode::fill) return stroke.lineWidth;
    if (name == "cornerRadius") return shape->cornerRadius;
    if (name == "inset") return shape->inset;
    return Element::property(name);
}

Property ButtonEl::property(std::string_view name) const { return Element::property(name); }

// A fixed frame answers only to width and height, a flexible one only to its four limits.
Property FrameEl::property(std::string_view name) const {
    if (!flex) {
        if (name == "width" && width) return *width;
        if (name == "height" && height) return *height;
    } else {
        // Turns an unset limit into monostate, which number() reports as nullopt, rather than into
        // a misleading 0.
        auto opt = [](const std::optional<double>& v) -> Property { return v ? Property(*v) : Property(); };
        if (name == "minWidth") return opt(flex->minWidth);
        if (name == "maxWidth") return opt(flex->maxWidth);
        if (name == "minHeight") return opt(flex->minHeight);
        if (name == "maxHeight") return opt(flex->maxHeight);
    }
    return Element::property(name);
}

Property PaddingEl::property(std::string_view name) const {
    if (name == "top") return insets.top;
    if (name == "leading") return insets.leading;
    if (name == "bottom") return insets.bottom;
    if (name == "trailing") return insets.trailing;
    return Element::property(name);
}

// The effects share the fields value, x and y, so the kind must be checked before the name: value
// is an opacity, an angle or a radius depending on the effect. A name that does not belong to the
// current effect falls through to Element.
Property EffectEl::property(std::string_view name) const {
    switch (effect) {
    case EffectKind::opacity:
        if (name == "opacity") return value;
        break;
    case EffectKind::rotation:
        if (name == "degrees") return value;
        break;
    case EffectKind::scale:
        if (name == "x") return x;
        if (name == "y") return y;
        // Reports the horizontal factor alone: a scale of x 2 and y 3 gives 2.
        if (name == "scale") return x;
        break;
    case EffectKind::offset:
        if (name == "x") return x;
        if (name == "y") return y;
        break;
    case EffectKind::shadow:
        if (name == "color") return color;
        if (name == "radius") return value;
        if (name == "x") return x;
        if (name == "y") return y;
        break;
    case EffectKind::blur:
        if (name == "radius") return value;
        break;
    default: break;
    }
    return Element::property(name);
}

// As with effects, the kind gives the shared fields their meaning: number is a role, a priority or
// a range's value. help() and accessibilityLabel() rely on the text cases here, so these names
// must stay in step with them.
Property BehaviorEl::property(std::string_view name) const {
    switch (behavior) {
    case BehaviorKind::help:
        if (name == "help") return textValue;
        break;
    case BehaviorKind::accessibilityLabel:
        if (name == "label") return textValue;
        break;
    case BehaviorKind::accessibilityValue:
        if (name == "value") return textValue;
        break;
    case BehaviorKind::accessibilityHidden:
        if (name == "hidden") return flag;
        break;
    case BehaviorKind::accessibilityElement:
        if (name == "combine") return flag;
        if (name == "children") return number;
        break;
    case BehaviorKind::accessibilityRole:
        if (name == "role") return number;
        break;
    case BehaviorKind::accessibilityHint:
        if (name == "hint") return textValue;
        break;
    case BehaviorKind::accessibilitySelected:
        if (name == "selected") return flag;
        break;
    case BehaviorKind::accessibilityControlLabel:
        if (name == "label") return textValue;
        if (name == "hint") return hintValue;
        break;
    case BehaviorKind::accessibilityRange:
        if (name == "value") return number;
        if (name == "minimum") return minimum;
        if (name == "maximum") return maximum;
        break;
    case BehaviorKind::accessibilityExpanded:
        if (name == "expanded") return flag;
        break;
    case BehaviorKind::accessibilityFocused:
        if (name == "focused") return flag;
        break;
    case BehaviorKind::hitTesting:
        if (name == "enabled") return flag;
        break;
    case BehaviorKind::layoutPriority:
        if (name == "priority") return number;
        break;
    default: break;
    }
    return Element::property(name);
}

}  // namespace detail
}  // namespace morvane::ui
