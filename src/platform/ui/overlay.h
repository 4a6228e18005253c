#pragma once
// Presentations the window draws over its content: sheets, alerts and confirmation dialogs, popovers.
// They are attached to a view with the View modifiers .sheet, .alert, .confirmationDialog and .popover
// (view.h), shown while their binding holds, and drawn by the layer inside the window, so that tests and
// snapshots see them like any other view.

#include "platform/ui/animation.h"  // Edge: the side of its anchor a popover attaches to
#include "platform/ui/environment.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::ui {

// Closes the sheet or popover the view sits in, as its presenter's binding would: read it with
// env.value<Dismiss>() and call it. Outside a presentation it does nothing.
class DismissAction {
public:
    DismissAction() = default;
    explicit DismissAction(std::shared_ptr<const std::function<void()>> action) : action_(std::move(action)) {}
    void operator()() const {
        if (action_ && *action_) (*action_)();
    }
    // Whether the view is inside a presentation.
    bool isPresented() const { return action_ != nullptr; }
    friend bool operator==(const DismissAction& a, const DismissAction& b) { return a.action_ == b.action_; }

private:
    std::shared_ptr<const std::function<void()>> action_;
};
struct Dismiss : EnvironmentKey<DismissAction> {
    static DismissAction defaultValue() { return {}; }
};

enum class ButtonRole { none, cancel, destructive };

// A button of an alert or a confirmation dialog. Whichever button is chosen, its action runs and the dialog
// closes. Return chooses the default button: the one marked so, else the first that is neither a cancel
// nor a destructive button. Escape chooses the cancel button, or only closes the dialog when it has none.
struct DialogButton {
    std::string title;
    std::function<void()> action;
    ButtonRole role = ButtonRole::none;
    bool isDefault = false;

    static DialogButton plain(std::string title, std::function<void()> action) { return {std::move(title), std::move(action)}; }
    static DialogButton cancel(std::string title = "Cancel", std::function<void()> action = {}) {
        return {std::move(title), std::move(action), ButtonRole::cancel};
    }
    static DialogButton destructive(std::string title, std::function<void()> action) {
        return {std::move(title), std::move(action), ButtonRole::destructive};
    }
};

// Whether a confirmation dialog shows its title; automatic shows it, as the desktop's dialogs always do.
enum class TitleVisibility { automatic, visible, hidden };

}  // namespace morvane::ui
