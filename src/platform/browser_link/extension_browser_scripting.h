#pragma once

#include "platform/browser_link/link_protocol.h"
#include "platform/browser_scripting.h"
#include "platform/date.h"
#include "platform/logger.h"
#include "platform/serial_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/types.h>
#include <vector>

namespace morvane {

// The browsers' tabs through the Morvane browser extension, where there are no Apple events (Linux).
//
// The extension (Chromium family and Firefox) reports its browser's windows and tabs whenever they
// change, and pings every second; the browser runs the native-messaging host for it, which relays over
// this object's socket in Morvane's runtime folder (mode 0600, in a folder of the user's alone). A
// connection speaks for a browser only when it is Morvane's own host program (the file `hostProgram`)
// started by that browser: the nearest running application among the host process's ancestors, which must
// be a browser (`isBrowser`); this is asked once per connection, at its first message. Any other program
// of the user can connect too, but never speaks for a browser. The engine's requests are answered from the
// last report of each browser, in the line shape the engine's read script prints; a send goes to the tab
// itself. The connections are capped, and a host that stops reading is dropped before what waits for it
// grows without bound. Connections that hold a place without speaking for a browser cannot keep the
// browsers out: one that says nothing within `identifyWithin` is closed, and while every place is taken a
// new connection takes the place of the quietest one that does not speak for a browser.
//
// A browser can be read while its extension's link is open and was heard from in the last `busyFor`
// seconds (a browser busy starting another one, or restoring a session, falls silent for seconds at a
// time without letting go), and for `readableFor` seconds after its last link closed (an extension that
// restarts connects again within a second). The sites kept out of frames go to every extension as they
// change and when it connects, in groups by how long each holds while the application is away, and into the
// record a host reads while the application does not answer (Settings::awayRecord). The socket is served by
// a thread of its own; every request may come from any thread.
class ExtensionBrowserScripting : public BrowserScripting {
public:
    struct BrowserProcess {
        std::string bundleID;
        std::int32_t pid = 0;
        // Started by that browser, but running another program than Morvane's host (another build's, after
        // an update, or what an edited manifest names): it speaks for no browser, and its link is closed so
        // that the browser starts the host its manifest names, written again meanwhile.
        std::optional<std::filesystem::path> otherProgram;
    };

    struct Settings {
        std::optional<std::filesystem::path> socket = browser_link::socketPath();
        double readableFor = 3;
        // How long an open link may stay silent and still speak for its browser: longer than the longest
        // silence of a busy browser's extension measured under load (see the README's figures).
        double busyFor = 20;
        // After the socket opens, how long the hosts of running browsers may take to find it.
        double settleTime = 3;
        // The browser that started the host process `hostPid`: its bundle identifier and process; by
        // default `browserOf` with the two below.
        std::function<std::optional<BrowserProcess>(std::int32_t hostPid)> identify;
        // Morvane's host program: only a process running this file speaks for a browser.
        std::filesystem::path hostProgram;
        // Whether a running application (by bundle identifier) is a browser; by default, one the host
        // manifests are written for (BrowserExtensionSetup::manifestFor).
        std::function<bool(const std::string& bundleID)> isBrowser;
        // Where the browsers look for the host's manifest, and a way to write them again where one is missing
        // or differs, which gives those it wrote (default: the standard BrowserExtensionSetup's); none leaves
        // manifests alone.
        std::function<std::optional<std::filesystem::path>(const std::string& bundleID)> hostManifest;
        std::function<std::vector<std::filesystem::path>()> writeHostManifests;
        // Monotonic seconds; by default the system's steady clock.
        std::function<double()> clock;
        // At most this many hosts are connected at once (one a browser, and few browsers run). A further
        // connection takes the place of one that does not speak for a browser now (silent, of no known
        // browser, or not heard for `readableFor`): a silent one first, the oldest; else the one heard from
        // least lately. With none such, it is closed at once.
        std::size_t maximumLinks = 32;
        // A host says nothing within this many seconds of connecting: it is closed. A browser's host
        // speaks at once (its extension reports the tabs as it connects, and pings every second).
        double identifyWithin = 5;
        // What may wait for a host that does not read (several full lists of tab commands); a link whose
        // queue would grow past it is closed.
        std::size_t maximumQueued = std::size_t(8) << 20;
        // How long a redirect waits, in real time, for the extensions to say where its tabs went. The
        // extension reads a tab's address back for up to 4 s once the browser took the new address, and a
        // loaded browser can take seconds to take it (Firefox ESR took 5 s from the run's start), so the
        // wait is well beyond the extension's own verdict: a tab that moved is not reported as stuck.
        double confirmWithin = 10;
        // How often, in real time, the socket's thread makes sure the socket is still there.
        double socketWatch = 2;
        // Whether this process is the application of the user's real home (it holds the instance lock of
        // the passwd home's preferences, where the promises are kept): the one instance of the user's that
        // takes the socket from another. By default asked of the lock, every time the socket is opened.
        std::function<bool()> holdsRealHome;
        // The record of what holds while the application is away, which a host reads while no application
        // answers (browser_link::awayRecordPath(); none keeps no record): written whenever the rules in force
        // change, and at the end only what a promise that refuses Quit names. What it holds at the start (what
        // the last run left, to its ends) stays in force until the launch's orders are in place.
        std::optional<std::filesystem::path> awayRecord = browser_link::awayRecordPath();
        // The system's date the holds are read against; by default the main run loop's.
        std::function<Date()> date;
    };

