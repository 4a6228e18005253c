#pragma once

#include "platform/ui/view.h"

namespace morvane {

class AccountCenter;

// The "Account" card of the Settings page: signing this machine in to the account server (with Google),
// the line's state, the account's sign-ins and devices, signing a device or this machine out, deleting the
// account. It shows nothing when no account server is configured. The logic is the account center's.
struct AccountSettingsGroup {
    // Shown in place of the hub's account center when set (design previews and tests).
    static inline AccountCenter* preview = nullptr;

    ui::View body(ui::Environment& env) const;
    // Whether the card has anything to show: an account server to sign in to (or a preview).
    static bool isShown(ui::Environment& env);
};

}  // namespace morvane
