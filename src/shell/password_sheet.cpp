#include "shell/password_sheet.h"

#include "design/neon_action_buttons.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "platform/ui/key_monitor.h"

#include <string.h>

#include <cmath>

namespace morvane {

using namespace ui;

View passwordSheetView(const std::string& reason, const std::string& bullets, bool showsCaret,
                       std::function<void()> cancel, std::function<void()> confirm) {
    View field = ZStack(Alignment::leading,
                        {
                            bullets.empty() ? Text("Password").foreground(NeonInk::faint) : EmptyView(),
                            HStack(1, VAlign::center,
                                   {
                                       bullets.empty() ? EmptyView() : Text(bullets).id("password"),
                                       showsCaret ? Rectangle().fill(NeonPalette::violet.core).frame(1.5, 16) : EmptyView(),
                                   }),
                        });
    return VStack(16, HAlign::leading,
                  {
                      HStack(12, VAlign::center,
                             {
                                 NeonIcon{"lock", true, NeonPalette::violet, 18},
                                 Text(reason)
                                     .font(Font::system(13.5, Weight::medium))
                                     .foreground(NeonInk::primary)
                                     .fixedSize(false, true),
                             }),
                      neonField(field.frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})),
                      HStack(10, {Spacer(), NeonPillButton{.title = "Cancel", .action = std::move(cancel)},
                                  NeonPrimaryButton{.title = "OK", .action = std::move(confirm)}}),
                  })
        .padding(20)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(NeonInk::sidebar);
}

PasswordSheet::PasswordSheet(std::function<const Window*()> anchor) : anchor_(std::move(anchor)) {}

PasswordSheet::~PasswordSheet() {
    if (answer_) finish(false);
}

void PasswordSheet::ask(const std::string& reason, std::function<void(std::optional<std::string>)> answer) {
    if (answer_) finish(false);
    reason_ = reason;
    answer_ = std::move(answer);
    field_ = std::make_unique<TextEditingModel>(TextEditingModel::Options{.secure = true});
    field_->setClipboard(desktopClipboard());
    field_->focus();
    if (!window_) {
        window_ = std::make_unique<Window>(WindowStyle::titled, Rect{0, 0, size.width, size.height});
        window_->setTitle("Morvane");
        window_->setBackground(NeonInk::sidebar);
        window_->setLevel(WindowLevel::floating);
        window_->setMinimumSize(size);
        window_->setShouldClose([this] {
            finish(false);
            return false;
        });
    }
    Rect frame{0, 0, size.width, size.height};
    std::optional<Rect> over;
    if (const Window* a = anchor_ ? anchor_() : nullptr; a && a->isVisible()) over = a->frame();
    else if (auto screen = Window::mainScreen()) over = screen->visibleFrame;
    if (over) {
        frame.x = std::round(over->midX() - size.width / 2);
        frame.y = std::round(over->midY() - size.height / 2);
    }
    window_->setFrame(frame);
    // The sheet is modal: every key press of the application is the field's while it is open.
    keys_ = KeyMonitor::addLocalKeyDownMonitor([this](const KeyEvent& key) { return handleKey(key); });
    KeyMonitor::setTextEditing(true);
    render();
    window_->makeKeyAndShow();
}

void PasswordSheet::render() {
    if (!window_ || !field_) return;
    window_->setContent(passwordSheetView(reason_, field_->displayText(), true, [this] { cancel(); }, [this] { confirm(); }));
}

bool PasswordSheet::handleKey(const KeyEvent& key) {
    if (!answer_ || !field_) return false;
    if (key.key == Key::escape) {
        cancel();
        return true;
    }
    if (key.key == Key::returnKey || key.key == Key::enter) {
        confirm();
        return true;
    }
    if (auto binding = textCommandFor(key)) field_->perform(binding->command, binding->extend);
    else if (auto typed = textTypedBy(key)) field_->insertText(*typed);
    render();
    return true;
}

void PasswordSheet::finish(bool confirmed) {
    if (!answer_) return;
    auto answer = std::move(answer_);
    answer_ = nullptr;
    std::optional<std::string> password;
    if (confirmed && field_) password = field_->text();
    // The field's own copy is overwritten before it goes; the answer's copy is the checker's to wipe.
    if (field_) {
        auto& text = const_cast<std::string&>(field_->text());
        ::explicit_bzero(text.data(), text.size());
    }
    field_.reset();
    keys_.cancel();
    KeyMonitor::setTextEditing(false);
    if (window_) window_->hide();
    answer(std::move(password));
}

}  // namespace morvane
