/*
 * Carries a password request from ask() to its end and draws the sheet for it. confirm() hands the
 * typed text to the check; a right verdict ends the request through close(), a wrong one leaves it
 * open for another try, and cancel() closes it and tells the asker. The request number goes up on
 * opening and on closing, so a callback from an earlier request can tell that it is stale. The
 * views read the published values and pass presses on to confirm() and cancel().
 */
#include "shell/password_sheet.h"

#include "design/neon_action_buttons.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "platform/ui/text_editing.h"

#include <utility>

namespace morvane {

using namespace ui;

namespace {
// What went wrong, under the field: the colour of the pages' other refusals.
constexpr Color kPasswordRefusalInk = neonHex(0xF29AA6);
}  // namespace

// --- The state ---------------------------------------------------------------------------------------------

PasswordSheet::~PasswordSheet() { secureWipe(password_); }

void PasswordSheet::ask(const std::string& reasonText, Submit submit, std::function<void()> cancelled) {
    // The open request is given up before its callbacks are overwritten below, so its asker still
    // hears of the cancellation.
    if (isPresented) cancel();
    ++request_;
    submit_ = std::move(submit);
    cancelled_ = std::move(cancelled);
    clearPassword();
    reason = reasonText;
    isChecking = false;
    isWrong = false;
    messages = {};
    // Set last, once the reason, flags and messages belong to the new request, so the sheet does
    // not open on what the former one left.
    isPresented = true;
}

// Both functions hold a bare this, so the binding must not be used after the sheet is gone.
Binding<std::string> PasswordSheet::password() {
    return {[this] { return password_; },
            [this](std::string typed) {
                secureWipe(password_);
                password_ = std::move(typed);
                // Moving a short string usually copies its characters and may leave them in the
                // source, so the argument is wiped too.
                secureWipe(typed);
            }};
}

// The field shows what the binding holds at the next render: emptied here, it starts empty again.
void PasswordSheet::clearPassword() { secureWipe(password_); }

void PasswordSheet::confirm() {
    // The isChecking test keeps a second Return from sending another password while a verdict is
    // pending.
    if (!isPresented || isChecking || !submit_) return;
    std::string typed = std::move(password_);
    // Wipes what the move may have left behind, and the field is empty while the check runs.
    clearPassword();
    isChecking = true;
    messages = {};
    // A copy: a verdict given at once may close the sheet, which drops submit_.
    const Submit submit = submit_;
    // The number is copied at the time of submitting and compared with the member later. The first
    // ask() makes it 1 and a cancel makes it 2, so a message still carrying 1 is dropped.
    auto note = lifetime_.guard([this, request = request_](std::string message) {
        if (request != request_ || !isPresented) return;  // given up meanwhile
        messages.mutate([&](std::vector<std::string>& said) { said.push_back(std::move(message)); });
    });
    submit(std::move(typed), lifetime_.guard([this, request = request_](bool right) {
        if (request != request_ || !isPresented) return;  // given up meanwhile
        isChecking = false;
        if (right) {
            // Uses close() and not cancel(), which would report a successful request to the asker
            // as given up.
            close();
            return;
        }
        // submit_ and request_ are left as they are, so the next confirm() tries again within the
        // same request.
        isWrong = true;
        clearPassword();
        wrongPasswordGiven.emit();
    }), std::move(note));
}

void PasswordSheet::cancel() {
    if (!isPresented) return;
    // Taken out first because close() drops the member. It runs last, on a sheet that is already
    // closed, so a cancel() from inside it returns at once.
    auto cancelled = std::move(cancelled_);
    close();
    if (cancelled) cancelled();
}

void PasswordSheet::close() {
    // Makes the callbacks of a check still running stale, whichever way the request ended.
    ++request_;
    submit_ = nullptr;
    cancelled_ = nullptr;
    clearPassword();
    isChecking = false;
    isWrong = false;
    messages = {};
    isPresented = false;
}

// --- The views ---------------------------------------------------------------------------------------------

View PasswordSheetView::body(Environment& env) const {
    // The actions below capture this reference, so the sheet must outlive the views built here.
    auto& sheet = env.get<PasswordSheet>();
    // Starts as true, so the field asks for the focus when the sheet first appears.
    const auto focused = env.state<bool>("focused", true);
    const bool wrong = sheet.isWrong.get();
    View field = SecureField(PasswordSheet::placeholder, sheet.password())
                     .textFieldStyle(TextFieldStyle::plain)
                     .foreground(NeonInk::bright)
                     .font(Font::system(13.5))
                     .focused(focused.binding())
                     .onSubmit([&sheet] { sheet.confirm(); })
                     .id("password");
    return VStack(16, HAlign::leading,
                  {
                      HStack(12, VAlign::center,
                             {
                                 NeonIcon{"lock", true, NeonPalette::violet, 18},
                                 VStack(4, HAlign::leading,
                                        {
                                            Text(sheet.reason.get())
                                                .font(Font::system(13.5, Weight::medium))
                                                .foreground(NeonInk::primary)
                                                .fixedSize(false, true),
                                            // By place: PAM may say the same thing twice.
                                            ForEach(0, static_cast<int>(sheet.messages.get().size()),
                                                    [&sheet](int i) {
                                                        return Text(sheet.messages.get()[static_cast<std::size_t>(i)])
                                                            .font(Font::system(12))
                                                            .foreground(NeonInk::secondary)
                                                            .fixedSize(false, true);
                                                    }),
                                        }),
                             }),
                      VStack(6, HAlign::leading,
                             {
                                 neonField(field.frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})),
                                 If(wrong, [] {
                                     return Text(PasswordSheet::wrongPassword)
                                         .font(Font::system(12))
                                         .foreground(kPasswordRefusalInk)
                                         .padding(Edges::leading, 2);
                                 }),
                             }),
                      HStack(10, {Spacer(), NeonPillButton{.title = "Cancel", .action = [&sheet] { sheet.cancel(); }},
                                  View(NeonPrimaryButton{.title = "OK", .action = [&sheet] { sheet.confirm(); }})
                                      .disabled(sheet.isChecking.get())}),
                  })
        .padding(20)
        .frame(PasswordSheet::width, std::nullopt)
        .background(NeonInk::sidebar);
}

View PasswordSheetPresenter::body(View content, Environment& env) const {
    auto& sheet = env.get<PasswordSheet>();
    // Closing the sheet any other way (Escape) gives the request up.
    Binding<bool> presented{[&sheet] { return sheet.isPresented.get(); },
                            [&sheet](bool shown) {
                                // After close() isPresented is already false and cancel() returns
                                // at once, so a dismissal that follows a right password does not
                                // count as giving up.
                                if (!shown) sheet.cancel();
                            }};
    return content.sheet(presented, [] { return View(PasswordSheetView{}); });
}

}  // namespace morvane
