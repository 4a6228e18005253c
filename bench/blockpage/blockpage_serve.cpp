// Serves the block page until SIGINT or SIGTERM. Usage: blockpage_serve [port]   (default 52700)

#include "enforcement/block_page_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before any thread starts, so that every thread leaves them to sigwait below.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    morvane::BlockPageServer::Settings settings;
    if (argc > 1) settings.port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
    morvane::BlockPageServer server(settings);
    server.start();
    server.waitUntilIdle();
    auto port = server.listeningPort();
    if (!port) {
        std::fprintf(stderr, "blockpage_serve: not listening on 127.0.0.1:%u\n", unsigned(settings.port));
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", unsigned(*port));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