    // The back end of BrowserScripting::shared() from now on, listening on the default socket; a running
    // application is taken for a browser when `isBrowser` says so of its bundle identifier.
    static void useAsBackEnd(std::function<bool(const std::string& bundleID)> isBrowser);

    ExtensionBrowserScripting();
    explicit ExtensionBrowserScripting(Settings settings);
    ~ExtensionBrowserScripting() override;
    ExtensionBrowserScripting(const ExtensionBrowserScripting&) = delete;
    ExtensionBrowserScripting& operator=(const ExtensionBrowserScripting&) = delete;

    // Whether the socket is open. It is not when its folder cannot be made private or another instance of
    // the application serves it; the reason is in the log and in linkProblem(). One user's browsers talk to
    // one instance: another instance's socket is left alone, unless this is the instance of the user's real
    // home (Settings::holdsRealHome) and that one is not, which then gives way. The socket's thread makes
    // sure, every two seconds, that the socket is still there (made again when it was removed or replaced,
    // its folder closed again to others) and tries again to open one it could not.
    bool isListening() const { return listenFd_ >= 0; }
    const std::optional<std::filesystem::path>& socket() const { return settings_.socket; }

    std::optional<std::string> run(const std::string& script) override;
    std::optional<std::string> readTabs(const std::vector<std::string>& bundleIDs, const std::string& script) override;
    // Every tab the browser's last reports hold that readTabs leaves out: those behind each window's shown
    // tab (or split view), and every tab of a minimised window.
    std::optional<std::string> readTabsBehind(const std::vector<std::string>& bundleIDs) override;
    std::optional<std::string> frontAddress(const std::string& bundleID, const std::string& script) override;
    void show(const std::string& bundleID, const std::string& tabID, const std::string& url,
              const std::string& script) override;
    // Sends every tab of the browser's last reports whose http or https host matches a redirect to its
    // address (a tab already on the block page server stays), and waits until the extension said of each
    // that it reads back that address. A tab it could not move, or did not answer for within
    // `confirmWithin`, makes the run fail, with its host and the reason; unreachable while the browser's
    // extension is not heard from.
    ScriptRun redirect(const std::string& bundleID, const std::vector<TabRedirect>& redirects,
                       const std::string& script) override;
    bool canRead(const std::string& bundleID) override;
    bool readabilityKnown() override;
    // The windows each browser process reports, from the links that speak for a browser now.
    std::optional<std::vector<ReadWindows>> readWindows() override;
    std::int64_t askForWindows() override;
    void setFrameBlocks(const std::string& source, FrameBlocks blocks) override;
    // Gives every connected extension only what a promise that refuses Quit names, writes the record so, and
    // waits (a second at most) until the extensions' hosts were handed it; later parts are not taken. Then takes
    // the socket away, which tells a host started later that the application quit (socketRemains()), so
    // that its browser keeps only that much even when the record could not be written.
    void applicationEnds() override;
    void ordersInPlace() override;
    std::string whyUnreadable(const std::string& bundleID) override;
    // Writes the host manifests again where one is missing or was changed (and says so in the log).
    void keepLinkInPlace() override;
    // Why the socket is not open, or the host program the manifests name is missing.
    std::optional<std::string> linkProblem() override;

