#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace morvane {

// Sleep and lock events of this login session from logind: the manager's PrepareForSleep, the session's
// Lock and Unlock and changes of its LockedHint. Keeps a bus connection of its own on a thread, where the
// handlers run.
class LogindWatcher {
public:
    struct Handlers {
        std::function<void(bool)> prepareForSleep;  // true before sleeping, false after waking
        std::function<void()> lock;
        std::function<void()> unlock;
    };

    // `busAddress`: the bus to watch; the system bus when absent.
    explicit LogindWatcher(Handlers handlers, std::optional<std::string> busAddress = std::nullopt);
    ~LogindWatcher();
    LogindWatcher(const LogindWatcher&) = delete;
    LogindWatcher& operator=(const LogindWatcher&) = delete;

    // Waits until the watcher listens (true) or gave up, having no bus or no session (false).
    bool waitUntilListening(double seconds);

private:
    void run(std::optional<std::string> address);
    void settle(bool listening);

    Handlers handlers_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<bool> listening_;
    std::thread thread_;
};

}  // namespace morvane
