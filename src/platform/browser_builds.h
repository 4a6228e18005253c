#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// A web browser known by the build it runs, whatever its program file is called.
//
// The desktop matches a running program to an application by its file's place or name, so a copy of a
// browser under another name (`cp -r /usr/lib/chromium ~/x; mv ~/x/chromium ~/x/webview`) would be no
// browser at all. A browser cannot run without the files it ships beside its program, and those say what
// it is: a Chromium build keeps its ICU data and resource packs there, a Firefox build its omni.ja and
// application.ini. Programs built on Chromium that are not browsers (applications on Electron) carry their
// own code in resources/ and are not taken for one, nor is a Gecko mail client.
struct BrowserBuilds {
    enum class Family { chromium, firefox };

    // The family of the browser build `executable` runs; none when its folder holds no browser build.
    static std::optional<Family> familyOf(const std::filesystem::path& executable);
    // The desktop-file id a browser of the family is taken for when no desktop entry names its program:
    // "chromium.desktop" or "firefox.desktop".
    static std::string standInID(Family family);
    // "Chromium" or "Firefox".
    static std::string familyName(Family family);
};

}  // namespace morvane
