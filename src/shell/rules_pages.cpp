// The Budget and Scroll Guard pages for the snapshot tool, at the width the main window gives a page:
// each empty, counting and with a site that used up its minutes or was quit.

#include "design/neon_palette.h"
#include "model/blocklist_store.h"
#include "platform/browser_scripting.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/snapshot.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "shell/budget_view.h"
#include "shell/main_window.h"
#include "shell/scroll_guard_view.h"

namespace morvane {
namespace {

using namespace ui;

constexpr Size rulesPageSize{MainWindow::idealSize.width - 221, MainWindow::idealSize.height};

// The tabs of every browser readable (an extension connected) or none.
struct SnapshotTabs : BrowserScripting {
    explicit SnapshotTabs(bool readable) : readable(readable) {}
    std::optional<std::string> run(const std::string&) override { return std::nullopt; }
    bool canRead(const std::string&) override { return readable; }
    bool readable;
};

View rulesPage(View page, bool readable = true) {
    SharedInstances::install<BrowserScripting>(std::make_unique<SnapshotTabs>(readable));
    return page.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

// ---- Budget ---------------------------------------------------------------------------------------------

// The budgets listed, each observed for its seconds over a window opened `ago` seconds back.
View budgetPage(std::vector<std::tuple<std::string, std::int64_t, double, double>> budgets, bool readable = true) {
    auto& store = BlocklistStore::shared();
    auto& service = TimeBudgetService::shared();
    const std::vector<BudgetedSite> listed = store.budgetedSites.get();
    for (auto& site : listed) store.removeBudgetedSite(site);
    for (auto& [domain, minutes, used, ago] : budgets) store.addBudgetedSite(domain, minutes);
    service.bind(store);
    const Date now = RunLoop::main().now();
    for (auto& [domain, minutes, used, ago] : budgets) {
        if (used <= 0) continue;
        service.observe({domain}, 0, now - ago);
        service.observe({domain}, used, now - ago);
    }
    return rulesPage(BudgetView{}, readable);
}

const SnapshotPage budgetEmpty("rules.budget.empty", rulesPageSize, [](Environment&) { return budgetPage({}); });

// No browser extension connected: the note with the way to install it.
const SnapshotPage budgetNoExtension("rules.budget.no-extension", rulesPageSize,
                                     [](Environment&) { return budgetPage({{"youtube.com", 10, 0, 0}}, false); });

const SnapshotPage budgetCounting("rules.budget.counting", rulesPageSize, [](Environment&) {
    return budgetPage({{"youtube.com", 10, 150.7, 20 * 60 + 30}, {"reddit.com", 5, 0, 0}, {"news.example.org", 60, 0, 0}});
});

const SnapshotPage budgetExhausted("rules.budget.exhausted", rulesPageSize, [](Environment&) {
    return budgetPage({{"youtube.com", 10, 600, 50 * 60}, {"x.com", 5, 90, 10 * 60}, {"instagram.com", 15, 0, 0}});
});

// ---- Scroll Guard ---------------------------------------------------------------------------------------

View scrollPage(std::vector<std::string> sites, double seconds, std::map<std::string, double> closedFor) {
    auto& service = ScrollGuardService::shared();
    const Date now = RunLoop::main().now();
    service.rule.mutate([&](ScrollGuard& r) {
        r = ScrollGuard(ScrollGuard::Settings(std::move(sites), 5, 30));
        r.seconds = seconds;
        for (auto& [domain, left] : closedFor) r.closed[domain] = now + left;
    });
    return rulesPage(ScrollGuardView{});
}

const SnapshotPage scrollEmpty("rules.scroll-guard.empty", rulesPageSize, [](Environment&) { return scrollPage({}, 0, {}); });

const SnapshotPage scrollCounting("rules.scroll-guard.counting", rulesPageSize, [](Environment&) {
    return scrollPage(ScrollGuard::starters(), 61.4, {});
});

const SnapshotPage scrollClosed("rules.scroll-guard.closed", rulesPageSize, [](Environment&) {
    return scrollPage(ScrollGuard::starters(), 0, {{"reddit.com", 90}, {"x.com", 29 * 60 + 59.5}});
});

}  // namespace
}  // namespace morvane
