#pragma once

// Undo and redo of named steps, in the manner of a document window: each step is one action that puts
// things back as they were. While a step is undone, the action it runs registers the step's redo; while
// it is redone, the action registers the undo again. Toolkit-free: a window's Ctrl+Z and Ctrl+Shift+Z, its
// Edit menu ("Undo Create Mission") and the owners of the data all meet here. Main thread only.

#include "platform/signal.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class UndoManager {
public:
    // Runs a step. True when it did its work; false when its owner refuses it right now, which leaves the
    // step where it is, still available.
    using Action = std::function<bool()>;

    UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;
    virtual ~UndoManager() = default;

    // Outside undo and redo: a new step on the undo stack, and the redo stack is cleared. While undoing:
    // the redo of the step being undone. While redoing: the undo of the step being redone. A second
    // registration within the same undo or redo replaces the first.
    void registerUndo(Action action);
    // Names the step registered last (or, while undoing or redoing, the one being registered). A step
    // registered during an undo or redo without a name takes the name of the step it reverses.
    void setActionName(std::string name);

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    // The name of the step that undo() or redo() would run; empty when there is none.
    std::string undoActionName() const;
    std::string redoActionName() const;
    bool isUndoing() const { return running_ == Running::undo; }
    bool isRedoing() const { return running_ == Running::redo; }

    // Runs the newest step. False when there is none, when one already runs, or when it was refused.
    bool undo();
    bool redo();
    void removeAllActions();

    // After every change of the stacks (a registration, an undo, a redo, a removal).
    Signal<>& didChange() { return didChange_; }
    // Expires with this manager: owners that keep a pointer to it for later check this first.
    std::weak_ptr<char> lifetimeToken() const { return lifetime_.token(); }

private:
    struct Step {
        Action action;
        std::string name;
    };
    enum class Running { none, undo, redo };
    bool run(std::vector<Step>& from, std::vector<Step>& to, Running mode);

    std::vector<Step> undoStack_;
    std::vector<Step> redoStack_;
    Running running_ = Running::none;
    std::optional<Step> registered_;  // what the running step registered
    Signal<> didChange_;
    Lifetime lifetime_;
};

}  // namespace morvane
