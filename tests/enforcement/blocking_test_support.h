#pragma once

// The blocking coordinator with its enforcers recorded: the app blocker and the website blocker write
// their orders into one log, the browser monitor's order is read from the site engine's focus rule.

#include "fakes/fake_notifier.h"
#include "fakes/fake_system_sound.h"
#include "model/focus_preset_store.h"
#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/website_blocker_service.h"
#include "site_block_fixture.h"
#include "syncdoc/sync_document.h"

#include <algorithm>
#include <string>
#include <vector>

namespace morvane::test {

// "a,b,c" of a list of texts.
inline std::string joined(std::vector<std::string> items, bool sorted = false) {
    if (sorted) std::sort(items.begin(), items.end());
    std::string out;
    for (auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

class RecordingAppBlocker : public AppBlockerService {
public:
    explicit RecordingAppBlocker(std::vector<std::string>& log) : log_(log) {}
    // The identifiers as given, an entry that is not blocked marked with "-".
    void startBlocking(const std::vector<BlockedApp>& apps) override {
        std::vector<std::string> ids;
        for (auto& a : apps) ids.push_back(a.bundleID + (a.isBlocked ? "" : "-"));
        log_.push_back("apps: block " + joined(ids));
    }
    void startAllowlist(const std::vector<std::string>& ids) override {
        log_.push_back("apps: allow " + joined(ids, true));
    }
    void stopBlocking() override { log_.push_back("apps: stop"); }

private:
    std::vector<std::string>& log_;
};

class RecordingWebsiteBlocker : public WebsiteBlockerService {
public:
    explicit RecordingWebsiteBlocker(std::vector<std::string>& log) : log_(log) {}
    void serveBlockPageOnly() override { log_.push_back("web: serve"); }
    void startBlocking(const std::vector<std::string>& domains, const std::string& type) override {
        log_.push_back("web: block " + joined(domains) + " (" + type + ")");
    }
    void disableBlocking(const std::function<void()>& completion) override {
        log_.push_back("web: disable");
        if (completion) completion();
    }

private:
    std::vector<std::string>& log_;
};

// The coordinator with the sync hub's two answers set by the test.
class TestCoordinator : public BlockingCoordinator {
public:
    bool following = false;
    SyncDocument document;

protected:
    bool followsRemoteSession() const override { return following; }
    const SyncDocument& sharedDocument() const override { return document; }
};

class BlockingTest : public SiteBlockTest {
protected:
    BlockingTest() {
        FakeSystemSound::install();
        FakeNotifier::install();
        SharedInstances::install<AppBlockerService>(std::make_unique<RecordingAppBlocker>(log));
        SharedInstances::install<WebsiteBlockerService>(std::make_unique<RecordingWebsiteBlocker>(log));
        coordinator = &SharedInstances::install<BlockingCoordinator>(std::make_unique<TestCoordinator>());
    }

    // The browser monitor's order as the site engine holds it: "off", "block a,b" or "allow a,b".
    std::string monitor() {
        auto& rule = engine().focus();
        if (rule.kind == SiteBlockEngine::FocusRule::Kind::off) return "monitor: off";
        std::vector<std::string> domains(rule.domains.begin(), rule.domains.end());
        return std::string("monitor: ") + (rule.kind == SiteBlockEngine::FocusRule::Kind::allowlist ? "allow " : "block ") +
               joined(domains, true);
    }
    // The orders of one sync, the monitor's last.
    std::vector<std::string> syncOrders() {
        log.clear();
        coordinator->sync();
        auto out = log;
        out.push_back(monitor());
        return out;
    }

    std::vector<std::string> log;
    TestCoordinator* coordinator = nullptr;
};

}  // namespace morvane::test
