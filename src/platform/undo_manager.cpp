/*
 * Moves reversible steps between two stacks. Running a step from one stack lets its action call
 * registerUndo again, and what it registers there becomes the step pushed on the other stack.
 * running_ decides where a registration or a name goes, so both calls act differently inside run()
 * and outside it.
 */
#include "platform/undo_manager.h"

#include <utility>

namespace morvane {

void UndoManager::registerUndo(Action action) {
    if (running_ != Running::none) {
        // A name given before a second registration carries over to the replacement.
        registered_ = Step{std::move(action), registered_ ? registered_->name : std::string()};
        return;
    }
    undoStack_.push_back(Step{std::move(action), {}});
    redoStack_.clear();
    didChange_.emit();
}

void UndoManager::setActionName(std::string name) {
    if (running_ != Running::none) {
        if (registered_) registered_->name = std::move(name);
        return;
    }
    if (undoStack_.empty()) return;
    undoStack_.back().name = std::move(name);
    // Emitted again because registerUndo announced the step while its name was still empty.
    didChange_.emit();
}

std::string UndoManager::undoActionName() const { return undoStack_.empty() ? std::string() : undoStack_.back().name; }

std::string UndoManager::redoActionName() const { return redoStack_.empty() ? std::string() : redoStack_.back().name; }

bool UndoManager::undo() { return run(undoStack_, redoStack_, Running::undo); }

bool UndoManager::redo() { return run(redoStack_, undoStack_, Running::redo); }

bool UndoManager::run(std::vector<Step>& from, std::vector<Step>& to, Running mode) {
    if (from.empty() || running_ != Running::none) return false;
    // A copy: the action may reach this manager, and the stacks may move while it runs.
    Step step = from.back();
    running_ = mode;
    registered_.reset();
    bool done = step.action ? step.action() : false;
    running_ = Running::none;
    auto reverse = std::exchange(registered_, std::nullopt);
    // A refusal discards whatever the action registered and emits nothing, since neither stack
    // changed here.
    if (!done) return false;
    from.pop_back();
    if (reverse) {
        if (reverse->name.empty()) reverse->name = step.name;
        to.push_back(std::move(*reverse));
    }
    didChange_.emit();
    return true;
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    didChange_.emit();
}

}  // namespace morvane
