#pragma once

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane::ui {

class LayerView;

using Property = std::variant<std::monostate, bool, double, std::string, Color, ShapeStyle, Font>;

// One node of a rendered, laid-out tree, as tests and tools see it. Views are nodes named after their
// builder ("Text", "Image", "HStack", "RoundedRectangle", "Button", "LayerView" …); modifiers that take part
// in layout or drawing are nodes named with a leading dot (".frame", ".padding", ".background", ".opacity",
// ".shadow" …); components are nodes named "Component" with their type in property "component".
class Node {
public:
    virtual ~Node() = default;

    virtual std::string_view type() const = 0;
    const std::string& id() const { return id_; }
    // The text of a Text, the symbol name of a system Image, else empty.
    virtual std::string text() const { return {}; }
    // Frame in window points, after layout.
    Rect frame() const { return frame_; }
    const Node* parent() const { return parentNode_; }
    virtual std::vector<const Node*> childNodes() const = 0;

    // Named properties: "font", "foreground", "fill", "stroke", "lineWidth", "cornerRadius", "opacity",
    // "radius", "x", "y", "color", "degrees", "zIndex", "lineCount", "tracking", "help", "label", "disabled" …
    // (monostate when the node has no such property).
    virtual Property property(std::string_view name) const;
    std::optional<double> number(std::string_view name) const;
    std::optional<Color> color(std::string_view name) const;
    // The view a "LayerView" node hosts (kept by identity across renders), else null.
    virtual LayerView* layerView() const { return nullptr; }

    // Inherited and accumulated facts.
    double effectiveOpacity() const;  // product of every .opacity on the way from the root
    bool isEnabled() const;           // false inside .disabled(true)
    bool isAccessibilityHidden() const;
    std::string help() const;         // the nearest .help on the way up, or empty
    std::string accessibilityLabel() const;

    // Depth-first search of this subtree (including this node).
    const Node* find(std::string_view type, std::string_view text = {}) const;
    std::vector<const Node*> findAll(std::string_view type) const;
    // The nearest ancestor of the given type (a modifier like ".opacity" or a view like "Button").
    const Node* ancestor(std::string_view type) const;
    // An indented outline of the subtree with types, ids, texts and frames (for test failures).
    std::string dump(int depth = 0) const;

protected:
    std::string id_;
    Rect frame_;
    const Node* parentNode_ = nullptr;
};

// How assistive technologies read a tree: its elements are the texts, images, buttons, labelled views and
// views made one element (.accessibilityElement), in reading order; what is inside an element is read as
// part of it, and hidden subtrees are left out.
bool isAccessibleElement(const Node& n);
std::vector<const Node*> accessibleElements(const Node& root);
// An element's name: its label, a button's texts, a text's own; a combined element's the names of the
// elements inside it, joined with commas (a name repeated right after itself once).
std::string accessibleName(const Node& n);
// The value set on the element or inside it ("On", "40 percent"); empty without one.
std::string accessibleValue(const Node& n);
// Whether pressing it does something: a button, or an element holding one.
bool isAccessibleButton(const Node& n);

}  // namespace morvane::ui
