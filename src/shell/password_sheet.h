#pragma once

#include "platform/owner_authentication.h"
#include "platform/signal.h"
#include "platform/ui/text_editing.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// What the password sheet shows: the reason, the password as bullets with the caret, and the buttons.
ui::View passwordSheetView(const std::string& reason, const std::string& bullets, bool showsCaret,
                           std::function<void()> cancel, std::function<void()> confirm);

// Asks for the user's password in a small window of the application's own look, in front of everything
// else of the application: the reason, a secure field and the buttons Cancel and OK. While it is open it
// takes every key press of the application: typing goes into the field, Return answers with the
// password, Escape and closing the window cancel. A second request while one is open cancels the first.
// `anchor` gives the window to centre the sheet over when it is visible (else the main screen's centre).
class PasswordSheet : public PasswordPrompt {
public:
    static constexpr ui::Size size{380, 160};

    explicit PasswordSheet(std::function<const ui::Window*()> anchor = {});
    ~PasswordSheet() override;

    void ask(const std::string& reason, std::function<void(std::optional<std::string>)> answer) override;

    bool isAsking() const { return answer_ != nullptr; }
    // The sheet's window, made on the first request.
    ui::Window* window() const { return window_.get(); }
    void cancel() { finish(false); }
    void confirm() { finish(true); }

private:
    bool handleKey(const ui::KeyEvent& key);
    void finish(bool confirmed);
    void render();

    std::function<const ui::Window*()> anchor_;
    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<ui::TextEditingModel> field_;
    std::string reason_;
    std::function<void(std::optional<std::string>)> answer_;
    Subscription keys_;
};

}  // namespace morvane
