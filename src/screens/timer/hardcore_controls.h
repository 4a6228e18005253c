#pragma once

// The strict side of a session: the notice that stands in for the controls while a hardcore phase runs
// (HardcoreLockedIndicator), the weekly way out (EmergencyPassButton with its confirmation) and the
// hardcore switch (HardcoreToggle), and the pill of a scheduled nonstop block (ScheduledNonstopPill).

#include <cstdint>
#include <optional>
#include <string>

namespace morvane {

class TimerService;

// The notice's labels; the row is 72 pt high whatever its label.
namespace HardcoreNotice {
inline constexpr const char* page = "HARDCORE — STAY FOCUSED";
inline constexpr const char* immersion = "HARDCORE — NO WAY OUT";
inline constexpr const char* countdown = "FOCUS — NO ESCAPE";
}  // namespace HardcoreNotice

struct EmergencyPassFace {
    bool available = false;  // not used in this ISO week
    bool usable = false;     // available and a session is active
    std::string symbol;      // "shield" / "shield.slash"
    std::uint32_t symbolColor = 0;  // 0xFFB45C while usable; 0 means the faint ink
    std::string title = "Emergency pass";
    std::string caption;     // "1 left this week" / "Used this week", tertiary ink
    double opacity = 1;      // 1 while usable, else 0.55
    bool showsHover = false;
    std::string tooltip;
};

// The pill's look and its confirmation. A tap opens the dialog only while the pass is usable; the dialog's
// "Cancel session" uses the pass, which the engine checks again, so an answer given after the session
// ended changes nothing. The pass ends the session with every clock of it, the countdown and the
// stopwatch included.
class EmergencyPassButtonModel {
public:
    static constexpr const char* confirmTitle = "Use your Emergency Pass?";
    static constexpr const char* confirmMessage = "You only get 1 per week. Save it for real emergencies.";
    static constexpr const char* confirmAction = "Cancel session";  // destructive
    static constexpr const char* cancelAction = "Cancel";

    static EmergencyPassFace face(const TimerService& timer, bool hovered);

    bool showConfirm() const { return showConfirm_; }
    void tap(const TimerService& timer);
    void confirm(TimerService& timer);
    void cancel() { showConfirm_ = false; }

private:
    bool showConfirm_ = false;
};

struct HardcoreToggleFace {
    bool on = false;  // settings.isHardcore; a scheduled block's hard mode plays no part
    std::string symbol;            // "flame.fill" / "flame"
    std::uint32_t symbolColor = 0; // 0xFF7A3D when on; 0 means the faint ink
    std::string title;             // "Hardcore on" / "Hardcore"
    bool showsLock = false;        // "lock.fill" after the title when on
    double opacity = 1;            // while a timer runs: 1 when on, 0.4 when off
    bool showsHover = false;
    std::string tooltip;
};
HardcoreToggleFace hardcoreToggleFace(const TimerService& timer, bool hovered);
// Flips `isHardcore` in the engine's settings and saves them once; nothing while the timer runs.
void toggleHardcore(TimerService& timer);

// The nonstop pill: a lit dot, "Nonstop" and the protection's name when it has one; 34 pt high.
struct NonstopPill {
    std::string title = "Nonstop";
    std::optional<std::string> protectionName;
    std::string tooltip = "Blocked until this schedule block ends. No breaks.";
    static NonstopPill of(const TimerService& timer);
};

}  // namespace morvane
