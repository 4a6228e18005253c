#pragma once
// Values of keyboard, pointer and gesture input, as views receive them (the modifiers are in view.h).

#include "platform/ui/geometry.h"
#include "platform/ui/key_event.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui {

// What a key handler did with a key: `handled` stops it there; `ignored` passes it on to the views that
// enclose the handler's view, then to the window.
enum class KeyPress { handled, ignored };

// Text from the input method for the focused view. A composition in progress (`preedit`, with its caret in
// bytes) is shown at the caret until the input method commits text or clears it; `commit` replaces it.
struct TextInput {
    std::string commit;
    std::string preedit;
    std::size_t preeditCursor = 0;
};

// A turn of the mouse wheel or a touchpad swipe, in points the content should move (positive: the content
// moves right and down, as the finger does on a touchpad). A wheel gives whole notches, a touchpad precise
// deltas with phases.
struct ScrollEvent {
    enum class Phase { none, began, changed, ended, momentum };
    double deltaX = 0, deltaY = 0;
    bool precise = false;  // pixel deltas from a touchpad or a smooth wheel
    Phase phase = Phase::none;
    unsigned modifiers = 0;
};

// Where gesture locations are measured: the view's own frame (top left is 0, 0), the window, or the frame
// of the nearest enclosing view that named that space with .coordinateSpace(name).
struct CoordinateSpace {
    enum class Kind { local, global, named };
    Kind kind = Kind::local;
    std::string name;
    static CoordinateSpace local() { return {}; }
    static CoordinateSpace global() { return {Kind::global, {}}; }
    static CoordinateSpace named(std::string name) { return {Kind::named, std::move(name)}; }
};

// The state of a drag, in the gesture's coordinate space.
struct DragValue {
    Point startLocation;
    Point location;
    Size translation;                // location - startLocation
    Point predictedEndLocation;      // where the pointer would come to rest at its present speed
    Size predictedEndTranslation;
    double time = 0;                 // run loop uptime of the event
};

// A drag that starts once the pointer has moved `minimumDistance` points from where it was pressed (0: at
// the press). A press that moves less is a tap for the views beneath; a drag that starts cancels their tap.
struct DragGesture {
    double minimumDistance = 10;
    CoordinateSpace coordinateSpace;
    std::function<void(const DragValue&)> changed;
    std::function<void(const DragValue&)> ended;

    DragGesture(double minimumDistance = 10, CoordinateSpace space = CoordinateSpace::local())
        : minimumDistance(minimumDistance), coordinateSpace(std::move(space)) {}
    DragGesture onChanged(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.changed = std::move(f);
        return g;
    }
    DragGesture onEnded(std::function<void(const DragValue&)> f) const {
        DragGesture g = *this;
        g.ended = std::move(f);
        return g;
    }
};

// What an in-process drag carries: typed texts ("text/plain" for plain text). Only views of this
// application take part; nothing goes through the system's clipboard.
struct DragPayload {
    std::vector<std::pair<std::string, std::string>> items;  // type, data
    static DragPayload text(std::string text) { return {{{"text/plain", std::move(text)}}}; }
    bool has(std::string_view type) const;
    std::optional<std::string> get(std::string_view type) const;
};

// What a drop target is told about the drag over it; `location` is in the target's own frame.
struct DropInfo {
    const DragPayload* payload = nullptr;
    Point location;
    bool hasItemsConforming(const std::vector<std::string>& types) const;
};

// A drop target's answers, each optional. Without `validate`, a drag carrying one of the accepted types is
// valid; only valid drags are told of entering, moving, leaving and dropping.
struct DropDelegate {
    std::function<bool(const DropInfo&)> validate;
    std::function<void(const DropInfo&)> entered;
    std::function<void(const DropInfo&)> updated;
    std::function<void(const DropInfo&)> exited;
    std::function<bool(const DropInfo&)> perform;  // true: the drop was taken
};

// How a drag ended, as its source is told: dropped on a target that took it, or cancelled (released
// where no target took it, Escape, or its source went away).
enum class DragOutcome { dropped, cancelled };

}  // namespace morvane::ui
