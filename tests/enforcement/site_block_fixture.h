#pragma once

// A desktop for the browser engine's tests: fake workspace, window server, accessibility and scripting,
// a recording block cover, recording time-budget and scroll-guard services, and a block page server on a
// free port. Scripts run on the test's thread; their answers come from `screen`.

#include "fakes/fake_desktop.h"
#include "fakes/fake_process_runner.h"
#include "fakes/recording_block_cover.h"
#include "fakes/test_world.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/block_page_server.h"
#include "enforcement/browser_title_watcher.h"
#include "enforcement/site_block_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace morvane::test {

class RecordingBudget : public TimeBudgetService {
public:
    struct Call {
        std::set<std::string> hosts;
        double elapsed;
        Date now;
    };
    std::vector<Call> calls;
    std::map<std::string, Exhaustion> answers;
    void observe(const std::set<std::string>& hosts, double elapsed, Date now) override {
        calls.push_back({hosts, elapsed, now});
    }
    std::optional<Exhaustion> exhausted(const std::string& host, Date) const override {
        auto it = answers.find(host);
        return it == answers.end() ? std::nullopt : std::optional<Exhaustion>(it->second);
    }
    std::map<std::string, Date> exhaustedHosts(Date now) const override {
        std::map<std::string, Date> hosts;
        for (auto& [host, exhaustion] : answers) hosts[host] = now + 60.0 * double(exhaustion.minutes);
        return hosts;
    }
};

class RecordingScroll : public ScrollGuardService {
public:
    std::vector<std::vector<Tab>> calls;
    std::map<std::string, Closure> answers;
    void observe(const std::vector<Tab>& tabs, double, Date) override { calls.push_back(tabs); }
    std::optional<Closure> closed(const std::string& host, Date) const override {
        auto it = answers.find(host);
        return it == answers.end() ? std::nullopt : std::optional<Closure>(it->second);
    }
};

// One browser window as the fake browsers report it (one tab of it, where a window shows several).
struct FakeTab {
    std::string id;
    std::string bounds;  // "left top right bottom", or empty
    std::string url;
    int index = 0;  // the window's; 0: the one after the tab before
};

class SiteBlockTest : public WorldTest {
protected:
    static constexpr std::int32_t chromePid = 100, safariPid = 200, arcPid = 300;
    inline static const std::string chrome = "com.google.Chrome", safari = "com.apple.Safari",
                                    arc = "company.thebrowser.Browser";

    SiteBlockTest() {
        SerialQueue::setRunInlineForTesting(true);
        FakeProcessRunner::install();  // the block page server's clean-up run goes nowhere
        SharedInstances::install<BlockPageServer>(
            std::make_unique<BlockPageServer>(BlockPageServer::Settings{"127.0.0.1", 0}));
        workspace = &FakeWorkspace::install();
        windows = &FakeWindowServer::install();
        accessibility = &FakeAccessibilityWatcher::install();
        scripting = &FakeBrowserScripting::install();
        cover = &RecordingBlockCover::install();
        budget = &SharedInstances::install<TimeBudgetService>(std::make_unique<RecordingBudget>());
        scroll = &SharedInstances::install<ScrollGuardService>(std::make_unique<RecordingScroll>());
        scripting->setHandler([this](const std::string& script) { return answer(script); });
        scripting->tabsBehind = [this](const std::vector<std::string>& ids) { return answerBehind(ids); };
    }

    SiteBlockEngine& engine() { return SiteBlockEngine::shared(); }

    // A running browser with one visible window per frame.
    void showBrowser(std::int32_t pid, const std::string& bundleID, std::vector<ScreenRect> frames) {
        workspace->apps.push_back(FakeWorkspace::app(pid, bundleID));
        for (auto& f : frames) windows->windows->push_back(FakeWindowServer::window(pid, f));
    }

    // The scripts run so far of one kind: "read" (names of the browsers read, in order), "front", "send".
    std::vector<std::string> reads() const {
        std::vector<std::string> out;
        for (auto& s : scripting->scripts()) {
            if (!s.starts_with("set vxSep")) continue;
            std::string names;
            for (auto& [name, k] : namesIn(s)) names += (names.empty() ? "" : ",") + name;
            out.push_back(names);
        }
        return out;
    }
    std::vector<std::string> scriptsStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& s : scripting->scripts())
            if (s.starts_with(prefix)) out.push_back(s);
        return out;
    }
    std::vector<std::string> sends() const { return scriptsStarting("if application"); }

    std::map<std::string, std::vector<FakeTab>> screen;  // by browser name
    // The tabs no window shows, by bundle identifier, for a browser read through its extension.
    std::map<std::string, std::vector<FakeTab>> behind;
    FakeWorkspace* workspace;
    FakeWindowServer* windows;
    FakeAccessibilityWatcher* accessibility;
    FakeBrowserScripting* scripting;
    RecordingBlockCover* cover;
    RecordingBudget* budget;
    RecordingScroll* scroll;

private:
    static std::vector<std::pair<std::string, int>> namesIn(const std::string& script) {
        std::vector<std::pair<std::string, int>> names;
        const std::string marker = "if application \"";
        int k = 0;
        for (auto at = script.find(marker); at != std::string::npos; at = script.find(marker, at + 1)) {
            auto end = script.find('"', at + marker.size());
            names.emplace_back(script.substr(at + marker.size(), end - at - marker.size()), k++);
        }
        return names;
    }

    std::optional<std::string> answerBehind(const std::vector<std::string>& ids) {
        std::string out;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            int index = 0;
            for (auto& t : behind[ids[k]]) {
                index = t.index ? t.index : index + 1;
                out += std::to_string(k) + "\t" + t.id + "\t" + std::to_string(index) + "\t" + t.bounds + "\t" + t.url + "\n";
            }
        }
        if (out.empty()) return std::nullopt;
        return out;
    }

    std::optional<std::string> answer(const std::string& script) {
        std::string out;
        if (script.starts_with("set vxSep")) {
            for (auto& [name, k] : namesIn(script)) {
                int index = 0;
                for (auto& t : screen[name]) {
                    index = t.index ? t.index : index + 1;
                    out += std::to_string(k) + "\t" + t.id + "\t" + std::to_string(index) + "\t" + t.bounds + "\t" +
                           t.url + "\n";
                }
            }
        } else if (script.starts_with("tell application \"")) {
            std::string name = script.substr(18, script.find('"', 18) - 18);
            if (!screen[name].empty()) out = screen[name].front().url;
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        if (out.empty()) return std::nullopt;
        return out;
    }
};

}  // namespace morvane::test
