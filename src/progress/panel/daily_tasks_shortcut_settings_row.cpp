#include "progress/panel/daily_tasks_shortcut_settings_row.h"

#include "design/neon_action_buttons.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/window.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"

#include <memory>

namespace morvane {

using namespace ui;

std::pair<std::optional<std::uint32_t>, std::uint32_t> DailyTasksShortcutSettingsRow::shortcutOf(const KeyEvent& event) {
    std::uint32_t modifiers = 0;
    if (event.has(Modifier::control)) modifiers |= modifier_flag::control;
    if (event.has(Modifier::alt)) modifiers |= modifier_flag::option;
    if (event.has(Modifier::shift)) modifiers |= modifier_flag::shift;
    if (event.has(Modifier::meta)) modifiers |= modifier_flag::command;
    if (event.nativeKeySym != 0) return {macKeyCodeForKeysym(event.nativeKeySym), modifiers};
    // A press without a keysym (made by a test): its key's usual one.
    std::uint32_t keysym = 0;
    switch (event.key) {
        case Key::character:
            if (event.charactersIgnoringModifiers.size() == 1)
                keysym = static_cast<unsigned char>(event.charactersIgnoringModifiers[0]);
            if (event.has(Modifier::keypad) && keysym >= '0' && keysym <= '9') keysym = 0xffb0 + (keysym - '0');
            break;
        case Key::returnKey: keysym = 0xff0d; break;
        case Key::enter: keysym = 0xff8d; break;
        case Key::escape: keysym = 0xff1b; break;
        case Key::space: keysym = ' '; break;
        case Key::tab: keysym = 0xff09; break;
        case Key::backspace: keysym = 0xff08; break;
        case Key::deleteForward: keysym = 0xffff; break;
        case Key::left: keysym = 0xff51; break;
        case Key::right: keysym = 0xff53; break;
        case Key::up: keysym = 0xff52; break;
        case Key::down: keysym = 0xff54; break;
        case Key::home: keysym = 0xff50; break;
        case Key::end: keysym = 0xff57; break;
        case Key::pageUp: keysym = 0xff55; break;
        case Key::pageDown: keysym = 0xff56; break;
        case Key::unknown: break;
    }
    return {keysym ? macKeyCodeForKeysym(keysym) : std::nullopt, modifiers};
}

bool DailyTasksShortcutSettingsRow::isModifierPress(const KeyEvent& event) {
    const std::uint32_t sym = event.nativeKeySym;
    return (sym >= 0xffe1 && sym <= 0xffee)     // Shift, Control, Caps Lock, Meta, Alt, Super, Hyper
           || (sym >= 0xfe01 && sym <= 0xfe13)  // the ISO level and group shifts (AltGr)
           || sym == 0xff7e || sym == 0xff7f;   // Mode_switch, Num Lock
}

std::function<void()>& DailyTasksShortcutSettingsRow::bell() {
    static std::function<void()> ring = [] { Application::beep(); };
    return ring;
}

namespace {

// What recording holds: the key monitor, and the keyboard of the display taken by the window the row is in,
// so that a combination another program holds reaches the recorder (and its grab can be tried) instead of
// that program. It listens only while the user types into this application: the moment the window loses
// the focus (a click in another program, the window hidden) or the application stops being the active
// one, the keyboard goes back and the recording ends, so that keys meant for another program reach it and
// never become the shortcut.
struct ShortcutRecording {
    Subscription monitor;
    Window* window = nullptr;
    Subscription windowClosed, windowLeft, applicationLeft;
    // Shared with the key monitor, which may still be handed a key that was read before the focus left.
    std::shared_ptr<bool> listening = std::make_shared<bool>(true);
    std::function<void()> stop;

