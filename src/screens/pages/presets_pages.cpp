// The presets editor for the snapshot tool: the page with three lanes at the main window's page size, the
// same page while a session runs and under the Soft Block notice, and its two sheets at their own size.
// Each page has its own store and engine, so the pages do not depend on each other.

#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/ui/snapshot.h"
#include "screens/presets/presets_view.h"
#include "session/timer_service.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

// The page inside the main window at its first size (1100 × 720, less the sidebar and its rule).
constexpr Size kPage{879, 720};

std::vector<InstalledApp> catalogue() {
    return {{"Code", "org.example.Code.desktop", "/apps/code.desktop"},
            {"Files", "org.example.Files.desktop", "/apps/files.desktop"},
            {"Mail", "org.example.Mail.desktop", "/apps/mail.desktop"},
            {"Terminal", "org.example.Terminal.desktop", "/apps/terminal.desktop"}};
}

// A new object kept for the life of the tool where it stays reachable: its signals and timers refer to it,
// so a pointer dropped after the page is built would leave it in a cycle of its own.
template <class T>
T& presetsPagesKept() {
    static auto* kept = new std::vector<std::unique_ptr<T>>;
    return *kept->emplace_back(std::make_unique<T>());
}

// Three lanes, the first with two apps and two sites. Nothing it saves stays for the next page.
FocusPresetStore& lanes() {
    auto* s = &presetsPagesKept<FocusPresetStore>();
    s->presets = {};
    s->addPreset("Deep Work");
    s->addPreset("Writing");
    s->addPreset("Design");
    FocusPreset first = s->presets.get()[0];
    first.note = "Code and docs, nothing else";
    first.iconName = "terminal.fill";
    s->updatePreset(first);
    FocusPreset writing = s->presets.get()[1];
    writing.iconName = "\u270D\uFE0F";
    writing.colorHex = 0x3FC1C9;
    s->updatePreset(writing);
    auto apps = catalogue();
    s->addApp(apps[0], s->presets.get()[0]);
    s->addApp(apps[3], s->presets.get()[0]);
    s->addSite("github.com", s->presets.get()[0]);
    s->addSite("https://docs.example.org/guide", s->presets.get()[0]);
    Preferences::standard().remove(FocusPresetStore::presetsKey);
    Preferences::standard().remove(FocusPresetStore::activeContextKey);
    return *s;
}

View presetsPage(Environment& env, const std::function<void(TimerService&)>& setUp) {
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    TimerService* timer = &presetsPagesKept<TimerService>();
    setUp(*timer);
    env.provide(*timer);
    env.provide(lanes());
    return FocusPresetsView{[] {
        AppPickerModel::Catalogue c;
        c.cached = [] { return std::optional(catalogue()); };
        return c;
    }};
}

void vesk(TimerService& t, bool softBlock) {
    PomodoroSettings s = t.settings;
    s.isVeskModeEnabled = true;
    s.isSoftBlocklistEnabled = softBlock;
    t.settings = s;
}

const SnapshotPage page("screens.presets", kPage, [](Environment& env) {
    return presetsPage(env, [](TimerService& t) { vesk(t, false); });
});

const SnapshotPage locked("screens.presets.session", kPage, [](Environment& env) {
    return presetsPage(env, [](TimerService& t) {
        vesk(t, false);
        t.isSessionActive = true;
    });
});

const SnapshotPage softBlock("screens.presets.soft-block", kPage, [](Environment& env) {
    return presetsPage(env, [](TimerService& t) { vesk(t, true); });
});

const SnapshotPage appPicker("screens.presets.app-picker", {FocusAppPickerSheet::width, FocusAppPickerSheet::height},
                             [](Environment&) {
                                 AppPickerModel::Catalogue c;
                                 c.cached = [] { return std::optional(catalogue()); };
                                 return View(FocusAppPickerSheet{{"org.example.Mail.desktop"}, {}, c});
                             });

const SnapshotPage iconPicker("screens.presets.icon-picker", {FocusIconPickerSheet::width, FocusIconPickerSheet::height},
                              [](Environment&) { return View(FocusIconPickerSheet{"scope", 0x8C5CFF, {}}); });

}  // namespace
}  // namespace morvane
