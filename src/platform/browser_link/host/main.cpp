// morvane-browser-host: the browsers start it for the Morvane extension (native messaging) and it relays
// between the extension and the running application.

#include "platform/browser_link/host_relay.h"
#include "platform/browser_link/link_protocol.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace morvane::browser_link;
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!startedForOurExtension(arguments)) {
        std::fprintf(stderr, "%s: refused: not started by a browser for the Morvane extension\n", hostProgram);
        return 1;
    }
    return runHost(STDIN_FILENO, STDOUT_FILENO, HostSettings{.socket = socketPath(), .awayRecord = awayRecordPath()});
}
