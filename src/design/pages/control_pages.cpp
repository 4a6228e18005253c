// The design kit's small controls and surfaces for the snapshot tool: play and ghost buttons at rest and
// under the pointer, mini rings, pills and caps captions, plates, fields and page margins.

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "platform/ui/snapshot.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

struct NamedPalette {
    const NeonPalette* palette;
    const char* name;
};
// The surfaces page takes entries 0, 1 and 4 by index, so a new order here changes which palettes
// its lit plates show.
constexpr std::array<NamedPalette, 5> kPalettes{{{&NeonPalette::violet, "VIOLET"},
                                                 {&NeonPalette::teal, "TEAL"},
                                                 {&NeonPalette::blue, "BLUE"},
                                                 {&NeonPalette::cyan, "CYAN"},
                                                 {&NeonPalette::amber, "AMBER"}}};

// The fixed frame carries the spacing: cells are set in rows with a gap of 0, so a 72-point button
// in a cell 150 wide leaves 78 points between it and its neighbour's button.
View cell(View v, std::string label, double width = 120, double height = 120) {
    return VStack(14, {std::move(v), neonCaps(std::move(label), 9)}).frame(width, height);
}

// The order of the modifiers matters. The padding comes first and keeps the rows 24 points from
// the edge; the frame then grows to the whole page and holds them at the top left; the background
// comes last and so fills the page, not just the rows.
View page(std::vector<View> rows, Color background = NeonInk::void_) {
    return VStack(18, HAlign::leading, std::move(rows))
        .padding(24)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading})
        .background(background);
}

// The widest row sets the limit: six ring cells of 150 take 900 of the 932 points inside the
// padding, so a seventh would not fit.
const SnapshotPage buttons("design.buttons", {980, 620}, [](Environment&) {
    std::vector<View> rest, hovered, ghosts, rings;
    for (const auto& p : kPalettes) {
        // look() is asked for a state directly, so rest and hover can stand in one still picture
        // without a pointer.
        rest.push_back(cell(NeonPlayButton{"play.fill", *p.palette, 72, "Start", {}}.look(false), p.name, 150, 130));
        hovered.push_back(
            cell(NeonPlayButton{"pause.fill", *p.palette, 72, "Pause", {}}.look(true), std::string(p.name) + " HOVER", 150, 130));
    }
    // The plus comes in both states at one size, so its two cells differ in the hover alone. The
    // caption is made from the same values: 44.0 and false print as 44 REST.
    for (auto [symbol, size, lit] : {std::tuple{"plus", 44.0, false}, std::tuple{"plus", 44.0, true},
                                     std::tuple{"minus", 44.0, false}, std::tuple{"xmark", 32.0, false},
                                     std::tuple{"arrow.counterclockwise", 56.0, true}})
        ghosts.push_back(cell(NeonGhostButton{symbol, size, "", {}}.look(lit),
                              std::to_string(int(size)) + (lit ? " HOVER" : " REST"), 150, 90));
    struct Ring {
        double head;
        std::optional<double> mark;
        const char* label;
    };
    // The cases are the edges: heads below 0 and above 1, a mark at 0 on an empty ring, a mark
    // exactly at the head, and a mark ahead of it. An empty mark means none, which differs from a
    // mark at 0.
    for (const Ring& r : {Ring{-0.2, std::nullopt, "-0.2"}, Ring{0, 0.0, "0 MARK 0"}, Ring{0.25, 0.25, "0.25 MARK 0.25"},
                          Ring{0.62, 0.8, "0.62 MARK 0.8"}, Ring{1.4, std::nullopt, "1.4"}})
        rings.push_back(cell(NeonMiniRing{r.head, NeonPalette::violet, 40, r.mark}, r.label, 150, 90));
    rings.push_back(cell(NeonMiniRing{0.4, NeonPalette::amber, 64, 0.7}, "64 AMBER", 150, 90));
    return page({neonCaps("PLAY BUTTONS"), HStack(0, rest), HStack(0, hovered), neonCaps("GHOST BUTTONS"), HStack(0, ghosts),
                 neonCaps("MINI RINGS"), HStack(0, rings)});
});

