/*
 * Draws the account card from the state of an AccountCenter and hands the user's choices back to
 * it. The body picks the center, observes it, and shows either the sign-in row or the signed-in
 * rows, depending on whether an account is set. The buttons call the center and change nothing in
 * the view themselves, apart from two pieces of view state that open the confirmation dialogs.
 * While the center is busy, the sign-in buttons and the account's own actions are disabled.
 */
#include "shell/account_settings_group.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/settings_rows.h"
#include "platform/paths.h"
#include "platform/secret_store.h"
#include "sync/account_center.h"
#include "sync/sync_bridge.h"


namespace morvane {

using namespace ui;

namespace {

constexpr const char* accountGroupSymbol = "arrow.triangle.2.circlepath";

// The white capsule of Google's sign-in button, drawn to scale from its 44-point design.
View googleButtonFace(double height) {
    // Font, spacing and side padding all scale with the height: at 40 the factor is about 0.91, so
    // the 14-point text becomes about 12.7 and the padding of 16 about 14.5.
    double s = height / 44;
    // The two capsules at the end make the outline: the white one is inset by a point and lies
    // over the grey one, which shows as a rim. The rim stays one point wide at any height.
    return HStack(12 * s, VAlign::center,
                  {
                      Text("Continue with Google")
                          .font(Font::system(14 * s, Weight::medium))
                          .foreground(Color::rgb(31 / 255.0, 31 / 255.0, 31 / 255.0))
                          .lineLimit(1),
                  })
        .padding(Edges::horizontal, 16 * s)
        .frame(FlexFrame{.maxWidth = infinity})
        .frame(std::nullopt, height)
        .background(Capsule().fill(Color::white()).padding(1))
        .background(Capsule().fill(Color::rgb(116 / 255.0, 119 / 255.0, 117 / 255.0)))
        .contentShape(Capsule())
        .accessibilityElement()
        .accessibilityLabel("Continue with Google");
}

// The action holds the center by reference, so the center must outlive the button.
View googleButton(AccountCenter& center) {
    return Button([&center] { center.continueWithGoogle(); }, googleButtonFace(40)).frame(220, std::nullopt);
}

// The center's notice, when there is one, takes the place of the explanation. Without Google on
// offer the button column is empty and the row only informs.
View signInRows(AccountCenter& center) {
    std::vector<View> buttons;
    if (center.offersGoogle()) buttons.push_back(googleButton(center));
    bool busy = center.isBusy.get();
    return HStack(14, VAlign::center,
                  {
                      NeonIcon{accountGroupSymbol, false, NeonPalette::teal},
                      SettingsLabel{"Every device in step, instantly",
                                    center.notice.get().value_or(
                                        "Sign in on each of your computers, and a session started on one starts on the "
                                        "other within the second. Your lists and programmed blocks follow.")},
                      Spacer(16),
                      VStack(8, HAlign::center, std::move(buttons)).disabled(busy).opacity(busy ? 0.5 : 1),
                  })
        .padding(Edges::vertical, 14);
}

// The pill's text and whether it is lit, which is so for a live line alone. No status at all reads
// the same as a line that is away.
std::pair<std::string, bool> accountPill(const std::optional<AccountSync::Status>& status) {
    if (!status) return {"Offline", false};
    switch (status->kind) {
    case AccountSync::Status::Kind::connecting: return {"Connecting", false};
    case AccountSync::Status::Kind::live: return {"Live", true};
    case AccountSync::Status::Kind::away: return {"Offline", false};
    case AccountSync::Status::Kind::refused: return {"Not sending", false};
    }
    return {"Offline", false};
}

// The first that applies wins: the center's notice, the line's own text, then the general promise,
// which mentions Google while it can still be added.
std::string accountCaption(const AccountCenter& center) {
    if (center.notice.get()) return *center.notice.get();
    auto status = center.status();
    // A refused line returns its text even when that is empty, so that the card never promises
    // that sessions start everywhere beside a pill reading "Not sending".
    if (status && (status->kind == AccountSync::Status::Kind::refused || !status->text.empty())) return status->text;
    if (center.canAddGoogle())
        return "A session started here starts on every device signed in to this account, at once. Add Google, "
               "and signing in with Google opens this same account.";
    return "A session started here starts on every device signed in to this account, at once. Lists and "
           "programmed blocks follow.";
}

// Where the sign-in is kept when no keyring answered, the home folder written as "~".
std::string accountFileNote() {
    return "No keyring answered: your sign-in is kept in " + Paths::shown(FileSecretStore::defaultFile()) +
           ", a file only you can read.";
}

View signedInRows(Environment& env, AccountCenter& center) {
    // Both are kept in the environment under their names, so an open question survives a rebuild
    // of the card. The second holds the device being asked about, or nothing.
    const auto confirmsDelete = env.state<bool>("confirmsDelete", false);
    const auto leaving = env.state<std::optional<SyncServer::Details::Device>>("leaving");
    bool busy = center.isBusy.get();
    auto [pill, live] = accountPill(center.status());

    std::vector<View> rows;
    // The details are requested when this row appears, so the rows below must cope with their
    // absence: the sign-in names and the device list are each left out until there is something to
    // show.
    rows.push_back(HStack(14, VAlign::center,
                          {
                              NeonIcon{"person.crop.circle", true, NeonPalette::teal},
                              SettingsLabel{center.displayName(), accountCaption(center)},
                              Spacer(16),
                              NeonStatus{pill, live, NeonPalette::teal},
                          })
                       .padding(Edges::vertical, 12)
                       .onAppear([&center] { center.loadDetails(); }));
    // At most one note is shown, and a problem with keeping the sign-in goes before the remark
    // that it is in a file.
    if (const auto& problem = center.keepProblem.get())
        rows.push_back(View(NeonNote{*problem, "exclamationmark.triangle"}).padding(Edges::bottom, 12));
    else if (center.accountInFile.get())
        rows.push_back(View(NeonNote{accountFileNote(), "lock"}).padding(Edges::bottom, 12));

    if (auto names = center.signInNames()) {
        std::vector<View> row{
            Text("Signs in with").font(Font::system(12.5)).foreground(NeonInk::tertiary).frame(96, std::nullopt, Alignment::leading),
            Text(*names).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
            Spacer(),
        };
        if (center.canAddGoogle()) row.push_back(googleButton(center));
        rows.push_back(SDivider{});
        rows.push_back(HStack(14, VAlign::center, std::move(row)).padding(Edges::vertical, 9).disabled(busy));
    }

    const auto& details = center.details.get();
    // With a single device there is no other one to sign out, so the list is left out.
    if (details && details->devices.size() >= 2) {
        std::vector<View> lines;
        for (auto& device : details->devices) {
            // This computer gets a label instead of a button; it is signed out from the last row.
            // For another device the button only remembers a copy of it, which opens the dialog
            // below.
            View end = device.here ? View(Text("This computer").font(Font::system(12)).foreground(NeonInk::tertiary))
                                   : View(NeonTextButton{"Sign out", std::nullopt, NeonInk::secondary,
                                                         [leaving, device] { leaving.set(device); }});
            lines.push_back(HStack(8, VAlign::center,
                                   {
                                       Image::system(device.symbol()).font(Font::system(12)).foreground(NeonInk::secondary).frame(18, std::nullopt),
                                       Text(device.displayName()).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                                       Spacer(),
                                       end,
                                   })
                                .id(device.id));
        }
        // The title names the device while one is chosen and is empty otherwise, when the dialog
        // is closed.
        std::string title = leaving.get() ? "Sign out " + leaving.get()->displayName() + "?" : "";
        // The dialog is open exactly while a device is remembered. Closing it forgets the device;
        // setting it to true does nothing, as that would not say which device is meant.
        Binding<bool> isLeaving{[leaving] { return leaving.get().has_value(); },
                                [leaving](bool on) {
                                    if (!on) leaving.set(std::nullopt);
                                }};
        // Copied while the card is built, so that the dialog's action still has the id if closing
        // the dialog clears the remembered device first.
        auto id = leaving.get() ? leaving.get()->id : std::string();
        rows.push_back(SDivider{});
        rows.push_back(HStack(14, VAlign::top,
                              {
                                  Text("Devices").font(Font::system(12.5)).foreground(NeonInk::tertiary)
                                      .frame(96, std::nullopt, Alignment::leading).padding(Edges::top, 3),
                                  VStack(8, HAlign::center, std::move(lines)),
                              })
                           .padding(Edges::vertical, 9)
                           .confirmationDialog(title, isLeaving, TitleVisibility::automatic,
                                               {DialogButton::destructive("Sign out", [&center, id] { center.signOut(id); }),
                                                DialogButton::cancel()},
                                               "It stops receiving your sessions. What it holds stays on it."));
    }

    rows.push_back(SDivider{});
    // Signing out here acts at once and passes no id, unlike the device list's call. Deleting only
    // opens the question; the account center is called from the dialog's own button.
    rows.push_back(HStack(18, VAlign::center,
                          {
                              Spacer(),
                              NeonTextButton{"Sign out", std::nullopt, NeonInk::secondary, [&center] { center.signOut(); }},
                              NeonTextButton{"Delete account", std::nullopt, neonHex(0xF29AA6),
                                             [confirmsDelete] { confirmsDelete.set(true); }},
                          })
                       .padding(Edges::vertical, 10)
                       .disabled(busy)
                       .confirmationDialog("Delete your account?", confirmsDelete.binding(), TitleVisibility::automatic,
                                           {DialogButton::destructive("Delete account", [&center] { center.deleteAccount(); }),
                                            DialogButton::cancel()},
                                           "Your sessions, lists and programmed blocks are erased from our server, and "
                                           "your other devices are signed out. What is on this computer stays on it."));
    return VStack(0, HAlign::leading, std::move(rows));
}

}  // namespace

// Must keep to the same condition as the body, which draws nothing when there is neither a preview
// nor a center from the bridge.
bool AccountSettingsGroup::isShown(Environment& env) { return preview || env.get<SyncBridge>().account(); }

View AccountSettingsGroup::body(Environment& env) const {
    // A preview goes before the bridge's center, and the bridge is then not asked for at all.
    AccountCenter* center = preview ? preview : env.get<SyncBridge>().account();
    if (!center) return EmptyView();
    // Comes after the null check, since it needs a real center, and before the rows read the
    // center's values.
    env.observe(*center);
    if (center->account.get()) return SettingsGroup{"Account", signedInRows(env, *center)};
    return SettingsGroup{"Account", signInRows(*center)};
}

}  // namespace morvane
