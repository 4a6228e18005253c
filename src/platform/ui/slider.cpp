// The slider's view: a track, the filled part up to the value and a knob, over slider_model.h's logic.

#include "platform/ui/controls.h"
#include "platform/ui/slider_model.h"

#include <cmath>
#include <memory>

namespace morvane::ui {

namespace {

constexpr Color kAccent = Color::hex(0x9B45EA);
constexpr double kKnob = 16;
constexpr double kTrack = 4;

// The model keeps the grab point of a drag between its events; a new range makes a new one.
struct SliderSlot {
    std::shared_ptr<SliderModel> model;
};

struct SliderView {
    Binding<double> value;
    SliderRange range;
    std::optional<double> step;

    View body(Environment& env) const {
        auto slot = env.state<std::shared_ptr<SliderSlot>>("slider", std::make_shared<SliderSlot>()).get();
        auto& model = slot->model;
        if (!model || model->lower() != std::min(range.lower, range.upper) ||
            model->upper() != std::max(range.lower, range.upper)) {
            model = std::make_shared<SliderModel>(range.lower, range.upper, step);
        }
        auto focused = env.state<bool>("focused", false);
        const Color tint = env.value<Tint>().value_or(kAccent);
        const double fraction = model->fraction(value.get());
        const bool ring = *focused;

        View control = GeometryReader([model = model, fraction, tint, ring, binding = value](Size s) {
            model->setTrack(s.width, kKnob);
            const double x = kKnob / 2 + fraction * std::max(0.0, s.width - kKnob);
            View track = ZStack(Alignment::leading, {Capsule().fill(Color::white(0.14)).frame(std::nullopt, kTrack),
                                                     Capsule().fill(tint).frame(x, kTrack)});
            View knob = Circle()
                            .fill(Color::white())
                            .shadow(Color::black(0.4), 2, 0, 1)
                            .overlay(Circle().strokeBorder(ring ? tint : Color::clear(), 2))
                            .frame(kKnob, kKnob)
                            .offset(x - kKnob / 2, 0);
            // A press on the knob keeps the point it grabbed; one on the track jumps there. Every move
            // writes the value at once.
            auto drag = DragGesture(0)
                            .onChanged([model, binding](const DragValue& d) {
                                if (!model->isDragging()) model->beginDrag(binding.get(), d.startLocation.x);
                                binding.set(model->dragTo(d.location.x));
                            })
                            .onEnded([model](const DragValue&) { model->endDrag(); });
            return ZStack(Alignment::leading, {track, knob}).frame(s.width, s.height).contentShape(Rectangle()).gesture(drag);
        });
        auto keys = [model = model, binding = value](const KeyEvent& k) {
            if (!k.commandModifiersAre(0)) return KeyPress::ignored;
            const double v = binding.get();
            switch (k.key) {
                case Key::left:
                case Key::down: binding.set(model->stepped(v, -1)); return KeyPress::handled;
                case Key::right:
                case Key::up: binding.set(model->stepped(v, 1)); return KeyPress::handled;
                case Key::home: binding.set(model->lower()); return KeyPress::handled;
                case Key::end: binding.set(model->upper()); return KeyPress::handled;
                default: return KeyPress::ignored;
            }
        };
        return control.frame(FlexFrame{.minWidth = kKnob * 2, .idealWidth = 160, .maxWidth = infinity, .minHeight = 20, .maxHeight = 20})
            .focusable()
            .focused(focused.binding())
            .onKeyPress(keys)
            .compositingGroup()  // dimmed as one: the fill does not show through a faded knob
            .opacity(env.isEnabled() ? 1 : 0.45)
            .accessibilityValue(std::to_string(int(std::lround(fraction * 100))) + "%")
            .accessibilityRole(AccessibilityRole::slider)
            .focusEffectDisabled();  // the knob shows the focus
    }
};

}  // namespace

View Slider(Binding<double> value, SliderRange range, std::optional<double> step) {
    return SliderView{std::move(value), range, step};
}

}  // namespace morvane::ui
