#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct ProcessRequest {
    std::string program;                 // a path; not looked up in PATH
    std::vector<std::string> arguments;  // without the program name
    double deadline = 30;                // seconds; the child and its group are killed after it
    std::optional<std::string> input;    // written to the child's standard input, then closed
    std::map<std::string, std::string> environment;  // added to the inherited environment
    std::size_t outputLimit = 8 << 20;   // bytes kept of each output stream
};

struct ProcessResult {
    bool launched = false;  // false when the program is missing or cannot be executed
    int exitStatus = -1;    // the exit code when the child exited by itself
    int signal = 0;         // the signal that ended it, if any
    bool timedOut = false;  // killed at the deadline
    std::string output;
    std::string errorOutput;

    bool succeeded() const { return launched && !timedOut && signal == 0 && exitStatus == 0; }
};

// Runs outside programs. A blocking call: use it from a serial queue, never from the main thread.
// A program that is missing is a failed run, not an exception.
class ProcessRunner {
public:
    static ProcessRunner& shared();
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// The real runner: fork and exec in a new process group, outputs read until the deadline.
class SystemProcessRunner : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest& request) override;
};

}  // namespace morvane
