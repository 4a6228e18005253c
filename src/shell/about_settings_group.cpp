/*
 * Builds a card of one row from the running version and the checker's published notice:
 * AboutSummary picks the texts, icon and address, and the body only lays them out.
 */
#include "shell/about_settings_group.h"

#include "design/neon_action_buttons.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/settings_rows.h"
#include "platform/workspace.h"
#include "shell/about_summary.h"

namespace morvane {

using namespace ui;

View AboutSettingsGroup::body(Environment& env) const {
    auto& checker = env.get<UpdateChecker>();
    auto about = AboutSummary::make(UpdateChecker::currentVersion(), checker.available.get(), previewNews);
    // Stays an empty View unless the summary carries an address. The action copies that address,
    // because the summary is gone by the time the button is pressed.
    View download;
    if (about.downloadURL)
        download = NeonPrimaryButton{.title = "Download",
                                     .action = [url = *about.downloadURL] { Workspace::shared().openURL(url); }};
    auto row = HStack(14, VAlign::center,
                      {
                          NeonIcon{about.icon, about.iconLit, NeonPalette::violet, 14},
                          SettingsLabel{about.title, about.detail},
                          Spacer(12),
                          download,
                      })
                   .padding(Edges::vertical, 12);
    return View(SettingsGroup{"About", row})
        .onAppear([&checker] { checker.check(); });
}

}  // namespace morvane
