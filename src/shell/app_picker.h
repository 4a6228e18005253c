#pragma once

// The app picker sheet (AppPickerSheet with its AppPickerRow), presented by the Soft Block editor over
// the main window: which rows match the search, which of them are already listed, which of its three
// forms the content takes, and Browse, the desktop's file chooser for an application the catalogue does
// not hold. A pick never closes the sheet; only its Close button does.

#include "model/blocked_app.h"
#include "model/installed_app.h"
#include "platform/ui/open_panel.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

namespace ui {
class Window;
}

namespace AppPicker {

inline constexpr double width = 440, height = 540;
inline constexpr std::string_view title = "Choose apps to block";
inline constexpr std::string_view searchPlaceholder = "Search apps";
inline constexpr std::string_view browseTitle = "Browse Applications\u2026";
inline constexpr std::string_view browseSymbol = "folder";
inline constexpr std::string_view addedTag = "Added";

enum class Content { loading, empty, list };

struct EmptyText {
    std::string_view title, subtitle;
    bool showsBrowse = false;  // only when the catalogue itself is empty
    bool operator==(const EmptyText&) const = default;
};

// The catalogue in its own order, or, with a search, the apps whose name contains it without regard to
// case (the text as typed: a single space finds names with a space; identifiers are not searched).
std::vector<InstalledApp> filtered(const std::vector<InstalledApp>& catalogue, std::string_view search);
// Whether the Soft Block list holds this app's identifier (exactly).
bool isAdded(const InstalledApp& app, const std::vector<BlockedApp>& listed);
// Loading first (even over a filled catalogue), then empty, then the list with its Browse footer.
Content content(bool isLoading, const std::vector<InstalledApp>& rows);
// The empty form's texts, chosen by the catalogue, not by the search.
EmptyText emptyText(const std::vector<InstalledApp>& catalogue);

// Browse: the chooser opens on the applications folder for desktop entries and programs, several at once.
ui::OpenPanelOptions browseOptions();
// Shows the chooser and hands each chosen file that is an application to `onAdd`, in the order chosen
// (whether listed already or not: the list ignores a repeated identifier). Files that are not are
// skipped. A cancel does nothing.
void browse(std::function<void(const InstalledApp&)> onAdd, ui::Window* window = nullptr);

}  // namespace AppPicker

}  // namespace morvane
