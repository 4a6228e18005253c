/*
 * Draws the presets page and its two sheets. Each page run reads the store, the timer and a model
 * kept in the page's state, and builds the row list, the detail of the selected preset and,
 * outside Vesk mode, a notice over both. Controls act through closures that change the model or
 * the store; an edit of the model alone must be followed by `changed`, which bumps a counter to
 * run the page again. The sheets keep their own picker models in their own state and hand their
 * results back through callbacks.
 */
#include "screens/presets/presets_view.h"

#include "design/app_icon_image.h"
#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "enforcement/app_blocker.h"
#include "model/focus_preset_store.h"
#include "platform/ui/overlay.h"
#include "screens/gate/preset_card_view.h"
#include "screens/presets/icon_picker.h"
#include "screens/presets/presets_page.h"
#include "session/timer_service.h"

#include <memory>

namespace morvane {

using namespace ui;

namespace {

// Only the low 24 bits count as colour, so a stored 0x1FF8800 is drawn as 0xFF8800. The mask also
// keeps the narrowing to 32 bits within range.
Color tint(const FocusPreset& preset) { return Color::hex(static_cast<std::uint32_t>(preset.colorHex & 0xFFFFFF)); }

View hairline() { return Rectangle().fill(NeonInk::hairline).frame({}, 1); }

// The page's model lives as long as the page keeps its identity; `changed` re-runs the page after an edit
// of the model alone (the store and the timer publish their own changes).
struct PageState {
    std::shared_ptr<FocusPresetsPageModel> model;
    std::function<void()> changed;
};

// Both values live in the environment's state, so later runs of the page find the same model with
// its drafts and selection.
PageState pageState(Environment& env) {
    struct Holder {
        // The state is handed out as a const reference, and `mutable` lets the first run fill in
        // the model through it without a state write.
        mutable std::shared_ptr<FocusPresetsPageModel> model;
    };
    const Holder& holder = env.state<Holder>("page").get();
    if (!holder.model) holder.model = std::make_shared<FocusPresetsPageModel>();
    const State<int> revision = env.state<int>("revision");
    // The number itself is never shown. Setting it to a new value is what marks the page's state
    // as changed, so each call adds one.
    return {holder.model, [revision] { revision.set(revision.get() + 1); }};
}

// The application's icon (from its desktop entry and the icon theme), else the "app" symbol.
View appGlyph(const std::optional<AppIcon>& icon) {
    // The image stays null both when the app has no icon and when `appIconImage` yields none, and
    // either case falls through to the symbol. Both results are framed at 28 by 28, so the names
    // in a list line up whichever is drawn.
    std::shared_ptr<const Bitmap> image;
    if (icon) image = appIconImage(*icon);
    if (image) return Image::bitmap(image).frame(28, 28);
    return Image::system("app").font(Font::system(18, Weight::light)).foreground(NeonInk::faint).frame(28, 28);
}

View removeButton(std::string label, bool locked, std::function<void()> action) {
    return View(NeonGhostButton{"xmark", 24, std::move(label), std::move(action)}).disabled(locked);
}

// Takes the removal as a closure and knows nothing of the store or the preset. The lock disables
// only the remove button; the row looks the same during a session.
View appRow(const BlockedApp& app, bool locked, std::function<void()> onRemove) {
    return HStack(13, VAlign::center,
                  {
                      appGlyph(app.icon()),
                      VStack(2, HAlign::leading,
                             {
                                 Text(app.name).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary),
                                 Text(app.bundleID).font(Font::monospaced(11)).foreground(NeonInk::faint).lineLimit(1),
                             }),
                      Spacer(),
                      removeButton("Remove " + app.name, locked, std::move(onRemove)),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 54});
}

View siteRow(const BlockedSite& site, Color color, bool locked, std::function<void()> onRemove) {
    // The cleaned domain is used for the visible text and for the button's label, so both name the
    // site in the same form.
    const std::string domain = site.cleanDomain();
    return HStack(13, VAlign::center,
                  {
                      Image::system("checkmark").font(Font::system(11, Weight::semibold)).foreground(color).frame(20, {}),
                      Text(domain).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary),
                      Spacer(),
                      removeButton("Remove " + domain, locked, std::move(onRemove)),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 48});
}

