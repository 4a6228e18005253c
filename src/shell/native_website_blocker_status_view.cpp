/*
 * Draws one content-filter status as a column of rows. The kind of availability picks a symbol and
 * a palette, and body() uses that one pair for both the icon and the status label, so the two
 * agree in colour. The headline row is there for every status; the payload plate and the error
 * line follow it only when there is something to show. Nothing is fetched or changed here: what
 * varies comes from the status value the view holds.
 */
#include "shell/native_website_blocker_status_view.h"

#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"

namespace morvane {

using namespace ui;

namespace {

// Both pointers are borrowed and refer to static data: a string literal and one of NeonPalette's
// static palettes. body() dereferences the palette without a test, so every look has to name one.
struct StatusLook {
    const char* symbol;
    const NeonPalette* palette;
};

StatusLook statusLookOf(const NativeBlockerAvailability& availability) {
    // One overload for each kind and no catch-all: std::visit must be able to call the visitor
    // with every alternative, so a kind added to the variant without a look here does not compile.
    struct Look {
        StatusLook operator()(const NativeBlockerAvailability::PermissionRequired&) const { return {"hand.raised", &NeonPalette::amber}; }
        StatusLook operator()(const NativeBlockerAvailability::Failed&) const { return {"exclamationmark.triangle", &NeonPalette::amber}; }
        StatusLook operator()(const NativeBlockerAvailability::Unknown&) const { return {"bolt.horizontal.circle", &NeonPalette::blue}; }
        StatusLook operator()(const NativeBlockerAvailability::Ready&) const { return {"shield.checkered", &NeonPalette::teal}; }
        StatusLook operator()(const NativeBlockerAvailability::RequiresExtensionTarget&) const {
            return {"wrench.and.screwdriver", &NeonPalette::amber};
        }
    };
    return std::visit(Look{}, availability.value);
}

// The separator goes in front of a domain once there is text before it, so nothing trails at the
// end: "a" and "b" give "a, b", a single "a" stays "a", and an empty list gives an empty string.
std::string joinedDomains(const std::vector<std::string>& domains) {
    std::string out;
    for (const auto& d : domains) {
        if (!out.empty()) out += ", ";
        out += d;
    }
    return out;
}

}  // namespace

View NativeWebsiteBlockerStatusView::body() const {
    const StatusLook look = statusLookOf(status.availability);
    std::vector<View> rows;
    rows.push_back(HStack(14, VAlign::top,
                          {
                              View(NeonIcon{look.symbol, true, *look.palette}).padding(Edges::top, 2),
                              VStack(4, HAlign::leading,
                                     {
                                         Text(status.availability.title()).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary),
                                         Text(status.availability.detail())
                                             .font(Font::system(12))
                                             .foreground(NeonInk::tertiary)
                                             .fixedSize(false, true),
                                     }),
                              Spacer(),
                              VStack(6, HAlign::trailing,
                                     {
                                         NeonStatus{std::string(backendLabel), true, *look.palette},
                                         neonCaps(status.isEnabledInPreferences ? "PREFERENCES ON" : "PREFERENCES OFF", 9, 1.2),
                                     }),
                          }));
    // An empty list leaves the whole plate out, so no count of zero is shown.
    if (!status.blockedDomains.empty()) {
        // The count comes from the whole list, while the joined names below are held to three
        // lines; the number therefore still tells the full size when the names are cut short.
        View payload = VStack(6, HAlign::leading,
                              {
                                  neonCaps("CURRENT SESSION PAYLOAD", 9.5, 1.4),
                                  Text(std::to_string(status.blockedDomains.size()) + " domains · session: " + status.sessionType)
                                      .font(Font::system(12, Weight::medium))
                                      .foreground(NeonInk::primary),
                                  Text(joinedDomains(status.blockedDomains))
                                      .font(Font::system(11.5))
                                      .foreground(NeonInk::tertiary)
                                      .lineLimit(3)
                                      .fixedSize(false, true),
                              })
                           .padding(12)
                           .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
        rows.push_back(neonPlate(payload, 10, false).id("payload"));
    }
    // The optional is tested before it is dereferenced. An absent description and an empty one are
    // treated alike, and neither adds a blank row.
    if (status.lastErrorDescription && !status.lastErrorDescription->empty())
        rows.push_back(Text(*status.lastErrorDescription).font(Font::system(11.5)).foreground(NeonPalette::amber.label).fixedSize(false, true));
    return VStack(12, HAlign::leading, std::move(rows)).padding(Edges::vertical, 12);
}

}  // namespace morvane
