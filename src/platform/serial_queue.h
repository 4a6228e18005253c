#pragma once

#include "platform/run_loop.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace morvane {

// A named queue that runs its tasks one after another on its own thread. Results go back to the main
// thread with RunLoop::main().post(). The destructor lets queued tasks finish, then joins.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(Task task);
    // Blocks until every task queued so far has run.
    void drain();
    bool isCurrent() const;
    // Tasks queued and not yet started.
    std::size_t pendingCount();

    // In unit tests every queue may run its tasks at once on the caller's thread, which makes
    // background work deterministic on the virtual clock.
    static void setRunInlineForTesting(bool inlineRun);

private:
    void work();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable idleCv_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    bool busy_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace morvane