    // The frame rules each connected extension last confirmed (its serial), by browser; a refusal's
    // reason beside it (tests, tools).
    struct FramesState {
        std::optional<std::string> bundleID;
        std::int64_t applied = 0;  // the serial last confirmed; 0: none
        std::string refused;       // why the last set was refused; empty when it was not
    };
    std::vector<FramesState> framesStates() const;
    // The serial of the frame rules now in force (tests, tools).
    std::int64_t framesSerial() const;
    // The rules in force, by how long they hold while the application is away (tests, tools).
    std::vector<browser_link::AwayGroup> frameGroups() const;

    // The connected extensions, by browser (none for a host whose browser is not known yet).
    std::vector<std::optional<std::string>> connectedBrowsers() const;
    // Seconds since a connected extension of the browser last said anything; none while none is
    // connected or heard (measuring tools).
    std::optional<double> quietFor(const std::string& bundleID) const;
    // Called on the socket's thread after a browser's report changed what it shows (tests, tools).
    void setOnReport(std::function<void(const std::string& bundleID)> onReport);
    // Called on the socket's thread when an extension confirms that a tab was sent (tests, tools).
    void setOnShown(std::function<void(const std::string& bundleID, std::int64_t tab)> onShown);

    // The browser a host process speaks for: its nearest ancestor among the running applications, through
    // /proc below `processRoot`, when `isBrowser` takes it for a browser; none otherwise. A process that
    // does not run `hostProgram` (the same file) is told by `otherProgram`, the file it runs.
    static std::optional<BrowserProcess> browserOf(std::int32_t pid, const std::filesystem::path& hostProgram,
                                                   const std::function<bool(const std::string&)>& isBrowser,
                                                   const std::filesystem::path& processRoot = "/proc");

private:
    struct Link {
        std::uint64_t serial = 0;
        int fd = -1;
        std::int32_t hostPid = 0;
        std::optional<std::string> bundleID;
        std::int32_t browserPid = 0;  // the browser process that started the host, once known
        std::optional<bool> privateAllowed;
        bool identified = false;  // whose host it is was asked, once, at its first message
        bool refused = false;     // a browser's host that is not Morvane's: closed once it spoke
        double connectedAt = 0;
        double heardAt = -1;      // its last message; none yet
        browser_link::FrameReader reader{browser_link::maximumIncoming};
        std::string outgoing;
        bool overflowed = false;  // its host stopped reading: it is closed at the next turn
        std::vector<browser_link::WindowInfo> windows;
        std::int64_t listAnswered = 0;   // the latest askForWindows its extension answered
        std::int64_t framesApplied = 0;  // the serial of the frame rules its extension last confirmed
        std::string framesRefused;
    };

