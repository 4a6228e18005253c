#pragma once

#include "model/app_icon.h"

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// The icons of installed applications as the workspace shows them: the bridge from the records'
// icon lookup to the desktop back end.
class WorkspaceAppIconLookup : public AppIconLookup {
public:
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) const override;
    std::optional<AppIcon> iconForFile(const std::filesystem::path& path) const override;
};

// Makes WorkspaceAppIconLookup the icon lookup of the process unless one is already in use or installed.
// The app blocker calls it when it is created, so that the pickers it feeds draw the desktop's icons.
void installWorkspaceIconLookup();

}  // namespace morvane
