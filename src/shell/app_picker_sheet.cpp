/*
 * Draws the app picker sheet: a header, a search field and one of three bodies picked by
 * AppPicker::content(). The typed search lives in the environment's state and filters the
 * catalogue on each draw. A click on a row goes out through onAdd, and the "Added" mark comes back
 * from the BlocklistStore. The sheet itself never writes to the store, so a row changes its look
 * once the caller has stored the pick and the sheet is drawn again.
 */
#include "shell/app_picker_sheet.h"

#include "design/neon_action_buttons.h"
#include "design/neon_glow.h"
#include "design/neon_hover.h"
#include "design/neon_indicators.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "model/blocklist_store.h"
#include "design/app_icon_image.h"
#include "platform/ui/overlay.h"

namespace morvane {

using namespace ui;

namespace {

View hairline() { return Rectangle().fill(NeonInk::hairline).frame({}, 1); }

View browseButton(std::function<void(const InstalledApp&)> onAdd) {
    return NeonPillButton{std::string(AppPicker::browseTitle), std::string(AppPicker::browseSymbol), 30,
                          [onAdd = std::move(onAdd)] { AppPicker::browse(onAdd); }};
}

}  // namespace

// The row's look for one hover state, kept apart from body() so that the hover button can ask for
// it with either value. A missing icon and an icon without a bitmap both give an empty glyph in
// the same 26 by 26 frame.
View AppPickerRow::look(bool hovered) const {
    const NeonPalette& violet = NeonPalette::violet;
    std::shared_ptr<const Bitmap> image;
    if (icon) image = appIconImage(*icon);
    View glyph = image ? Image::bitmap(image) : EmptyView();
    // The glow stays in place at rest with a clear colour, so hovering changes colours and not the
    // layout. A listed app gets the tag instead and has no plus to light up.
    View mark = isAdded ? View(NeonTag{std::string(AppPicker::addedTag)})
                        : neonGlow(Image::system("plus")
                                       .font(Font::system(12, Weight::medium))
                                       .foreground(hovered ? violet.core : NeonInk::faint),
                                   hovered ? violet.glow : Color::clear(), 4);
    // An app already listed is dimmed and gets no hover background (white at 0 rather than 0.04),
    // so it does not look clickable. The rectangular content shape takes in the gap the Spacer
    // leaves between name and mark.
    return HStack(12, VAlign::center,
                  {
                      glyph.frame(26, 26).opacity(isAdded ? 0.45 : 1),
                      Text(app.name)
                          .font(Font::system(13, Weight::medium))
                          .foreground(isAdded ? NeonInk::faint : NeonInk::primary)
                          .lineLimit(1),
                      Spacer(),
                      mark,
                  })
        .padding(Edges::horizontal, 12)
        .frame({}, 42)
        .background(RoundedRectangle(9), Color::white(hovered && !isAdded ? 0.04 : 0))
        .contentShape(Rectangle());
}

View AppPickerRow::body(Environment& env) const {
    // The closure copies the flag and the callback instead of holding the row. It checks the flag
    // itself as well, so a listed app is not reported even if the action is run while the button
    // is disabled.
    auto action = [added = isAdded, onAdd = onAdd] {
        if (!added && onAdd) onAdd();
    };
    return neonHoverButton(env, NeonHoverAnimations::quick, action, [this](bool hovered) { return look(hovered); })
        .disabled(isAdded)
        .accessibilityLabel(app.name);
}

View AppPickerSheet::body(Environment& env) const {
    auto& store = env.get<BlocklistStore>();
    const DismissAction dismiss = env.value<Dismiss>();
    const auto search = env.state<std::string>("search");
    // The filtered rows choose the form, but the whole catalogue chooses the empty text. With 40
    // apps and a search that matches none, rows is empty, so the empty form shows; emptyText()
    // sees 40 entries and answers "No matching apps" without a Browse button.
    const std::vector<InstalledApp> rows = AppPicker::filtered(installedApps, search.get());

    View header = HStack(VAlign::center,
                         {
                             Text(title).font(Font::system(16, Weight::semibold)).foreground(NeonInk::bright),
                             Spacer(),
                             View(NeonGhostButton{"xmark", 28, "Close", [dismiss] { dismiss(); }}).keyboardShortcut(Key::escape),
                         })
                      .padding(EdgeInsets{18, 20, 14, 20});
    View searchField =
        neonSearchField(std::string(AppPicker::searchPlaceholder), search.binding()).padding(EdgeInsets{0, 20, 12, 20});

    View body;
    switch (AppPicker::content(isLoading, rows)) {
        case AppPicker::Content::loading: body = VStack(0, {Spacer(), NeonSpinner{}, Spacer()}); break;
        case AppPicker::Content::empty: {
            const AppPicker::EmptyText text = AppPicker::emptyText(installedApps);
            std::vector<View> after;
            if (text.showsBrowse) after.push_back(browseButton(onAdd).padding(Edges::top, 6));
            body = neonEmptyState(std::string(text.title), std::string(text.subtitle), std::move(after));
            break;
        }
        case AppPicker::Content::list: {
            // The marks are compared with the store's current list, not with what was clicked
            // here, so a pick the caller does not store is not marked "Added".
            const auto& listed = store.blockedApps.get();
            View list = LazyVStack(2, HAlign::center,
                               {ForEach(rows, [](const InstalledApp& app) { return app.bundleID; },
                                        [&](const InstalledApp& app) {
                                            // The click closure copies the app and the callback
                                            // because it runs after this draw has ended.
                                            return View(AppPickerRow{app, AppPicker::isAdded(app, listed),
                                                                     [onAdd = onAdd, app] { if (onAdd) onAdd(app); },
                                                                     iconOf ? iconOf(app) : app.icon()});
                                        })})
                            .padding(10);
            // Browse sits below the scroll view, not in it, so it stays in reach however long the
            // list is.
            body = VStack(0, {ScrollView(list), hairline(),
                              HStack({browseButton(onAdd), Spacer()}).padding(EdgeInsets{12, 20, 12, 20})});
            break;
        }
    }
    // The body stretches to fill what the header and search field leave of the fixed size, so
    // changing form does not resize the sheet.
    return VStack(0, HAlign::center, {header, searchField, hairline(), body.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})})
        .frame(AppPicker::width, AppPicker::height)
        .background(NeonInk::void_);
}

}  // namespace morvane
