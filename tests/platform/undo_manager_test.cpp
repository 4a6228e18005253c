#include "platform/undo_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// A document holding one text whose every change is an undoable named step, the way a data owner
// registers its steps: the undo of a change is the change back, which registers the redo in turn.
struct Document {
    UndoManager& undo;
    std::string text;
    bool locked = false;

    void set(std::string value, const std::string& name) {
        std::string old = text;
        text = std::move(value);
        undo.registerUndo([this, old, name] {
            if (locked) return false;
            set(old, name);
            return true;
        });
        undo.setActionName(name);
    }
};

}  // namespace

TEST(UndoManagerTest, NamedStepsGoBackAndForth) {
    UndoManager manager;
    int changes = 0;
    auto watch = manager.didChange().subscribe([&] { ++changes; });
    Document doc{manager};
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(manager.undoActionName(), "");

    doc.set("a", "Create Mission");
    doc.set("ab", "Edit Mission");
    EXPECT_EQ(manager.undoActionName(), "Edit Mission");
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(doc.text, "a");
    EXPECT_EQ(manager.redoActionName(), "Edit Mission");
    EXPECT_EQ(manager.undoActionName(), "Create Mission");
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(doc.text, "");
    EXPECT_FALSE(manager.canUndo());
    EXPECT_TRUE(manager.redo());
    EXPECT_TRUE(manager.redo());
    EXPECT_EQ(doc.text, "ab");
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), "Edit Mission");

    // A new step after an undo drops what could have been redone.
    EXPECT_TRUE(manager.undo());
    doc.set("ax", "Paste Mission");
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), "Paste Mission");
    EXPECT_GT(changes, 0);

    manager.removeAllActions();
    EXPECT_FALSE(manager.canUndo());
}

TEST(UndoManagerTest, ARefusedStepStaysAvailable) {
    UndoManager manager;
    Document doc{manager};
    doc.set("a", "Delete Mission");
    doc.locked = true;
    EXPECT_FALSE(manager.undo());
    EXPECT_EQ(doc.text, "a");
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.undoActionName(), "Delete Mission");
    doc.locked = false;
    EXPECT_TRUE(manager.undo());
    EXPECT_EQ(doc.text, "");
}

TEST(UndoManagerTest, AStepWithoutItsOwnRedoNameKeepsItsName) {
    UndoManager manager;
    bool ran = false;
    manager.registerUndo([&] {
        ran = true;
        manager.registerUndo([] { return true; });  // no name given while undoing
        return true;
    });
    manager.setActionName("Create Focus Block");
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_TRUE(manager.undo());
    EXPECT_TRUE(ran);
    EXPECT_EQ(manager.redoActionName(), "Create Focus Block");
    // Undo and redo do not nest.
    manager.registerUndo([&] { return !manager.undo(); });
    EXPECT_TRUE(manager.undo());
}
