#pragma once

// The Soft Block editor (SoftBlocklistView) on the Protection page: the Apps and Sites lists, the add
// button, the domain entry row, the quick-add chips and the app picker. Its state and decisions are
// SoftBlocklistModel's (soft_blocklist_model.h), made afresh each time the editor is built; the lists are
// the Soft Block store's. While a session is active the editor takes no input.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string>

namespace morvane {

struct SoftBlocklistView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SoftBlocklistView&, const SoftBlocklistView&) = default;
};

// The editor drawn for the SoftBlocklistModel in its environment (SoftBlocklistView provides its own).
struct SoftBlocklistEditor {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SoftBlocklistEditor&, const SoftBlocklistEditor&) = default;
};

// In place of an empty list: a note on a plate.
struct SoftEmptyLine {
    std::string text;
    ui::View body() const;
    friend bool operator==(const SoftEmptyLine&, const SoftEmptyLine&) = default;
};

}  // namespace morvane