// One lane of the list: handle, icon tile, name and counts; a press selects it, a drag reorders.
View presetRow(const FocusPreset& preset, bool selected, bool dragged, std::function<void()> select) {
    // The preset's own colour appears only on the selected row, in the tile, the symbol and the
    // outline. Other rows use neutral inks, and their background and outline are clear rather than
    // absent, so selecting a row does not change its layout.
    const Color color = tint(preset);
    View content = HStack(12, VAlign::center,
                          {
                              Image::system("line.3.horizontal")
                                  .font(Font::system(10, Weight::medium))
                                  .foreground(Color::white(0.16))
                                  .frame(12, {}),
                              ZStack({
                                  RoundedRectangle(10).fill(selected ? color.opacity(0.18) : Color::white(0.05)),
                                  View(PresetIcon{preset.iconName, 13}).foreground(selected ? color : NeonInk::secondary),
                              })
                                  .frame(34, 34),
                              VStack(3, HAlign::leading,
                                     {
                                         Text(preset.name)
                                             .font(Font::system(13.5, Weight::medium))
                                             .foreground(selected ? NeonInk::bright : NeonInk::primary)
                                             .lineLimit(1),
                                         neonCaps(presetRowCaption(preset), 9, 1.1),
                                     }),
                              Spacer(),
                          })
                       .padding(10)
                       .background(RoundedRectangle(12), selected ? Color::white(0.045) : Color::clear())
                       .overlay(RoundedRectangle(12).stroke(selected ? color.opacity(0.42) : Color::clear(), 1))
                       .contentShape(Rectangle());
    // An item of the presets list, read as selected or not; its ring follows the row's rounded background.
    return Button(std::move(select), std::move(content))
        .focusRingShape(RoundedRectangle(12))
        .accessibilityLabel(preset.name)
        .accessibilityRole(AccessibilityRole::listItem)
        .accessibilitySelected(selected)
        .opacity(dragged ? 0.45 : 1);
}

}  // namespace

View PresetEmptyLine::body() const {
    return neonPlate(View(NeonNote{text}).padding(16).frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}));
}

