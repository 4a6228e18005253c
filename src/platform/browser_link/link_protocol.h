#pragma once

// The messages between the browser extension, the native-messaging host and the application, and their
// framing. Shared by the host program (which must stay small: no Qt, nothing of the platform layer) and
// the application's side of the link.
//
// Every message is one JSON object behind a 32-bit length in the machine's byte order, the framing the
// browsers use for native messaging; the application's socket carries the same frames. Whatever comes
// from a browser is read as untrusted: every field is checked, and a message that passes is written
// anew in a normal form, so that nothing but the known fields, with bounded lengths and no control
// characters, travels on.

#include "platform/private_folder.h"
#include "platform/whole_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::browser_link {

// The native-messaging host's name, as the browsers look it up in their host manifests.
inline constexpr const char* hostName = "com.morvane.browser_host";
// The host program's file name.
inline constexpr const char* hostProgram = "morvane-browser-host";

// The most a message from the extension may weigh; a longer one ends the link.
inline constexpr std::size_t maximumIncoming = 1024 * 1024;
// The most a message to the extension may weigh: Chromium and Firefox refuse a host's message over 1 MB.
inline constexpr std::size_t maximumOutgoing = 1024 * 1024;

// Bounds of one tab list (far above any real browser session, low enough to keep a list cheap).
inline constexpr std::size_t maximumWindows = 1000;
inline constexpr std::size_t maximumTabs = 20000;
inline constexpr std::size_t maximumAddress = 8192;  // longer addresses are cut; their host stays whole
inline constexpr std::size_t maximumTitle = 512;
// Identifiers are the browsers' own window and tab numbers, exact in JavaScript.
inline constexpr std::int64_t maximumIdentifier = (std::int64_t{1} << 53) - 1;

// --- Framing ---

// A frame: the length of `payload` in four bytes of the machine's order, then the payload.
std::string frame(std::string_view payload);

// Cuts a byte stream into frames. A length above the limit cannot be skipped safely (the stream would
// have to be trusted to hold that much), so it breaks the reader for good.
class FrameReader {
public:
    explicit FrameReader(std::size_t limit) : limit_(limit) {}
    // Adds bytes; the payloads completed by them are appended to `out`. False once the stream announced
    // a frame over the limit; nothing more is read then.
    bool feed(std::string_view bytes, std::vector<std::string>& out);
    bool broken() const { return broken_; }
    // Bytes held for an unfinished frame.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::size_t limit_;
    std::string buffer_;
    bool broken_ = false;
};

// --- From the extension ---

struct TabInfo {
    std::int64_t id = 0;
    std::string url;
    std::string title;
    bool active = false;
    // The split view the tab is a pane of, as the browser numbers it; none when it is in none. A window
    // shows every pane of its active tab's split view side by side.
    std::optional<std::int64_t> split;
    friend bool operator==(const TabInfo&, const TabInfo&) = default;
};

// Where a window is on the screen, as its browser gives it (its own units, which may differ from the
// window server's on a scaled display).
struct WindowBounds {
    std::int64_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};
// The most a window's place may read in any direction.
inline constexpr std::int64_t maximumCoordinate = 1'000'000;

