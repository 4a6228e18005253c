#pragma once

// The native-messaging host's work: the browser starts it for the extension and talks to it on its
// standard input and output; it relays to the running application over the application's socket.

#include <filesystem>
#include <string>
#include <vector>

namespace morvane::browser_link {

// Whether the browser started the host for our extension: Chromium names the extension's origin as the
// first argument, Firefox the manifest's path and then the extension's id.
bool startedForOurExtension(const std::vector<std::string>& arguments);

struct HostSettings {
    std::filesystem::path socket;
    // While the application is not there, the host tries its socket this often (seconds).
    double reconnectInterval = 0.5;
    // A ping relayed to the socket that nothing answers within this many seconds ends the host: what listens
    // there is not the application (or no longer serves it), and the browser starts the host anew.
    double answerWithin = 10;
    // The application's record of what holds while it is away (awayRecordPath()): while no application
    // answers when the host starts, it tells the browser what the record says, or that it has none it can read.
    std::filesystem::path awayRecord;
};

// Relays until either side goes: frames from `in` (the browser), each checked and written anew, to the
// socket; commands from the socket, each checked, to `out`. Until the application listens, the
// browser's messages are dropped (the application asks for a fresh list when it comes), and the browser is
// told once, as the host starts, what the application's record says holds meanwhile; a socket that leaves a
// ping unanswered for `answerWithin` is left as one whose application went. Returns the
// process's exit status: 0 when a side closed, 1 when the browser broke the framing. Notes go to
// standard error, which the browsers keep in their own log.
int runHost(int in, int out, const HostSettings& settings);

}  // namespace morvane::browser_link
