/*
 * Runs tasks in queue order on one worker thread, which the first async() call starts. Callers
 * append under mutex_ and signal cv_; work() takes from the front and signals idleCv_ once nothing
 * is left, which drain() waits for. In inline mode async() calls the task directly, without queue
 * or thread.
 */
#include "platform/serial_queue.h"

#include <pthread.h>

namespace morvane {

namespace {
std::atomic<bool> gInline{false};
}

void SerialQueue::setRunInlineForTesting(bool inlineRun) { gInline = inlineRun; }

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {}

SerialQueue::~SerialQueue() {
    {
        // Without the lock, work() could find its wait condition false, miss this change and sleep
        // through the notification, leaving join() stuck.
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SerialQueue::async(Task task) {
    if (gInline) {
        task();
        return;
    }
    {
        std::scoped_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { work(); });
            threadId_ = thread_.get_id();
        }
    }
    cv_.notify_one();
}

void SerialQueue::drain() {
    std::unique_lock lock(mutex_);
    idleCv_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == threadId_; }

std::size_t SerialQueue::pendingCount() {
    std::scoped_lock lock(mutex_);
    return tasks_.size();
}

void SerialQueue::work() {
    // Linux limits thread names to 15 characters; keep the distinctive end of the label.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(pthread_self(), name.c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            if (stopping_) return;
            continue;
        }
        Task t = std::move(tasks_.front());
        tasks_.pop_front();
        // Set before unlocking, so drain() does not take an empty deque for idle while the last
        // task still runs.
        busy_ = true;
        // Unlocked so the task can itself call async() on this queue.
        lock.unlock();
        t();
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) idleCv_.notify_all();
    }
}

}  // namespace morvane
