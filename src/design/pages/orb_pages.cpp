// The design kit's pages of the orb for the snapshot tool: the headers and placeholders, the orb in each
// palette at three points of its progress, its dust and sprites, the starfield and the brand marks.

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "design/orb/neon_mark.h"
#include "design/orb/neon_orb.h"
#include "design/orb/neon_particles.h"
#include "design/orb/neon_sprite.h"
#include "design/orb/neon_starfield.h"
#include "design/view_header.h"
#include "platform/ui/snapshot.h"

#include <array>
#include <optional>
#include <string>

namespace morvane {
namespace {

using namespace ui;

View caption(std::string text) {
    return Text(std::move(text)).font(Font::monospaced(10, Weight::medium)).tracking(1.6).foreground(NeonInk::faint);
}

// The cases are a header with a subtitle, one with a view of its own at the side, one whose
// subtitle is empty, and the two placeholders next to each other. The top alignment holds them at
// the upper edge, where a centred frame would let them float.
const SnapshotPage headers("design.headers", {720, 560}, [](Environment&) {
    return VStack(0, {
                         ViewHeader("Schedule", "Missions that start by themselves"),
                         ViewHeader("Blocklist", "Apps and sites closed during Soft Block",
                                    [] {
                                        // The capsule fills what comes before it, so it has to
                                        // follow the padding and the height: it is 30 high and 28
                                        // wider than the text.
                                        return Text("Add").font(Font::system(12.5, Weight::medium)).foreground(NeonInk::primary)
                                            .padding(Edges::horizontal, 14).frame({}, 30)
                                            .background(Capsule().fill(NeonInk::accent.opacity(0.18)));
                                    }),
                         ViewHeader("Empty subtitle", ""),
                         HStack(0, {EmptyStateView{"calendar.badge.clock", "No missions yet",
                                                   "Draw a block on the week to plan a focus mission. It starts by itself "
                                                   "and ends on time, with the protection you choose."},
                                    EmptyModuleView{"Nothing here", "Turn on Budget Mode or Scroll Guard in Extensions.",
                                                    "square.grid.2x2"}}),
                     })
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
});

// Three cells of 360 fill the page width of 1080 exactly, so a fourth head needs a wider page or
// narrower cells.
View orbRow(const NeonPalette& palette, std::string name) {
    std::vector<View> orbs;
    for (double head : {0.0, 0.5, 1.0}) {
        // The buffer lives for one pass of the loop; caption() takes a std::string, so the text is
        // copied out before the buffer goes.
        char label[32];
        std::snprintf(label, sizeof label, "HEAD %.1f", head);
        // head is captured by value, so the builder stays valid if it is called after the loop has
        // moved on.
        orbs.push_back(VStack(28, {NeonOrb(240, head, palette, true, true, 7,
                                           [head] {
                                               // The cast cuts off the fraction: heads 0, 0.5 and 1
                                               // read 0:00, 12:00 and 25:00, the middle one from
                                               // 12.5.
                                               return Text(std::to_string(int(head * 25)) + ":00")
                                                   .font(Font::system(40, Weight::thin).monospacedDigit())
                                                   .foreground(NeonInk::bright);
                                           }),
                                   caption(label)})
                           .frame(360, 380));
    }
    return VStack(6, {caption(std::move(name)), HStack(0, orbs)})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(NeonInk::void_);
}

// The palette pages share orbRow, so their pictures differ in palette and name alone, and a change
// to the row reaches all five.
const SnapshotPage orbViolet("design.orb.violet", {1080, 440}, [](Environment&) { return orbRow(NeonPalette::violet, "VIOLET"); });
const SnapshotPage orbTeal("design.orb.teal", {1080, 440}, [](Environment&) { return orbRow(NeonPalette::teal, "TEAL"); });
const SnapshotPage orbBlue("design.orb.blue", {1080, 440}, [](Environment&) { return orbRow(NeonPalette::blue, "BLUE"); });
const SnapshotPage orbCyan("design.orb.cyan", {1080, 440}, [](Environment&) { return orbRow(NeonPalette::cyan, "CYAN"); });
const SnapshotPage orbAmber("design.orb.amber", {1080, 440}, [](Environment&) { return orbRow(NeonPalette::amber, "AMBER"); });

// Progress near the arc's ends, where the glow of its start and of its end meet.
const SnapshotPage orbEnds("design.orb.ends", {1080, 800}, [](Environment&) {
    std::vector<View> rows;
    for (auto heads : {std::array<double, 3>{0.01, 0.05, 0.12}, std::array<double, 3>{0.88, 0.95, 0.99}}) {
        std::vector<View> orbs;
        for (double head : heads) {
            char label[32];
            // Two decimals are needed here: with one, 0.01 would read 0.0 and 0.99 would read 1.0.
            std::snprintf(label, sizeof label, "HEAD %.2f", head);
            // Cells of 360 by 400 in three columns and two rows fill the 1080 by 800 page exactly.
            // No builder for text in the orb is passed, unlike on the palette pages.
            orbs.push_back(VStack(40, {NeonOrb(240, head, NeonPalette::cyan, true, false), caption(label)}).frame(360, 400));
        }
        rows.push_back(HStack(0, orbs));
    }
    return VStack(0, rows).frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity}).background(NeonInk::void_);
});

