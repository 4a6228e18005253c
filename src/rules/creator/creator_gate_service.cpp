/*
 * Opens or closes the gate from the OBS state, the chosen condition and the grace period, and
 * moves tabs of gated sites to the wall while it is closed. Changes in the store or the OBS client
 * are posted to the main loop, where they end in applyConfiguration, updateGateState or tick.
 * updateGateState runs evaluateGate first, then derives the hosts kept out of frames from the
 * answer. tick does the same and, with the gate still closed, hands copies of the domains to the
 * serial queue, where redirect asks BrowserScripting about one running browser after another. The
 * result comes back to the main loop, which alone writes the published values and isRedirecting_.
 * Nothing is enforced before bind has set store_ and obs_.
 */
#include "rules/creator/creator_gate_service.h"

#include "model/known_hosts.h"
#include "platform/browser_scripting.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/shared_instances.h"
#include "platform/text_rules.h"
#include "platform/web_address.h"
#include "platform/workspace.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/creator_gate_wall.h"
#include "rules/creator/obs_web_socket_service.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace morvane {

namespace {

// X's five hosts: a gated X stands for all of them.
constexpr std::array<std::string_view, 5> kXFamily = {KnownHosts::x, KnownHosts::xFormer, KnownHosts::xFormerMobile,
                                                      "m.twitter.com", KnownHosts::xShortener};

// Escapes text for use between double quotes in AppleScript: a backslash goes before each
// backslash and each quote, so a"b becomes a\"b. Without it a quote in a host or address would end
// the literal early and the script would not compile.
std::string appleScriptString(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Looks only at the two OBS flags; the grace period is evaluateGate's matter. With recording on
// and streaming off, recordingOrStreaming and recordingOnly hold while the other two do not.
bool conditionMatches(CreatorGateCondition condition, bool recording, bool streaming) {
    switch (condition) {
    case CreatorGateCondition::recordingOrStreaming: return recording || streaming;
    case CreatorGateCondition::recordingOnly: return recording;
    case CreatorGateCondition::streamingOnly: return streaming;
    case CreatorGateCondition::recordingAndStreaming: return recording && streaming;
    }
    // Reached only by a value outside the enum, which leaves the condition unmet.
    return false;
}

}  // namespace

CreatorGateService& CreatorGateService::shared() { return SharedInstances::get<CreatorGateService>(); }

CreatorGateService::CreatorGateService() = default;

// A run under way finishes on the queue, which joins; its answer is guarded by the lifetime, gone by then.
CreatorGateService::~CreatorGateService() = default;

// The order here is the order in which redirect visits the browsers and so the order of the
// failures it reports. Several ids under one name are packages or channels of the same browser.
const std::vector<CreatorGateService::Browser>& CreatorGateService::browsers() {
    // Arc and Safari have no Linux build; the browsers the extension serves there take their places:
    // Chromium, Vivaldi and Opera beside the Chromium family, Firefox last.
    static const std::vector<Browser> table = {
        {"Brave Browser", {"com.brave.Browser", "brave-browser.desktop", "com.brave.Browser.desktop", "brave_brave.desktop"}},
        {"Chromium",
         {"chromium.desktop", "chromium-browser.desktop", "org.chromium.Chromium.desktop", "chromium_chromium.desktop"}},
        {"Vivaldi", {"vivaldi-stable.desktop", "com.vivaldi.Vivaldi.desktop", "vivaldi_vivaldi-stable.desktop"}},
        {"Opera",
         {"opera.desktop", "com.opera.Opera.desktop", "opera_opera.desktop", "opera-beta_opera-beta.desktop",
          "opera-developer_opera-developer.desktop"}},
        {"Google Chrome",
         {"com.google.Chrome", "google-chrome.desktop", "google-chrome-beta.desktop", "google-chrome-unstable.desktop",
          "google-chrome-canary.desktop", "com.google.Chrome.desktop"}},
        {"Microsoft Edge",
         {"com.microsoft.edgemac", "microsoft-edge.desktop", "microsoft-edge-beta.desktop", "microsoft-edge-dev.desktop",
          "com.microsoft.Edge.desktop"}},
        {"Firefox",
         {"firefox.desktop", "firefox-esr.desktop", "org.mozilla.firefox.desktop", "firefox_firefox.desktop"}},
    };
    // The table is static and constant, so the Browser pointers that redirect holds stay valid
    // through its run.
    return table;
}

// The reason is set into the middle of a sentence and the full stop is added here, so it should
// come without one: "Firefox" with "it is paused" gives "Firefox: its tabs cannot be redirected,
// as it is paused."
std::string CreatorGateService::unreachableText(std::string_view browserName, std::string_view why) {
    std::string name(browserName);
    if (why.empty()) return name + ": its tabs cannot be redirected until the browser extension is installed.";
    return name + ": its tabs cannot be redirected, as " + std::string(why) + ".";
}

std::vector<std::string> CreatorGateService::hostsOf(std::string_view domain) {
    std::string n = CreatorGateStore::normalizedDomain(domain);
    if (n == KnownHosts::x || n == KnownHosts::xFormer) return {kXFamily.begin(), kXFamily.end()};
    return {n, "www." + n};
}

namespace {

// The script line of one domain: its host tests and the tab's new address.
std::string domainLine(std::string_view domain, std::string_view conditionTitle) {
    std::string tests;
    for (auto& host : CreatorGateService::hostsOf(domain)) {
        std::string h = appleScriptString(host);
        if (!tests.empty()) tests += " or ";
        tests += "tabHost is \"" + h + "\" or tabHost ends with \"." + h + "\"";
    }
    // The whole test and its action stay on one line, because an AppleScript "if" written this way
    // needs no "end if"; a line break after "then" would need one.
    return "if " + tests + " then set URL of t to \"" + appleScriptString(CreatorGateWall::address(domain, conditionTitle)) + "\"";
}

}  // namespace

// Builds a script in two parts: a handler that reduces a URL to its host, and a loop over the
// windows and tabs of one application. The domain lines are put inside the loop, so each tab is
// tested against all domains in a single pass.
std::string CreatorGateService::redirectScript(std::string_view browserName, const std::vector<std::string>& domains,
                                               std::string_view conditionTitle) {
    std::string lines;
    for (auto& d : domains) {
        if (!lines.empty()) lines += '\n';
        lines += domainLine(d, conditionTitle);
    }
    // A tab already on the wall (or on any page of the block page server) stays there.
    const std::string wallPrefix = "http://127.0.0.1:" + std::to_string(CreatorGateWall::port()) + "/";
    std::string s;
    s += "use framework \"Foundation\"\n";
    s += "\n";
    s += "on hostForURL(urlText)\n";
    s += "    try\n";
    s += "        set parsedURL to current application's NSURL's URLWithString:urlText\n";
    s += "        set schemeValue to parsedURL's |scheme|()\n";
    s += "        set hostValue to parsedURL's |host|()\n";
    s += "        if schemeValue is missing value or hostValue is missing value then return \"\"\n";
    s += "        set schemeText to (schemeValue as text)\n";
    s += "        if schemeText is not \"http\" and schemeText is not \"https\" then return \"\"\n";
    s += "        return hostValue as text\n";
    s += "    on error\n";
    s += "        return \"\"\n";
    s += "    end try\n";
    s += "end hostForURL\n";
    s += "\n";
    // The nested try blocks confine an error to its tab or window, so a tab closed during the loop
    // does not stop the others from being checked.
    s += "tell application \"" + std::string(browserName) + "\"\n";
    s += "    try\n";
    s += "        repeat with w in windows\n";
    s += "            try\n";
    s += "                repeat with t in tabs of w\n";
    s += "                    try\n";
    s += "                        set tabURL to URL of t\n";
    s += "                        if tabURL is not missing value and tabURL does not start with \"" + wallPrefix + "\" then\n";
    // The word "my" is needed inside the tell block: without it AppleScript would send hostForURL
    // to the browser instead of calling the script's own handler.
    s += "                            set tabHost to my hostForURL(tabURL)\n";
    s += "                            ignoring case\n";
    s += "                                " + lines + "\n";
    s += "                            end ignoring\n";
    s += "                        end if\n";
    s += "                    end try\n";
    s += "                end repeat\n";
    s += "            end try\n";
    s += "        end repeat\n";
    s += "    end try\n";
    s += "end tell";
    return s;
}

std::optional<std::string> CreatorGateService::redirect(const std::vector<std::string>& domains,
                                                        const std::string& conditionTitle) {
    // Only applications with a bundle identifier can be matched against the table.
    std::set<std::string> running;
    for (auto& app : Workspace::shared().runningApplications())
        if (app.bundleIdentifier) running.insert(*app.bundleIdentifier);
    std::vector<std::pair<const Browser*, std::string>> targets;
    for (auto& browser : browsers())
        for (auto id : browser.ids)
            if (running.count(std::string(id))) {
                targets.emplace_back(&browser, std::string(id));
                // Leaves the id loop only. One browser is therefore targeted once, under the first
                // of its listed ids that is running, even when two of its packages run together.
                break;
            }
    // With nothing to visit or nothing gated there is no failure to report, and no script is
    // built.
    if (targets.empty() || domains.empty()) return std::nullopt;

    // The same rules are passed in two forms: as data, hosts with their wall address, and as
    // script text. Both come from hostsOf and CreatorGateWall::address, so a change to the
    // matching must reach both.
    std::vector<TabRedirect> redirects;
    for (auto& d : domains) redirects.push_back({hostsOf(d), CreatorGateWall::address(d, conditionTitle)});
    std::vector<std::string> failures;
    for (auto& [browser, id] : targets) {
        std::string name(browser->name);
        auto run = BrowserScripting::shared().redirect(id, redirects, redirectScript(name, domains, conditionTitle));
        // A failure is noted and the loop goes on, so one browser's trouble does not spare the
        // tabs of the next. Two timeouts read "Opera: timed out. Firefox: timed out."
        switch (run.status) {
        case ScriptRun::Status::succeeded: break;
        case ScriptRun::Status::notStarted: failures.push_back(name + ": " + run.detail); break;
        case ScriptRun::Status::timedOut: failures.push_back(name + ": timed out."); break;
        case ScriptRun::Status::failed:
            failures.push_back(name + ": " + (run.detail.empty() ? std::string("AppleScript failed.") : run.detail));
            break;
        case ScriptRun::Status::unreachable:
            failures.push_back(unreachableText(name, BrowserScripting::shared().whyUnreadable(id)));
            break;
        }
    }
    if (failures.empty()) return std::nullopt;
    std::string joined;
    for (auto& f : failures) joined += (joined.empty() ? "" : " ") + f;
    return joined;
}

// The store and the client are kept as plain pointers and not owned, so both must outlive the
// service's use of them. Clearing the old subscriptions first keeps a repeated call from leaving
// two reactions to one change.
void CreatorGateService::bind(CreatorGateStore& store, OBSWebSocketService& obs) {
    store_ = &store;
    obs_ = &obs;
    cancellables_.clear();
    // A published value is told before it is stored, and each reaction reads the store and the client
    // whole, so it runs on the next turn of the main loop, once the set is done.
    auto react = [this](void (CreatorGateService::*reaction)()) {
        return [this, reaction](const auto&) {
            RunLoop::main().post(lifetime_.guard([this, reaction] { (this->*reaction)(); }));
        };
    };
    auto apply = &CreatorGateService::applyConfiguration;
    auto update = &CreatorGateService::updateGateState;
    // Settings that concern the switch or the OBS connection go through applyConfiguration; those
    // that only bear on the open or closed answer go to updateGateState.
    cancellables_.push_back(store.isEnabled.sink(react(apply)));
    cancellables_.push_back(store.obsHost.sink(react(apply)));
    cancellables_.push_back(store.obsPort.sink(react(apply)));
    cancellables_.push_back(store.obsPassword.sink(react(apply)));
    cancellables_.push_back(store.isPasswordLoaded.sink(react(apply)));
    cancellables_.push_back(store.condition.sink(react(update)));
    cancellables_.push_back(store.gracePeriodSeconds.sink(react(update)));
    // A changed site list runs a whole tick, so tabs of a newly gated site are dealt with at once
    // when the gate is closed and no run is under way, instead of up to 2.5 s later.
    cancellables_.push_back(store.gatedSites.sink(react(&CreatorGateService::tick)));
    cancellables_.push_back(obs.isRecording.sink(react(update)));
    cancellables_.push_back(obs.isStreaming.sink(react(update)));
    cancellables_.push_back(obs.isIdentified.sink(react(update)));
    applyConfiguration();
}

// Brings the timer and the OBS client in line with the switch, then the gate. When the password is
// not loaded yet the start is skipped, and the isPasswordLoaded subscription brings control back
// here.
void CreatorGateService::applyConfiguration() {
    if (!store_ || !obs_) return;
    if (store_->isEnabled.get()) {
        // Not before the secret store gave the password: OBS would refuse a first try without it.
        if (store_->isPasswordLoaded.get())
            obs_->start(store_->obsHost.get(), store_->obsPort.get(), store_->obsPassword.get());
        // A timer already running is left alone; otherwise each edit of the host or port would
        // push the next tick back.
        if (!timer_.isActive())
            timer_ = RunLoop::main().repeating(tickInterval, 0, lifetime_.guard([this] { tick(); }));
    } else {
        timer_.cancel();
        obs_->stop();
        // Forgetting the last unlock means that switching the gate off and on again does not carry
        // over what was left of a grace period.
        lastUnlockedAt_ = std::nullopt;
        isGateUnlocked = false;
    }
    updateGateState();
}

void CreatorGateService::updateGateState() {
    evaluateGate();
    // While the gate is closed, the gated sites stay out of the frames of other pages too.
    std::vector<std::string> hosts;
    if (store_ && store_->isEnabled.get() && !isGateUnlocked.get())
        for (auto& site : store_->gatedSites.get())
            if (auto d = site.cleanDomain(); !d.empty())
                for (auto& h : hostsOf(d)) hosts.push_back(WebAddress::canonicalHost(h));
    // Sorted and without duplicates, the list can be compared with the last one: reordering the
    // sites changes nothing and sends nothing to the browsers.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    if (hosts == frameHosts_) return;
    const bool closing = !hosts.empty();
    // The hook hears only a change between some hosts and none. Going from one gated site to two
    // updates the frame blocks but does not call it; opening the gate sends an empty list and
    // calls it with false.
    const bool changed = closing != !frameHosts_.empty();
    frameHosts_ = hosts;
    BrowserScripting::shared().setFrameBlocks("creator gate", FrameBlocks{std::move(hosts), std::nullopt});
    if (changed && closingHook_) closingHook_(closing);
}

void CreatorGateService::setClosingHook(std::function<void(bool)> hook) {
    closingHook_ = std::move(hook);
    if (closingHook_) closingHook_(!frameHosts_.empty());
}

// Sets isGateUnlocked and, while the condition holds, moves lastUnlockedAt_ forward. Being
// switched off or not bound counts as locked here, though updateGateState then blocks no hosts.
void CreatorGateService::evaluateGate() {
    if (!store_ || !obs_ || !store_->isEnabled.get()) {
        isGateUnlocked = false;
        return;
    }
    Date now = RunLoop::main().now();
    if (conditionMatches(store_->condition.get(), obs_->isRecording.get(), obs_->isStreaming.get())) {
        lastUnlockedAt_ = now;
        isGateUnlocked = true;
        return;
    }
    auto grace = store_->gracePeriodSeconds.get();
    // The grace branch leaves lastUnlockedAt_ as it is, or the period would renew itself for ever.
    // With 60 s of grace and a last match at 100 s, the gate is open up to 160 s and closes at the
    // next evaluation after that. A grace of 0 closes it at the first evaluation without a match.
    if (grace > 0 && lastUnlockedAt_ && now - *lastUnlockedAt_ <= static_cast<double>(grace)) {
        isGateUnlocked = true;
        return;
    }
    isGateUnlocked = false;
}

void CreatorGateService::tick() {
    if (!store_ || !obs_ || !store_->isEnabled.get()) return;
    // Evaluated on each tick because no signal marks the end of a grace period.
    updateGateState();
    if (isGateUnlocked.get() || isRedirecting_) return;
    std::vector<std::string> domains;
    for (auto& site : store_->gatedSites.get())
        if (auto d = site.cleanDomain(); !d.empty()) domains.push_back(std::move(d));
    if (domains.empty()) return;
    std::string conditionTitle(title(store_->condition.get()));
    // Windows the extension does not read (a private window, a profile without it) keep their tabs where
    // they are: the gate does not look enforced while they do.
    std::string unread;
    for (auto& u : BrowserWindowCoverage::shared().unread())
        for (auto& browser : browsers())
            if (std::ranges::find(browser.ids, u.bundleID) != browser.ids.end())
                unread += (unread.empty() ? "" : " ") + BrowserWindowCoverage::describe(u, browser.name);
    // Set before the work is queued, so ticks during a slow run return early instead of piling up
    // runs behind it.
    isRedirecting_ = true;
    // The queue gets copies and a lifetime token. redirect is static and reads no member, and the
    // object is touched only back on the main loop, once the token shows that it still exists.
    queue_.async([this, domains = std::move(domains), conditionTitle, unread, token = lifetime_.token()] {
        auto result = redirect(domains, conditionTitle);
        // Unread windows are reported even when every redirect succeeded, so lastRedirectError may
        // hold text without a failed run.
        if (!unread.empty()) result = result ? *result + " " + unread : unread;
        RunLoop::main().post([this, result, token] {
            if (!token.lock()) return;
            lastRedirectError = result;
            isRedirecting_ = false;
            lastRedirectAt = RunLoop::main().now();
        });
    });
}

}  // namespace morvane