struct WindowInfo {
    std::int64_t id = 0;
    bool focused = false;
    bool minimized = false;
    std::vector<TabInfo> tabs;
    std::optional<WindowBounds> bounds;  // none when the browser did not give all four
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// What the extension says: "tabs" carries every window of the browser, the front window first (the
// order in which the user last focused them), each with its place ("left", "top", "width", "height") and
// its tabs (each with the split view it is a pane of, "split", when it is in one),
// and whether the browser lets the extension into private windows (it never sees them otherwise; absent
// from an older extension); "ping" says that it is still
// there; "shown" that a tab it was told to send elsewhere reads back the address it was given (or closed
// meanwhile: nothing is left to send away); "failed" that the tab could not be sent there, with the reason
// when there is one; "frames" that the frame rules of one set are in force (no reason) or why the browser
// refused them. A "tabs" message that answers a "list" carrying a serial carries it too: the windows as
// they were once the request had come.
struct ExtensionMessage {
    enum class Kind { tabs, ping, shown, failed, frames };
    Kind kind = Kind::ping;
    std::vector<WindowInfo> windows;  // tabs
    std::int64_t tab = 0;             // shown, failed
    std::string reason;               // failed, frames: at most maximumReason bytes, no control characters
    std::optional<bool> privateAllowed;  // tabs
    std::int64_t serial = 0;             // frames; tabs: the list it answers (0: none)
    friend bool operator==(const ExtensionMessage&, const ExtensionMessage&) = default;
};

// The longest reason a "failed" message carries on.
inline constexpr std::size_t maximumReason = 300;

// Reads one message; none, with the reason in `why`, when it is not valid.
std::optional<ExtensionMessage> parseExtensionMessage(std::string_view json, std::string* why = nullptr);
std::string encode(const ExtensionMessage& message);

// --- From the application ---

// How long sites stay out of a browser while the application is not there to say (it quit, was killed or
// crashed, or is gone): a moment in milliseconds since 1970, as a JavaScript date reads it; 0 for not at all,
// `noEnd` for no end of its own (the rule holds until the application lifts it).
inline constexpr std::int64_t noEnd = 8'640'000'000'000'000;  // the last moment a JavaScript date holds

// What the application asks: "list" for a fresh tab list (with a serial the answer carries back, where
// one is given), "show" to load `url` in one tab of one
// window, "pong" to answer a ping, "frames" to keep sites out of the frames of other pages: the domains
// `blocked` (each with its subdomains) and, when `allowed` is given, every host outside those. A set too
// large for one message comes in parts of one serial, each but the last marked `more`. Each part tells which
// `group` of the set it belongs to, and how long that group's sites stay out while the application is away:
// `afterQuit` (a promise that refuses Quit names them) and `afterKill` (the application takes them up again
// when it starts); an older application tells neither. A group's lane (`allowed`) comes whole in one part.
// "away" is the host's own word, while no application answers on its socket: what the application's record
// says holds while it is away, in the same parts and groups (the last one not marked `more`), or that there is
// no record it can read (`recordUnread`).
struct AppCommand {
    enum Kind { list, show, pong, frames, away };
    Kind kind = Kind::list;
    std::int64_t window = 0;
    std::int64_t tab = 0;
    std::string url;
    std::int64_t serial = 0;
    std::vector<std::string> blocked;
    std::optional<std::vector<std::string>> allowed;
    bool more = false;
    std::optional<std::int64_t> group;
    std::optional<std::int64_t> afterQuit;
    std::optional<std::int64_t> afterKill;
    bool recordUnread = false;
    friend bool operator==(const AppCommand&, const AppCommand&) = default;
};

// A domain as a frame rule may carry it: the canonical spelling of a host (lower-case letters, digits,
// "-" and "_" in labels joined by single dots, an international name in ASCII), at most 253 bytes.
bool isFrameRuleDomain(std::string_view domain);
// The most domains one "frames" message carries; the parts of a larger set follow one another.
inline constexpr std::size_t maximumFrameDomains = 40000;

// Reads one command; none when it is not valid. "show" takes only an address on the loopback block page
// server ("http://127.0.0.1:<port>/..."), the one place the application sends a tab (the block page and
// the creator gate's wall).
std::optional<AppCommand> parseAppCommand(std::string_view json, std::string* why = nullptr);
std::string encode(const AppCommand& command);
bool isBlockPageAddress(std::string_view url);

// --- The record of what holds while the application is away ---

// One group of the rules in force: sites that stay out alike while the application is away.
struct AwayGroup {
    std::int64_t afterQuit = 0;
    std::int64_t afterKill = 0;
    std::vector<std::string> blocked;
    std::optional<std::vector<std::string>> allowed;  // a lane: every host outside these stays out too
    friend bool operator==(const AwayGroup&, const AwayGroup&) = default;
};

// The application keeps the rules it gives the browsers, with how long each holds while it is away, in its
// state folder: "browser-rules-away" in MORVANE_HOME/State when MORVANE_HOME is set (a test's world), else in
// ~/.local/state/morvane of the home the passwd entry names (whatever the environment says, so that a host a
// browser starts finds it). The host reads it only while no application answers, and only to tell the
// extension, which keeps no more than its own rules and the record both say.
inline constexpr const char* awayRecordName = "browser-rules-away";
std::filesystem::path awayRecordPath();
std::filesystem::path awayRecordPathFor(const char* morvaneHome, const std::filesystem::path& realHome);
// The most a record may weigh; a larger one is not read.
inline constexpr std::size_t maximumAwayRecord = 64u << 20;

// The record as the host and the application read it: a regular file of the user's (the application renames
// each new one into place, so a link there is not its), at most maximumAwayRecord bytes, never waited on
// (a FIFO or a device in its place is unreadable at once).
inline FileRead readAwayRecordFile(const std::filesystem::path& record) {
    return readWholeFile(record, maximumAwayRecord, {.followLinks = false, .ownedByUser = true});
}

// How the application that wrote the record went, as the browsers can tell without it: whether a socket of the
// user's still stands at `socket`, in a folder of the user's alone. While nothing answers there, one that does
// was left by an application killed or crashed, which takes its rules up again when it starts; an application
// that quits takes its socket away as it ends (and a new start of the system empties the runtime folder), so
// that a record it could not write at its end (a full disk, a state folder the user closed) is read only for
// what a promise that refuses Quit names.
bool socketRemains(const std::filesystem::path& socket);

// The record's text: a first line "morvane-browser-rules-away 1", then for each group a line
// "group <afterQuit> <afterKill>", a line "lane" when it has one, and one line "allowed <domain>" or
// "blocked <domain>" per domain. Plain lines, so that a host reads a large record a line at a time.
std::string awayRecordText(const std::vector<AwayGroup>& groups);
// Reads a record a line at a time, handing each group's start, its lane and its domains on as they come
// (`group` with its two moments, `lane`, `domain` with whether it is allowed); false, after which nothing more
// is handed on, at the first line that is not valid (every domain canonical, every moment within 0 ... noEnd).
// Read `afterQuit`, it says what holds after the application quit: each group only to its afterQuit (its
// afterKill is taken to be that), and a group no promise that refuses Quit holds is passed over (checked all
// the same).
struct AwayRecordReader {
    std::function<void(std::int64_t afterQuit, std::int64_t afterKill)> group;
    std::function<void()> lane;
    std::function<void(const std::string& domain, bool allowed)> domain;
    bool afterQuit = false;
};
bool readAwayRecord(std::string_view text, const AwayRecordReader& reader);

// --- The socket ---

// The application's socket: "browser-link.sock" in Morvane's runtime folder, $MORVANE_HOME/run when that
// is set, else the login session's folder /run/user/<uid>/morvane when the system made one for this user,
// else $XDG_RUNTIME_DIR/morvane, else <$TMPDIR or /tmp>/morvane-<uid> (the folder the running instance
// claims). The login session's folder is found from the uid, not from the environment, so that the
// application and the hosts a browser starts meet there whatever either was started with. The application
// makes that folder private to the user; nothing is said into a folder that is not, so another user cannot
// stand in for the application.
std::filesystem::path socketPath();
// The same from given values of MORVANE_HOME, the login session's folder (empty: none), XDG_RUNTIME_DIR and
// TMPDIR (null or relative: unset).
std::filesystem::path socketPathFor(const char* morvaneHome, const std::filesystem::path& loginRuntime,
                                    const char* runtimeDirectory, const char* temporary);

}  // namespace morvane::browser_link
