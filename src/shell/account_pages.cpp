// The account card for the snapshot tool: signed out with Google offered, and signed in with two devices.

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
    SecretResult read(const std::string&, const std::string&) override { return {SecretResult::Status::missing}; }
    SecretResult write(const std::string&, const std::string&, const std::string&) override { return {}; }
    SecretResult remove(const std::string&, const std::string&) override { return {}; }
};

AccountCenter& accountPagesCenter(bool signedIn) {
    static AccountPagesNoSecrets secrets;
    static OfflineHttpClient http;
    AccountCenter::Config c;
    c.device = "mac-0000abcd";
    c.deviceName = "Desk";
    c.http = &http;
    c.secrets = &secrets;
    c.googleClient = "123-abc.apps.googleusercontent.com";
    static AccountCenter out(SyncServer("https://sync.invalid", &http), c);
    static AccountCenter in(SyncServer("https://sync.invalid", &http), c);
    if (signedIn && !in.account.get()) {
        in.account = SyncAccount{"account-1", std::string("someone@example.com"), "google", "tok"};
        in.details = SyncServer::Details{{{"google", std::string("someone@example.com")}},
                                         {{"mac-0000abcd", std::string("Desk"), "linux", true},
                                          {"ios-1", std::nullopt, "ios", false}}};
    }
    return signedIn ? in : out;
}

View accountPage(bool signedIn) {
    AccountSettingsGroup::preview = &accountPagesCenter(signedIn);
    return View(AccountSettingsGroup{})
        .padding(28)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage accountOut("shell.account.signed-out", {680, 170}, [](Environment&) { return accountPage(false); });
const SnapshotPage accountIn("shell.account.signed-in", {680, 300}, [](Environment&) { return accountPage(true); });

}  // namespace
}  // namespace morvane
