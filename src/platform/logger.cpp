/*
 * Sends a log message to one sink, chosen on the spot: a test capture if one is installed, then
 * the systemd journal if support was built in and its socket is writable, then standard error. The
 * level methods of Logger all meet in write(), while logProcessLine() leaves the journal out. Both
 * paths share the capture, which one mutex guards.
 */
#include "platform/logger.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <mutex>

#ifdef MORVANE_HAVE_SYSTEMD
#include <systemd/sd-journal.h>
#endif

namespace morvane {

namespace {
std::mutex gMutex;
std::function<void(const LogEntry&)> gCapture;

bool journalReachable() {
#ifdef MORVANE_HAVE_SYSTEMD
    // Tested once, at the first call; a journal that appears or goes away later does not change
    // the answer for this process.
    static const bool reachable = access("/run/systemd/journal/socket", W_OK) == 0;
    return reachable;
#else
    return false;
#endif
}

bool debugEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("MORVANE_DEBUG");
        // Unset, empty and "0" mean off; other text, even "00" or "no", turns debug output on.
        return v && *v && std::string_view(v) != "0";
    }();
    return enabled;
}

const char* levelName(LogLevel l) {
    switch (l) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "info";
}
}  // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::setCaptureForTesting(std::function<void(const LogEntry&)> capture) {
    std::scoped_lock lock(gMutex);
    gCapture = std::move(capture);
}

void Logger::write(LogLevel level, std::string_view message) const {
    {
        // The capture runs with gMutex held, and std::mutex is not recursive, so a capture must
        // not log or replace itself. It comes before the debug filter, so tests get debug entries
        // without MORVANE_DEBUG.
        std::scoped_lock lock(gMutex);
        if (gCapture) {
            gCapture(LogEntry{subsystem_, category_, level, std::string(message)});
            return;
        }
    }
    // Debug messages are for developers: only with MORVANE_DEBUG set, so polling loops do not fill the journal.
    if (level == LogLevel::debug && !debugEnabled()) return;
#ifdef MORVANE_HAVE_SYSTEMD
    if (journalReachable()) {
        // Syslog priorities, where the smaller number is the more severe: error becomes 3 and
        // fault 2.
        int priority = level == LogLevel::debug ? 7 : level == LogLevel::info ? 6 : level == LogLevel::notice ? 5
                     : level == LogLevel::error ? 3 : 2;
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(), "PRIORITY=%d", priority,
                        "SYSLOG_IDENTIFIER=morvane", "MORVANE_SUBSYSTEM=%s", subsystem_.c_str(),
                        "MORVANE_CATEGORY=%s", category_.c_str(), nullptr);
        return;
    }
#endif
    std::fprintf(stderr, "[%s:%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

void logProcessLine(std::string_view line) {
    {
        std::scoped_lock lock(gMutex);
        if (gCapture) {
            gCapture(LogEntry{"", "", LogLevel::notice, std::string(line)});
            return;
        }
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace morvane
