/*
 * Lets a test decide which windows count as exposed and whether the application is active. Both
 * setters change the state before they post, so an observer that asks back from its handler reads
 * the new value. No window is visible until setVisible says so, while the application starts out
 * active.
 */
#pragma once

#include "design/orb/neon_motion.h"
#include "platform/notification_center.h"
#include "platform/shared_instances.h"
#include "platform/ui/window.h"

#include <memory>
#include <set>

namespace morvane::test {

// Stands in for window exposure and application activity, and posts the notices the real ones post.
class FakeVisibility : public NeonVisibility {
public:
    // SharedInstances takes ownership; the returned reference is only borrowed, for driving the
    // fake.
    static FakeVisibility& install() { return SharedInstances::install<NeonVisibility>(std::make_unique<FakeVisibility>()); }

    bool windowIsVisible(const ui::Window& window) const override { return visible_.count(&window) > 0; }
    bool applicationIsActive() const override { return active_; }

    void setVisible(ui::Window& window, bool visible) {
        if (visible) visible_.insert(&window);
        else visible_.erase(&window);
        // Posted on every call, even when the window's state stays the same.
        NotificationCenter::defaultCenter().post(ui::Notices::windowDidChangeExposure, &window);
    }
    void setActive(bool active) {
        active_ = active;
        NotificationCenter::defaultCenter().post(active ? ui::Notices::applicationDidBecomeActive
                                                        : ui::Notices::applicationDidResignActive);
    }

private:
    std::set<const ui::Window*> visible_;
    bool active_ = true;
};

}  // namespace morvane::test
