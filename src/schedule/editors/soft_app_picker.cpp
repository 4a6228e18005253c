/*
 * Lists the installed apps with a search field and ticks those in the caller's list of blocked
 * apps. When the sheet appears, load takes the blocker's cached catalogue or, failing that, scans
 * on a serial queue and posts the result back to the main run loop. The catalogue and the search
 * text live in the view's state, while the selection belongs to the caller and is changed only
 * through the blockedApps binding. Apps are matched with blocked entries by bundleID throughout.
 */
#include "schedule/editors/soft_app_picker.h"

#include "design/app_icon_image.h"
#include "design/neon_indicators.h"
#include "design/neon_palette.h"
#include "enforcement/app_blocker.h"
#include "model/text.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/signal.h"
#include "platform/ui/overlay.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace morvane {

using namespace ui;

namespace {

SerialQueue& softAppPickerQueue() {
    // One queue for the life of the process: a scan still running when the sheet closes finishes there,
    // filling the blocker's cache, without holding anything up.
    static SerialQueue queue("com.morvane.schedule-app-picker");
    return queue;
}

// The icon can be missing at two points: the app has none, or no image comes of the one it names.
// Both end in the system symbol, framed at the same 28 points so that the app names stay aligned.
View softAppPickerIcon(const InstalledApp& app) {
    std::shared_ptr<const Bitmap> image;
    if (auto icon = app.icon()) image = appIconImage(*icon);
    if (image) return Image::bitmap(image).frame(28, 28).clip(RoundedRectangle(6));
    return Image::system("app")
        .font(Font::system(16, Weight::light))
        .foreground(Color::white(0.45))
        .frame(28, 28)
        .background(RoundedRectangle(6).fill(Color::white(0.06)));
}

View softAppPickerRow(const InstalledApp& app, bool selected, std::function<void()> toggle) {
    const auto& violet = NeonPalette::violet;
    View label = HStack(10, VAlign::center,
                        {
                            softAppPickerIcon(app),
                            Text(app.name).font(Font::system(12, Weight::semibold)).foreground(Color::white(0.82)).lineLimit(1),
                            Spacer(),
                            selected ? Image::system("checkmark.circle.fill").foreground(violet.core)
                                     : Image::system("circle").foreground(Color::white(0.2)),
                        })
                     .padding(Edges::horizontal, 10)
                     .frame(FlexFrame{.maxWidth = infinity, .minHeight = 43, .maxHeight = 43})
                     .background(RoundedRectangle(9).fill(Color::white(selected ? 0.07 : 0.025)))
                     .contentShape(RoundedRectangle(9));
    // The tick is only a drawing, so the selected state is also given as the accessibility value.
    return Button(std::move(toggle), std::move(label)).accessibilityLabel(app.name).accessibilityValue(selected ? "selected" : "");
}

}  // namespace

std::vector<InstalledApp> ScheduleSoftAppPicker::shownApps(const std::vector<InstalledApp>& installed,
                                                           std::string_view search) {
    // An empty search returns the whole catalogue. Otherwise only the name is searched, regardless
    // of case, so "fire" finds "Firefox", and matches keep their catalogue order.
    if (search.empty()) return installed;
    std::vector<InstalledApp> out;
    for (const auto& app : installed)
        if (localizedCaseInsensitiveContains(app.name, search)) out.push_back(app);
    return out;
}

bool ScheduleSoftAppPicker::isSelected(const InstalledApp& app, const std::vector<BlockedApp>& list) {
    // The name and the entry's own id play no part, so an entry saved under another name still
    // counts as this app.
    return std::ranges::any_of(list, [&](const BlockedApp& b) { return b.bundleID == app.bundleID; });
}

std::vector<BlockedApp> ScheduleSoftAppPicker::toggled(std::vector<BlockedApp> list, const InstalledApp& app) {
    if (isSelected(app, list)) {
        // Erases every entry with this bundleID, so one tap clears the tick even if the list holds
        // duplicates.
        std::erase_if(list, [&](const BlockedApp& b) { return b.bundleID == app.bundleID; });
    } else {
        // A newly ticked app goes to the end with a fresh id. Unticking and ticking again
        // therefore does not restore the earlier entry's id or place.
        list.push_back(BlockedApp{.id = Uuid::random(), .name = app.name, .bundleID = app.bundleID, .isBlocked = true});
    }
    return list;
}

