#pragma once

// The main window's content (bound by ContentView): the navigation selection and the sidebar's visibility,
// the page the detail area shows, the observers that keep the navigation and the blocking in step with
// the modules, the settings, the session and the Soft Block lists, and the start-up work of its first
// appearance. ContentView lays out the sidebar, the divider and the detail page and calls appear().

#include "shell/navigation.h"
#include "platform/signal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane {

// The page of the detail area.
enum class DetailPage {
    protection, timer, presets,  // the Focus tab's panes
    schedule,
    noRules, budget, scrollGuard, creatorGate, veskPorn,  // the Rules tab; noRules while it has no pane
    noProgress, dailyTasks, habit, deadline,               // the Progress tab; noProgress likewise
    sounds, posture, extensions, settings,
};

// The placeholder page of a tab whose modules are all off.
struct EmptyModulePlaceholder {
    std::string_view title, subtitle, icon;
    bool operator==(const EmptyModulePlaceholder&) const = default;
};

// The page for a selection. A Rules or Progress tab without panes shows its placeholder; otherwise the
// stored pane is shown as it is, even one that has just left its list, until the selection moves.
DetailPage detailPage(const NavigationSelection& selection, const NavigationLists& lists);
// The texts of noRules and noProgress; none for every other page.
std::optional<EmptyModulePlaceholder> placeholder(DetailPage page);

class MainWindowContent : public ObservableObject {
public:
    // Starts observing at once: changes made from now on count, the values of this moment do not.
    MainWindowContent();
    ~MainWindowContent() override;

    Published<NavigationSelection> selection{this};
    // "vx_sidebar_visible" (absent or not a switch: shown), read again whenever the delegate's toggle
    // announces a change.
    Published<bool> isSidebarVisible{this, true};

    // The tabs and panes that exist, kept in step with the module switches and the mode in force (a turn
    // after they change), so that the window redraws its navigation only when they move.
    Published<NavigationLists> navigation{this, NavigationLists::current()};

    NavigationLists lists() const { return NavigationLists::current(); }
    DetailPage detail() const { return detailPage(selection.get(), lists()); }

    // The content came on screen: the selection is brought onto what exists; the first time, the blockers
    // left from a previous run are reset (the content filter's status refreshed, the app catalogue
    // preloaded, website and app blocking ended) and blocking is applied afresh.
    void appear();
    // Moves the selections that point at entries that went away (a no-op when nothing moved).
    void syncVisibleSelection();

private:
    // Re-reads a value on the turn after one of its sources announced a change (a published value is
    // announced before it is stored), and acts when it differs from the last value seen.
    struct Watch;
    template <class Key, class... Sources>
    void watch(std::function<Key()> read, std::function<void()> action, Sources&... sources);
    void schedule(Watch& w);
    void syncBlocking();
    void syncBlockingInSession();

    std::vector<std::unique_ptr<Watch>> watches_;
    Subscription sidebarNotice_;
    bool appeared_ = false;
    bool syncPending_ = false;
    Lifetime lifetime_;
};

}  // namespace morvane
