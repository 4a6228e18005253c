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

// ---- what assistive technologies read ----

// What assistive technologies announce a view as. `automatic` takes it from the view: a button, a toggle, a
// text field, an adjustable view (a spin button), a text, an image that has a label.
enum class AccessibilityRole {
    automatic, group, list, listItem, button, toggle, radioButton, tab, textField, spinButton, slider, progressBar,
    image, text, heading
};
// The two ways an adjustable view moves its value.
enum class AccessibilityAdjustment { increment, decrement };

// Where the value of an adjustable view or the progress of a bar stands, in numbers.
struct AccessibleRange {
    double value = 0, minimum = 0, maximum = 0;
    friend bool operator==(const AccessibleRange&, const AccessibleRange&) = default;
};

struct AccessibleState {
    bool enabled = true;
    bool focusable = false, focused = false;
    bool checkable = false, checked = false;    // toggles and radio buttons
    bool selectable = false, selected = false;  // list items and tabs
    bool editable = false, multiLine = false, password = false;
    bool expandable = false, expanded = false;  // a control that opens what belongs to it
    bool offscreen = false;  // scrolled or clipped out of sight
    friend bool operator==(const AccessibleState&, const AccessibleState&) = default;
};

// One element of what a screen reader reads: the texts, the labelled images, the controls, the labelled
// views and the views made one element (.accessibilityElement). What is inside an element is read as part
// of it (its texts name a button), but for a group (AccessibilityChildren::contain), whose elements are its
// children. Hidden subtrees (.accessibilityHidden, .hidden(), no opacity) and images without a label, which
// only decorate, are left out.
struct AccessibleElement {
    const Node* node = nullptr;  // the outermost node of the view it stands for
    AccessibilityRole role = AccessibilityRole::text;
    // Its label; else a text's own, a control's texts, a field's placeholder, a combined element's names
    // joined with commas; else its tooltip (what it does).
    std::string name;
    std::string value;        // "On", "25 min", "40 percent"
    std::string description;  // its hint, else its tooltip when that is not its name
    std::optional<AccessibleRange> range;  // the numbers of an adjustable view or a bar
    AccessibleState state;
    std::vector<AccessibleElement> children;
};

// The elements of the tree under `root`, in reading order.
std::vector<AccessibleElement> accessibilityTree(const Node& root);
// The element `node` stands for (`node` is an AccessibleElement's node), read afresh.
std::optional<AccessibleElement> accessibleElement(const Node& node);
// The role as the desktop's accessibility bus names it: "push button", "check box", "spin box", "label" …
std::string_view accessibleRoleName(AccessibilityRole role);
// An outline of the elements, one a line, indented by depth: role, "name", value, (description), [states].
std::string describeAccessibility(const std::vector<AccessibleElement>& elements, int depth = 0);
// What assistive technologies do with an element: press a button or toggle, step an adjustable element, move
// the keyboard focus to it. False when it does not take that.
bool accessibilityPress(const Node& node);
bool accessibilityAdjust(const Node& node, AccessibilityAdjustment adjustment);
bool accessibilityFocus(const Node& node);

}  // namespace morvane::ui
