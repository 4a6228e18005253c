#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Small controls that show and adjust values. All are stateless; the stepper calls the caller's closures.

// Minus, value and plus. The caller formats the value, says which way it may move and changes it in the
// closures; a button that may not act is drawn at 35 % and ignores clicks. A screen reader reads the value
// as shown, and `range` in numbers (a reader setting the value steps the stepper there).
struct NeonStepper {
    std::string value;
    std::optional<std::string> unit;
    bool canDecrease = true;
    bool canIncrease = true;
    std::function<void()> decrease;
    std::function<void()> increase;
    std::optional<ui::AccessibleRange> range;

    ui::View body() const;
};

// A large figure over a caps caption, marked with a glowing dot in the palette when one is given. A figure
// too wide for its space shrinks to 60 % before it is cut.
struct NeonStat {
    std::string value;
    std::string label;
    double size = 32;  // point size of the figure
    std::optional<NeonPalette> palette;

    ui::View body() const;
    friend bool operator==(const NeonStat&, const NeonStat&) = default;
};

// A thin progress bar in a palette gradient with an optional glowing head. It takes the width offered and
// a row `height` + 6 points tall; it reads "N percent".
struct NeonBar {
    double progress = 0;  // 0 … 1; below 0 and not a number show 0, above 1 (infinity too) shows 1
    NeonPalette palette = NeonPalette::violet;
    double height = 3;    // thickness of the bar
    bool showsHead = true;

    // The progress drawn: `progress` within 0 … 1, not a number as 0.
    static double clampedProgress(double progress);
    // The spoken value, "42 percent".
    static std::string spokenValue(double progress);
    ui::View body() const;
    friend bool operator==(const NeonBar&, const NeonBar&) = default;
};

// A dot and a caps text, lit in the palette while the thing it describes is live. It does not pulse.
struct NeonStatus {
    std::string text;
    bool isLive = false;
    NeonPalette palette = NeonPalette::violet;

    ui::View body() const;
    friend bool operator==(const NeonStatus&, const NeonStatus&) = default;
};

// A small outlined caps tag without fill.
struct NeonTag {
    std::string text;
    ui::Color color = NeonInk::faint;

    ui::View body() const;
    friend bool operator==(const NeonTag&, const NeonTag&) = default;
};

// A hint: a faint symbol before wrapping text.
struct NeonNote {
    std::string text;
    std::string icon = "info.circle";  // a system symbol name

    ui::View body() const;
    friend bool operator==(const NeonNote&, const NeonNote&) = default;
};

// The small spinner of work under way: an arc in the accent colour turning once a second while shown.
struct NeonSpinner {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const NeonSpinner&, const NeonSpinner&) { return true; }
};

// A picker's search field: a magnifying glass before a plain text field, in the kit's field.
ui::View neonSearchField(std::string placeholder, ui::Binding<std::string> text);

// What a list shows when it has nothing to show: a title over a centred hint, and what follows them (a
// button, say), in the middle of the space offered.
ui::View neonEmptyState(std::string title, std::string hint, std::vector<ui::View> after = {});

}  // namespace morvane
