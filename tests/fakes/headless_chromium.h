#pragma once

// Debian's Chromium, headless, driven over its DevTools protocol on a pipe (--remote-debugging-pipe), so
// that the cases of a table share one browser instead of starting one each: every page opens in a tab of
// its own and closes with it. The tabs share the browser's fresh profile (cookies, storage, cache); a
// browser context for each would be as fresh as a new profile, at twice the browser's work for a page.

#include "platform/bytes.h"
#include "platform/json.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

class HeadlessChromium {
public:
    static constexpr const char* program = "/usr/bin/chromium";

    // Starts the browser with its profile in `profile`; error() says why it does not run.
    explicit HeadlessChromium(const std::filesystem::path& profile);
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    bool running() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    struct Visit {
        std::string url;
        int width = 1280, height = 800;  // the window, in CSS pixels
        int virtualMilliseconds = 0;     // page time that passes, at once, once the page has loaded
        bool reducedMotion = false;      // the page is told the user prefers reduced motion
    };
    struct Page {
        std::string error;                    // what went wrong; empty when the page was read
        std::string html;                     // the document then, as its root element's markup
        std::vector<std::string> exceptions;  // what the page's scripts threw and nothing caught
        Bytes screenshot;                     // the window, as PNG
    };
    // Loads the page in a new tab and reads it once it has loaded (and its virtual time has passed); the
    // tab is closed again.
    Page open(const Visit& visit);

private:
    // Sends a command (to a page's session when one is given) and waits for its answer, keeping the events
    // that come meanwhile. Nothing, with error_ or `failure` set, when no answer came.
    std::optional<Json> call(const std::string& method, Json params, const std::string& session, std::string& failure);
    // Waits for an event of the session, taken from those kept or those to come.
    bool waitForEvent(const std::string& method, const std::string& session, std::string& failure);
    // Reads what the browser wrote until a whole message is there; false when it ended or the deadline passed.
    bool readMessage(Json& message, std::chrono::steady_clock::time_point deadline, std::string& failure);
    std::string stderrTail() const;

    pid_t pid_ = -1;
    int fd_ = -1;
    std::filesystem::path log_;
    std::string error_;
    std::string pending_;
    std::deque<Json> events_;
    int nextId_ = 1;
};

}  // namespace morvane::test
