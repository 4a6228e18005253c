// What happens at the end of every look: the observations for the time budget and the scroll guard,
// the decision per host and the trip of a blocked tab to the block page.

#include "platform/browser_scripting.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/block_cover.h"
#include "enforcement/block_page_server.h"
#include "enforcement/site_block_engine.h"

namespace morvane {

const char* SiteBlockEngine::toRaw(Reason reason) {
    switch (reason) {
    case Reason::focus: return "focus";
    case Reason::budget: return "budget";
    case Reason::porn: return "porn";
    case Reason::scroll: return "scroll";
    }
    return "focus";
}

namespace {

std::string blockPageAddress(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string url = "http://127.0.0.1:" + std::to_string(BlockPageServer::port) + "/";
    for (std::size_t i = 0; i < items.size(); ++i) {
        url += i ? '&' : '?';
        url += SiteHosts::encodeQueryValue(items[i].first);
        url += '=';
        url += SiteHosts::encodeQueryValue(items[i].second);
    }
    return url;
}

}  // namespace

std::optional<std::string> SiteBlockEngine::blockPage(const std::string& host, Date now) const {
    using Items = std::vector<std::pair<std::string, std::string>>;
    if (pornDomains_ && pornDomains_->match(host)) return blockPageAddress({{"r", toRaw(Reason::porn)}});
    if (focus_.kind == FocusRule::Kind::blocklist && matches(host, focus_.domains))
        return blockPageAddress({{"r", toRaw(Reason::focus)}, {"d", host}});
    if (focus_.kind == FocusRule::Kind::allowlist && !matches(host, focus_.domains))
        return blockPageAddress({{"r", toRaw(Reason::focus)}, {"d", host}, {"a", "1"}});
    if (auto budget = TimeBudgetService::shared().exhausted(host, now))
        return blockPageAddress(
            Items{{"r", toRaw(Reason::budget)}, {"d", budget->domain}, {"m", std::to_string(budget->minutes)}});
    if (auto closed = ScrollGuardService::shared().closed(host, now))
        return blockPageAddress(
            Items{{"r", toRaw(Reason::scroll)}, {"d", closed->domain}, {"m", std::to_string(closed->minutes)}});
    return std::nullopt;
}

void SiteBlockEngine::handle(const FramesByBrowser& onScreen, const FramesByBrowser& hidden, double elapsed, Date now,
                             const std::optional<std::string>& front) {
    struct Shown {
        const Browser* browser;
        const std::vector<ScreenRect>* frames;
        WindowTab tab;
        std::optional<std::string> host;
    };
    std::vector<Shown> shown;
    // The tabs a reader that lists every tab gives beside those on screen: counted for nothing, but sent
    // away like the others where a rule closes their site.
    std::vector<std::pair<const Browser*, WindowTab>> notShown;
    for (auto& b : browsers_) {
        auto frames = onScreen.find(b.bundleID);
        auto reading = readings_.find(b.bundleID);
        if (reading == readings_.end()) continue;
        std::set<std::string> ids;
        if (frames != onScreen.end()) {
            auto others = hidden.find(b.bundleID);
            auto tabs = b.listsEveryWindow
                            ? tabsShownAmong(reading->second.tabs, frames->second,
                                             others != hidden.end() ? others->second : std::vector<ScreenRect>{})
                            : tabsShown(reading->second.tabs, frames->second, b.reportsBounds);
            for (auto& tab : tabs) {
                auto host = webHost(tab.address);
                ids.insert(tab.id);
                shown.push_back({&b, &frames->second, std::move(tab), std::move(host)});
            }
        }
        if (!b.listsEveryWindow) continue;
        // A minimised window's front tab is in both lists: it is sent away once.
        for (auto* list : {&reading->second.tabs, &reading->second.behind})
            for (auto& tab : *list)
                if (ids.insert(tab.id).second) notShown.emplace_back(&b, tab);
    }
    log_.debug(std::to_string(shown.size()) + " tab(s) on screen");

    std::set<std::string> hosts;
    for (auto& s : shown)
        if (s.host) hosts.insert(*s.host);
    TimeBudgetService::shared().observe(hosts, elapsed, now);
    // Spent budgets and closed sites stay out of frames as long as they stay out of tabs (and, where Morvane
    // is killed, to the hour's or the break's end).
    keepOutOfFrames("budget", TimeBudgetService::shared().exhaustedHosts(now));
    keepOutOfFrames("scroll", ScrollGuardService::shared().rule.get().closedHosts(now));

    if (scrollGuardActive_) {
        bool frontTaken = false;
        std::vector<ScrollGuardService::Tab> tabs;
        for (auto& s : shown) {
            bool inFront = false;
            if (front && s.browser->bundleID == *front && !frontTaken) {
                inFront = true;
                frontTaken = true;  // taken even when this pair has no host
            }
            if (!s.host) continue;
            auto f = frame(s.tab, *s.frames);
            bool underPointer = underPointer_ && underPointer_->first == s.browser->bundleID && f &&
                                sameFrame(*f, underPointer_->second);
            tabs.push_back(ScrollGuardService::Tab{*s.host, f, underPointer, inFront});
        }
        ScrollGuardService::shared().observe(tabs, elapsed, now);
    }

    for (auto& s : shown) {
        if (!s.host) continue;
        auto address = blockPage(*s.host, now);
        if (!address) continue;
        readings_.erase(s.browser->bundleID);  // read it again at the next look
        if (auto f = frame(s.tab, *s.frames)) BlockCover::shared().cover(*f);
        log_.debug("Sending a tab in " + s.browser->name + " to the block page");
        worker_.async([browser = *s.browser, tab = s.tab, url = std::move(*address)] {
            // Nothing comes back: a failed send is retried at a later look.
            BrowserScripting::shared().show(browser.bundleID, tab.id, url, sendScript(browser, tab, url));
        });
    }
    // A tab no window shows has nothing to cover: it is only sent away.
    for (auto& [browser, tab] : notShown) {
        auto host = webHost(tab.address);
        if (!host) continue;
        auto address = blockPage(*host, now);
        if (!address) continue;
        readings_.erase(browser->bundleID);
        log_.debug("Sending a tab " + browser->name + " does not show to the block page");
        worker_.async([browser = *browser, tab = tab, url = std::move(*address)] {
            BrowserScripting::shared().show(browser.bundleID, tab.id, url, sendScript(browser, tab, url));
        });
    }
}

}  // namespace morvane
