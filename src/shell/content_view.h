#pragma once

// The root view of the main window (ContentView): the sidebar behind a hairline when it is shown, and the
// page of the selected tab and pane filling the rest, on black. It binds the MainWindowContent provided in
// its environment, which keeps the selection, the lists and the blocking observers, and tells it when the
// content comes on screen.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "shell/main_window_content.h"

#include <string>
#include <vector>

namespace morvane {

struct ContentView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ContentView&, const ContentView&) = default;
};

// The page the detail area shows for `page`: the one place that names the pages of every subsystem.
ui::View detailView(DetailPage page);

// The line under the pages while a settings file could not be written ("<file>: <why>" each).
std::string unsavedSettingsText(const std::vector<std::string>& failures);
ui::View unsavedSettingsNote(const std::vector<std::string>& failures);

}  // namespace morvane