View FocusPresetsView::body(Environment& env) const {
    auto& store = env.get<FocusPresetStore>();
    auto& timer = env.get<TimerService>();
    const PageState page = pageState(env);
    FocusPresetsPageModel& model = *page.model;
    // The page follows the settings in force, wherever they were changed.
    if (!(model.settings == timer.settings)) model.settingsChanged(timer.settings);

    auto m = page.model;
    auto changed = page.changed;
    // Wraps a model edit as a button action: run it, then ask for a new run of the page. The
    // closure holds the model by shared pointer and `changed` by value, because it is called long
    // after this function has returned.
    auto edit = [m, changed](std::function<void(FocusPresetsPageModel&)> f) {
        return [m, changed, f = std::move(f)] {
            f(*m);
            changed();
        };
    };
    // The closures below capture these pointers instead of the local references. The store and the
    // timer therefore have to outlive every callback made here, including the ones given to the
    // sheets and to `onDisappear`.
    FocusPresetStore* s = &store;
    TimerService* t = &timer;
    // Two separate gates: `locked` disables single controls while a session is active, whereas
    // `vesk` dims the columns and stops their input altogether. A page can be in Vesk mode and
    // locked at once, and selecting a preset then still works.
    const bool locked = FocusPresetsPageModel::isLocked(timer);
    const bool vesk = model.veskModeInEffect();
    // A copy, not a reference into the store's list, so the detail and its closures can hold on to
    // it when an edit replaces that list.
    const std::optional<FocusPreset> selected = model.selectedPreset(store);

    // --- The list ---
    const std::vector<FocusPreset>& presets = store.presets.get();
    // Rows are keyed by preset id, not by position, so a row keeps its identity while a drag moves
    // it through the list. The closures capture `p` by value since the element it refers to may be
    // gone by the time they run.
    View rows = LazyVStack(6, HAlign::center, {ForEach(presets, [](const FocusPreset& p) { return p.id.toString(); },
                                                       [&](const FocusPreset& p) {
        View row = presetRow(p, model.isRowSelected(p), model.draggedPresetID == p.id,
                             edit([s, p](FocusPresetsPageModel& mm) { mm.selectPreset(*s, p); }));
        DropDelegate drop;
        drop.validate = [m](const DropInfo& info) {
            // A drag without a text payload gives an empty string or no payload at all, and
            // neither matches a dragged preset's id, so the row refuses it.
            return info.payload && m->acceptsDrop(info.payload->get("text/plain").value_or(""));
        };
        drop.entered = [m, s, p, changed](const DropInfo& info) {
            // The move happens as soon as the pointer enters a row, not on release. Dragging the
            // first preset over the second and then the third calls `movePreset` twice, and the
            // list shows each step.
            m->dragEntered(*s, p, info.payload ? info.payload->get("text/plain").value_or("") : "");
            changed();
        };
        // The order has already been written by `entered`, so the drop itself only clears the
        // dragged preset and reports that it was taken.
        drop.perform = [m, changed](const DropInfo&) {
            m->dragEnded();
            changed();
            return true;
        };
        Menu menu;
        // The menu acts on the row it was opened on, which need not be the selected one. The model
        // commits the drafts of the selected preset first and then selects the duplicate.
        menu.add(PresetsPageText::duplicate, edit([s, p](FocusPresetsPageModel& mm) { mm.duplicatePreset(*s, p); }))
            .symbol("plus.square.on.square")
            .disabled(locked);
        return row
            .onDrag([m, p, changed] {
                // `dragStarted` records the id and returns the same id as text. The drop side
                // compares the two, so the payload has to come from this call.
                DragPayload payload = DragPayload::text(m->dragStarted(p));
                changed();
                return payload;
            },
                    [m, changed](DragOutcome) {
                        // Runs for whatever outcome the drag reports, so a cancelled drag does not
                        // leave its row faded. After a drop on a row it may clear an id that is
                        // already empty, which changes nothing.
                        m->dragEnded();
                        changed();
                    })
            .onDrop({"text/plain"}, std::move(drop))
            .contextMenu(std::move(menu));
    })})
                    .padding(16)
                    .arrowKeyFocus(ArrowKeys::vertical)
                    .accessibilityElement(AccessibilityChildren::contain)
                    .accessibilityRole(AccessibilityRole::list)
                    .accessibilityLabel(PresetsPageText::listName);
    View list = ScrollView(rows).frame(280, {}).background(NeonInk::sidebar.opacity(0.6));

    // --- The detail ---
    View detail;
    // Reached when the store is empty or when `selectedID` names a preset that no longer exists.
    // Everything that needs a preset is built in the other branch.
    if (!selected) {
        detail = EmptyStateView{"scope", PresetsPageText::noSelectionTitle, PresetsPageText::noSelectionSubtitle};
    } else {
        const FocusPreset& preset = *selected;
        const Color color = tint(preset);
        auto commit = edit([s](FocusPresetsPageModel& mm) { mm.commitPresetText(*s); });
        // Typing changes only the draft; the store is written by `commit` on Return or by one of
        // the model's other commits. The row in the list therefore shows the old name until then,
        // since it reads the preset and not the draft.
        Binding<std::string> name{[m] { return m->draftPresetName; }, [m, changed](std::string v) {
                                      m->draftPresetName = std::move(v);
                                      changed();
                                  }};
        Binding<std::string> note{[m] { return m->draftPresetNote; }, [m, changed](std::string v) {
                                      m->draftPresetNote = std::move(v);
                                      changed();
                                  }};
        View header = neonPlate(
            HStack(VAlign::top,
                   {
                       VStack(8, HAlign::leading,
                              {
                                  TextField(PresetsPageText::namePlaceholder, name)
                                      .textFieldStyle(TextFieldStyle::plain)
                                      .font(Font::system(24, Weight::semibold))
                                      .foreground(NeonInk::bright)
                                      .onSubmit(commit)
                                      .disabled(locked),
                                  TextField(PresetsPageText::notePlaceholder, note)
                                      .textFieldStyle(TextFieldStyle::plain)
                                      .font(Font::system(13))
                                      .foreground(NeonInk::secondary)
                                      .onSubmit(commit)
                                      .disabled(locked),
                                  Text(PresetsPageText::explanation).font(Font::system(12)).foreground(NeonInk::tertiary),
                              }),
                       Spacer(),
                       If(presets.size() > 1,
                          [&] {
                              // The button is left out while only one preset exists and is
                              // disabled during a session. `deleteSelected` tests both conditions
                              // again through `canDelete`, so the rule does not rest on the
                              // drawing alone.
                              return View(NeonRemoveButton{"Delete " + preset.name,
                                                           edit([s, t](FocusPresetsPageModel& mm) { mm.deleteSelected(*s, *t); })})
                                  .disabled(locked);
                          }),
                   })
                .padding(22),
            16);

        // The stored icon name may be a symbol's name or text such as an emoji. `iconFor` tells
        // them apart, and here the answer only chooses the caption, since `PresetIcon` is given
        // the raw name either way.
        const bool isEmoji = FocusPreset::iconFor(preset.iconName).kind == FocusPresetIcon::Kind::text;
        View icon = NeonSection{
            PresetsPageText::iconSection, std::string(PresetsPageText::iconCaption), EmptyView(),
            neonPlate(HStack(14, VAlign::center,
                             {
                                 ZStack({RoundedRectangle(12).fill(color.opacity(0.18)),
                                         View(PresetIcon{preset.iconName, 17}).foreground(color)})
                                     .frame(44, 44),
                                 Text(isEmoji ? "Emoji icon" : "Symbol icon")
                                     .font(Font::system(13.5, Weight::medium))
                                     .foreground(NeonInk::primary),
                                 Spacer(),
                                 View(NeonPillButton{PresetsPageText::changeIcon, "square.grid.2x2", 30,
                                                     edit([](FocusPresetsPageModel& mm) { mm.showIconPicker = true; })})
                                     .disabled(locked),
                             })
                          .padding(14))};

        View apps = NeonSection{
            PresetsPageText::appsSection, std::string(PresetsPageText::appsCaption),
            View(NeonPrimaryButton{PresetsPageText::allowApp, "plus", NeonPalette::violet,
                                   edit([](FocusPresetsPageModel& mm) { mm.showAppPicker = true; })})
                .disabled(locked),
            preset.allowedApps.empty()
                ? View(PresetEmptyLine{PresetsPageText::noApps})
                : neonPlateList(preset.allowedApps, 58, [&](const BlockedApp& app) {
                      // Calls the store directly and without `changed`, because the store
                      // publishes its own changes. The app and the preset are captured by value,
                      // as the list they come from is replaced by edits.
                      return appRow(app, locked, [s, app, preset] { s->removeApp(app, preset); });
                  })};

        // The setter goes through `siteTextChanged` rather than assigning the field, so the
        // refusal message disappears with the next edit of the text.
        Binding<std::string> site{[m] { return m->newSite; }, [m, changed](std::string v) {
                                      m->siteTextChanged(std::move(v));
                                      changed();
                                  }};
        // Wrapped in `edit`, unlike the removals, because a refused site changes only the model:
        // the message is set and the store stays as it was, so nothing else would run the page
        // again.
        auto addSite = edit([s, preset](FocusPresetsPageModel& mm) { mm.addSite(*s, preset); });
        View siteField = neonField(HStack(9, VAlign::center,
                                          {
                                              Image::system("globe").font(Font::system(12.5)).foreground(NeonInk::faint),
                                              TextField(PresetsPageText::sitePlaceholder, site)
                                                  .textFieldStyle(TextFieldStyle::plain)
                                                  .onSubmit(addSite)
                                                  .accessibilityLabel(PresetsPageText::siteFieldName),
                                          }));
        // Adding is not tied to `locked`, while the remove buttons are: sites can be added during
        // a session but not taken away. The Add button is off for blank text, and Return, which
        // skips the button, is covered by the same test inside `addSite`.
        View sites = NeonSection{
            PresetsPageText::sitesSection, std::string(PresetsPageText::sitesCaption), EmptyView(),
            VStack(12, HAlign::center,
                   {
                       HStack(10, VAlign::center,
                              {siteField, View(NeonPrimaryButton{PresetsPageText::addSite, "plus", NeonPalette::violet, addSite})
                                              .disabled(!model.canAddSite())}),
                       If(model.siteError.has_value(),
                          [&] {
                              // The condition is passed separately from this lambda, and
                              // dereferencing the optional here relies on the lambda being run
                              // only when the condition holds.
                              return Text(*model.siteError)
                                  .font(Font::system(11.5))
                                  .foreground(neonHex(0xF29AA6))
                                  .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
                          }),
                       preset.allowedSites.empty()
                           ? View(PresetEmptyLine{PresetsPageText::noSites})
                           : neonPlateList(preset.allowedSites, 46, [&](const BlockedSite& entry) {
                                 return siteRow(entry, color, locked, [s, entry, preset] { s->removeSite(entry, preset); });
                             }),
                   })};

        detail = ScrollView(neonPage(VStack(30, HAlign::leading, {header, icon, apps, sites})));
    }

    // --- The notice over the dimmed columns ---
    View notice = If(!vesk, [&] {
        return VStack(12, HAlign::center,
                      {
                          Text(PresetsPageText::softBlockTitle).font(Font::system(16, Weight::semibold)).foreground(NeonInk::bright),
                          Text(PresetsPageText::softBlockMessage)
                              .font(Font::system(12.5))
                              .foreground(NeonInk::tertiary)
                              .multilineTextAlignment(TextAlignment::center)
                              .frame(FlexFrame{.maxWidth = 400})
                              .fixedSize(false, true),
                          View(NeonPrimaryButton{PresetsPageText::switchToVesk, "bolt", NeonPalette::violet,
                                                 edit([t](FocusPresetsPageModel& mm) { mm.switchToVeskMode(*t); })})
                              .disabled(!model.canSwitchToVeskMode(timer))
                              .padding(Edges::top, 4),
                      })
            .padding(28)
            .frame(FlexFrame{.maxWidth = 480})
            .background(RoundedRectangle(18), neonHex(0x07060A))
            .overlay(RoundedRectangle(18).stroke(Color::white(0.09), 1));
    });

    // Hit testing is switched off along with the dimming, so the columns remain visible as a
    // backdrop but presses do not reach their rows and fields.
    View columns = HStack(0, VAlign::center,
                          {list, Rectangle().fill(NeonInk::hairline).frame(1, {}),
                           detail.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})})
                       .opacity(vesk ? 1 : 0.2)
                       .allowsHitTesting(vesk);

    // The buttons set the flag to open the sheet, and the sheet writes through this same binding
    // when it closes. Without the setter the flag would stay true, and the next press of the
    // button would change nothing.
    Binding<bool> showApps{[m] { return m->showAppPicker; }, [m, changed](bool v) {
                               m->showAppPicker = v;
                               changed();
                           }};
    Binding<bool> showIcons{[m] { return m->showIconPicker; }, [m, changed](bool v) {
                                m->showIconPicker = v;
                                changed();
                            }};
    // Copied into a local so that the sheet's closure holds the function itself. Capturing the
    // member would capture `this`, and the view value may be gone when the sheet is built.
    auto makeCatalogue = catalogue;
    const std::string currentIcon = selected ? selected->iconName : std::string();
    const std::int64_t colorHex = selected ? selected->colorHex : 0;
    // Control enters and leaves through the two handlers at the end: `appeared` fills the
    // selection and the drafts and asks for another run, while `disappeared` commits the drafts
    // and needs no redraw. The header and its button sit outside the dimmed columns, so the button
    // is disabled through `canCreate` instead.
    return VStack(0, HAlign::center,
                  {
                      ViewHeader(PresetsPageText::title, PresetsPageText::subtitle,
                                 [edit, s, canCreate = model.canCreate(timer)] {
                                     return View(NeonPrimaryButton{PresetsPageText::newPreset, "plus", NeonPalette::violet,
                                                                   edit([s](FocusPresetsPageModel& mm) { mm.newPreset(*s); })})
                                         .disabled(!canCreate);
                                 }),
                      ZStack({columns, notice}),
                  })
        .sheet(showApps,
               [m, s, makeCatalogue] {
                   // The allowed ids are read from the store when the sheet is built, not when the
                   // page was drawn. A caller can supply its own catalogue through `catalogue`; if
                   // that function is empty, the catalogue comes from the shared app blocker.
                   return View(FocusAppPickerSheet{
                       m->appPickerAllowedBundleIDs(*s), [m, s](const InstalledApp& app) { m->addApp(*s, app); },
                       makeCatalogue ? makeCatalogue() : AppPickerModel::Catalogue::of(AppBlockerService::shared())});
               })
        .sheet(showIcons,
               [m, s, selectedNow = selected.has_value(), currentIcon, colorHex] {
                   // With no preset there is no icon to edit, so the sheet stays empty. The name
                   // and colour are captured as they were in this run of the page, while the pick
                   // is applied to the preset selected at the moment of the pick.
                   if (!selectedNow) return View(EmptyView());
                   return View(FocusIconPickerSheet{currentIcon, colorHex,
                                                    [m, s](const std::string& icon) { m->pickIcon(*s, icon); }});
               })
        .onAppear(edit([s, t](FocusPresetsPageModel& mm) { mm.appeared(*s, *t); }))
        .onDisappear([m, s] { m->disappeared(*s); });
}

