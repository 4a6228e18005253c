#pragma once

#include "platform/date.h"
#include "platform/geometry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// How a script that sends a browser's tabs elsewhere went, for a caller that shows its failures.
struct ScriptRun {
    enum class Status { succeeded, notStarted, failed, timedOut, unreachable };
    Status status = Status::succeeded;
    // Why the tool could not start, or its trimmed error output when the script failed (may be empty).
    std::string detail;
};

// Where a redirect sends the tabs of some hosts: each tab whose http or https host is one of `hosts`, or
// lies under one, however either is spelt (WebAddress::canonicalHost: letter case, a final dot, user
// information, a port, an international name in Unicode or in ASCII).
struct TabRedirect {
    std::vector<std::string> hosts;
    std::string url;

    // Whether a tab showing `address` is one this redirect sends away.
    bool covers(std::string_view address) const;
};

// How long a rule keeps its sites out of the browsers while Morvane is not there to say (it quit, was killed
// or crashed, or is gone), by the system's clock: after a Quit (or another clean end), only while a promise
// that refuses Quit names them (`afterQuit`); after a kill or a crash, also while Morvane would take the rule up
// again at its relaunch (`afterKill`). A moment already past: not at all; Date::distantFuture(): until Morvane
// itself lifts the rule.
struct AwayHold {
    Date afterQuit = Date::distantPast();
    Date afterKill = Date::distantPast();
    // A promise that refuses Quit names the sites until `until`.
    static AwayHold held(Date until) { return {until, until}; }
    // Morvane takes the rule up again at its relaunch, until `until`; a clean end lifts it.
    static AwayHold takenUp(Date until) { return {Date::distantPast(), until}; }
    // Whether two holds are the same but for a couple of seconds of their ends (an end counted from the
    // whole seconds a clock has left moves by one as the clock ticks).
    bool near(const AwayHold& other) const;
    friend bool operator==(const AwayHold&, const AwayHold&) = default;
};

// Sites kept out of the frames of other pages. A page can show another site inside a frame, where no
// tab's address tells of it, so every rule that sends a tab away keeps its sites out of frames too.
struct FrameBlocks {
    std::vector<std::string> blocked;  // domains in their canonical spelling, each with its subdomains
    // When given, every web host outside these domains (and their subdomains) is kept out as well.
    std::optional<std::vector<std::string>> allowedOnly;
    // How long they stay out while Morvane is away; a domain of `blocked` named in `heldApart` by its own hold
    // (a spent budget's hour, a closed site's break).
    AwayHold hold;
    std::map<std::string, AwayHold> heldApart;
    bool empty() const { return blocked.empty() && !allowedOnly; }
    friend bool operator==(const FrameBlocks&, const FrameBlocks&) = default;
};

// Reads and rewrites the browsers' tabs. The browser engine builds a script text for each request, and a
// back end with a script tool (Apple events through `osascript`) simply runs it; a back end that reaches
// the browsers another way answers the same request from its other arguments, in the shape the script
// would have printed, so that the engine cannot tell the two apart.
// Every request may block its caller: call them from a serial queue, never from the main thread.
class BrowserScripting {
public:
    // The back end the application chose at start-up; the script tool unless one was chosen.
    static BrowserScripting& shared();
    static void useBackEnd(std::function<std::unique_ptr<BrowserScripting>()> make);
    virtual ~BrowserScripting() = default;

    // Runs one script and gives its standard output, trimmed of white space and line ends (tabs
    // included) at both ends; none when the run could not start, timed out, ended with a non-zero
    // status, or printed nothing or text that is not UTF-8. Failures are never reported otherwise.
    virtual std::optional<std::string> run(const std::string& script) = 0;

    // The tab of every window of the given browsers (by bundle identifier), one line each: the browser's
    // position in the list, the window's id, its index (1 for the front window), its bounds as "left top
    // right bottom" or nothing, and the address, separated by tab characters; a sixth field "minimized"
    // where the browser says the window is minimised (a script leaves such windows out instead). None when
    // nothing was read. `script` is the engine's read script for the same browsers.
    virtual std::optional<std::string> readTabs(const std::vector<std::string>& bundleIDs, const std::string& script) {
        (void)bundleIDs;
        return run(script);
    }
    // Every other tab of the given browsers, in the lines readTabs gives: the tabs behind the one each
    // window shows, and every tab of a minimised window. A rule sends those away too (a background tab may
    // play a video in picture-in-picture, or its sound). None where the back end reads only the tab each
    // window shows (a script tool).
    virtual std::optional<std::string> readTabsBehind(const std::vector<std::string>& bundleIDs) {
        (void)bundleIDs;
        return std::nullopt;
    }
    // The address of the tab in the browser's front window; none when it cannot be read.
    virtual std::optional<std::string> frontAddress(const std::string& bundleID, const std::string& script) {
        (void)bundleID;
        return run(script);
    }
    // Shows `url` in the tab of the window with id `tabID`, as a read reported it (empty: the front
    // window). Nothing is reported back.
    virtual void show(const std::string& bundleID, const std::string& tabID, const std::string& url,
                      const std::string& script) {
        (void)bundleID, (void)tabID, (void)url;
        run(script);
    }

