#include "shell/browser_extension_note.h"

#include "design/neon_indicators.h"
#include "design/neon_surface.h"
#include "enforcement/site_block_engine.h"
#include "platform/browser_link/browser_extension_setup.h"
#include "platform/browser_scripting.h"

namespace morvane {

using namespace ui;

std::string BrowserExtensionNoteText::steps() {
    auto folder = BrowserExtensionSetup::lastGuide().chromiumExtension.parent_path();
    if (folder.empty()) folder = BrowserExtensionSetup::Settings::standard().extensionFolder;
    return "Chromium, Chrome, Brave, Edge, Vivaldi or Opera: open the extensions page, switch on Developer mode, choose "
           "\"Load unpacked\" and pick " +
           (folder / "chromium").string() +
           ". Firefox: open about:debugging, choose \"This Firefox\", then \"Load Temporary Add-on...\" and pick " +
           (folder / "firefox" / "manifest.json").string() + ".";
}

bool browserTabsReadable() {
    auto& scripting = BrowserScripting::shared();
    if (!scripting.readabilityKnown()) return true;
    for (auto& browser : SiteBlockEngine::supportedBrowsers())
        if (scripting.canRead(browser.bundleID)) return true;
    return false;
}

View BrowserExtensionNote::body(Environment& env) const {
    // Looked at whenever the page draws; while the note shows, once a second as well, so that it goes as
    // soon as a browser connects. Once the tabs can be read, nothing ticks.
    const auto tick = env.state<int>("tick", 0);
    (void)*tick;
    if (browserTabsReadable()) return EmptyView();
    return neonPlate(VStack(8, HAlign::leading,
                            {
                                View(NeonNote{BrowserExtensionNoteText::lead, "puzzlepiece.extension"}),
                                Text(BrowserExtensionNoteText::steps())
                                    .font(Font::system(12))
                                    .foreground(NeonInk::secondary)
                                    .fixedSize(false, true)
                                    .padding(Edges::leading, 26),
                            })
                         .padding(16)
                         .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}))
        .padding(Edges::bottom, BrowserExtensionNote::gapBelow)
        .onTick(1, [tick](Date) { tick.set(tick.get() + 1); });
}

}  // namespace morvane
