#pragma once

// The note of the Budget and Scroll Guard pages while no browser's tabs can be read (no extension has
// connected): sites are not counted until the browser extension is installed, and how to install it; and
// while some running browser, or some of a browser's windows, are not read (no extension, a private
// window, a profile without the extension): which, and why; which browsers were asked to quit for it, and how to
// let the extension read them; and while the screen's windows cannot be seen at all, what is judged then and
// what goes unseen. It looks again every second while the page is shown.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace morvane {

namespace BrowserExtensionNoteText {
inline constexpr const char* lead = "Sites are not counted until the Morvane browser extension is installed.";
inline constexpr const char* partlyReadLead = "Some browser windows are not read, so their sites are not counted.";
// The same for the adult-content protection, whose sites are blocked, not counted.
inline constexpr const char* blockingLead = "Adult sites are not blocked until the Morvane browser extension is installed.";
inline constexpr const char* partlyBlockingLead = "Some browser windows are not read, so adult sites are not blocked there.";
// While the screen's windows cannot be seen (SiteBlockEngine::windowsUnseenNote says what that means).
inline constexpr const char* windowsUnseenLead = "Morvane cannot see this screen's windows.";
// The way to add it to the Chromium family and to Firefox, naming the folders this build put it in.
std::string steps();
}  // namespace BrowserExtensionNoteText

// Whether any supported browser's tabs can be read now (always, with a script tool; with the extension,
// while one has reported lately). Unknown in the first moments counts as readable.
bool browserTabsReadable();
// What is said of each running browser whose tabs cannot be read, with its name and why.
std::vector<std::string> unreadableBrowsers();
// The same, then what is said of each browser process some of whose windows are not read
// (BrowserWindowCoverage); empty while every window of every running browser is read.
std::vector<std::string> partlyReadBrowsers();
// What is said of each browser asked to quit for being unread while a rule closes sites (BrowserLaneGuard),
// how to let the extension read it among it, while that still counts against the browser.
std::vector<std::string> quitBrowsers();

// What of the local blocking does not run now, one sentence each: the browsers' link not open, the screen's
// windows not seen (SiteBlockEngine::windowsUnseenNote). The adult protection says these of itself.
std::vector<std::string> localBlockingProblems();

// It keeps its own gap below it, so that the page sets it right above a section without spacing and a
// hidden note takes no room.
struct BrowserExtensionNote {
    static constexpr double gapBelow = 30;

    // What the page loses while no browser, or not every window, is read.
    std::string lead = BrowserExtensionNoteText::lead;
    std::string partlyReadLead = BrowserExtensionNoteText::partlyReadLead;
    // Whether it says that the screen's windows cannot be seen; a page that says so elsewhere leaves it out.
    bool saysWindowsUnseen = true;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const BrowserExtensionNote&, const BrowserExtensionNote&) = default;
};

}  // namespace morvane
