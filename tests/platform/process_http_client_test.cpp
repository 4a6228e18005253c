/*
 * Drives ProcessHttpClient from send() to completion, first with the real fetch helper against a
 * loopback HTTP server, then with a missing program and shell scripts that misbehave in its place.
 * Both tests pass their requests to sendAll(), which starts them together, turns the main run loop
 * until they are answered or a limit passes, and returns the answers in the order sent. SetUp()
 * has to come first: it installs the real run loop and makes the temporary folder the scripts are
 * written to.
 */
#include "platform/process_http_client.h"

#include "platform/loopback_http_server.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;

namespace {

class ProcessHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::installReal();
        // mkdtemp() replaces the X's in the string's own buffer, so pattern must be writable and
        // names the real folder afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "process-http-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A stand-in helper: a shell script that does what `body` says.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        auto path = folder_ / name;
        // The stream is a temporary: it is closed at the end of this statement. Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Sends every request at once (several helpers in flight), each through its client, then waits for all the
    // answers. A completion must never run before its send() returned.
    static std::vector<std::optional<HttpResponse>> sendAll(
        const std::vector<std::pair<HttpClient*, HttpRequest>>& sends) {
        // One slot per send, sized before the first one: completions write by index through
        // references, in whatever order they arrive.
        std::vector<std::optional<HttpResponse>> answers(sends.size());
        std::vector<char> returned(sends.size());
        for (std::size_t i = 0; i < sends.size(); ++i) {
            sends[i].first->send(sends[i].second, [&answers, &returned, i](HttpResponse r) {
                EXPECT_TRUE(returned[i]) << "completion " << i << " ran before send() returned";
                answers[i] = std::move(r);
            });
            returned[i] = true;
        }
        // The limit keeps a lost completion from hanging the test. Its slot stays empty, and the
        // callers report "no answer" for that case.
        RunLoop::main().runUntil([&] { return std::ranges::all_of(answers, [](auto& a) { return a.has_value(); }); },
                                 ProcessHttpClient::startMargin + 30);
        return answers;
    }

    std::filesystem::path folder_;
};

HttpRequest fetchRequest(std::string url, std::string method = "GET", double timeout = 10, std::size_t limit = 1000) {
    HttpRequest r;
    r.url = std::move(url);
    r.method = std::move(method);
    r.timeout = timeout;
    r.maximumBodySize = limit;
    return r;
}

}  // namespace

TEST_F(ProcessHttpClientTest, RunsRequestsThroughTheHelper) {
    test::LoopbackHttpServer server;
    ProcessHttpClient client(MORVANE_FETCH_PROGRAM);

    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);  // NUL, newlines, bytes that are not UTF-8
    // 512 bytes, each value twice: under fetchRequest()'s default limit of 1000, so the echoed
    // body is not refused as too large.
    binary += binary;

    struct Case {
        const char* name;
        HttpRequest request;
        bool received;
        int status;
        std::string body;  // the error when not received; empty when Qt words it
    };
    auto withHeader = fetchRequest(server.url("/ok"));
    withHeader.headers["User-Agent"] = "Morvane/1.2 (Linux)";
    auto post = fetchRequest(server.url("/echo"), "POST");
    post.headers["Authorization"] = "Bearer s3cret token";
    post.body = binary;
    std::vector<Case> cases{
        {"get with headers", withHeader, true, 200, "hello"},
        {"post with a binary body", post, true, 201, binary},
        {"not found", fetchRequest(server.url("/missing")), true, 404, "no"},
        {"announced over the limit", fetchRequest(server.url("/announced-big")), false, 0, "body too large"},
        {"streamed over the limit", fetchRequest(server.url("/streamed-big")), false, 0, "body too large"},
        // Qt's transfer timeout and the client's own deadline are the same: either may word the error.
        {"stalled past the timeout", fetchRequest(server.url("/stalled"), "GET", 0.3), false, 0, ""},
    };
    std::vector<std::pair<HttpClient*, HttpRequest>> sends;
    // One client carries all the cases at once, so an answer given to the wrong request shows up
    // as a mismatch below.
    for (auto& c : cases) sends.emplace_back(&client, c.request);
    auto answers = sendAll(sends);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(answers[i]) << "no answer";
        // Received means that an HTTP answer came, whatever its status: the 404 case expects true
        // and the body "no", while an oversized body expects false and status 0.
        EXPECT_EQ(answers[i]->received, cases[i].received) << answers[i]->error;
        EXPECT_EQ(answers[i]->status, cases[i].status);
        if (cases[i].received) EXPECT_EQ(answers[i]->body, cases[i].body);
        else if (cases[i].body.empty()) EXPECT_FALSE(answers[i]->error.empty());
        else EXPECT_EQ(answers[i]->error, cases[i].body);
    }
    // The request goes out as it was given: method, headers and body.
    auto again = sendAll({{&client, post}});
    ASSERT_TRUE(again[0] && again[0]->received);
    // Read after a lone resend: with several requests in flight above, which one the server saw
    // last is not fixed.
    auto seen = server.lastRequest();
    EXPECT_TRUE(seen.starts_with("POST /echo HTTP/1.1\r\n")) << seen.substr(0, 40);
    EXPECT_NE(seen.find("\r\nAuthorization: Bearer s3cret token\r\n"), std::string::npos);
    // The blank line directly before the 512 bytes, and nothing after them, shows that the body
    // was neither re-encoded nor cut at its NUL.
    EXPECT_TRUE(seen.ends_with("\r\n\r\n" + binary));
}