// --- The sheets ---

namespace {

// Shared by both sheets. The Escape key is bound to the close button, so the key and the button
// take the same path.
View sheetHeader(std::string title, DismissAction dismiss) {
    return HStack(VAlign::center,
                  {
                      Text(std::move(title)).font(Font::system(16, Weight::semibold)).foreground(NeonInk::bright),
                      Spacer(),
                      View(NeonGhostButton{"xmark", 28, "Close", [dismiss] { dismiss(); }}).keyboardShortcut(Key::escape),
                  })
        .padding(EdgeInsets{18, 20, 14, 20});
}

View pickerRow(const InstalledApp& app, const std::optional<AppIcon>& icon, bool added, std::function<void()> add) {
    // An added app shows a tag in place of the plus sign and is faded, and the button is disabled,
    // so the same app cannot be added twice from its row.
    View mark = added ? View(NeonTag{AppPickerModel::addedTag, NeonPalette::violet.label})
                      : Image::system("plus").font(Font::system(12, Weight::medium)).foreground(NeonInk::faint);
    View label = HStack(12, VAlign::center,
                        {
                            appGlyph(icon).opacity(added ? 0.45 : 1),
                            VStack(2, HAlign::leading,
                                   {
                                       Text(app.name)
                                           .font(Font::system(13, Weight::medium))
                                           .foreground(added ? NeonInk::faint : NeonInk::primary),
                                       Text(app.bundleID).font(Font::monospaced(10.5)).foreground(NeonInk::faint).lineLimit(1),
                                   }),
                            Spacer(),
                            mark,
                        })
                     .padding(Edges::horizontal, 12)
                     .frame({}, 46)
                     .contentShape(Rectangle());
    return Button(std::move(add), std::move(label)).disabled(added).accessibilityLabel(app.name);
}


// The sheet's content, drawn for the AppPickerModel in its environment (the sheet provides its own).
struct FocusAppPickerContent {
    ui::View body(ui::Environment& env) const;
    // The struct has no fields, so any two values are equal. Everything it draws comes from the
    // `AppPickerModel` in the environment; a field added here would also have to be compared.
    friend bool operator==(const FocusAppPickerContent&, const FocusAppPickerContent&) { return true; }
};

View FocusAppPickerContent::body(Environment& env) const {
    auto& picker = env.get<AppPickerModel>();
    const DismissAction dismiss = env.value<Dismiss>();
    // The closures use this raw pointer. It stays valid as long as the sheet's state holds the
    // shared pointer that owns the model.
    AppPickerModel* p = &picker;
    Binding<std::string> search{[p] { return p->searchText(); }, [p](std::string v) { p->setSearchText(std::move(v)); }};
    View searchField = neonSearchField(AppPickerModel::searchPlaceholder, search).padding(EdgeInsets{0, 20, 12, 20});
    View content;
    // The model decides which of the four states applies, and the search field and header are
    // drawn in all of them. Because there is no default branch, a compiler can warn when a new
    // state is added and not handled.
    switch (picker.body()) {
        case AppPickerModel::Body::loading: content = VStack(0, {Spacer(), NeonSpinner{}, Spacer()}); break;
        case AppPickerModel::Body::noApps:
        case AppPickerModel::Body::noMatches: {
            // Both empty cases share one layout and differ only in wording: either there are no
            // apps at all, or the search matches none of them.
            const bool none = picker.body() == AppPickerModel::Body::noApps;
            content = neonEmptyState(none ? AppPickerModel::noAppsTitle : AppPickerModel::noMatchesTitle,
                                     none ? AppPickerModel::noAppsHint : AppPickerModel::noMatchesHint);
            break;
        }
        case AppPickerModel::Body::list: {
            content = ScrollView(LazyVStack(2, HAlign::center,
                                            {ForEach(picker.filtered(), [](const InstalledApp* app) { return app->bundleID; },
                                                     [&](const InstalledApp* app) {
                                                         // `filtered` yields pointers, and the add action
                                                         // runs later, when the entry may no longer be there.
                                                         // The action therefore captures a copy of the app.
                                                         const InstalledApp copy = *app;
                                                         return pickerRow(copy, picker.icon(copy), picker.isAdded(copy),
                                                                          [p, copy] { p->add(copy); });
                                                     })})
                                     .padding(10));
            break;
        }
    }
    return VStack(0, HAlign::center,
                  {sheetHeader(AppPickerModel::title, dismiss), searchField, hairline(),
                   content.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})})
        .frame(FocusAppPickerSheet::width, FocusAppPickerSheet::height)
        .background(NeonInk::void_);
}

}  // namespace

