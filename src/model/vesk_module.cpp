/*
 * Holds the display texts of every module in one switch, from which five small accessors each pick
 * a single member. Keeping a module's texts in one entry means a new module is described in one
 * place. There is no shared state, and each call builds its record afresh.
 */
#include "model/vesk_module.h"

namespace morvane {

namespace {

// The entries below fill these members by position. The four texts have the same type, so swapping
// a subtitle and an icon would still compile; keep the order.
struct ModuleTexts {
    std::string_view title, subtitle, icon, category;
    bool isAdvanced;
};

// For the budget module the record gives "Budget Mode", category "Rules" and true for advanced.
// Categories are plain repeated literals, so modules that belong together must spell theirs
// identically.
ModuleTexts texts(VeskModule module) {
    switch (module) {
        case VeskModule::schedule:
            return {"Schedule", "Automatically start focus windows.", "calendar.badge.clock", "Core", false};
        case VeskModule::budget:
            return {"Budget Mode", "Give distracting sites a strict time allowance.", "hourglass", "Rules", true};
        case VeskModule::scrollGuard:
            return {"Scroll Guard", "After a few minutes of scrolling, ask whether to go on or quit the site.",
                    "hand.draw.fill", "Rules", false};
        case VeskModule::creatorGate:
            return {"Creator Gate", "Unlock sites only while OBS is recording or streaming.", "video.fill", "Rules",
                    true};
        case VeskModule::veskPorn:
            return {"Vesk Porn", "Commit to permanent adult-content blocking for 30 to 365 days.",
                    "hand.raised.slash.fill", "Rules", true};
        case VeskModule::dailyTasks:
            return {"Daily Tasks", "Plan recurring tasks, check each day, and keep a daily conclusion.", "checklist",
                    "Progress", false};
        case VeskModule::habit:
            return {"Habit", "Track daily focus sessions across the year.", "square.grid.3x3.fill", "Progress",
                    false};
        case VeskModule::deadline:
            return {"Deadline", "Keep one big objective visible until the date hits.", "flag.checkered", "Progress",
                    false};
        case VeskModule::sounds:
            return {"Sounds", "Ambient sound and focus audio.", "waveform", "Experience", false};
        case VeskModule::posture:
            return {"Posture Guard", "Use the camera to catch sustained posture drift.", "figure.stand", "Experience",
                    true};
    }
    // A value outside the named cases gets empty texts and counts as not advanced.
    return {"", "", "", "", false};
}

}  // namespace

// The record is a temporary, but its views point at string literals, so the returned view stays
// valid after the record is gone.
std::string_view title(VeskModule module) { return texts(module).title; }
std::string_view subtitle(VeskModule module) { return texts(module).subtitle; }
std::string_view icon(VeskModule module) { return texts(module).icon; }
std::string_view category(VeskModule module) { return texts(module).category; }
bool isAdvanced(VeskModule module) { return texts(module).isAdvanced; }

}  // namespace morvane
