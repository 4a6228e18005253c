#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Prepares the user's browsers for the Morvane extension and says how to add it.
//
// The browsers start the native-messaging host only when a host manifest of the user names it; one is
// written into the native-messaging folder of every browser whose settings folder exists (the Chromium
// family under $XDG_CONFIG_HOME; Firefox, whose settings are in ~/.mozilla or $XDG_CONFIG_HOME/mozilla, in
// ~/.mozilla and beside its settings), pointing at the host program beside the application and allowing
// our extension alone. The extension itself is added by the user: the browsers allow that without a store
// only as an unpacked (or, in Firefox, temporary) extension.
class BrowserExtensionSetup {
public:
    struct Settings {
        std::filesystem::path home;        // default: $MORVANE_HOME, else $HOME
        std::filesystem::path configHome;  // default: $XDG_CONFIG_HOME (not with MORVANE_HOME), else home/.config
        std::filesystem::path hostProgram;      // default: the one useHostProgram named, else beside this executable
        std::filesystem::path extensionFolder;  // default: "browser-extension" beside the executable's folder
        static Settings standard();
    };

    // One browser family's place for host manifests.
    struct Browser {
        std::string name;
        std::vector<std::string> ids;  // the desktop-file ids its packages run under
        std::filesystem::path settingsFolder;  // the browser's own folder, present once it ran
        std::filesystem::path manifestFolder;  // where it looks for host manifests
        bool firefox = false;
    };

    // What the setup found and did, for the log and the Protection page.
    struct Guide {
        std::filesystem::path chromiumExtension;  // the unpacked extension for the Chromium family
        std::filesystem::path firefoxExtension;   // the unpacked extension for Firefox
        std::filesystem::path firefoxPackage;     // the same as a package (.xpi)
        std::vector<std::string> preparedBrowsers;  // names of the browsers that got a host manifest
        std::vector<std::filesystem::path> written;  // the manifests written, where one was missing or differed
        std::string problem;  // why nothing could be prepared; empty when all went well
        // The steps to add the extension in each browser, as one text.
        std::string text() const;
    };

    explicit BrowserExtensionSetup(Settings settings = Settings::standard());

    // The browsers' folders looked for, in the order they are named (Firefox once for each of its
    // settings folders and places for manifests).
    std::vector<Browser> browsers() const;
    // Writes the host manifests (only where one is missing or differs) and returns the guide. Something
    // else in a manifest's place (a folder) or in its folder's (a file) is moved aside, and a folder the
    // user may no longer write in is opened to them again, so that the manifest can be written.
    Guide prepare() const;
    // The host manifest for one browser family.
    std::string hostManifest(bool firefox) const;
    // The host manifest file the running application `bundleID` (a desktop-file id) reads; none for a
    // browser this setup does not prepare (a Flatpak or Snap build, or no browser at all).
    std::optional<std::filesystem::path> manifestFor(const std::string& bundleID) const;

    // At start-up: prepares the browsers and writes the guide to the log. The last guide is kept for the
    // pages.
    static void prepareAndExplain();
    static const Guide& lastGuide();
    // The host program the manifests name and the link trusts from now on, in place of the one beside this
    // executable (the one a held commitment was started with); empty: beside this executable again.
    static void useHostProgram(std::filesystem::path program);

private:
    Settings settings_;
};

}  // namespace morvane
