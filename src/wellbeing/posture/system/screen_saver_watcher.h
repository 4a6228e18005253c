#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace morvane {

// The displays going to sleep and waking, as the X server's screen saver tells: its notify events on the
// root window, on an X connection of its own, on a thread where the handler runs.
class ScreenSaverWatcher {
public:
    // `display`: the X display to watch; $DISPLAY when empty.
    explicit ScreenSaverWatcher(std::function<void(bool asleep)> handler, std::string display = {});
    ~ScreenSaverWatcher();
    ScreenSaverWatcher(const ScreenSaverWatcher&) = delete;
    ScreenSaverWatcher& operator=(const ScreenSaverWatcher&) = delete;

    // Waits until it listens (true) or gave up, with no X server or no screen saver extension (false).
    bool waitUntilListening(double seconds);

private:
    void run(const std::string& display);
    void settle(bool listening);

    std::function<void(bool)> handler_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;  // an eventfd the destructor writes to, which ends the thread's wait
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<bool> listening_;
    std::thread thread_;
};

}  // namespace morvane
