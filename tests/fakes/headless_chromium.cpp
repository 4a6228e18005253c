/*
 * Runs Chromium as a child process and exchanges NUL-terminated JSON messages with it over a
 * socket pair. The constructor forks the browser and waits for a first answer; open() then takes
 * one tab through create, attach, navigate, read and close. Both call() and waitForEvent() draw on
 * readMessage(), which cuts messages out of pending_. Events that arrive while something else is
 * awaited are kept in events_, where a later wait or the exception scan in open() finds them.
 * There is no locking, so an object belongs to one thread at a time.
 */
#include "fakes/headless_chromium.h"

#include "fakes/peer_deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace morvane::test {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

HeadlessChromium::HeadlessChromium(const std::filesystem::path& profile) {
    // Returning here or after a failed socketpair leaves pid_ and fd_ at -1, so the destructor has
    // nothing to kill or close.
    if (::access(program, X_OK) != 0) {
        error_ = std::string(program) + " is not installed";
        return;
    }
    std::filesystem::create_directories(profile);
    log_ = profile / "chromium.log";
    // One socket both ways: the browser reads its commands from descriptor 3 and writes to descriptor 4.
    int ends[2];
    // Close-on-exec keeps the parent's end out of the browser; holding a copy of it, the browser
    // would not see the connection close when the test process dies.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error_ = "no socket pair for the browser";
        return;
    }
    std::vector<std::string> argv = {program, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                     "--disable-sync", "--password-store=basic", "--user-data-dir=" + profile.string(),
                                     "--remote-debugging-pipe", "about:blank"};
    // No session bus: one autolaunched for the browser would outlive it.
    const std::string noBus = "unix:path=" + (profile / "no-session-bus").string();
    // Parent and child both set the child's process group, so it exists whichever of them runs
    // first; the destructor signals that group.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.c_str(), 1);
        // Moved out of the way first: the socket may itself be descriptor 3 or 4. The copies are kept
        // open across exec.
        const int end = ::fcntl(ends[1], F_DUPFD, 10);
        ::dup2(end, 3);
        ::dup2(end, 4);
        ::fcntl(3, F_SETFD, 0);
        ::fcntl(4, F_SETFD, 0);
        ::close(end);
        // The browser's stderr goes to the log that stderrTail() quotes in failures, or to
        // /dev/null if the log cannot be opened.
        int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(log >= 0 ? log : null, 2);
        // execv needs a null-terminated array of mutable pointers. These point into the strings of
        // argv, which must stay unchanged until the exec. If that fails, _exit skips the parent's
        // exit handlers and the first call() reports that the browser ended.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    // Stored before the fork is checked, so the destructor closes it even when no child was made.
    fd_ = ends[0];
    if (pid_ < 0) {
        error_ = "the browser could not be started";
        return;
    }
    ::setpgid(pid_, pid_);
    // Answering at all: the browser has started and reads its pipe.
    std::string failure;
    if (!call("Browser.getVersion", Json::object(), {}, failure)) error_ = "the browser never answered: " + failure;
}

// The negative pid signals the whole process group, so helper processes still in it go too;
// waitpid then reaps the child so that no zombie stays behind.
HeadlessChromium::~HeadlessChromium() {
    // Its profile is thrown away: nothing is worth an orderly shutdown, which takes seconds.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::string HeadlessChromium::stderrTail() const {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Keeps the last 2000 bytes: of a 5000-byte log, "..." and then bytes 3000 to 4999.
    if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
    return text.empty() ? std::string() : "\nthe browser's own output:\n" + text;
}

bool HeadlessChromium::readMessage(Json& message, Clock::time_point deadline, std::string& failure) {
    for (;;) {
        // A read may bring part of a message or several at once. With {"id":1}, a NUL and {"me
        // buffered, the first is returned and {"me waits for the rest. Buffered messages are
        // handed out before the clock is looked at, even past the deadline.
        if (auto end = pending_.find('\0'); end != std::string::npos) {
            // Parsed before the erase, because the view points into pending_. Text that does not
            // parse is dropped and the search goes on.
            auto parsed = parseJson(std::string_view(pending_).substr(0, end));
            pending_.erase(0, end + 1);
            if (!parsed) continue;
            message = std::move(*parsed);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            failure = "nothing within " + seconds(peerDeadline);
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        // Waits at most a second at a time; a timeout or an interrupted poll just goes round to
        // check the deadline again.
        if (::poll(&p, 1, int(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            failure = "the browser ended" + stderrTail();
            return false;
        }
        pending_.append(buffer, std::size_t(n));
    }
}

std::optional<Json> HeadlessChromium::call(const std::string& method, Json params, const std::string& session,
                                           std::string& failure) {
    if (fd_ < 0 || pid_ <= 0) {
        failure = "no browser";
        return std::nullopt;
    }
    const int id = nextId_++;
    Json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) command["sessionId"] = session;
    std::string text = dumpJson(command);
    text.push_back('\0');
    // A stream socket may take only part of the text, so the rest is sent in further rounds.
    // MSG_NOSIGNAL makes a dead browser an error here instead of a SIGPIPE that would kill the
    // test.
    for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            failure = method + " could not be sent: the browser ended" + stderrTail();
            return std::nullopt;
        }
        sent += std::size_t(n);
    }
    // One deadline covers the whole wait; events arriving meanwhile do not extend it.
    const auto deadline = Clock::now() + peerDeadline;
    Json message;
    while (readMessage(message, deadline, failure)) {
        if (!message.contains("id")) {
            events_.push_back(std::move(message));
            continue;
        }
        // An answer with another id belongs to an earlier call that gave up waiting; taking it
        // would pair this command with the wrong result.
        if (message["id"] != id) continue;
        if (message.contains("error")) {
            failure = method + " failed: " + dumpJson(message["error"]);
            return std::nullopt;
        }
        return message.value("result", Json::object());
    }
    failure = "no answer to " + method + ": " + failure;
    return std::nullopt;
}

