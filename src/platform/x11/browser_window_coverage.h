#pragma once

#include "platform/geometry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Whether every window a browser shows is read. A browser's extension reads only the windows of its own
// profile, and private windows only where the browser lets it in, so a private window or a second profile
// without the extension would show any site unchecked beside a browser that counts as read. The browsers'
// own windows the window server knows (those the window manager keeps, on every desktop, minimised ones
// too, and those somebody took from it since), by the process the server knows made them and by the role
// the browser gave them when it showed them ("browser" or "pop-up"; whatever role a window has when its
// birth was not seen), are compared, process by process, with the windows the extension reports: each
// reported window accounts for the server's window at its place (accountedWindows), so that one the browser
// lists after the server lost it (a developer-tools window closed from outside) hides no other.
// A browser process that shows more windows than it reports for `settleTime` seconds (a window just
// opened is reported within a moment) is not fully read: a rule that needs its tabs read treats it as a
// browser without the extension, and says so.
//
// Nothing is judged where the tab reader reads every window itself (a script tool), or where no window
// manager keeps a list of windows to compare with. Where no window can be seen at all (no X server to
// ask), a browser process whose extension may not go into private windows counts as one with such windows
// unread (their number unknown, 0): what cannot be seen counts as shown. A browser none of whose processes
// report is a browser without the extension, which BrowserScripting::canRead already tells. Main thread.
class BrowserWindowCoverage {
public:
    enum class Why {
        privateWindows,           // the extension reports that it may not go into private windows
        profileWithoutExtension,  // the process reports nothing, while another process of the browser does
        unreported,               // the extension reports fewer windows, for a reason it does not know
    };
    struct Unread {
        std::string bundleID;
        std::int32_t pid = 0;
        std::size_t windows = 0;  // shown but not read; 0 where they cannot be counted
        Why why = Why::unreported;
        friend bool operator==(const Unread&, const Unread&) = default;
    };

    static constexpr double settleTime = 2.5;

    static BrowserWindowCoverage& shared();

    // The processes of the given browsers (by bundle identifier; all of them when empty) whose windows are
    // not all read, now.
    std::vector<Unread> unread(const std::set<std::string>& bundleIDs = {});

    // What the page says of it, with the browser's name: how many windows are not read, why, and what to
    // do about it.
    static std::string describe(const Unread& unread, std::string_view browserName);
    // How to let the extension into private windows, in the browser's family (Firefox, or the Chromium family).
    static std::string privateWindowsHelp(std::string_view bundleID);

private:
    std::map<std::int32_t, double> since_;  // a process's missing windows, by when they were first seen
    std::map<std::uint32_t, std::vector<ScreenRect>> placesSeen_;  // each window's places at the last look
};

}  // namespace morvane
