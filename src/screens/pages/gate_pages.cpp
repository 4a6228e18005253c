// The focus gate, its cards, the HUD, the mission card and the block cover for the snapshot tool, in the
// states that change how they look.

#include "design/neon_palette.h"
#include "enforcement/inert_enforcement.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/snapshot.h"
#include "screens/gate/block_cover_panel.h"
#include "screens/gate/focus_gate_view.h"
#include "screens/gate/focus_hud_view.h"
#include "screens/gate/preset_card_view.h"
#include "screens/gate/transition_card.h"
#include "screens/gate/transition_card_view.h"
#include "session/timer_service.h"

#include <memory>

namespace morvane {
namespace {

using namespace ui;

// Pages that draw the shared timer get it through here. The inert enforcement goes in on each call
// before the timer is fetched, because some of these pages put that timer into a running or
// hardcore state. Several callers want only this side effect and drop the returned reference.
TimerService& inertTimer() {
    installInertEnforcement();
    return TimerService::shared();
}

const SnapshotPage gate("gate.interactive", {1920, 1080}, [](Environment&) {
    inertTimer();
    return View(FocusGateView{"Choose your next focus", true});
});

// The same interactive gate at 1280 by 800 instead of 1920 by 1080, to show how the layout copes
// with less room.
const SnapshotPage gateSmall("gate.interactive.small", {1280, 800}, [](Environment&) {
    inertTimer();
    return View(FocusGateView{"Choose your next focus", true});
});

const SnapshotPage ambient("gate.ambient", {1280, 800}, [](Environment&) {
    inertTimer();
    return View(FocusGateView{"Choose your next focus", false});
});

// Builds a preset in memory without going through a store, so nothing is saved. Each app has the
// same name but its own identifier: with apps = 2 the list holds "app0" and "app1", and with 0 it
// stays empty.
FocusPreset lane(std::string name, std::string icon, std::uint32_t color, int apps, std::vector<std::string> sites,
                 std::string note = {}) {
    FocusPreset p;
    p.name = std::move(name);
    p.iconName = std::move(icon);
    p.colorHex = color;
    p.note = std::move(note);
    for (int i = 0; i < apps; ++i) p.allowedApps.push_back(BlockedApp{.name = "App", .bundleID = "app" + std::to_string(i)});
    for (auto& s : sites) p.allowedSites.push_back(BlockedSite{.domain = s});
    return p;
}

// Seven lanes on a laptop display: the lanes scroll, the task panel and "Start focus" stay on screen.
const SnapshotPage gateManyLanes("gate.interactive.seven-lanes", {1280, 800}, [](Environment& env) {
    inertTimer();
    // Built the first time this page is drawn and reused after that, so the seven lanes are added
    // once.
    static FocusPresetStore* store = [] {
        auto* s = new FocusPresetStore();  // kept for the life of the tool
        // Emptied first, so that the page shows exactly the seven lanes added below, whatever a
        // new store starts with.
        s->presets = {};
        for (const char* name : {"Deep Work", "Reading", "Writing", "Design", "Calls", "Research", "Admin"})
            s->addPreset(name);
        // What this store saved stays out of the pages of the application's own store.
        Preferences::standard().remove(FocusPresetStore::presetsKey);
        return s;
    }();
    env.provide(*store);
    return View(FocusGateView{"Choose your next focus", true});
});

const SnapshotPage cards("gate.cards", {900, 600}, [](Environment&) {
    auto card = [](FocusPreset p, bool selected) {
        // The width is fixed and the height is left open. Three cards make 3 × 270 = 810, the two
        // gaps 32 and the padding 48, 890 in all, which fits the page's 900.
        return View(FocusPresetCard{std::move(p), selected, [] {}}).frame(270, {});
    };
    // Each card tries a different edge: five sites, a note too long for the card, an icon that is
    // plain letters, an empty icon with a note of spaces only, an icon of two flags built from
    // four code points, a name too long for its card, and a single very long domain.
    return VStack(16, {HStack(16, {card(lane("Deep Work", "brain.head.profile", 0x8C5CFF, 2, {"github.com", "docs.rs", "chatgpt.com", "openai.com", "x.org"}, "Only your core tools."), true),
                                   card(lane("Reading", "\U0001F4DA", 0x22C55E, 1, {}, "A long note that runs over more than one line of the card and is cut at two."), false),
                                   card(lane("Writing", "ab", 0xF59E0B, 0, {}), false)}),
                       HStack(16, {card(lane("Design", "paintbrush.fill", 0xEC4899, 0, {"figma.com", "dribbble.com", "behance.net"}), false),
                                   card(lane("Calls", "", 0x38BDF8, 3, {"meet.google.com"}, "   "), true),
                                   card(lane("Flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 0xA855F7, 0, {}), false)}),
                       // Chips too long for one row: the domains that do not fit are counted in "+N".
                       HStack(16, {card(lane("Research", "magnifyingglass", 0x14B8A6, 12, {"scholar.google.com", "arxiv.org", "semanticscholar.org", "jstor.org"}, "Papers, notes and the library, for the literature review."), false),
                                   card(lane("A lane whose name is far too long for its card", "book", 0xF97316, 0, {"averyveryverylongdomainname-for-testing.example.com"}), false),
                                   card(lane("Mail", "envelope", 0x6366F1, 1, {"mail.example.com", "calendar.example.com"}), true)})})
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
});

// The HUD in one of its states, over a mid-grey desktop.
struct HudState {
    // The defaults describe a plain focus phase, so each page names only what differs from it.
    SessionType phase = SessionType::focus;
    bool lane = false, hardcore = false, scheduled = false;
};
// The timer and the preset store are the shared ones and keep what the previous page left in them.
// Every field that differs between states is therefore written on each call, also when it is off;
// a new field in HudState needs the same treatment.
View hudPage(HudState state) {
    auto& timer = inertTimer();
    auto& presets = FocusPresetStore::shared();
    timer.switchSession(state.phase);
    // Written after the switch of session, so this is the value that stays: 1122 seconds is 18:42
    // for focus, and 240 is 4:00 for either kind of break.
    timer.timeRemaining = state.phase == SessionType::focus ? 1122 : 240;
    PomodoroSettings s = timer.settings;
    s.isHardcore = state.hardcore;
    timer.settings = s;
    timer.isRunning = state.hardcore;
    timer.isScheduledSessionActive = state.scheduled;
    // The mission's details are set in every state; only the flag above tells the scheduled page
    // from the others.
    timer.scheduledMissionName = "Thesis chapter 2";
    timer.scheduledProtectionName = "Deep Work";
    timer.scheduledRhythm = ScheduleRhythm::pomodoro;
    // Taking the front lane requires the shared store to hold at least one. The other branch
    // clears the context, so a lane begun for an earlier page does not show up in this one.
    if (state.lane) presets.beginFocus(presets.presets.get().front(), "Draft the introduction");
    else presets.activeContext = std::nullopt;
    // The inner frame gives the HUD its own size; the outer one fills the page, so that the grey
    // covers all of it and not just the area behind the HUD.
    return View(FocusHUDView{})
        .frame(FocusHUDView::width, FocusHUDView::height)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(neonHex(0x3A3F4A));
}

const SnapshotPage hudLane("gate.hud.lane", {600, 100}, [](Environment&) { return hudPage({.lane = true}); });
const SnapshotPage hudHardcore("gate.hud.hardcore", {600, 100},
                               [](Environment&) { return hudPage({.hardcore = true}); });
const SnapshotPage hudBreak("gate.hud.break", {600, 100},
                            [](Environment&) { return hudPage({.phase = SessionType::shortBreak}); });
const SnapshotPage hudScheduled("gate.hud.scheduled", {600, 100}, [](Environment&) {
    return hudPage({.phase = SessionType::longBreak, .scheduled = true});
});

const SnapshotPage mission("gate.mission", {1440, 900}, [](Environment& env) {
    // Static because the environment is handed the model here and the view is drawn after this
    // function has returned.
    static TransitionCardModel card("Thesis chapter 2", "Deep Work", "09:00 \u2013 11:30 \u00b7 Nonstop", 5);
    env.provide(card);
    return View(ScheduledMissionTransitionView{});
});

const SnapshotPage cover("gate.cover", {480, 320}, [](Environment&) { return View(BlockCoverView{}); });

}  // namespace
}  // namespace morvane
