/*
 * Works out which browsers Morvane cannot read, wholly or in part, and draws the note that says
 * so. The functions gather lines from the scripting link, the running applications, the lane guard
 * and the window coverage. The note's body then joins them in one of two forms: the setup steps
 * when no supported browser is readable, or just the problems when at least one is. Nothing is
 * cached here, so each draw asks the sources again.
 */
#include "shell/browser_extension_note.h"

#include "design/neon_indicators.h"
#include "design/neon_surface.h"
#include "enforcement/browser_lane_guard.h"
#include "enforcement/site_block_engine.h"
#include "platform/shared_instances.h"
#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_scripting.h"
#include "platform/workspace.h"
#include "platform/x11/browser_window_coverage.h"

#include <algorithm>
#include <set>

namespace morvane {

using namespace ui;

std::string BrowserExtensionNoteText::steps() {
    // The last guide names the chromium folder itself, so its parent is taken and both browser
    // folders are built from that: "/x/chromium" gives "/x", then "/x/chromium" and
    // "/x/firefox/manifest.json". An empty path has no parent, and the standard settings supply
    // the folder.
    auto folder = BrowserExtensionSetup::lastGuide().chromiumExtension.parent_path();
    if (folder.empty()) folder = BrowserExtensionSetup::Settings::standard().extensionFolder;
    return "Chromium, Chrome, Brave, Edge, Vivaldi or Opera: open the extensions page, switch on Developer mode, choose "
           "\"Load unpacked\" and pick " +
           (folder / "chromium").string() +
           ". Firefox: open about:debugging, choose \"This Firefox\", then \"Load Temporary Add-on...\" and pick " +
           (folder / "firefox" / "manifest.json").string() +
           ". For private windows, allow it there too: \"Allow in Incognito\" in its Details on the extensions page, or "
           "\"Run in Private Windows\" in Firefox's about:addons.";
}

bool browserTabsReadable() {
    auto& scripting = BrowserScripting::shared();
    // Until readability is known the answer is yes, so the setup steps do not flash up before the
    // browsers have been looked at. After that, one readable browser is enough for a yes.
    if (!scripting.readabilityKnown()) return true;
    for (auto& browser : SiteBlockEngine::supportedBrowsers())
        if (scripting.canRead(browser.bundleID)) return true;
    return false;
}

std::vector<std::string> unreadableBrowsers() {
    auto& scripting = BrowserScripting::shared();
    if (!scripting.readabilityKnown()) return {};
    std::vector<std::string> out;
    std::set<std::string> said;
    for (auto& app : Workspace::shared().runningApplications()) {
        // Applications without an identifier or a regular presence on the desktop are passed over,
        // so background processes are not reported as browsers.
        if (!app.bundleIdentifier || app.activationPolicy != ActivationPolicy::regular) continue;
        const std::string& id = *app.bundleIdentifier;
        auto browser = std::ranges::find_if(SiteBlockEngine::supportedBrowsers(),
                                            [&](const SiteBlockEngine::Browser& b) { return b.bundleID == id; });
        // The insert has to stay last: it records an identifier only after the application has
        // proved to be a supported, unreadable browser, and it fails for a second process of the
        // same browser, which therefore gets no second line.
        if (browser == SiteBlockEngine::supportedBrowsers().end() || scripting.canRead(id) || !said.insert(id).second)
            continue;
        std::string why = scripting.whyUnreadable(id);
        out.push_back(browser->name + ": its tabs cannot be read" + (why.empty() ? "" : ", as " + why) + ".");
    }
    return out;
}

std::vector<std::string> quitBrowsers() {
    // The guard is asked for only if it already exists, so drawing a note does not bring it into
    // being. Without a guard there is nothing to report.
    if (!SharedInstances::exists<BrowserLaneGuard>()) return {};
    return BrowserLaneGuard::shared().quitForBeingUnread();
}

std::vector<std::string> partlyReadBrowsers() {
    std::vector<std::string> out = unreadableBrowsers();
    for (auto& u : BrowserWindowCoverage::shared().unread()) {
        // The identifier stands in as the name for a browser that is not in the supported list, so
        // its line still says which one is meant.
        std::string name = u.bundleID;
        for (auto& browser : SiteBlockEngine::supportedBrowsers())
            if (browser.bundleID == u.bundleID) name = browser.name;
        out.push_back(BrowserWindowCoverage::describe(u, name));
    }
    return out;
}

std::vector<std::string> localBlockingProblems() {
    std::vector<std::string> out;
    if (auto problem = BrowserScripting::shared().linkProblem()) out.push_back(*problem);
    if (auto unseen = SiteBlockEngine::windowsUnseenNote()) out.push_back(*unseen);
    return out;
}

View BrowserExtensionNote::body(Environment& env) const {
    // Looked at whenever the page draws, and once a second while the page shows: the note comes as soon as
    // a window goes unread and goes as soon as a browser connects.
    const auto tick = env.state<int>("tick", 0);
    (void)*tick;
    // Both returns pass through this, the empty one too. If the empty view did not tick, a hidden
    // note would not look again by itself and could stay hidden after a window goes unread.
    auto ticking = [tick](View view) { return view.onTick(1, [tick](Date) { tick.set(tick.get() + 1); }); };
    std::string lead = this->lead;
    std::string detail;
    const auto unseen = saysWindowsUnseen ? SiteBlockEngine::windowsUnseenNote() : std::nullopt;
    const auto quit = quitBrowsers();
    if (browserTabsReadable()) {
        auto partly = partlyReadBrowsers();
        if (partly.empty() && quit.empty() && !unseen) return ticking(EmptyView());
        // The lead is chosen before the unseen note joins the list. Were that line inserted first,
        // partly would never be empty here and the lead for unseen windows alone could not be
        // picked.
        lead = partly.empty() && quit.empty() ? BrowserExtensionNoteText::windowsUnseenLead : partlyReadLead;
        if (unseen) partly.insert(partly.begin(), *unseen);
        partly.insert(partly.end(), quit.begin(), quit.end());
        // The line break goes before every line but the first, so the text does not end in an
        // empty line.
        for (auto& line : partly) detail += (detail.empty() ? "" : "\n") + line;
    } else {
        // No supported browser is readable here, so the caller's own lead stays. Each problem ends
        // with a line break, which puts the steps on a line of their own.
        if (unseen) detail += *unseen + "\n";
        for (auto& line : unreadableBrowsers()) detail += line + "\n";
        for (auto& line : quit) detail += line + "\n";
        detail += BrowserExtensionNoteText::steps();
    }
    // The gap below is part of the plate's view, so a hidden note adds no such padding to the
    // page.
    return ticking(neonPlate(VStack(8, HAlign::leading,
                                    {
                                        View(NeonNote{lead, "puzzlepiece.extension"}),
                                        Text(detail)
                                            .font(Font::system(12))
                                            .foreground(NeonInk::secondary)
                                            .fixedSize(false, true)
                                            .padding(Edges::leading, 26),
                                    })
                                 .padding(16)
                                 .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}))
                       .padding(Edges::bottom, BrowserExtensionNote::gapBelow));
}

}  // namespace morvane
