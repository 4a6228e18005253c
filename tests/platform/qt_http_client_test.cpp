/*
 * Runs the Qt client against a loopback server, turning each asynchronous get into a blocking call
 * by spinning a local event loop until the callback delivers a response.
 */
#include "platform/qt/qt_http_client.h"

#include "platform/loopback_http_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

using namespace morvane;

TEST(QtHttpClientTest, AnswersWithinTheDeadlineAndTheSizeLimit) {
    // QCoreApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    test::LoopbackHttpServer server;
    QtHttpClient client;

    auto fetch = [&](const std::string& path, double timeout = 5, std::size_t limit = 1000) {
        HttpRequest request;
        request.url = server.url(path);
        request.headers["User-Agent"] = "Morvane/1.2 (Linux)";
        request.timeout = timeout;
        request.maximumBodySize = limit;
        std::optional<HttpResponse> response;
        QEventLoop loop;
        client.get(request, [&](HttpResponse r) {
            response = std::move(r);
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a hang fails instead of blocking
        // If the callback has already run inside get, its quit came before exec and would be lost,
        // so the loop is entered only while there is no response.
        if (!response) loop.exec();
        return response.value_or(HttpResponse{false, 0, {}, "no answer at all"});
    };

    auto ok = fetch("/ok");
    EXPECT_TRUE(ok.received);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_NE(server.lastRequest().find("User-Agent: Morvane/1.2 (Linux)\r\n"), std::string::npos);

    auto missing = fetch("/missing");
    EXPECT_TRUE(missing.received);
    EXPECT_EQ(missing.status, 404);

    // Both bodies must be refused under the default limit of 1000 bytes, whether the size is
    // announced or only shows while streaming.
    for (const char* path : {"/announced-big", "/streamed-big"}) {
        SCOPED_TRACE(path);
        auto big = fetch(path);
        EXPECT_FALSE(big.received);
        EXPECT_EQ(big.error, "body too large");
    }

    // The server holds a stalled transfer open until the client gives up: an answer at all is the deadline's.
    auto stalled = fetch("/stalled", 0.3);
    EXPECT_FALSE(stalled.received);
    EXPECT_NE(stalled.error, "no answer at all");
}
