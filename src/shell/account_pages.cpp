// The account card for the snapshot tool: signed out with Google offered, signed in with two devices, and
// signed in with the account kept in the file where no keyring answers.

#include "design/neon_palette.h"
#include "platform/secret_store.h"
#include "platform/ui/snapshot.h"
#include "shell/account_settings_group.h"
#include "sync/account_center.h"

namespace morvane {
namespace {

using namespace ui;

// Keeps nothing: the pages never read or write the user's own secrets.
struct AccountPagesNoSecrets : SecretStore {
    // A read answers missing whatever was written before, so no stored sign-in can reach the pages
    // through this store.
    SecretResult read(const std::string&, const std::string&) override { return {SecretResult::Status::missing}; }
    SecretResult write(const std::string&, const std::string&, const std::string&) override { return {}; }
    SecretResult remove(const std::string&, const std::string&) override { return {}; }
};

// One value for each page below, and one account center for each value.
enum class AccountPageState { signedOut, signedIn, keptInFile };

// Gives the center of the asked state. All three are static, since the card and its buttons hold
// on to a center by pointer or reference after this returns. The store, queue and HTTP client they
// point to are declared first and so are destroyed after them.
AccountCenter& accountPagesCenter(AccountPageState state) {
    static AccountPagesNoSecrets secrets;
    static QueuedSecretStore queued(secrets);
    static OfflineHttpClient http;
    AccountCenter::Config c;
    c.device = "mac-0000abcd";
    c.deviceName = "Desk";
    c.http = &http;
    c.secrets = &queued;
    c.googleClient = "123-abc.apps.googleusercontent.com";
    static AccountCenter out(SyncServer("https://sync.invalid", &http), c);
    static AccountCenter in(SyncServer("https://sync.invalid", &http), c);
    static AccountCenter inFile(SyncServer("https://sync.invalid", &http), c);
    if (state == AccountPageState::signedOut) return out;
    auto& center = state == AccountPageState::signedIn ? in : inFile;
    // Filled on the first call for a state only; a later call finds the account set and returns
    // the center as it is.
    if (!center.account.get()) {
        center.account = SyncAccount{"account-1", std::string("someone@example.com"), "google", "tok"};
        // Two devices, the least for which the card lists them; the second has no name, which
        // shows the fallback for an unnamed one.
        center.details = SyncServer::Details{{{"google", std::string("someone@example.com")}},
                                             {{"mac-0000abcd", std::string("Desk"), "linux", true},
                                              {"ios-1", std::nullopt, "ios", false}}};
        center.accountInFile = state == AccountPageState::keptInFile;
    }
    return center;
}

View accountPage(AccountPageState state) {
    // The card takes its center from this one static pointer, so it is set each time a page is
    // built, before the card's body runs.
    AccountSettingsGroup::preview = &accountPagesCenter(state);
    return View(AccountSettingsGroup{})
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

// The page sizes follow the rows shown: 170 high for the sign-in row, 300 with the account's rows,
// 350 with the note about the file added.
const SnapshotPage accountOut("shell.account.signed-out", {680, 170},
                              [](Environment&) { return accountPage(AccountPageState::signedOut); });
const SnapshotPage accountIn("shell.account.signed-in", {680, 300},
                             [](Environment&) { return accountPage(AccountPageState::signedIn); });
const SnapshotPage accountInFile("shell.account.kept-in-file", {680, 350},
                                 [](Environment&) { return accountPage(AccountPageState::keptInFile); });

}  // namespace
}  // namespace morvane
