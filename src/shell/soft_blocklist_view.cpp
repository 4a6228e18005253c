/*
 * Draws the Soft Block editor from a model and two stores, and turns each press into a model call.
 * SoftBlocklistView puts the model into the environment, and SoftBlocklistEditor takes it from
 * there, so the editor needs a parent that has provided one. Its body builds a header, then the
 * list of the section on show, and hangs the app picker on the whole as a sheet. The action
 * closures hold the model by reference and the entry they act on by value.
 */
#include "shell/soft_blocklist_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_segmented.h"
#include "design/neon_surface.h"
#include "model/blocklist_store.h"
#include "session/timer_service.h"
#include "shell/app_picker_sheet.h"
#include "shell/blocklist_widgets.h"
#include "shell/owned_model.h"
#include "shell/soft_blocklist_model.h"

namespace morvane {

using namespace ui;

namespace {

// The lists' edits and the entry row coming and going take the standard animation; switching lists a spring.
const Animation sectionSpring = Animation::spring(0.28, 0.82);
// Nothing runs when the view is built: the returned closure owns the edit and performs it inside
// withAnimation when the control fires.
std::function<void()> animated(std::function<void()> edit) {
    return [edit = std::move(edit)] { withAnimation(edit); };
}

// Two columns of equal share, ten points apart, rows ten apart.
View chipGrid(std::vector<View> chips) {
    return LazyVGrid({GridItem::flexible(10, infinity, 10), GridItem::flexible(10, infinity, 10)}, HAlign::center, 10,
                     std::move(chips));
}

}  // namespace

View SoftBlocklistEditor::body(Environment& env) const {
    auto& model = env.get<SoftBlocklistModel>();
    auto& store = env.get<BlocklistStore>();
    env.get<TimerService>();
    // Read once per drawing, so that the add button, the rows, the chips and the hit testing below
    // agree on the lock.
    const bool locked = model.isLocked();
    const SoftBlocklistSection shown = model.selectedSection.get();

    std::vector<NeonSegmented::Option> options;
    // The id stays "Apps" or "Sites" while the label changes with the count, so a segment remains
    // the same one when an entry is added. The loop variable is captured by value because the
    // action runs long after the loop has ended.
    for (SoftBlocklistSection section : {SoftBlocklistSection::apps, SoftBlocklistSection::sites})
        options.push_back({.id = section == SoftBlocklistSection::apps ? "Apps" : "Sites",
                           .label = model.segmentLabel(section),
                           .isSelected = shown == section,
                           .action = [&model, section] { withAnimation(sectionSpring, [&] { model.select(section); }); }});
    View header = HStack(12, VAlign::center,
                         {
                             View(NeonSegmented{std::move(options)}).accessibilityLabel(std::string(SoftBlocklistModel::listsName)),
                             Spacer(),
                             View(NeonPrimaryButton{std::string(model.addButtonTitle()), "plus", NeonPalette::violet,
                                                    animated([&model] { model.pressAdd(); })})
                                 .disabled(locked),
                         });

    View list;
    if (shown == SoftBlocklistSection::apps) {
        const auto& apps = store.blockedApps.get();
        list = apps.empty() ? View(SoftEmptyLine{std::string(SoftBlocklistModel::noAppsText)})
                            : neonPlateList(apps, SoftBlocklistModel::appDividerInset, [&](const BlockedApp& app) {
                                  // The closure keeps its own copy of the app: the parameter is
                                  // only a reference into the store's list, and removal changes
                                  // that list.
                                  return View(BlockedAppRow{app, locked, animated([&model, app] { model.removeApp(app); })});
                              });
    } else {
        const auto& sites = store.blockedSites.get();
        std::vector<View> chips;
        // With nothing listed the chips run from X to Facebook. Once Instagram is added the next
        // drawing has X, TikTok, Reddit, YouTube, Facebook and Netflix. Identifying each chip by
        // its domain rather than its position lets the remaining ones be recognised as they move
        // up.
        for (const QuickSite& quick : model.chips())
            chips.push_back(View(QuickAddButton{std::string(quick.name), std::string(quick.domain), std::string(quick.icon),
                                                animated([&model, quick] { model.addQuickSite(quick); })})
                                .disabled(locked)
                                .id(std::string(quick.domain)));
        // From top to bottom: the entry row while it is open, the chips while any are left, then
        // the list or its empty note. The builders capture this body's locals by reference, so
        // they must not be kept beyond it.
        list = VStack(14, HAlign::leading,
                      {
                          If(model.isAddingDomain.get(),
                             [&] {
                                 // Typed text goes through setNewDomain instead of straight into
                                 // newDomain, because that call also clears an old refusal. The
                                 // refusal itself is passed as a value, so a new one shows with
                                 // the next drawing.
                                 return View(AddDomainField{
                                     {[&model] { return model.newDomain.get(); }, [&model](std::string t) { model.setNewDomain(std::move(t)); }},
                                     std::string(DomainEntry::placeholder),
                                     animated([&model] { model.commitDomain(); }),
                                     animated([&model] { model.cancelDomain(); }),
                                     model.domainRefusal.get()})
                                     .transition(Transition::move(Edge::top).combined(Transition::opacity()));
                             }),
                          If(!chips.empty(), [&] { return chipGrid(chips); }),
                          sites.empty() ? View(SoftEmptyLine{std::string(SoftBlocklistModel::noSitesText)})
                                        : neonPlateList(sites, SoftBlocklistModel::siteDividerInset, [&](const BlockedSite& site) {
                                              return View(BlockedSiteRow{site, locked, animated([&model, site] { model.removeSite(site); })});
                                          }),
                      });
    }
    // Hit testing is switched off for the header and the list together, which also stops the
    // section switch; the separate disabled calls above give the add button and the chips their
    // look.
    return VStack(14, HAlign::leading, {header, list})
        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::topLeading})
        .allowsHitTesting(!locked)
        .sheet(binding(model.showAppPicker), [&model] {
            // The picker gets the catalogue and the loading flag as they are at this drawing. It
            // can therefore open with an empty catalogue and be filled by a later drawing, when
            // the scan has delivered.
            return View(AppPickerSheet{model.installedApps.get(), model.isLoadingApps.get(), std::string(AppPicker::title),
                                       [&model](const InstalledApp& app) { withAnimation([&] { model.addApp(app); }); },
                                       [&model](const InstalledApp& app) { return model.icon(app); }});
        });
}

// The padding comes before the frame: the note keeps its 16 points on each side, and the plate
// then stretches to the full width with the text at its leading edge.
View SoftEmptyLine::body() const {
    return neonPlate(View(NeonNote{text})
                         .padding(Edges::horizontal, 16)
                         .padding(Edges::vertical, 16)
                         .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}));
}

// The editor starts over each time it is built: Apps shown, the entry row closed, the catalogue empty.
View SoftBlocklistView::body(Environment& env) const {
    auto model = ownedModel<SoftBlocklistModel>(env, "editor");
    return View(SoftBlocklistEditor{}).environmentObject(*model);
}

}  // namespace morvane
