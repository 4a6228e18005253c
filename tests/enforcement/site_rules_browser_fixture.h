#pragma once

// The browser engine's desktop with a real browser beside it: the browser's extension reaches the test
// through the real link, and the clocks move along in real time while the test waits for it.

#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/shared_instances.h"

#include "browser_end_to_end.h"
#include "fakes/child_process.h"
#include "fakes/peer_deadline.h"
#include "site_block_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace morvane::test {

class SiteRulesBrowserTest : public SiteBlockTest, public ::testing::WithParamInterface<BrowserCase> {
protected:
    void SetUp() override {
        if (::access(GetParam().program, X_OK) != 0) GTEST_SKIP() << GetParam().program << " is not installed";
        browserID = GetParam().desktopID;
        link = &SharedInstances::install<BrowserScripting>(std::make_unique<ExtensionBrowserScripting>());
        ASSERT_TRUE(link->isListening());
    }

    // Moves the clocks along in real time until `done`; `seconds` only end a wait that would never be met.
    bool runUntil(const std::function<bool()>& done, double seconds = double(peerDeadline.count())) {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        auto last = Clock::now();
        while (Clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            auto now = Clock::now();
            world.advance(std::chrono::duration<double>(now - last).count());
            last = now;
        }
        return done();
    }
    std::string readLines() { return link->readTabs({browserID}, "").value_or(""); }

    LocalSites sites;
    ExtensionBrowserScripting* link = nullptr;
    std::string browserID;
    std::unique_ptr<Child> browser;
};

}  // namespace morvane::test
