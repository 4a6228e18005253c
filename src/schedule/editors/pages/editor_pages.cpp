// The schedule editors for the snapshot tool: the simple planner empty, with two blocks and with a live
// block locked by the hard routine; the mission inspector for a soft and a vesk mission, a one-off, a daily
// and a weekly one, and a live one; the empty inspector; the app picker with icons. Each page has its own
// engine and stores; the launch agent is inert, so nothing is written for the user's session manager.

#include "design/neon_palette.h"
#include "enforcement/app_blocker.h"
#include "enforcement/installed_app_catalogue.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/snapshot.h"
#include "schedule/editors/empty_inspector.h"
#include "schedule/editors/mission_inspector.h"
#include "schedule/editors/simple_planner.h"
#include "schedule/editors/soft_app_picker.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace morvane {
namespace {

using namespace ui;
namespace fs = std::filesystem;

// The planner below the Schedule page's header, in the main window at its first size.
constexpr Size kPlanner{879, 640};
// The inspector column of the calendar planner, tall enough to show every section at once.
constexpr Size kInspector{286, 1060};

struct InertScheduleAgent : ScheduleAgent {
    void install(Files) override {}
    void remove() override {}
};

void quietSchedule() {
    static const bool installed = [] {
        SharedInstances::install<ScheduleAgent>(std::make_unique<InertScheduleAgent>());
        return true;
    }();
    (void)installed;
}

std::vector<FocusPreset> lanes() {
    FocusPreset deep{.name = "Deep Work", .colorHex = 0x8C5CFF, .iconName = "terminal.fill"};
    deep.allowedApps = {BlockedApp{.name = "Code", .bundleID = "code.desktop"}, BlockedApp{.name = "Terminal", .bundleID = "org.gnome.Terminal.desktop"},
                        BlockedApp{.name = "Files", .bundleID = "org.gnome.Nautilus.desktop"}};
    FocusPreset writing{.name = "Writing", .colorHex = 0x3FC1C9};
    writing.allowedSites = {BlockedSite{.domain = "docs.example.org"}};
    return {deep, writing};
}

ScheduleEntry block(const std::string& label, int start, int end, std::set<Weekday> days, ScheduleRhythm rhythm,
                    ScheduleProtectionMode mode = ScheduleProtectionMode::vesk) {
    return ScheduleEntry({.label = label, .days = std::move(days), .startMinutes = start, .endMinutes = end,
                          .protectionMode = mode, .rhythm = rhythm});
}

const std::set<Weekday> kWorkdays{Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};

// The engine and stores of the planner page being drawn. The tool draws one page at a time and lets go of a
// page before it builds the next, so those of the page before are released when the next one is built.
struct PlannerPageObjects {
    std::unique_ptr<TimerService> timer;
    std::unique_ptr<FocusPresetStore> presets;
    std::unique_ptr<BlocklistStore> blocklist;
    std::unique_ptr<ScheduleService> service;
};

// A planner over its own engine and stores; `setUp` fills the engine.
View planner(Environment& env, const std::function<void(ScheduleService&)>& setUp) {
    static auto* objects = new PlannerPageObjects();  // kept for the life of the tool
    quietSchedule();
    objects->service.reset();
    *objects = {};
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    objects->timer = std::make_unique<TimerService>();
    objects->presets = std::make_unique<FocusPresetStore>();
    objects->blocklist = std::make_unique<BlocklistStore>();
    objects->service = std::make_unique<ScheduleService>();
    objects->presets->presets = lanes();
    setUp(*objects->service);
    env.provide(*objects->service);
    env.provide(*objects->timer);
    env.provide(*objects->presets);
    env.provide(*objects->blocklist);
    return View(ScheduleSimplePlanner{[] {}}).background(NeonInk::void_);
}

const SnapshotPage plannerEmpty("schedule.editors.planner.empty", kPlanner, [](Environment& env) {
    return planner(env, [](ScheduleService&) {});
});

std::vector<ScheduleEntry> twoBlocks() {
    ScheduleEntry morning = block("Deep work", 540, 690, kWorkdays, ScheduleRhythm::pomodoro);
    ScheduleEntry evening = block("Reading", 1140, 1230, {Weekday::sat, Weekday::sun}, ScheduleRhythm::continuous,
                                  ScheduleProtectionMode::soft);
    evening.isEnabled = false;
    return {morning, evening};
}

const SnapshotPage plannerBlocks("schedule.editors.planner.blocks", kPlanner, [](Environment& env) {
    return planner(env, [](ScheduleService& s) {
        s.simpleEntries = twoBlocks();
        s.isEnabled = true;
        s.nextBlockDescription = "Deep work \u00B7 Tomorrow 09:00 \u00B7 in 20 hr.";
    });
});

const SnapshotPage plannerLive("schedule.editors.planner.live", kPlanner, [](Environment& env) {
    return planner(env, [](ScheduleService& s) {
        auto blocks = twoBlocks();
        s.simpleEntries = blocks;
        s.isEnabled = true;
        s.hardRoutineEnabled = true;
        // As the engine publishes a running block (it is not evaluating here).
        s.activeEntryID = blocks[0].id;
        s.isCurrentlyInBlock = true;
    });
});

// --- The inspector ---

// Holds the mission in its own state, as the page's list would, so that edits show.
struct InspectorScene {
    ScheduleEntry initial;
    bool live = false;
    bool overlap = false;

