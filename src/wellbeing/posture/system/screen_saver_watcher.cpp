/*
 * Reports the X screen saver turning on and off to a handler on a thread of its own. run()
 * connects, checks for the extension, asks for its events on the root window and settles the
 * outcome for waitUntilListening(), then alternates between emptying the event queue and sleeping
 * in poll. The destructor sets stopping_, writes to the eventfd to end that sleep and joins the
 * thread before closing the descriptor.
 */
#include "wellbeing/posture/system/screen_saver_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace morvane {

ScreenSaverWatcher::ScreenSaverWatcher(std::function<void(bool)> handler, std::string display)
    : handler_(std::move(handler)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this, display = std::move(display)] { run(display); });
}

ScreenSaverWatcher::~ScreenSaverWatcher() {
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
    }
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
}

bool ScreenSaverWatcher::waitUntilListening(double seconds) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return listening_.has_value(); });
    return listening_.value_or(false);
}

void ScreenSaverWatcher::settle(bool listening) {
    std::lock_guard lock(mutex_);
    listening_ = listening;
    cv_.notify_all();
}

void ScreenSaverWatcher::run(const std::string& display) {
    if (display.empty() && !std::getenv("DISPLAY")) {
        settle(false);
        return;
    }
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_connect gives back an object even on failure, so the error is asked for separately and
    // the object is still disconnected. The extension data belongs to the connection and is not
    // freed here.
    auto* ext = xcb_connection_has_error(c) ? nullptr : xcb_get_extension_data(c, &xcb_screensaver_id);
    if (!ext || !ext->present) {
        xcb_disconnect(c);
        settle(false);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto cookie = xcb_screensaver_select_input_checked(c, screen->root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    // Waits for the server's verdict, so settle(true) is reached only once the request was
    // accepted.
    if (auto* error = xcb_request_check(c, cookie)) {
        std::free(error);
        xcb_disconnect(c);
        settle(false);
        return;
    }
    settle(true);
    // The server assigns extension event numbers at run time, so the code is computed from the
    // extension's base.
    std::uint8_t notify = ext->first_event + XCB_SCREENSAVER_NOTIFY;
    // Sleeps until an event comes or the watcher is told to stop: nothing wakes it otherwise.
    pollfd p[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
    const int timeout = wake_ >= 0 ? -1 : 200;  // without the stop's descriptor, it looks now and then
    // A broken connection must end the loop, as poll would keep returning at once on its
    // descriptor.
    while (!stopping_ && !xcb_connection_has_error(c)) {
        // Emptied before each sleep: xcb may already have read events into its own queue, and poll
        // would not wake for those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            // The top bit only marks events sent by another client; masking it off makes 0x80 +
            // code match code.
            if ((event->response_type & 0x7f) == notify) {
                auto* n = reinterpret_cast<xcb_screensaver_notify_event_t*>(event);
                // Other states, such as cycling, are neither sleep nor waking and are passed over.
                if (n->state == XCB_SCREENSAVER_STATE_ON) handler_(true);
                else if (n->state == XCB_SCREENSAVER_STATE_OFF) handler_(false);
            }
            std::free(event);
        }
        ::poll(p, wake_ >= 0 ? 2 : 1, timeout);
    }
    xcb_disconnect(c);
}

}  // namespace morvane
