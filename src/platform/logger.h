#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace morvane {

enum class LogLevel { debug, info, notice, error, fault };

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// A log channel named by subsystem and category. Messages go to the journal when it is reachable, else
// to standard error. Messages are short phrases; never pass secrets.
class Logger {
public:
    Logger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { write(LogLevel::debug, message); }
    void info(std::string_view message) const { write(LogLevel::info, message); }
    void notice(std::string_view message) const { write(LogLevel::notice, message); }
    void error(std::string_view message) const { write(LogLevel::error, message); }
    void fault(std::string_view message) const { write(LogLevel::fault, message); }

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Tests see every entry (and the process lines, with an empty subsystem) instead of the real sinks.
    static void setCaptureForTesting(std::function<void(const LogEntry&)> capture);

private:
    void write(LogLevel level, std::string_view message) const;
    std::string subsystem_;
    std::string category_;
};

// A plain line in the process's own output (standard error), as a command-line tool would print it.
void logProcessLine(std::string_view line);

}  // namespace morvane
