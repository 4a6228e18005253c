// morvane-fetch: one HTTP(S) request for the application, which so keeps the network and TLS libraries out of
// its own long-running process.
//
//   morvane-fetch < request > answer
//
// The request and the answer are those of FetchExchange (platform/process_http_client.h). The exit status is 0
// once an answer is written, whether the request was received or not; 2 for a request it cannot read.
// Nothing of the request is ever printed: its address, headers and body may carry secrets.

#include "platform/process_http_client.h"
#include "platform/qt/qt_http_client.h"

#include <QCoreApplication>

#include <sys/prctl.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // Requests carry the account's bearer token: no core dump of this process, no reading of its memory.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::string input;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, n);
    auto request = morvane::FetchExchange::decodeRequest(input);
    if (!request) {
        std::fputs("morvane-fetch: the request on standard input is unreadable\n", stderr);
        return 2;
    }

    QCoreApplication app(argc, argv);
    morvane::QtHttpClient client(request->tls);
    client.send(request->http, [](const morvane::HttpResponse& response) {
        auto answer = morvane::FetchExchange::encodeAnswer(response);
        bool written =
            std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() && std::fflush(stdout) == 0;
        QCoreApplication::exit(written ? 0 : 1);
    });
    return QCoreApplication::exec();
}
