#pragma once

// The few controls of the design kit that the shell's own cards and sheets use, drawn as the kit draws
// them: a settings card with its caps heading, a two-line label, a row symbol that glows when on, the
// glowing call-to-action capsule, the neutral capsule and the text field's chrome. The kit's shared
// controls take their place once it has them.

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <functional>
#include <string>

namespace morvane::card {

// A caps heading (the title upper-cased) over a glass card holding `content`.
ui::View settingsGroup(const std::string& title, ui::View content);
// A title over a detail that wraps.
ui::View settingsLabel(const std::string& title, const std::string& detail);
// A system symbol in its outline form, faint when off and glowing in the palette when on, in a column
// `size` + 6 points wide.
ui::View icon(const std::string& name, bool isOn, const NeonPalette& palette = NeonPalette::violet, double size = 14);

// The call to action: a glowing capsule 30 points tall, brighter under the pointer.
struct PrimaryButton {
    std::string title;
    std::function<void()> action;
    NeonPalette palette = NeonPalette::violet;
    ui::View body(ui::Environment& env) const;
};

// A secondary action in the kit's neutral capsule.
struct PillButton {
    std::string title;
    std::function<void()> action;
    ui::View body(ui::Environment& env) const;
};

// The chrome of a single-line field around `content`: 34 points tall, text 12 points inside the outline.
ui::View fieldChrome(ui::View content);

}  // namespace morvane::card