    View body(Environment& env) const {
        const State<ScheduleEntry> mission = env.state<ScheduleEntry>("mission", initial);
        const Calendar calendar = Calendar::current();
        return ScheduleEntryInspector{mission.binding(), lanes(), PomodoroSettings{}, true, live, overlap,
                                      calendar.startOfDay(RunLoop::main().now()), [] {}};
    }
};

View inspector(ScheduleEntry mission, bool live = false, bool overlap = false) {
    return View(InspectorScene{std::move(mission), live, overlap}).padding(0).background(NeonInk::void_);
}

ScheduleEntry softMission() {
    ScheduleEntry e = block("Deep work", 540, 630, {Weekday::mon, Weekday::wed}, ScheduleRhythm::continuous,
                            ScheduleProtectionMode::soft);
    e.softBlockedApps = {BlockedApp{.name = "Slack", .bundleID = "com.slack.Slack.desktop"}};
    e.softBlockedSites = {BlockedSite{.domain = "https://www.YouTube.com/feed"}};
    return e;
}

const SnapshotPage inspectorSoft("schedule.editors.inspector.soft", kInspector, [](Environment&) {
    return inspector(softMission(), false, true);
});

const SnapshotPage inspectorVesk("schedule.editors.inspector.vesk", kInspector, [](Environment&) {
    ScheduleEntry e = block("Writing sprint", 600, 690, {Weekday::tue}, ScheduleRhythm::pomodoro);
    e.presetID = lanes()[0].id;
    return inspector(e);
});

const SnapshotPage inspectorOnce("schedule.editors.inspector.once", kInspector, [](Environment&) {
    ScheduleEntry e = softMission();
    e.recurrence = ScheduleRecurrence::once;
    e.scheduledDate = Calendar::current().startOfDay(RunLoop::main().now());
    return inspector(e);
});

const SnapshotPage inspectorDaily("schedule.editors.inspector.daily", kInspector, [](Environment&) {
    ScheduleEntry e = block("Morning pages", 420, 465, {}, ScheduleRhythm::continuous);
    e.recurrence = ScheduleRecurrence::daily;
    return inspector(e);
});

const SnapshotPage inspectorWeekly("schedule.editors.inspector.weekly", kInspector, [](Environment&) {
    ScheduleEntry e = softMission();
    const Calendar calendar = Calendar::current();
    e.recurrenceStartDate = calendar.startOfDay(calendar.date(2026, 3, 2));
    e.softBlockedApps.clear();
    e.softBlockedSites.clear();
    return inspector(e);
});

const SnapshotPage inspectorLive("schedule.editors.inspector.live", kInspector, [](Environment&) {
    return inspector(softMission(), true);
});

const SnapshotPage inspectorEmpty("schedule.editors.inspector.empty", {286, 640}, [](Environment&) {
    return View(ScheduleInspectorEmpty{[] {}}).background(NeonInk::void_);
});

// --- The app picker ---

// A catalogue of its own: desktop entries whose icons are drawn files, written once into a folder of the
// tool's own.
struct PickerCatalogue : AppBlockerService {
    std::vector<InstalledApp> apps;
    std::optional<std::vector<InstalledApp>> cachedInstalledApps() override { return apps; }
    std::vector<InstalledApp> getInstalledApps() override { return apps; }
    void preloadInstalledApps() override {}
};

std::vector<InstalledApp> pickerApps() {
    // Gone when the tool ends.
    static const struct Folder {
        fs::path path = fs::temp_directory_path() / ("morvane-snapshot-apps-" + std::to_string(::getpid()));
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } scratch;
    const fs::path& folder = scratch.path;
    fs::create_directories(folder);
    struct App {
        const char* name;
        const char* id;
        const char* color;
        const char* letter;
    };
    const App apps[] = {{"Discord", "com.discordapp.Discord", "#5865F2", "D"}, {"Files", "org.gnome.Nautilus", "#3D8FD1", "F"},
                        {"Firefox", "firefox", "#FF7139", "F"},               {"GIMP", "org.gimp.GIMP", "#7D6E5B", "G"},
                        {"Slack", "com.slack.Slack", "#4A154B", "S"},         {"Steam", "steam", "#1B2838", "S"},
                        {"Terminal", "org.gnome.Terminal", "#2E3436", ">"},   {"Text Editor", "org.gnome.TextEditor", "#F6D32D", "T"},
                        {"Videos", "org.gnome.Totem", "#C01C28", ""}};
    std::vector<InstalledApp> out;
    for (const App& app : apps) {
        const fs::path entry = folder / (std::string(app.id) + ".desktop");
        std::string icon;
        if (*app.letter) {
            const fs::path svg = folder / (std::string(app.id) + ".svg");
            std::ofstream(svg) << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'><rect width='64' height='64' rx='14' fill='"
                               << app.color << "'/><text x='32' y='43' font-size='30' font-family='sans-serif' font-weight='bold' "
                               << "text-anchor='middle' fill='white'>" << (std::string(app.letter) == ">" ? "&gt;" : app.letter)
                               << "</text></svg>";
            icon = "Icon=" + svg.string() + "\n";
        }
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=" << app.name << "\nExec=true\n" << icon;
        out.push_back({app.name, std::string(app.id) + ".desktop", entry});
    }
    return out;
}

struct PickerScene {
    View body(Environment& env) const {
        const State<std::vector<BlockedApp>> list = env.state<std::vector<BlockedApp>>(
            "list", std::vector<BlockedApp>{BlockedApp{.name = "Discord", .bundleID = "com.discordapp.Discord.desktop"},
                                            BlockedApp{.name = "Steam", .bundleID = "steam.desktop"}});
        return ScheduleSoftAppPicker{list.binding()};
    }
};

const SnapshotPage picker("schedule.editors.app-picker", {ScheduleSoftAppPicker::width, ScheduleSoftAppPicker::height},
                          [](Environment& env) {
                              static PickerCatalogue* catalogue = [] {
                                  auto* c = new PickerCatalogue();  // kept for the life of the tool
                                  c->apps = pickerApps();
                                  // The desktop's icons, whatever lookup an earlier page left in place.
                                  SharedInstances::install<AppIconLookup>(std::make_unique<WorkspaceAppIconLookup>());
                                  return c;
                              }();
                              env.provide<AppBlockerService>(*catalogue);
                              return PickerScene{};
                          });

}  // namespace
}  // namespace morvane