const SnapshotPage pills("design.pills", {760, 420}, [](Environment&) {
    std::vector<View> outlines;
    // The faint rectangle traces the frame of each pill, so the effect of the inset can be read
    // against it. The 20 by 50 case is taller than it is wide.
    for (auto [w, h, inset] : {std::tuple{100.0, 30.0, 0.0}, std::tuple{100.0, 30.0, 4.0}, std::tuple{20.0, 50.0, 0.0},
                               std::tuple{160.0, 44.0, 0.0}})
        outlines.push_back(cell(Shape(NeonPill{inset}).stroke(NeonPalette::violet.edge, 1).frame(w, h).overlay(Rectangle().stroke(Color::white(0.1), 1)),
                                std::to_string(int(w)) + "X" + std::to_string(int(h)) + " INSET " + std::to_string(int(inset)), 170, 100));
    auto label = [](bool hovered, double height) {
        return NeonPillLabel{height, hovered, {Image::system("plus"), Text("Add site")}};
    };
    // The captions share a first baseline, since the sizes given run from 9 to 12 and centring
    // would set their letters at different heights.
    return page({neonCaps("PILL OUTLINES"), HStack(0, outlines), neonCaps("PILL LABELS"),
                 HStack(24, VAlign::center,
                        {View(label(false, 30)), View(label(true, 30)), View(label(false, 26)),
                         View(NeonPillLabel{30, false, {Text("Own font").font(Font::system(15, Weight::bold))}})}),
                 neonCaps("CAPS CAPTIONS"),
                 HStack(24, VAlign::firstTextBaseline,
                        {neonCaps("FOCUS 3 OF 6"), neonCaps("lower case stays", 10.5), neonCaps("TODAY", 12, 2.4, NeonInk::secondary),
                         neonCaps("STREAK", 9, 1.2, NeonPalette::amber.label)})});
});

const SnapshotPage surfaces("design.surfaces", {860, 560}, [](Environment&) {
    // Lit and unlit plates hold the same card, so a difference between them comes from the plate.
    // The padding lies inside the frame: 150 by 70 leaves 122 by 42 for the two lines.
    auto card = [](std::string title) {
        return VStack(6, HAlign::leading,
                      {Text(std::move(title)).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                       Text("Grouped content").font(Font::system(11.5)).foreground(NeonInk::tertiary)})
            .padding(14)
            .frame(150, 70, Alignment::topLeading);
    };
    std::vector<View> plates{cell(neonPlate(card("Unlit")), "UNLIT", 160, 110),
                             cell(neonPlate(card("Radius 0"), 0), "RADIUS 0", 160, 110)};
    // The radius is written out as 14 because the lit flag and the palette come after it in the
    // argument list.
    for (const auto& p : {kPalettes[0], kPalettes[1], kPalettes[4]})
        plates.push_back(cell(neonPlate(card("Lit"), 14, true, *p.palette), std::string("LIT ") + p.name, 160, 110));
    std::vector<View> sessions;
    // The palette is looked up from the session type, not named, so the page shows the mapping
    // itself.
    for (auto [type, name] : {std::pair{SessionType::focus, "FOCUS"}, std::pair{SessionType::shortBreak, "SHORT BREAK"},
                              std::pair{SessionType::longBreak, "LONG BREAK"}})
        sessions.push_back(cell(neonPlate(View(Color::clear()), 14, true, NeonPalette::session(type)).frame(120, 36), name, 170, 80));
    // Plain text fields in the kit's chrome: one with text, one showing its placeholder.
    auto field = HStack(16, {neonField(TextField("", Binding<std::string>::constant("example.com")).textFieldStyle(TextFieldStyle::plain)).frame(260, {}),
                             neonField(TextField("Search apps", Binding<std::string>::constant("")).textFieldStyle(TextFieldStyle::plain), 28)
                                 .frame(200, {})});
    // The outline is drawn behind the whole page view, margins included, so the gap between it and
    // the plate is the margin.
    View margins = neonPage(neonPlate(Text("Page content").font(Font::system(13)).foreground(NeonInk::primary).padding(16)))
                       .background(Rectangle().stroke(Color::white(0.15), 1));
    return page({neonCaps("PLATES"), HStack(0, plates), neonCaps("SESSION PALETTES"), HStack(0, sessions), neonCaps("FIELDS"), field,
                 neonCaps("PAGE MARGINS"), margins});
});

}  // namespace
}  // namespace morvane
