#pragma once

// The block of the mission inspector that edits the two lists a mission closes under soft protection
// (ScheduleSoftProtectionEditor): its apps, chosen in the app picker sheet, and its websites, typed in a
// field. It writes every change through its two bindings at once. While the host locks it (the mission
// runs now), nothing in it can be changed.

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace morvane {

struct ScheduleSoftProtectionEditor {
    ui::Binding<std::vector<BlockedApp>> blockedApps;
    ui::Binding<std::vector<BlockedSite>> blockedSites;
    bool isLocked = false;

    static constexpr const char* domainPlaceholder = "youtube.com";

    // The field's Return and "Add": appends the text as typed, unless the editor is locked, the text is no
    // website (the shared rule of the website fields) or the list already holds a site with the same clean
    // domain. True when it was added (the field is then emptied); a refused text stays for correction.
    bool addDomain(const std::string& typed) const;
    // Removes every app with that entry's bundle identifier, or the site with that entry's id.
    void removeApp(const BlockedApp& app) const;
    void removeSite(const BlockedSite& site) const;
    // "Nothing will be blocked during this mission" shows while both lists are empty.
    static bool showsEmptyWarning(const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites) {
        return apps.empty() && sites.empty();
    }

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane
