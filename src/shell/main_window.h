#pragma once

#include "platform/run_loop.h"
#include "platform/ui/geometry.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "shell/main_window_content.h"
#include "shell/password_sheet.h"

#include <memory>

namespace morvane {

// The one main window: black and titled "Morvane", 1100 by 720 points when first shown, centred on the
// main screen, never smaller than 920 by 640, showing the sidebar and the selected page (ContentView),
// and the password sheet over them while it asks (a wrong password shakes the window).
// Closing it only hides it: the window, its content and its state stay, and reveal() brings the same
// window back. Main thread only.
class MainWindow {
public:
    static constexpr ui::Size idealSize{1100, 720};
    static constexpr ui::Size minimumSize{920, 640};
    // The locked feedback: the window moves sideways by these points, evenly spaced over its duration.
    static constexpr double shakeOffsets[] = {-8, 8, -6, 6, -4, 4, 0};
    static constexpr double shakeDuration = 0.4;

    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Sets the window up the first time; later calls change nothing.
    void configure();
    bool isConfigured() const { return configured_; }
    // Leaves full screen, shows the window in front and gives it the keyboard focus.
    void reveal();
    // Shows the window, placed and sized but with its background alone, before the services its content
    // reads exist: a launch puts it on screen at once and reveal() adds the content once they do. The
    // content is drawn on the next turn of the run loop either way.
    void revealBeforeContent();
    // Shakes the window sideways when it is visible (a refused authentication); nothing else happens.
    void shake();
    // Whether the window is listed in the taskbar and the window switcher.
    void setListedInTaskbar(bool listed);
    // Closes the window for good and lets its views and their state go, while the services they read still
    // exist: the last step of a quit before those services go. Nothing but destruction may follow.
    void tearDown();

    ui::Window& window() { return *window_; }
    const ui::Window& window() const { return *window_; }
    // The state of what the window shows (its navigation and blocking observers); made by configure().
    MainWindowContent* content() { return content_.get(); }
    // The password prompt presented on this window.
    const std::shared_ptr<PasswordSheet>& passwordSheet() const { return passwordSheet_; }

    // The sideways offset of the shake `elapsed` seconds after it began: linear between the offsets.
    static double shakeOffset(double elapsed);

private:
    // The window's own settings, its place and size, with no content yet; once.
    void configureFrame();

    std::unique_ptr<MainWindowContent> content_;  // outlives the window's views, which read it
    std::shared_ptr<PasswordSheet> passwordSheet_ = std::make_shared<PasswordSheet>();
    std::unique_ptr<ui::Window> window_;
    Subscription wrongPassword_;
    bool framed_ = false;
    bool configured_ = false;
    double shakeStart_ = 0;
    double restingX_ = 0;
    ScopedTimer shakeTimer_;
};

}  // namespace morvane
