#include "shell/about_settings_group.h"

#include "design/neon_palette.h"
#include "platform/workspace.h"
#include "shell/about_summary.h"
#include "shell/card_controls.h"

namespace morvane {

using namespace ui;

View AboutSettingsGroup::body(Environment& env) const {
    auto& checker = env.get<UpdateChecker>();
    auto about = AboutSummary::make(UpdateChecker::currentVersion(), checker.available.get(), previewNews);
    View download;
    if (about.downloadURL)
        download = card::PrimaryButton{"Download", [url = *about.downloadURL] { Workspace::shared().openURL(url); }};
    return card::settingsGroup("About", HStack(14, VAlign::center,
                                               {
                                                   card::icon(about.icon, about.iconLit, NeonPalette::violet, 14),
                                                   card::settingsLabel(about.title, about.detail),
                                                   Spacer(12),
                                                   download,
                                               })
                                            .padding(Edges::vertical, 12))
        .onAppear([&checker] { checker.check(); });
}

}  // namespace morvane
