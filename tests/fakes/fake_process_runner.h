#pragma once

#include "platform/process_runner.h"

#include <functional>
#include <mutex>
#include <vector>

namespace morvane::test {

// Answers runs from a script and records every request. Install it with install().
class FakeProcessRunner : public ProcessRunner {
public:
    using Handler = std::function<ProcessResult(const ProcessRequest&)>;

    static FakeProcessRunner& install();

    // The answer to every run; by default a launched run that exits 0 with no output.
    void setHandler(Handler handler);
    ProcessResult run(const ProcessRequest& request) override;

    std::vector<ProcessRequest> requests() const;
    static ProcessResult exited(int status, std::string output = {});
    static ProcessResult notLaunched();

private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<ProcessRequest> requests_;
};

}  // namespace morvane::test
