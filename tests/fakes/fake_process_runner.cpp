/*
 * Answers process launches from a test's script: run() records the request first, then asks the
 * current handler. The mutex guards both the handler and the request list, so a test may read or
 * change them while another thread runs a process.
 */
#include "fakes/fake_process_runner.h"

#include "platform/shared_instances.h"

namespace morvane::test {

FakeProcessRunner& FakeProcessRunner::install() {
    return SharedInstances::install<ProcessRunner>(std::make_unique<FakeProcessRunner>());
}

void FakeProcessRunner::setHandler(Handler handler) {
    std::scoped_lock lock(mutex_);
    handler_ = std::move(handler);
}

ProcessResult FakeProcessRunner::run(const ProcessRequest& request) {
    Handler h;
    {
        std::scoped_lock lock(mutex_);
        requests_.push_back(request);
        h = handler_;
    }
    // Called outside the lock, so a handler may itself use requests() or setHandler() without
    // deadlocking.
    return h ? h(request) : exited(0);
}

std::vector<ProcessRequest> FakeProcessRunner::requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
}

ProcessResult FakeProcessRunner::exited(int status, std::string output) {
    ProcessResult r;
    r.launched = true;
    r.exitStatus = status;
    r.output = std::move(output);
    return r;
}

ProcessResult FakeProcessRunner::notLaunched() { return ProcessResult{}; }

}  // namespace morvane::test
