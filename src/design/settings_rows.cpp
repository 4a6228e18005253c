#include "design/settings_rows.h"

#include "design/neon_glow.h"
#include "design/neon_indicators.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "model/text.h"

#include <optional>

namespace morvane {

using namespace ui;

namespace {

// A stepper moving `value` by one within `range`. A value already outside the range is not corrected: it
// may only move towards the range, one step at a time.
View rangeStepper(const Binding<int>& value, ClosedRange range, std::optional<std::string> unit) {
    const int v = value.get();
    return NeonStepper{
        std::to_string(v),
        std::move(unit),
        v > range.lowerBound,
        v < range.upperBound,
        [value, range] {
            const int now = value.get();
            value.set(now > range.lowerBound ? now - 1 : range.lowerBound);
        },
        [value, range] {
            const int now = value.get();
            value.set(now < range.upperBound ? now + 1 : range.upperBound);
        },
        AccessibleRange{double(v), double(range.lowerBound), double(range.upperBound)},
    };
}

}  // namespace

View SettingsGroup::body() const {
    return VStack(12, HAlign::leading,
                  {
                      neonCaps(uppercased(title), 10.5, 1.6).padding(Edges::horizontal, 2),
                      neonPlate(VStack(0, HAlign::center, {content}).padding(Edges::horizontal, 16).padding(Edges::vertical, 2)),
                  });
}

View SettingsLabel::body() const {
    return VStack(3, HAlign::leading,
                  {
                      Text(title).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary),
                      Text(detail).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true),
                  });
}

View SDivider::body() const { return Rectangle().fill(Color::white(0.055)).frame({}, 1); }

// Each row's control carries the row's label as its name and the detail as its hint, so that a screen reader
// reads the row once, on its control ("Focus, spin button, 25 min"); the texts it shows are not read again.
View DurationRow::body() const {
    return HStack(12, VAlign::center,
                  {
                      neonGlow(Circle().fill(palette.core).frame(6, 6), palette.glow, 4).frame(14, {}),
                      Text(label).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary).accessibilityHidden(),
                      Spacer(),
                      rangeStepper(value, range, "min").accessibilityLabel(label),
                  })
        .padding(Edges::vertical, 12);
}

View StepperRow::body() const {
    return HStack(VAlign::center, {View(SettingsLabel{label, subtitle}).accessibilityHidden(), Spacer(),
                                   rangeStepper(value, range, std::nullopt).accessibilityLabel(label).accessibilityHint(subtitle)})
        .padding(Edges::vertical, 12);
}

View ToggleRow::body() const {
    return HStack(VAlign::center, {View(SettingsLabel{label, subtitle}).accessibilityHidden(), Spacer(),
                                   NeonToggle(value).accessibilityLabel(label).accessibilityHint(subtitle)})
        .padding(Edges::vertical, 12);
}

}  // namespace morvane