    ~ShortcutRecording() {
        if (window) window->releaseKeyboard();
    }
    void listenWhileActive() {
        applicationLeft = Application::activeChanged().subscribe([this](bool active) {
            if (!active) leave();
        });
        window = Window::keyWindow();
        if (!window) return;
        window->grabKeyboard();  // best effort: where the system refuses, the keys come as they come
        windowClosed = window->closed().subscribe([this] { window = nullptr; });
        windowLeft = window->focusLost().subscribe([this] { leave(); });
    }
    void leave() {
        if (!*listening) return;
        *listening = false;
        if (window) window->releaseKeyboard();  // at once: the next key is the other program's
        RunLoop::main().post(stop);
    }
};

}  // namespace

View DailyTasksShortcutSettingsRow::body(Environment& env) const {
    auto& controller = env.get<DailyTasksQuickPanelController>();
    const auto isRecording = env.state<bool>("isRecording", false);
    // The key monitor and the keyboard while recording; shared so that the state can hold them.
    const auto keyMonitor = env.state<std::shared_ptr<ShortcutRecording>>("keyMonitor", nullptr);

    auto stopRecording = [isRecording, keyMonitor] {
        if (*keyMonitor) keyMonitor.set(nullptr);
        isRecording.set(false);
    };
    auto beginRecording = [isRecording, keyMonitor, stopRecording, &controller] {
        if (*isRecording) return;
        isRecording.set(true);
        auto recording = std::make_shared<ShortcutRecording>();
        recording->stop = stopRecording;
        recording->monitor = KeyMonitor::addLocalKeyDownMonitor(
            [stopRecording, &controller, listening = recording->listening](const KeyEvent& e) {
                // A key read after the focus left was typed for another program: not recorded, no bell.
                if (!*listening) return true;
                // Control, Alt or Shift pressed on the way to a chord are part of recording it.
                if (isModifierPress(e)) return true;
                auto [keyCode, modifiers] = shortcutOf(e);
                if (keyCode == 53u) {
                    RunLoop::main().post(stopRecording);
                } else if (!keyCode || !DailyTasksShortcut::hasCommandModifier(modifiers)) {
                    if (auto& ring = bell()) ring();  // not a shortcut: go on waiting
                } else {
                    RunLoop::main().post([&controller, stopRecording, code = *keyCode, modifiers] {
                        controller.updateShortcut(code, DailyTasksShortcut::supportedModifiers(modifiers));
                        stopRecording();
                    });
                }
                return true;  // while recording no key reaches anything else
            });
        recording->listenWhileActive();
        keyMonitor.set(std::move(recording));
    };

    const bool recording = *isRecording;
    View recorder = Button(beginRecording,
                           neonPlate(Text(recording ? recordingText : controller.shortcut.get().displayName())
                                         .font(Font::monospaced(12.5, Weight::medium))
                                         .foreground(recording ? Color::white() : NeonInk::primary)
                                         .padding(Edges::horizontal, 12)
                                         .frame(FlexFrame{.minWidth = 92, .minHeight = 30, .maxHeight = 30}),
                                     9, recording, NeonPalette::violet))
                        .accessibilityLabel(shortcutName)
                        .accessibilityValue(recording ? recordingText : controller.shortcut.get().displayName())
                        .accessibilityHint(shortcutHint);
    View trailing = HStack(14, VAlign::center,
                           {
                               recorder,
                               View(NeonTextButton{"Preview", std::nullopt, NeonInk::secondary,
                                                   [stopRecording, &controller] {
                                                       stopRecording();
                                                       controller.toggle();
                                                   }}),
                               View(NeonTextButton{"Reset", std::nullopt, NeonInk::faint,
                                                   [stopRecording, &controller] {
                                                       stopRecording();
                                                       controller.resetShortcut();
                                                   }}),
                           });
    const auto& error = controller.registrationError.get();
    return VStack(0, HAlign::leading,
                  {
                      View(NeonRow{"checklist", false, NeonPalette::violet, title, std::string(detail), trailing}),
                      If(error.has_value(), [&] {
                          return Text(error.value_or("")).font(Font::system(11.5)).foreground(neonHex(0xF29AA6))
                              .padding(Edges::horizontal, 16)
                              .padding(Edges::bottom, 10);
                      }),
                  })
        .onDisappear(stopRecording);
}

}  // namespace morvane