// The orb as the timer shows it.
const SnapshotPage orbLive("design.orb.live", {900, 900}, [](Environment&) {
    // The time and the session count are fixed text, not worked out from 0.62, so changing the
    // head leaves them as they are.
    return NeonOrb(384, 0.62, NeonPalette::violet, true, true, 7, [] {
               return VStack(6, {Text("15:32").font(Font::system(64, Weight::thin).monospacedDigit()).foreground(NeonInk::bright),
                                 caption("FOCUS 2 OF 4")});
           })
        .body()
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(NeonInk::void_);
});

const SnapshotPage starfield("design.starfield", {960, 540}, [](Environment&) {
    // Seed and count equal the defaults of NeonStarfield, but being written out they keep this
    // picture the same if the defaults change.
    return View(NeonStarfield{3, 170}).background(NeonInk::void_);
});

const SnapshotPage marks("design.mark", {560, 260}, [](Environment&) {
    std::vector<View> sizes, rings;
    for (double s : {14.0, 26.0, 40.0, 64.0}) sizes.push_back(VStack(18, {View(NeonMark{s}), caption(std::to_string(int(s)))}).frame(120, 120));
    struct Ring {
        double head;
        std::optional<double> mark;
        const char* label;
    };
    for (const Ring& r : {Ring{0, std::nullopt, "0"}, Ring{0.25, std::nullopt, "0.25"}, Ring{0.6, 0.8, "0.6 MARK 0.8"}, Ring{1, 0.0, "1 MARK 0"}})
        rings.push_back(VStack(14, {View(NeonMiniRing{r.head, NeonPalette::violet, 46, r.mark}), caption(r.label)}).frame(120, 120));
    return VStack(0, {HStack(0, sizes), HStack(0, rings)})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(NeonInk::sidebar);
});

// The dust's pieces: the two sprites in each palette, enlarged, a speck of each colour, and the ambient and
// head dust.
const SnapshotPage dust("design.dust", {1100, 700}, [](Environment&) {
    const std::array<std::pair<const NeonPalette*, const char*>, 5> palettes{
        {{&NeonPalette::violet, "VIOLET"}, {&NeonPalette::teal, "TEAL"}, {&NeonPalette::blue, "BLUE"},
         {&NeonPalette::cyan, "CYAN"}, {&NeonPalette::amber, "AMBER"}}};
    std::vector<View> sprites;
    // The colours must match NeonDustRendering::layers: soft in rim, bokeh in core, specks in hot
    // and rim; otherwise the page shows dots that the dust does not use. The soft image has 32
    // pixels a side and is drawn at 64 points, the bokeh image has 96 and is drawn at 96.
    for (auto [palette, name] : palettes)
        sprites.push_back(VStack(10, {HStack(10, VAlign::center,
                                             {Image::bitmap(NeonSprite::soft(palette->rim)).frame(64, 64),
                                              Image::bitmap(NeonSprite::bokeh(palette->core)).frame(96, 96),
                                              VStack(8, {Circle().fill(palette->hot).frame(6, 6), Circle().fill(palette->rim).frame(6, 6)})}),
                                      caption(name)})
                              .frame(210, 140));
    // The 20 belongs to a diameter of 384 and is scaled to 300: 300 / 384.0 * 20 = 15.625, so the
    // second argument is 150 - 15.625 = 134.375. The .0 matters, as 300 / 384 in integers is 0.
    // The thin circle marks the diameter of 300. The frames are wider than the diameters, 506 for
    // 220 and 420 for 300, which leaves room for dust outside the circle.
    return VStack(0, {HStack(0, sprites),
                      HStack(0, {VStack(0, {View(NeonDustField{220, NeonPalette::violet, 7}).frame(506, 506),
                                            caption("AMBIENT DUST, D 220")}),
                                 VStack(0, {ZStack({Circle().stroke(NeonPalette::teal.edge.opacity(0.3), 1).frame(300, 300),
                                                    View(NeonHeadDust{300, 300 / 2 - 300 / 384.0 * 20, 0.125,
                                                                      NeonPalette::teal, true, 18})
                                                        .frame(420, 420)}),
                                            caption("HEAD DUST AT 0.125, D 300")})})})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(NeonInk::void_);
});

// The layer views on their own: the starfield over a plain background, and the orb's halo and dust without
// the orb.
const SnapshotPage layers("design.layers", {1000, 520}, [](Environment&) {
    // The stack runs from back to front: the circle in the page colour comes last and covers the
    // middle 200 points, where the orb would sit, so the halo and the dust show around it. The two
    // halves of 500 fill the page width of 1000.
    return HStack(0, {View(NeonStarfield{41, 150}).frame(500, 520).background(NeonInk::sidebar),
                      ZStack({View(NeonBackdrop{200, NeonPalette::amber}).frame(460, 460),
                              View(NeonDustField{200, NeonPalette::amber, 7}).frame(460, 460),
                              Circle().fill(NeonInk::void_).frame(200, 200)})
                          .frame(500, 520)})
        .background(NeonInk::void_);
});

}  // namespace
}  // namespace morvane
