#pragma once

// The widgets for putting apps and sites on a list and showing them there: the domain entry row
// (AddDomainField), the quick-add chip (QuickAddButton) and the list rows (BlockedAppRow,
// BlockedSiteRow). They validate and store nothing: they edit the caller's text and report through the
// caller's closures. Pages of other subsystems use them too.

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A text field for one domain, "Add" (enabled when the text has more than white space) and a cancel
// button. Return submits whatever the text is; the caller trims, refuses and closes the row.
struct AddDomainField {
    ui::Binding<std::string> domain;
    std::string placeholder;
    std::function<void()> onAdd;
    std::function<void()> onCancel;
    std::optional<std::string> refusal;  // the caller's message under the field for a text it refused

    ui::View body(ui::Environment& env) const;
};

// A chip offering one well-known site, added with one click; disabled through the environment.
struct QuickAddButton {
    std::string name;
    std::string domain;
    std::string sysIcon;  // a system symbol name
    std::function<void()> onAdd;

    static constexpr double height = 52;

    ui::View body(ui::Environment& env) const;
    ui::View look(bool hovered) const;
};

// One application rule: its icon (or the "app" symbol), name and bundle identifier, and a remove button
// while the pointer is over an unlocked row.
struct BlockedAppRow {
    BlockedApp app;
    bool isLocked = false;
    std::function<void()> onRemove;

    ui::View body(ui::Environment& env) const;
};

// One website rule, shown by its clean domain with the "www." form it covers too.
struct BlockedSiteRow {
    BlockedSite site;
    bool isLocked = false;
    std::function<void()> onRemove;

    ui::View body(ui::Environment& env) const;
};

// The quick-add chips of a site list: two columns of equal share, ten points apart, rows ten apart.
ui::View quickAddChipGrid(std::vector<ui::View> chips);

// A list's empty state: its note on a plate as wide as the list.
ui::View emptyListNote(std::string_view text);

// An edit of a list page, run under the default animation.
std::function<void()> animatedEdit(std::function<void()> edit);

}  // namespace morvane
