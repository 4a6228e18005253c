#pragma once

// The password sheet: "Stop Session" asks for the user's password on a sheet over the main window, in a
// secure field. A wrong password keeps the sheet open and says so under the field (and the window the
// sheet is on shakes); a right one closes it; Cancel, Escape or a second request give up. What the check
// says while it runs (a fingerprint reader asking for a finger) shows under the reason.

#include "platform/owner_authentication.h"
#include "platform/signal.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvane {

// The state of the sheet, and the prompt the owner check asks through. The main window presents it
// (PasswordSheetPresenter); nothing here knows the window. Main thread only.
class PasswordSheet : public ObservableObject, public PasswordPrompt {
public:
    static constexpr const char* placeholder = "Password";
    static constexpr const char* wrongPassword = "Wrong password. Try again.";
    static constexpr double width = 380;

    PasswordSheet() = default;
    ~PasswordSheet() override;
    PasswordSheet(const PasswordSheet&) = delete;
    PasswordSheet& operator=(const PasswordSheet&) = delete;

    void ask(const std::string& reason, Submit submit, std::function<void()> cancelled) override;

    Published<bool> isPresented{this, false};
    Published<std::string> reason{this};
    Published<bool> isChecking{this, false};  // a password is being checked: OK waits for the verdict
    Published<bool> isWrong{this, false};     // the last password was wrong; said under the field
    // What the check of the last password said, in order: under the reason.
    Published<std::vector<std::string>> messages{this};
    // A password was wrong: the window the sheet is on shakes.
    Signal<> wrongPasswordGiven;

    // The secure field's text. The sheet keeps its own copy, wiped whenever it is replaced and when it
    // is handed over.
    ui::Binding<std::string> password();
    // OK or Return: the password goes to the check (nothing while one is checked).
    void confirm();
    // Cancel, Escape: the sheet closes and the request is given up.
    void cancel();

private:
    void close();
    void clearPassword();

    std::string password_;
    Submit submit_;
    std::function<void()> cancelled_;
    std::uint64_t request_ = 0;  // the open request, so that a verdict for an earlier one is ignored
    Lifetime lifetime_;
};

// The sheet's content: the reason beside a lock, the secure field with what went wrong under it, and the
// buttons Cancel and OK. It reads the PasswordSheet of its environment.
struct PasswordSheetView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const PasswordSheetView&, const PasswordSheetView&) = default;
};

// Presents the environment's PasswordSheet over the view it modifies while the sheet asks.
struct PasswordSheetPresenter {
    ui::View body(ui::View content, ui::Environment& env) const;
    friend bool operator==(const PasswordSheetPresenter&, const PasswordSheetPresenter&) = default;
};

}  // namespace morvane
