/*
 * Turns the row states from ExtensionsPage into views: body lays out the header and the sections,
 * section sets dividers between rows, and extensionRow builds one row with its tag and switch. Row
 * texts and tags are a snapshot taken when body runs, while each switch reads and writes the
 * module's state through its binding.
 */
#include "shell/extensions_view.h"

#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "design/view_header.h"
#include "model/module_store.h"
#include "protection/adult/vesk_porn_store.h"
#include "shell/extensions_page.h"

namespace morvane {

using namespace ui;

namespace {

// A module's row. Its switch shows what the store holds, so a refused change leaves it where it was. The
// switch reads as a check box named by the row's title, with its detail as its hint.
View extensionRow(const ExtensionRowState& row) {
    View tag;
    if (row.tag)
        tag = NeonTag{std::string(*row.tag), row.tagInPaletteLabel ? NeonPalette::violet.label : NeonInk::faint};
    // Copied out because row refers into a list local to body, and closures that kept the
    // reference would dangle once that list is gone.
    const VeskModule module = row.module;
    // The setter goes through ExtensionsPage and not straight to the store, so the lock is tested
    // again at the moment of the change, even if the row was drawn before the lock began.
    Binding<bool> isOn{[module] { return ModuleStore::shared().isEnabled(module); },
                       [module](bool on) { ExtensionsPage::setEnabled(module, on); }};
    return View(NeonRow{.icon = std::string(row.icon),
                        .isOn = row.isOn,
                        .title = std::string(row.title),
                        .detail = std::string(row.detail),
                        .trailing = HStack(16, VAlign::center,
                                           {tag, NeonToggle(isOn).disabled(row.isLocked).help(std::string(row.help))})});
}

View section(const ExtensionSection& s) {
    std::vector<View> rows;
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        // Dividers go only between rows: three rows get two.
        if (i > 0) rows.push_back(NeonDivider{ExtensionsPage::dividerInset});
        rows.push_back(extensionRow(s.rows[i]));
    }
    return NeonSection{std::string(s.title), std::string(s.caption), EmptyView(), NeonList{VStack(0, rows)}};
}

}  // namespace

View ExtensionsView::body(Environment& env) const {
    env.get<ModuleStore>();
    env.get<VeskPornStore>();
    const auto sections = ExtensionsPage::sections();
    // Titles serve as the sections' identities, which works because sections() makes at most one
    // section per category.
    return VStack(0, HAlign::center,
                  {
                      ViewHeader(std::string(ExtensionsPage::title), std::string(ExtensionsPage::subtitle),
                                 [] {
                                     // Counts again through sections() when the closure runs, not
                                     // from the list taken above.
                                     return View(NeonStatus{ExtensionsPage::statusText(), ExtensionsPage::statusIsLive(),
                                                            NeonPalette::violet});
                                 }),
                      ScrollView(neonPage(VStack(
                          30, HAlign::leading,
                          {ForEach(sections, [](const ExtensionSection& s) { return std::string(s.title); }, section)}))),
                  });
}

}  // namespace morvane
