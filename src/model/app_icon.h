#pragma once

#include "platform/bytes.h"

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// An application's icon as the pages draw it: encoded image bytes held in memory, or the image file the
// workspace names for an installed application. Exactly one of the two is set.
struct AppIcon {
    Bytes data;
    std::filesystem::path file;

    bool operator==(const AppIcon&) const = default;
};

// Whether the bytes hold an image in a format the pages can draw (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO,
// ICNS or SVG), judged by its signature.
bool isReadableImage(const Bytes& data);

// The workspace's answers about installed applications that the icons need. The base answers nothing:
// the desktop back end installs its own with `SharedInstances::install<AppIconLookup>(...)`, and tests
// install fakes the same way.
class AppIconLookup {
public:
    virtual ~AppIconLookup() = default;
    static AppIconLookup& shared();

    // The location of the installed application with this bundle identifier.
    virtual std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) const;
    // The icon the workspace shows for the file at this path.
    virtual std::optional<AppIcon> iconForFile(const std::filesystem::path& path) const;
};

}  // namespace morvane
