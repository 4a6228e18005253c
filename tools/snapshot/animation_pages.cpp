// Snapshot pages of animation: dots that set off together along curves and springs, and views coming in and
// going out with transitions. Both start as the page appears; render them mid-way with --at SECONDS.

#include "platform/ui/animation.h"
#include "page_style.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"

#include <string>
#include <utility>
#include <vector>

namespace morvane::tools {
namespace {

using namespace ui;


// The fixed width of 170 makes the tracks in all lanes start at the same x, however long the label
// is.
View curveLabel(std::string text) { return Text(std::move(text)).font(Font::system(12)).foreground(kFaint).frame(170, {}, Alignment::leading); }

// One lane: a dot that runs 320 points to the right, and lights up on its way.
View lane(std::string name, Animation animation, bool moved) {
    View track = Capsule().fill(Color::white(0.06)).frame(340, 4);
    // Offsets count from the centre of the track, so the dot goes from -160 to 160. With its
    // radius of 8 it reaches 168 at most, just inside the track's half width of 170. Both fill and
    // offset depend on `moved`, the value the animation is tied to, so colour and position change
    // together.
    View dot = Circle().fill(moved ? kGlow : kFaint).frame(16, 16).offset(moved ? 160 : -160, 0).animation(animation, moved);
    return HStack(16, {curveLabel(std::move(name)), ZStack({track, dot}).frame(340, 20)});
}

struct Curves {
    View body(Environment& env) const {
        auto moved = env.state<bool>("moved", false);
        // Example at 1 s: the plain linear lane has arrived at 160, while the delayed one has run
        // for 0.5 s of its 1 s and is at 0. The repeating lane never comes to rest.
        std::vector<std::pair<std::string, Animation>> lanes = {
            {"linear 1 s", Animation::linear(1)},
            {"ease in 1 s", Animation::easeIn(1)},
            {"ease out 1 s", Animation::easeOut(1)},
            {"ease in-out 1 s", Animation::easeInOut(1)},
            {"standard", Animation::standard()},
            {"bezier (0.2, 0.9, 0.1, 1) 1 s", Animation::curve(TimingCurve::bezier(0.2, 0.9, 0.1, 1), 1)},
            {"spring 0.3 / 0.825", Animation::spring(0.3, 0.825)},
            {"spring 0.26 / 0.82", Animation::spring(0.26, 0.82)},
            {"spring 0.5 / 0.5", Animation::spring(0.5, 0.5)},
            {"linear 1 s after 0.5 s", Animation::linear(1).delay(0.5)},
            {"ease in-out, back and forth", Animation::easeInOut(0.5).repeatForever()},
        };
        std::vector<View> rows;
        for (auto& [name, a] : lanes) rows.push_back(lane(name, a, *moved));
        // The first pass draws the dots at the left; setting the one shared flag on appearing then
        // starts every lane at once. The state handle is captured by value because the callback
        // outlives this call.
        return VStack(14, HAlign::leading, rows).padding(24).onAppear([moved] { moved.set(true); });
    }
};

View box(std::string text, Color color) {
    return Text(std::move(text))
        .font(Font::system(11, Weight::medium))
        .foreground(kInk)
        .frame(120, 56)
        .background(RoundedRectangle(10).fill(color));
}

// A cell whose box comes in (or goes out) with `transition` as the page appears, over one second.
struct TransitionCell {
    std::string name;
    Transition transition;
    bool comesIn = true;
    View body(Environment& env) const {
        // Starts as the opposite of the end state: false for a box that comes in, true for one
        // that goes out.
        auto shown = env.state<bool>("shown", !comesIn);
        // The border stays outside the `If`, so the cell remains visible without its box. Clipping
        // hides what a moving box pushes past the 160 by 96 area.
        View area = ZStack({RoundedRectangle(10).strokeBorder(Color::white(0.08), 1),
                            If(*shown, box(name, comesIn ? kGlow.opacity(0.8) : Color::hex(0x3A6FD8)).transition(transition))})
                        .frame(160, 96)
                        .clipped();
        // A local copy lets the callbacks capture the value instead of `this`, as the cell is a
        // temporary.
        bool in = comesIn;
        return VStack(8, {area, curveLabel(std::string(comesIn ? "in: " : "out: ") + name).frame(160, {})})
            .onAppear([shown, in] { withAnimation(Animation::linear(1), [shown, in] { shown.set(in); }); });
    }
};

struct Transitions {
    View body() const {
        auto row = [](bool in) {
            return HStack(16, {
                                  TransitionCell{"opacity", Transition::opacity(), in},
                                  TransitionCell{"move leading + opacity",
                                                 Transition::move(Edge::leading).combined(Transition::opacity()), in},
                                  TransitionCell{"move top", Transition::move(Edge::top), in},
                                  TransitionCell{"scale", Transition::scale(), in},
                                  TransitionCell{"offset (0, 40)", Transition::offset(0, 40), in},
                                  TransitionCell{"slide", Transition::slide(), in},
                              });
        };
        return VStack(24, HAlign::leading, {row(true), row(false)}).padding(24);
    }
};

// Width needed: 170 + 16 + 340, plus 24 of padding on either side, is 574 of 600.
const SnapshotPage curves("ui.animation.curves", {600, 480}, [](Environment&) { return View(Curves{}); });
// Six cells of 160, five gaps of 16 and 48 of padding take 1088 of 1100, so another column needs a
// wider page.
const SnapshotPage transitions("ui.animation.transitions", {1100, 340}, [](Environment&) { return View(Transitions{}); });

}  // namespace
}  // namespace morvane::tools
