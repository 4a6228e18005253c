#pragma once

#include "platform/geometry.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace morvane {

// Whether every window a browser shows is read. A browser's extension reads only the windows of its own
// profile, and private windows only where the browser lets it in, so a private window or a second profile
// without the extension would show any site unchecked beside a browser that counts as read. The browsers'
// own windows the window server knows (those the window manager keeps, on every desktop, minimised ones
// too, and those somebody took from it since), by the process the server knows made them, are compared,
// process by process, with the windows the extension reports: each reported window accounts for the
// server's window at its place (accountedFor), so that one the browser lists after the server lost it
// (a developer-tools window closed from outside) hides no other.
//
// Only windows that can hold tabs count: those the browser gave the role "browser" or "pop-up" when it
// first showed them, as the window server saw it happen (a role set afterwards changes nothing), or, for
// a window that was there before the server watched, the role it has. The task manager, picture-in-
// picture, the profile picker or manager, consoles, libraries and dialogs carry other roles (or none),
// the extension never reports them, and no site shows in them.
//
// Each window is judged on its own clock: one the reported windows have not accounted for since less than
// `settleTime` seconds (one just opened, one whose report lags behind) may be reported yet, and is left
// aside, so that windows opened one after another never make the others unread. The report accounts for
// the windows it accounted for before first, so a window left unread stays so, its clock running on. A busy
// browser's reports come seconds late, so an unread window is judged only against a report the browser made
// after Morvane asked for one, once it was unread (BrowserScripting::askForWindows). One
// that moved or was resized since the last look is known by its size, the one it has or the one it had,
// while the browser's word on it catches up. A process with a window unaccounted for longer is not fully
// read: a rule that needs its tabs read treats it as a browser without the extension, and says so.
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

    // One look at the browsers' windows.
    struct Look {
        // The processes of the browsers asked about whose windows are not all read.
        std::vector<Unread> unread;
        // Where the windows can be listed: every process of those browsers that shows a window (its own, or
        // through a relay), and whether one of them can hold tabs. A process that shows only windows that
        // cannot (a profile manager, a console left open) shows no site. None where the windows cannot be
        // listed.
        std::optional<std::map<std::int32_t, bool>> holdsTabs;
    };

    static constexpr double settleTime = 2.5;
    // How long an unread window waits for its browser to answer a request for a fresh report where the
    // browser's extension never answered one (an older extension): its windows are judged after this.
    static constexpr double answerWithin = 10;

    static BrowserWindowCoverage& shared();

    // Looks at the browsers with the given bundle identifiers (all of them when empty), now.
    Look look(const std::set<std::string>& bundleIDs = {});
    // The processes of the given browsers whose windows are not all read, now.
    std::vector<Unread> unread(const std::set<std::string>& bundleIDs = {}) { return look(bundleIDs).unread; }

    // What the page says of it, with the browser's name: how many windows are not read, why, and what to
    // do about it.
    static std::string describe(const Unread& unread, std::string_view browserName);
    // How to let the extension into private windows, in the browser's family (Firefox, or the Chromium family).
    static std::string privateWindowsHelp(std::string_view bundleID);
    // Whether one process of the browser may show several profiles (the Chromium family), so that a window
    // one profile's extension leaves unread may be another profile's; a Firefox process runs one profile.
    static bool profilesShareAProcess(std::string_view bundleID);

private:
    // A window, by its id on the server, or, without one, by its process and its place among that
    // process's windows without one.
    using WindowKey = std::tuple<std::uint32_t, std::int64_t, std::uint32_t>;
    // Since when each window its extension has not accounted for has been so (from its first look on, for
    // one new then).
    std::map<WindowKey, double> unreadSince_;
    std::set<WindowKey> seenWithoutID_;  // the windows without an id at the last look
    // For each unread window, the request for a fresh report made since it was first unread, and when.
    struct Asked {
        std::int64_t serial = 0;
        double at = 0;
    };
    std::map<WindowKey, Asked> asked_;
    std::map<std::uint32_t, std::vector<ScreenRect>> placesSeen_;  // each window's places at the last look
};

}  // namespace morvane