    double now() const;
    // The lines of readTabs (`shown`) or of readTabsBehind.
    std::optional<std::string> tabLines(const std::vector<std::string>& bundleIDs, bool shown);
    bool openSocket();
    void watchSocket();
    void serve();
    void accept();
    // Closes the links that said nothing in time; the milliseconds until the next one's time is up (-1: none).
    int closeSilentLinks();
    // Closes links_[index] (the socket's thread, under the lock).
    void closeLink(std::size_t index, std::string_view why);
    // Whether the link speaks for a browser now: its browser is known and was heard lately.
    bool speaksForABrowser(const Link& link, double at) const;
    // Reads what the link holds; false when it is to be closed.
    bool receive(Link& link);
    bool flush(Link& link);
    void handle(Link& link, const browser_link::ExtensionMessage& message);
    void identify(Link& link);
    void queue(Link& link, const browser_link::AppCommand& command);
    // Queues the frame rules in force to the link, in parts that each fit a message (under the lock).
    void queueFrames(Link& link);
    // The parts given (and what the last run left, until the orders are in place) joined into groups that
    // hold alike while the application is away (under the lock).
    std::vector<browser_link::AwayGroup> joinedParts() const;
    // Puts `groups` in force: sent to every extension and kept in the record, when they changed (under the
    // lock); whether they did.
    bool putInForce(std::vector<browser_link::AwayGroup> groups);
    // Writes the record of the rules in force on the record's queue (not under the lock).
    void keepRecord();
    // Takes the socket this made away, for good: a host that finds none knows that the application quit.
    void removeSocket();
    // Remembers the manifests written again, for the log and the pages.
    void noteRewritten(const std::vector<std::filesystem::path>& written);
    void wake();

    // A tab a redirect sent elsewhere, until its extension says how it went.
    struct Move {
        std::uint64_t link = 0;
        std::int64_t tab = 0;
        std::string host;
        bool answered = false;
        std::optional<std::string> failure;  // the extension's reason (may be empty)
    };

    Settings settings_;
    Logger log_{"com.morvane.app", "BrowserLink"};
    std::atomic<int> listenFd_{-1};
    std::mutex socketMutex_;                // the two below, and the socket's place, once the thread runs
    std::pair<dev_t, ino_t> socketNode_{};  // the file the socket was bound to
    bool socketRemoved_ = false;            // the application ends: the socket is not made again
    std::string problem_;                   // why the socket is not open (under mutex_)
    int wakeFd_ = -1;
    std::atomic<double> openedAt_{-1};  // when the socket first opened
    bool ownsSocket_ = false;
    double acceptPausedUntil_ = -1;  // the process had no descriptor left: the socket's thread only
    bool refusedLogged_ = false;
    bool evictedLogged_ = false;
    bool silentLogged_ = false;
    bool strangerLogged_ = false;

    mutable std::mutex mutex_;  // everything below
    std::vector<std::unique_ptr<Link>> links_;
    std::map<std::string, double> lastHeard_;
    std::uint64_t nextSerial_ = 1;
    bool stopping_ = false;
    std::function<void(const std::string&)> onReport_;
    std::function<void(const std::string&, std::int64_t)> onShown_;
    std::vector<std::shared_ptr<Move>> moves_;  // of the redirects waiting for their answers
    std::condition_variable answered_;
    double refusedAt_ = -1;  // when a connection last found every place held by a browser's link
    std::map<std::string, FrameBlocks> frameParts_;
    std::vector<browser_link::AwayGroup> frames_;  // the rules in force, in groups
    std::int64_t framesSerial_ = 0;
    std::vector<browser_link::AwayGroup> lastRun_;  // what the record held at the start, to its ends
    bool ordersInPlace_ = false;
    bool ending_ = false;  // the application ends: the rules stay what a promise names
    std::condition_variable sent_;  // the socket's thread handed what was queued to the hosts
    std::int64_t listSerial_ = 0;  // the latest askForWindows
    double manifestsWrittenAt_ = -1;
    std::map<std::filesystem::path, double> manifestsRewritten_;  // when each was last written again
    struct Refused {
        double at = 0;
        std::filesystem::path program;
    };
    std::map<std::string, Refused> refused_;  // the last host of each browser that was not Morvane's

    std::mutex recordMutex_;
    std::shared_ptr<const std::vector<browser_link::AwayGroup>> recordWanted_;  // the next to write
    bool recordFailed_ = false;
    std::unique_ptr<SerialQueue> recordQueue_;

    std::thread thread_;
};

}  // namespace morvane
