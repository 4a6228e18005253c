#pragma once

#include <optional>
#include <string>

namespace morvane {

// Talks to the browsers with script texts (Apple events through `osascript` where that tool exists).
// A run blocks its caller: call it from a serial queue, never from the main thread.
class BrowserScripting {
public:
    static BrowserScripting& shared();
    virtual ~BrowserScripting() = default;

    // Runs one script and gives its standard output, trimmed of white space and line ends (tabs
    // included) at both ends; none when the run could not start, timed out, ended with a non-zero
    // status, or printed nothing or text that is not UTF-8. Failures are never reported otherwise.
    virtual std::optional<std::string> run(const std::string& script) = 0;
};

// The runner on the system's script tool, started through the ProcessRunner with the two arguments
// "-e" and the script. Standard error is read and dropped so that it can never block the script.
class OsascriptBrowserScripting : public BrowserScripting {
public:
    struct Settings {
        std::string program = "/usr/bin/osascript";
        // The hard limit of one run. Every script carries its own shorter time-out for each Apple event;
        // this deadline catches a script tool that hangs anyway, killing it and its process group.
        double deadline = 5;

        // The defaults, with the program taken from MORVANE_OSASCRIPT when that names an absolute path.
        static Settings fromEnvironment();
    };

    OsascriptBrowserScripting() = default;
    explicit OsascriptBrowserScripting(Settings settings) : settings_(std::move(settings)) {}

    std::optional<std::string> run(const std::string& script) override;
    const Settings& settings() const { return settings_; }

    // The output rules of a run, on their own: UTF-8 or none, trimmed, empty gives none.
    static std::optional<std::string> cleanOutput(const std::string& output);

private:
    Settings settings_;
};

}  // namespace morvane
