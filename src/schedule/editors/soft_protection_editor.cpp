/*
 * Draws the soft protection block from the lists as they stand when body runs, and gives its
 * buttons callbacks that open the picker sheet or call one of the three edit methods. Each edit
 * method checks the lock, reads the current list from its binding, changes that copy and sets the
 * whole list back, so a callback made for an earlier drawing does not bring back the list it was
 * drawn with. The picker sheet gets the app binding itself and writes without passing through
 * these methods. The text being typed and the flag that opens the sheet are kept as named state in
 * the environment, because the editor is a plain value.
 */
#include "schedule/editors/soft_protection_editor.h"

#include "design/neon_palette.h"
#include "model/site_address.h"
#include "schedule/editors/soft_app_picker.h"

#include <algorithm>

namespace morvane {

using namespace ui;

namespace {

// One entry of either list. The lock acts on the remove button alone, which is both disabled and
// faded; the name keeps its look so a locked list stays readable. The button holds nothing but an
// icon, so the caller passes a spoken label naming the entry it removes.
View softProtectionRow(const std::string& symbol, const std::string& text, bool locked, std::string removeLabel,
                       std::function<void()> remove) {
    return HStack(7, VAlign::center,
                  {
                      Image::system(symbol).font(Font::system(9)).foreground(Color::white(0.3)),
                      Text(text).font(Font::system(9, Weight::semibold)).foreground(Color::white(0.58)).lineLimit(1),
                      Spacer(),
                      Button(std::move(remove), Image::system("xmark")
                                                    .font(Font::system(8, Weight::bold))
                                                    .foreground(Color::white(0.28))
                                                    .frame(16, 16)
                                                    .contentShape(Rectangle()))
                          .accessibilityLabel(std::move(removeLabel))
                          .disabled(locked)
                          .opacity(locked ? 0.4 : 1),
                  })
        .padding(Edges::horizontal, 8)
        .frame(FlexFrame{.maxWidth = infinity, .minHeight = 26, .maxHeight = 26})
        .background(RoundedRectangle(7).fill(Color::white(0.035)));
}

// Shared by "Choose" and "Add", with the same 0.4 fade under the lock as the remove button of a
// row.
View softProtectionTextButton(std::string title, bool locked, std::function<void()> action) {
    return Button(std::move(action), Text(std::move(title)).font(Font::system(9, Weight::bold)).foreground(NeonPalette::violet.core))
        .disabled(locked)
        .opacity(locked ? 0.4 : 1);
}

}  // namespace

// Refuses by returning false before anything is written, so the binding is set only when the list
// really grows. The caller relies on the result to decide whether to empty the field.
bool ScheduleSoftProtectionEditor::addDomain(const std::string& typed) const {
    if (isLocked || siteEntryError(typed)) return false;
    // The candidate is built before the duplicate check so that cleanDomain can reduce the typed
    // text exactly as it does for stored sites. Comparing clean forms on both sides catches two
    // spellings of one domain, while the entry itself keeps the text as typed.
    const BlockedSite candidate{.id = Uuid::random(), .domain = typed, .isBlocked = true};
    const std::string clean = candidate.cleanDomain();
    auto sites = blockedSites.get();
    if (std::ranges::any_of(sites, [&](const BlockedSite& s) { return s.cleanDomain() == clean; })) return false;
    sites.push_back(candidate);
    blockedSites.set(std::move(sites));
    return true;
}

// Matching by bundle identifier, not by id, takes out duplicates of the app in one go, the same
// rule the picker uses to call an app selected. The lock is tested here as well as on the button,
// so the rule holds for a direct call too.
void ScheduleSoftProtectionEditor::removeApp(const BlockedApp& app) const {
    if (isLocked) return;
    auto apps = blockedApps.get();
    std::erase_if(apps, [&](const BlockedApp& a) { return a.bundleID == app.bundleID; });
    blockedApps.set(std::move(apps));
}

// Matches by id, so another entry that happens to have the same domain stays in the list.
void ScheduleSoftProtectionEditor::removeSite(const BlockedSite& site) const {
    if (isLocked) return;
    auto sites = blockedSites.get();
    std::erase_if(sites, [&](const BlockedSite& s) { return s.id == site.id; });
    blockedSites.set(std::move(sites));
}

View ScheduleSoftProtectionEditor::body(Environment& env) const {
    const State<bool> showsAppPicker = env.state<bool>("showsAppPicker", false);
    const State<std::string> newDomain = env.state<std::string>("newDomain");
    const std::vector<BlockedApp> apps = blockedApps.get();
    const std::vector<BlockedSite> sites = blockedSites.get();
    // The callbacks run after this call has returned, so they capture a copy of the editor rather
    // than a pointer to it. The copy's isLocked is the value from this drawing; its lists are read
    // through the bindings when an edit happens.
    const ScheduleSoftProtectionEditor self = *this;
    // Serves both Return in the field and the "Add" button. The text is read at the moment of the
    // call, and the field is emptied only after a successful add.
    auto add = [self, newDomain] {
        if (self.addDomain(newDomain.get())) newDomain.set(std::string());
    };

    std::vector<View> column{
        HStack(VAlign::center,
               {
                   VStack(2, HAlign::leading,
                          {
                              Text("Blocked apps").font(Font::system(10, Weight::bold)).foreground(Color::white(0.68)),
                              Text(std::to_string(apps.size()) + " selected")
                                  .font(Font::system(9, Weight::medium))
                                  .foreground(Color::white(0.28)),
                          }),
                   Spacer(),
                   softProtectionTextButton("Choose", isLocked, [showsAppPicker] { showsAppPicker.set(true); }),
               }),
        ForEach(apps, [](const BlockedApp& a) { return a.id.toString(); },
                [&](const BlockedApp& app) {
                    // The app is captured by value, since the reference belongs to the local list
                    // of this call.
                    return softProtectionRow("app.fill", app.name, isLocked, "Remove " + app.name,
                                             [self, app] { self.removeApp(app); });
                }),
        Rectangle().fill(Color::white(0.1)).frame({}, 1),
        Text("Blocked websites").font(Font::system(10, Weight::bold)).foreground(Color::white(0.68)),
        HStack(6, VAlign::center,
               {
                   TextField(domainPlaceholder, newDomain.binding())
                       .textFieldStyle(TextFieldStyle::plain)
                       .font(Font::system(10, Weight::medium))
                       .padding(Edges::horizontal, 8)
                       .frame(FlexFrame{.maxWidth = infinity, .minHeight = 29, .maxHeight = 29})
                       .background(RoundedRectangle(7).fill(Color::white(0.05)))
                       .onSubmit(add)
                       .disabled(isLocked),
                   softProtectionTextButton("Add", isLocked, add),
               }),
        ForEach(sites, [](const BlockedSite& s) { return s.id.toString(); },
                [&](const BlockedSite& site) {
                    // The row and its spoken label show the clean domain, which can differ from
                    // the stored text.
                    const std::string domain = site.cleanDomain();
                    return softProtectionRow("globe", domain, isLocked, "Remove " + domain,
                                             [self, site] { self.removeSite(site); });
                }),
        If(showsEmptyWarning(apps, sites),
           [] {
               return HStack(5, VAlign::top,
                             {
                                 Image::system("exclamationmark.triangle.fill"),
                                 Text("Nothing will be blocked during this mission").fixedSize(false, true),
                             })
                   .font(Font::system(9, Weight::semibold))
                   .foreground(NeonPalette::amber.core.opacity(0.8));
           }),
    };
    // The capture named apps is the binding, not the local vector of the same name, so taps in the
    // sheet change the mission's own list.
    return VStack(10, HAlign::leading, std::move(column))
        .sheet(showsAppPicker.binding(), [apps = blockedApps] { return View(ScheduleSoftAppPicker{apps}); });
}

}  // namespace morvane
