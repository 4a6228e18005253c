#pragma once

// The shell on the virtual clock: the desktop side, the enforcers, the guardian agent, the owner check
// and the network recorded in one call log, the session engine and the stores real.

#include "enforcement/app_blocker.h"
#include "enforcement/block_page_server.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/website_blocker_service.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/module_store.h"
#include "model/pomodoro_settings.h"
#include "platform/http_client.h"
#include "platform/owner_authentication.h"
#include "platform/process_keeper.h"
#include "platform/shared_instances.h"
#include "protection/adult/vesk_porn_store.h"
#include "session/timer_service.h"
#include "shell/app_delegate.h"
#include "shell/launch_agents.h"
#include "shell/morvane_app.h"
#include "shell/shell_host.h"
#include "wellbeing/posture/posture_guard_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace morvane::test {

using CallLog = std::vector<std::string>;

class RecordingHost : public ShellHost {
public:
    explicit RecordingHost(CallLog& log) : log_(log) {}
    void useDarkAppearance() override { log_.push_back("dark appearance"); }
    void setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        log_.push_back(p == ActivationPolicy::regular ? "policy regular" : "policy accessory");
    }
    void setupStatusItem() override { log_.push_back("status item"); }
    void setStatusMenu(const std::vector<StatusMenuItem>& items) override {
        menu = items;
        log_.push_back("menu");
    }
    void closeDuplicateMainWindows() override { log_.push_back("close duplicates"); }
    void showWindow() override { log_.push_back("show window"); }
    void showLockedFeedback() override { log_.push_back("shake"); }
    void terminate() override { log_.push_back("terminate"); }

    ActivationPolicy policy = ActivationPolicy::prohibited;
    std::vector<StatusMenuItem> menu;

private:
    CallLog& log_;
};

class RecordingCoordinator : public BlockingCoordinator {
public:
    explicit RecordingCoordinator(CallLog& log) : log_(log) {}
    void sync() override { log_.push_back("sync"); }
    void stopAll() override { log_.push_back("stop all"); }

private:
    CallLog& log_;
};

class RecordingAppBlocker : public AppBlockerService {
public:
    explicit RecordingAppBlocker(CallLog& log) : log_(log) {}
    void stopBlocking() override {
        log_.push_back("stop app blocking");
        AppBlockerService::stopBlocking();
    }
    // A catalogue a test gives the picker at once, instead of a scan.
    std::optional<std::vector<InstalledApp>> catalogue;
    std::optional<std::vector<InstalledApp>> cachedInstalledApps() override {
        return catalogue ? catalogue : AppBlockerService::cachedInstalledApps();
    }

private:
    CallLog& log_;
};

class RecordingWebsiteBlocker : public WebsiteBlockerService {
public:
    explicit RecordingWebsiteBlocker(CallLog& log) : log_(log) {}
    void refreshStatus() override { log_.push_back("website status"); }
    void disableBlocking(const std::function<void()>& completion) override {
        log_.push_back("disable website blocking");
        WebsiteBlockerService::disableBlocking(completion);
    }

private:
    CallLog& log_;
};

class RecordingGuardian : public GuardianAgent {
public:
    explicit RecordingGuardian(CallLog& log) : log_(log) {}
    bool exists() const override { return onDisk; }
    void install() override {
        onDisk = true;
        isRunning = true;
        log_.push_back("install guardian");
    }
    void remove() override {
        onDisk = false;
        log_.push_back("remove guardian");
    }
    // What a check finds: the guardian running, or gone and not to be started again.
    void keep() override { isRunning = keepsRunning; }
    bool onDisk = false;
    bool keepsRunning = true;

private:
    CallLog& log_;
};

// The keeper's wish, without a process.
class WantedKeeper : public ProcessKeeper {
public:
    void setWanted(bool wanted) override { wantedNow = wanted; }
    void setRelaunches(bool relaunches) override { relaunchesNow = relaunches; }
    bool wantedNow = false;
    bool relaunchesNow = false;
};

class RecordingHttp : public HttpClient {
public:
    explicit RecordingHttp(CallLog& log) : log_(log) {}
    void send(const HttpRequest& request, std::function<void(HttpResponse)> completion) override {
        log_.push_back("update check");
        requests.push_back(request);
        pending.push_back(std::move(completion));
    }
    // Answers the oldest open request.
    void answer(int status, std::string body) {
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(HttpResponse{true, status, std::move(body), {}});
    }
    std::vector<HttpRequest> requests;
    std::vector<std::function<void(HttpResponse)>> pending;

private:
    CallLog& log_;
};

// Confirms or refuses as the test says, on the next turn.
class ScriptedOwner : public OwnerAuthentication {
public:
    bool canAuthenticate() const override { return true; }
    void authenticate(const std::string& reason, std::function<void(bool)> completion) override {
        reasons.push_back(reason);
        RunLoop::main().post([completion = std::move(completion), ok = confirms] { completion(ok); });
    }
    bool confirms = true;
    std::vector<std::string> reasons;
};

class ShellTest : public WorldTest {
protected:
    ShellTest() { installFakes(); }

    void installFakes() {
        FakeSystemSound::install();
        FakeNotifier::install();
        FakeProcessRunner::install();
        FakeWorkspace::install();
        FakeWindowServer::install();
        FakeAccessibilityWatcher::install();
        FakeBrowserScripting::install();
        SharedInstances::install<BlockPageServer>(std::make_unique<BlockPageServer>(BlockPageServer::Settings{"127.0.0.1", 0}));
        SharedInstances::install<BlockingCoordinator>(std::make_unique<RecordingCoordinator>(log));
        SharedInstances::install<AppBlockerService>(std::make_unique<RecordingAppBlocker>(log));
        SharedInstances::install<WebsiteBlockerService>(std::make_unique<RecordingWebsiteBlocker>(log));
        guardian = &SharedInstances::install<GuardianAgent>(std::make_unique<RecordingGuardian>(log));
        keeper = &SharedInstances::install<ProcessKeeper>(std::make_unique<WantedKeeper>());
        http = &SharedInstances::install<HttpClient>(std::make_unique<RecordingHttp>(log));
        owner = &SharedInstances::install<OwnerAuthentication>(std::make_unique<ScriptedOwner>());
    }

    // Another process on the same machine: every object gone, the clock where it is; its preferences are gone
    // with it (they are kept in memory), and so are the records of its held promises beside them.
    void relaunch() {
        if (app) app->shutDown();
        app.reset();
        std::filesystem::remove_all(world.home() / "State");
        std::filesystem::remove_all(world.home() / "Library" / "Application Support");
        installFakes();
        log.clear();
    }

    // The application object and its launch, with the call log of what came after.
    void launch(std::vector<std::string> arguments = {}) {
        app = std::make_unique<MorvaneApp>(*hostInUse);
        log.clear();
        app->delegate().applicationDidFinishLaunching(arguments);
    }
    // Launched, past the tail and the observers' first run, with a clean log.
    void launched() {
        launch();
        world.advance(AppDelegate::tailDelay);
        log.clear();
    }
    // A fresh process in Soft Block, launched; then `arrange` and the observers' reactions to it.
    void launchedInState(const std::function<void()>& arrange) {
        relaunch();
        useSettings(softBlock());
        launched();
        arrange();
        world.advance(0);
    }
    AppDelegate& delegate() { return app->delegate(); }
    TimerService& timer() { return TimerService::shared(); }

    static void useSettings(PomodoroSettings s) {
        s.save();
        if (SharedInstances::exists<TimerService>()) TimerService::shared().settings = s;
    }
    // Soft Block, so that a start needs no lane.
    static PomodoroSettings softBlock(bool hardcore = false) {
        PomodoroSettings s;
        s.isSoftBlocklistEnabled = true;
        s.isHardcore = hardcore;
        return s;
    }
    // A commitment to the adult-content protection, running from now on.
    static void commit() {
        auto& store = VeskPornStore::shared();
        auto c = store.configuration.get();
        c.activatedAt = RunLoop::main().now();
        c.unlockDate = RunLoop::main().now() + 30 * 86400.0;
        store.configuration = c;
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (auto& item : host.menu) t.push_back(item.separator ? "---" : item.title);
        return t;
    }

    ~ShellTest() override {
        if (app) app->shutDown();
    }

    CallLog log;
    RecordingHost host{log};
    ShellHost* hostInUse = &host;  // the desktop's own host in the tests of the tray and the window
    RecordingGuardian* guardian = nullptr;
    WantedKeeper* keeper = nullptr;
    RecordingHttp* http = nullptr;
    ScriptedOwner* owner = nullptr;
    std::unique_ptr<MorvaneApp> app;
};

}  // namespace morvane::test