// The picker starts over each time the sheet is shown: no search, nothing added, the catalogue loaded anew.
View FocusAppPickerSheet::body(Environment& env) const {
    struct Holder {
        mutable std::shared_ptr<AppPickerModel> model;
    };
    const Holder& holder = env.state<Holder>("picker").get();
    // The model is created and loaded on the first run only. Later runs of the sheet reuse it, so
    // fields with new values, such as a longer `allowedBundleIDs`, are not passed on, and the
    // search text survives a redraw.
    if (!holder.model) {
        holder.model = std::make_shared<AppPickerModel>(allowedBundleIDs, onAdd);
        holder.model->load(catalogue);
    }
    return View(FocusAppPickerContent{}).environmentObject(*holder.model);
}

namespace {

// Not placed as a view of its own: the sheet calls `body` on it directly. The struct just carries
// the model and the two callbacks, and its redraws come from the sheet's state through `changed`.
struct FocusIconPickerContent {
    std::shared_ptr<IconPickerModel> model;
    std::int64_t colorHex = 0;
    std::function<void()> changed;
    DismissAction dismiss;
    ui::View body(ui::Environment& env) const;
};

View FocusIconPickerContent::body(Environment&) const {
    auto mm = model;
    auto ch = changed;
    Binding<std::string> emoji{[mm] { return mm->emojiText(); }, [mm, ch](std::string v) {
                                   mm->setEmojiText(std::move(v));
                                   ch();
                               }};
    // Used by Return in the field and by the button. `changed` follows every attempt, because one
    // that fails alters only the model's error, which has to appear below the field.
    auto apply = [mm, ch] {
        mm->applyEmoji();
        ch();
    };
    const Color color = Color::hex(static_cast<std::uint32_t>(colorHex & 0xFFFFFF));
    View emojiRow = HStack(10, VAlign::center,
                           {
                               neonCaps(IconPickerModel::emojiLabel, 9.5, 1.4),
                               neonField(TextField(IconPickerModel::emojiPlaceholder, emoji)
                                             .textFieldStyle(TextFieldStyle::plain)
                                             .font(Font::system(17))
                                             .onSubmit(apply)),
                               View(NeonPrimaryButton{IconPickerModel::useTitle, std::nullopt, NeonPalette::violet, apply})
                                   .disabled(!model->canUse()),
                           })
                        .padding(EdgeInsets{0, 20, 14, 20});
    std::vector<View> cells;
    // `isMarked` picks out the current choice, which gets the preset's colour in three strengths:
    // full for the symbol, 0.16 for the background and 0.6 for the outline. If the current icon is
    // an emoji, it is not among these names.
    for (const char* symbol : presetIconChoices) {
        const bool marked = model->isMarked(symbol);
        const std::string name = symbol;
        View cell = View(PresetIcon{name, 17})
                        .foreground(marked ? color : NeonInk::secondary)
                        .frame(48, 48)
                        .background(RoundedRectangle(12), marked ? color.opacity(0.16) : Color::white(0.024))
                        .overlay(RoundedRectangle(12).stroke(marked ? color.opacity(0.6) : Color::white(0.065), 1))
                        .contentShape(RoundedRectangle(12));
        // The symbol's name doubles as the cell's id, so the names in `presetIconChoices` have to
        // stay distinct. The name is copied into the closure, which runs after the loop has ended.
        cells.push_back(Button([mm, name] { mm->pickSymbol(name); }, cell).accessibilityLabel(name).id(name));
    }
    View grid = LazyVGrid({GridItem::adaptive(52, infinity, 10)}, HAlign::center, 10, std::move(cells)).padding(20);
    return VStack(0, HAlign::center,
                  {
                      sheetHeader(IconPickerModel::title, dismiss),
                      emojiRow,
                      If(model->error().has_value(),
                         [&] {
                             return Text(*model->error())
                                 .font(Font::system(12))
                                 .foreground(neonHex(0xF29AA6))
                                 .padding(EdgeInsets{0, 20, 10, 20})
                                 .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
                         }),
                      hairline(),
                      ScrollView(grid).frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity}),
                  })
        .frame(FocusIconPickerSheet::width, FocusIconPickerSheet::height)
        .background(NeonInk::void_);
}

}  // namespace

// Every pick is handed back and closes the sheet; the field starts empty each time the sheet is shown.
View FocusIconPickerSheet::body(Environment& env) const {
    struct Holder {
        mutable std::shared_ptr<IconPickerModel> model;
    };
    const DismissAction dismiss = env.value<Dismiss>();
    const Holder& holder = env.state<Holder>("picker").get();
    // The model gets the hand-back and the closing action together, so picking a symbol and
    // applying an emoji end the same way. It is built once per showing, and `currentIcon` is read
    // only then.
    if (!holder.model) holder.model = std::make_shared<IconPickerModel>(currentIcon, onPick, [dismiss] { dismiss(); });
    const State<int> revision = env.state<int>("revision");
    // Calling `body` with the sheet's own environment keeps the picker and the counter in one
    // place, so raising the counter runs this function again and redraws the content.
    return FocusIconPickerContent{holder.model, colorHex, [revision] { revision.set(revision.get() + 1); }, dismiss}.body(env);
}

}  // namespace morvane