TEST_F(ProcessHttpClientTest, AHelperThatFailsFailsTheRequest) {
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::string error;
    };
    auto missing = folder_ / "no-such-helper";
    // The scripts that begin with cat answer only once their input is closed, that is, after the
    // whole request was written. "short" announces 10 body bytes and sends 3. "hang" uses exec so
    // that sleep takes over the shell's own process, and ending that one process leaves no sleep
    // behind.
    std::vector<Case> cases{
        {"missing", missing, "cannot start the fetch helper " + missing.string()},
        {"garbage", script("garbage", "cat >/dev/null; echo 'Segmentation fault (core dumped)'"),
         "the fetch helper's answer is unreadable"},
        {"body cut short",
         script("short", R"(cat >/dev/null; printf '{"received":true,"status":200,"error":"","bodySize":10}\nabc')"),
         "the fetch helper's answer is unreadable"},
        {"crash", script("crash", "kill -SEGV $$"), "the fetch helper ended with signal 11"},
        {"failure", script("failure", "exit 3"), "the fetch helper failed with status 3"},
        {"hang", script("hang", "exec sleep 60"), "timed out (the fetch helper did not answer in time)"},
    };
    // None of the scripts opens a connection, so nothing depends on the address. The short timeout
    // is for "hang", which would otherwise sleep for 60 s.
    auto request = fetchRequest("http://127.0.0.1:9/", "GET", 0.1);

    // A client destroyed with its request in flight never calls back.
    {
        // The client dies at the end of this block. A late completion would surface while
        // sendAll() turns the run loop below, and fail the test there.
        ProcessHttpClient abandoned(cases[1].program);
        abandoned.send(request, [](HttpResponse) { ADD_FAILURE() << "an abandoned request was answered"; });
    }

    // sends holds bare pointers, so the clients are owned here until the answers are in; a client
    // destroyed earlier would never call back.
    std::vector<std::unique_ptr<ProcessHttpClient>> clients;
    std::vector<std::pair<HttpClient*, HttpRequest>> sends;
    for (auto& c : cases) {
        clients.push_back(std::make_unique<ProcessHttpClient>(c.program));
        sends.emplace_back(clients.back().get(), request);
    }
    auto answers = sendAll(sends);

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(answers[i]) << "no answer";
        EXPECT_FALSE(answers[i]->received);
        EXPECT_EQ(answers[i]->error, cases[i].error);
    }
}
