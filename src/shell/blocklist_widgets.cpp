/*
 * Draws the widgets with which a page adds apps and sites to a list and shows them there. The app
 * and site rows share blockedRow(), which keeps the hover state and asks showsRemoveButton()
 * whether the remove button appears. Texts and input checks come from the soft blocklist model,
 * while edits go out through the caller's closures. The only state held here is for the pointer
 * and the caret, so a list changes on screen when the caller draws it again with new data.
 */
#include "shell/blocklist_widgets.h"

#include "design/neon_action_buttons.h"
#include "design/neon_glow.h"
#include "design/neon_hover.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/app_icon_image.h"
#include "shell/soft_blocklist_model.h"

namespace morvane {

using namespace ui;

namespace {

constexpr Color refusalInk = neonHex(0xF29AA6);

// The two list rows are one design: icon, a main line over a monospaced caption, and the remove button
// while hovered and unlocked. The whole row takes the pointer.
View blockedRow(Environment& env, View icon, const BlockedRowText& text, bool captionOnOneLine, bool isLocked,
                const std::function<void()>& onRemove) {
    // The hover state belongs to the row's own environment. The background and the remove button
    // both follow it, but the button also needs an unlocked row: a locked row still lights up
    // under the pointer and offers nothing to click.
    const auto hovered = env.state<bool>("hovered", false);
    View caption = Text(text.caption).font(Font::monospaced(11)).foreground(NeonInk::faint);
    // An app's identifier is cut to one line, while a site's caption may wrap, so that the domain
    // and the other form it covers can be read in full.
    if (captionOnOneLine) caption = caption.lineLimit(1);
    else caption = caption.fixedSize(false, true);
    // The height of 54 is a minimum, since a title or caption that wraps must be able to make the
    // row taller. The content shape covers the Spacer too; without it the pointer could lose the
    // row, and with it the remove button, on the way from the text to the right edge.
    return HStack(13, VAlign::center,
                  {
                      std::move(icon),
                      VStack(2, HAlign::leading,
                             {
                                 Text(text.title)
                                     .font(Font::system(13.5, Weight::medium))
                                     .foreground(NeonInk::primary)
                                     .fixedSize(false, true),
                                 caption,
                             }),
                      Spacer(),
                      If(showsRemoveButton(*hovered, isLocked),
                         [&] { return View(NeonRemoveButton{text.removeLabel, onRemove}).transition(Transition::opacity()); }),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 54})
        .background(Color::white(*hovered ? 0.02 : 0))
        .contentShape(Rectangle())
        .onHover(neonHoverHandler(hovered, NeonHoverAnimations::standard));
}

}  // namespace

// ---- AddDomainField -------------------------------------------------------------------------------------

View AddDomainField::body(Environment& env) const {
    // One reading of the text serves this draw, while the field edits the caller's binding
    // directly. The widget keeps no second copy that could differ from the caller's.
    const std::string text = domain.get();
    const auto focused = env.state<bool>("focused", false);
    View input = neonField(HStack(9, VAlign::center,
                                  {
                                      Image::system("globe").font(Font::system(12.5)).foreground(NeonInk::faint),
                                      TextField(placeholder, domain)
                                          .textFieldStyle(TextFieldStyle::plain)
                                          .focused(focused.binding())
                                          .onSubmit(onAdd),
                                  }))
                     // The caret is in the field as soon as the row shows.
                     .onAppear([focused] { focused.set(true); });
    // Only the button is held back by canAdd(). With two spaces typed, "Add" is disabled but
    // Return still calls onAdd, so the callback must cope with blank text.
    View row = HStack(10, VAlign::center,
                      {
                          input,
                          View(NeonPrimaryButton{"Add", std::nullopt, NeonPalette::violet, onAdd}).disabled(!DomainEntry::canAdd(text)),
                          NeonGhostButton{"xmark", 30, "Cancel", onCancel},
                      });
    // The row keeps its place whether or not a refusal shows, so the field keeps its text and the caret.
    return VStack(6, HAlign::leading,
                  {row, If(refusal.has_value(), [&] {
                       return Text(*refusal).font(Font::system(12)).foreground(refusalInk).fixedSize(false, true).padding(Edges::leading, 2);
                   })});
}

// ---- QuickAddButton -------------------------------------------------------------------------------------

View QuickAddButton::look(bool hovered) const {
    const NeonPalette& violet = NeonPalette::violet;
    // On hover the site's symbol gives way to a plus, which says what a click does.
    View symbol = Image::system(hovered ? "plus" : sysIcon).font(Font::system(13)).foreground(hovered ? violet.core : NeonInk::faint);
    // The symbol is framed 20 wide whichever one is shown, so the swap does not shift the name,
    // and names line up from chip to chip. Both texts are held to one line because the chip's
    // height is fixed.
    return neonPlate(HStack(12, VAlign::center,
                            {
                                neonGlow(symbol, hovered ? violet.glow.opacity(0.8) : Color::clear(), 4).frame(20, {}),
                                VStack(2, HAlign::leading,
                                       {
                                           Text(name).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary).lineLimit(1),
                                           Text(domain).font(Font::monospaced(11)).foreground(NeonInk::faint).lineLimit(1),
                                       }),
                                Spacer(),
                            })
                         .padding(Edges::horizontal, 14)
                         .frame({}, height),
                     12, hovered, violet)
        .contentShape(RoundedRectangle(12));
}

View QuickAddButton::body(Environment& env) const {
    // The chip reads whether it is enabled from the environment, so a page can disable a whole
    // grid at once and have its chips fade to 0.4.
    return neonHoverButton(env, NeonHoverAnimations::standard, onAdd, [this](bool hovered) { return look(hovered); })
        .opacity(env.isEnabled() ? 1 : 0.4)
        .accessibilityLabel("Add " + name);
}

// ---- Rows -----------------------------------------------------------------------------------------------

View BlockedAppRow::body(Environment& env) const {
    std::shared_ptr<const Bitmap> image;
    // An app without an icon and an icon without a bitmap both end at the "app" symbol, in the
    // same 28 by 28 frame, so titles stay aligned down the list.
    if (auto icon = app.icon()) image = appIconImage(*icon);
    View icon = image ? Image::bitmap(image).frame(28, 28)
                      : Image::system("app").font(Font::system(18, Weight::light)).foreground(NeonInk::faint).frame(28, 28);
    return blockedRow(env, icon, rowText(app), true, isLocked, onRemove);
}

View BlockedSiteRow::body(Environment& env) const {
    return blockedRow(env, NeonIcon{"globe"}, rowText(site), false, isLocked, onRemove);
}

View quickAddChipGrid(std::vector<View> chips) {
    // Neither column has an upper limit, so they share the width equally: at 410 points, 10 go to
    // the gap and 200 to each column.
    return LazyVGrid({GridItem::flexible(10, infinity, 10), GridItem::flexible(10, infinity, 10)}, HAlign::center, 10,
                     std::move(chips));
}

View emptyListNote(std::string_view text) {
    // The note gets its own string, since the view can outlive the text that the string_view
    // points to.
    return neonPlate(View(NeonNote{std::string(text)})
                         .padding(16)
                         .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}));
}

std::function<void()> animatedEdit(std::function<void()> edit) {
    // The animation starts when the returned closure is called, not when it is made, so a page can
    // build it while drawing and hand it to a button.
    return [edit = std::move(edit)] { withAnimation(edit); };
}

}  // namespace morvane