bool HeadlessChromium::waitForEvent(const std::string& method, const std::string& session, std::string& failure) {
    auto matches = [&](const Json& e) { return e.value("method", "") == method && e.value("sessionId", "") == session; };
    // The event may have come while call() was waiting for an answer. It is removed once found, so
    // it cannot satisfy a second wait.
    if (auto it = std::ranges::find_if(events_, matches); it != events_.end()) {
        events_.erase(it);
        return true;
    }
    const auto deadline = Clock::now() + peerDeadline;
    Json message;
    while (readMessage(message, deadline, failure)) {
        if (message.contains("id")) continue;
        if (matches(message)) return true;
        events_.push_back(std::move(message));
    }
    failure = "no " + method + ": " + failure;
    return false;
}

HeadlessChromium::Page HeadlessChromium::open(const Visit& visit) {
    Page page;
    if (!running()) {
        page.error = error_;
        return page;
    }
    // An alias, so whatever fails below lands in page.error, and an empty string means all is well
    // so far.
    std::string& failure = page.error;
    auto target = call("Target.createTarget", {{"url", "about:blank"}}, {}, failure);
    std::string targetID = target ? (*target)["targetId"].get<std::string>() : std::string();
    std::string session;
    if (target) {
        if (auto attached = call("Target.attachToTarget", {{"targetId", targetID}, {"flatten", true}}, {}, failure))
            session = (*attached)["sessionId"].get<std::string>();
    }
    // Does nothing once a step has failed or when there is no session, so the first failure is the
    // one reported.
    auto step = [&](const std::string& method, Json params) {
        return !session.empty() && failure.empty() && call(method, std::move(params), session, failure).has_value();
    };
    // Both domains are enabled before navigating, since the load event and script exceptions are
    // reported only to a session that asked for them.
    step("Page.enable", Json::object());
    step("Runtime.enable", Json::object());
    step("Emulation.setDeviceMetricsOverride",
         {{"width", visit.width}, {"height", visit.height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    if (visit.reducedMotion)
        step("Emulation.setEmulatedMedia", {{"features", Json::array({{{"name", "prefers-reduced-motion"}, {"value", "reduce"}}})}});
    // With virtual time the page's clock stands still until the page is there, then runs through the
    // budget at once (held while a fetch is pending).
    if (visit.virtualMilliseconds > 0) step("Emulation.setVirtualTimePolicy", {{"policy", "pause"}});
    if (step("Page.navigate", {{"url", visit.url}})) {
        if (visit.virtualMilliseconds > 0) {
            step("Emulation.setVirtualTimePolicy",
                 {{"policy", "pauseIfNetworkFetchesPending"}, {"budget", visit.virtualMilliseconds}});
            // A load event that arrives during this wait is kept in events_, where the next wait
            // finds it.
            if (failure.empty()) waitForEvent("Emulation.virtualTimeBudgetExpired", session, failure);
        }
        if (failure.empty()) waitForEvent("Page.loadEventFired", session, failure);
    }
    if (failure.empty()) {
        auto document = call("Runtime.evaluate", {{"expression", "document.documentElement.outerHTML"}, {"returnByValue", true}},
                             session, failure);
        if (document) page.html = (*document)["result"].value("value", "");
    }
    if (failure.empty()) {
        if (auto shot = call("Page.captureScreenshot", {{"format", "png"}}, session, failure))
            page.screenshot = base64Decode((*shot).value("data", "")).value_or(Bytes());
    }
    // Runs after a failure too, so exceptions seen until then accompany the error. By now the
    // calls above have moved events that preceded their answers into events_.
    for (const Json& e : events_) {
        if (e.value("method", "") != "Runtime.exceptionThrown" || e.value("sessionId", "") != session) continue;
        const Json details = e["params"].value("exceptionDetails", Json::object());
        std::string text = details.value("text", "");
        if (details.contains("exception")) text += " " + details["exception"].value("description", "");
        page.exceptions.push_back(text);
    }
    // The page's events, and the browser's own about targets, are of no use once it is read.
    std::erase_if(events_, [&](const Json& e) {
        const std::string of = e.value("sessionId", "");
        return of.empty() || of == session;
    });
    // Closing has its own failure string, so a tab that will not close does not turn a page that
    // was read into an error. The tab is closed even when a step failed.
    std::string ignored;
    if (!targetID.empty()) call("Target.closeTarget", {{"targetId", targetID}}, {}, ignored);
    return page;
}

}  // namespace morvane::test