    // Sends the matching tabs of every window of the browser `bundleID` to their redirect's address, and
    // says how it went. `script` does the same through a script tool; a back end that reaches the browsers
    // another way answers from `redirects`, or with `unreachable` when it cannot reach this browser.
    virtual ScriptRun redirect(const std::string& bundleID, const std::vector<TabRedirect>& redirects,
                               const std::string& script) {
        (void)bundleID, (void)redirects, (void)script;
        return {ScriptRun::Status::unreachable, {}};
    }

    // Whether the tabs of that browser can be read now. A script tool reaches every supported browser.
    // Callable from any thread.
    virtual bool canRead(const std::string& bundleID) {
        (void)bundleID;
        return true;
    }
    // Whether canRead can be believed yet: a back end that waits for the browsers to come to it cannot
    // tell an absent browser from a late one in its first moments.
    virtual bool readabilityKnown() { return true; }

    // The windows a back end that hears from the browsers reads, by the browser process that shows them:
    // every window it reports (minimised ones too; private windows only where the browser lets it in).
    struct ReadWindows {
        std::string bundleID;
        std::int32_t pid = 0;
        std::size_t windows = 0;
        std::optional<bool> privateAllowed;  // whether it may read private windows; none: not said
        // Its extension has been silent a while without letting go (a busy browser): its last report may
        // miss a window just opened.
        bool busy = false;
        // Where each of them is, as the browser gives it (its own units), in the same order; none for one
        // it gave no place, and fewer than `windows` where the back end gives none.
        std::vector<std::optional<ScreenRect>> places;
        // The latest request of askForWindows this report answers (0: none): it holds every window the
        // browser had once that request came.
        std::int64_t answers = 0;
        friend bool operator==(const ReadWindows&, const ReadWindows&) = default;
    };
    // None when the back end reads every window of a running browser (a script tool). Any thread.
    virtual std::optional<std::vector<ReadWindows>> readWindows() { return std::nullopt; }
    // Asks every browser for a fresh report of its windows, and gives the request's serial, which the
    // answers carry (ReadWindows::answers); 0 where the back end cannot ask (its reports are always fresh,
    // or never). Any thread.
    virtual std::int64_t askForWindows() { return 0; }

    // Keeps sites out of the browsers' frames. Each rule (`source`: the browser engine's focus, adult,
    // budget and scroll parts, the creator gate) gives its own part, which replaces its last one; the
    // browsers keep out what any part names, and, where parts give `allowedOnly`, what lies outside every
    // such list. A back end without a way into the browsers' network rules ignores it. Any thread.
    virtual void setFrameBlocks(const std::string& source, FrameBlocks blocks) { (void)source, (void)blocks; }
    // Morvane ends cleanly (a Quit, or a signal that ends it): the browsers keep, from now on, only what a
    // promise that refuses Quit names (each part's `afterQuit`), the ones closed now too, and the parts given
    // afterwards (the orders lifted as the services stop) change nothing. Returns once the browsers that are
    // reached now were told. Main thread.
    virtual void applicationEnds() {}
    // The launch has given its orders (each rule's part): what held while Morvane was away, kept from its last
    // run until now so that nothing a promise names is let in while it starts, gives way to them. Any thread.
    virtual void ordersInPlace() {}

    // Puts back what the browsers reach this back end by, where the user took it away: the browser engine
    // calls it at every look while a rule needs the browsers read (the extension's back end writes its host
    // manifests again where one is missing or was changed). May block: call it from a serial queue.
    virtual void keepLinkInPlace() {}

    // Why the tabs of a running browser cannot be read now, in a few words the pages put after the
    // browser's name ("the Morvane extension is not connected ..."); empty when they can be, or when the
    // back end cannot tell. Any thread.
    virtual std::string whyUnreadable(const std::string& bundleID) {
        (void)bundleID;
        return {};
    }

    // Why no browser can be read at all now (the link the browsers reach it by is not open, say), in a few
    // words; none when browsers can be reached, or when the back end cannot tell. Any thread.
    virtual std::optional<std::string> linkProblem() { return std::nullopt; }
};

// The runner on the system's script tool, started through the ProcessRunner with the two arguments
// "-e" and the script. Standard error is read and dropped so that it can never block the script.
class OsascriptBrowserScripting : public BrowserScripting {
public:
    struct Settings {
        std::string program = "/usr/bin/osascript";
        // The hard limit of one run. Every script carries its own shorter time-out for each Apple event;
        // this deadline catches a script tool that hangs anyway, killing it and its process group.
        double deadline = 5;

        // The defaults, with the program taken from MORVANE_OSASCRIPT when that names an absolute path.
        static Settings fromEnvironment();
    };

    OsascriptBrowserScripting() = default;
    explicit OsascriptBrowserScripting(Settings settings) : settings_(std::move(settings)) {}

    std::optional<std::string> run(const std::string& script) override;
    // Runs the script under the same deadline; its error output is kept for the report.
    ScriptRun redirect(const std::string& bundleID, const std::vector<TabRedirect>& redirects,
                       const std::string& script) override;
    const Settings& settings() const { return settings_; }

    // The output rules of a run, on their own: UTF-8 or none, trimmed, empty gives none.
    static std::optional<std::string> cleanOutput(const std::string& output);

private:
    Settings settings_;
};

}  // namespace morvane