View ScheduleSoftAppPicker::body(Environment& env) const {
    AppBlockerService& blocker = env.get<AppBlockerService>();
    const DismissAction dismiss = env.value<Dismiss>();
    // None while the catalogue is being read.
    const State<std::optional<std::vector<InstalledApp>>> installed =
        env.state<std::optional<std::vector<InstalledApp>>>("installedApps", std::vector<InstalledApp>{});
    const State<std::string> search = env.state<std::string>("search");
    struct Loads {
        mutable std::shared_ptr<Lifetime> lifetime = std::make_shared<Lifetime>();
    };
    // Kept in the view's state so that later runs of body() use the same Lifetime instead of
    // making a new one.
    const Loads& loads = env.state<Loads>("loads").get();

    auto load = [&blocker, installed, lifetime = loads.lifetime] {
        // A cached catalogue is shown at once, with no spinner and no scan. An empty cached list
        // counts as an answer too.
        if (auto cached = blocker.cachedInstalledApps()) {
            installed.set(std::move(*cached));
            return;
        }
        // Clearing the value first is what brings up the spinner while the scan runs.
        installed.set(std::nullopt);
        auto done = lifetime->guard([installed](std::vector<InstalledApp> apps) { installed.set(std::move(apps)); });
        // The scan may outlast the sheet, so the blocker, captured by reference, must live until
        // the queue has finished with it.
        softAppPickerQueue().async([&blocker, done] {
            auto apps = blocker.getInstalledApps();
            // The scan runs off the main loop, so its result is posted back there before it
            // touches the view's state. The closure is mutable so that the list can be moved out
            // of it.
            RunLoop::main().post([done, apps = std::move(apps)]() mutable { done(std::move(apps)); });
        });
    };

    View content;
    // The state begins as an empty list, not as none, so the list branch is also taken before load
    // has run.
    if (!installed.get()) {
        content = VStack(0, HAlign::center, {Spacer(), NeonSpinner{}, Spacer()});
    } else {
        const std::vector<BlockedApp> list = blockedApps.get();
        const auto binding = blockedApps;
        content = ScrollView(LazyVStack(4, HAlign::center,
                                        {ForEach(shownApps(*installed.get(), search.get()),
                                                 [](const InstalledApp& app) { return app.bundleID; },
                                                 [&](const InstalledApp& app) {
                                                     // The tick is drawn from the list read above, but a
                                                     // tap reads the binding again. Two taps with no
                                                     // drawing between them thus build on each other,
                                                     // where toggling the captured list would lose the
                                                     // first.
                                                     return softAppPickerRow(app, isSelected(app, list), [binding, app] {
                                                         binding.set(toggled(binding.get(), app));
                                                     });
                                                 })}));
    }

    View header = HStack(VAlign::center,
                         {
                             VStack(3, HAlign::leading,
                                    {
                                        Text("Soft protection apps").font(Font::system(16, Weight::bold)).foreground(Color::white()),
                                        Text("Choose the apps this scheduled mission should close")
                                            .font(Font::system(10, Weight::medium))
                                            .foreground(Color::white(0.35)),
                                    }),
                             Spacer(),
                             Button([dismiss] { dismiss(); },
                                    Text("Done").font(Font::system(11, Weight::bold)).foreground(NeonPalette::violet.core))
                                 .keyboardShortcut(Key::escape),
                         });
    // The padding comes before the fixed frame, so the sheet's width and height include the
    // 18-point margin. Loading hangs on the sheet's appearance, so typing in the search field
    // filters the list already held and starts no new scan.
    return VStack(14, HAlign::center,
                  {
                      header,
                      neonSearchField("Search apps", search.binding()).foreground(Color::white()),
                      content.frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity}),
                  })
        .padding(18)
        .frame(width, height)
        .background(neonHex(0x0A090E))
        .onAppear(load);
}

}  // namespace morvane
