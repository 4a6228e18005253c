// The gate, its cards, the HUD and the mission card as views: built for a state, their trees and layout
// inspected, and clicked and typed on, on the virtual clock.

#include "screens/gate/preset_card_view.h"

#include "platform/ui/harness.h"
#include "screens_test_support.h"

using namespace morvane;
using namespace morvane::ui;

namespace {

class GateViewTest : public test::ScreensTest {
protected:
    const std::vector<FocusPreset>& list() { return presets().presets.get(); }
};

}  // namespace

TEST_F(GateViewTest, PresetIconDrawsTextOrASymbol) {
    struct Case {
        std::string name;
        const char* type;
        std::string shown;
        double size;
    };
    const Case cases[] = {
        {"\U0001F3AC", "Text", "\U0001F3AC", 18},
        {"ab", "Text", "ab", 18},
        {"bolt.fill", "Image", "bolt.fill", 15},
        {"a.", "Image", "scope", 15},
        {"", "Image", "scope", 15},
    };
    for (const auto& c : cases) {
        Harness h(PresetIcon{c.name, 15, PresetIconUse::gateCard}, {100, 100});
        const Node& n = h.get(c.type);
        EXPECT_EQ(n.text(), c.shown) << c.name;
        auto font = std::get<Font>(n.property("font"));
        EXPECT_EQ(font.size, c.size) << c.name;
        EXPECT_EQ(font.weight, std::string(c.type) == "Text" ? Weight::bold : Weight::semibold) << c.name;
    }
}

TEST_F(GateViewTest, PresetCardSelectionHoverAndPress) {
    FocusPreset p = list().front();
    int presses = 0;
    for (bool selected : {false, true}) {
        Harness h(VStack({View(FocusPresetCard{p, selected, [&] { ++presses; }}).frame(300, {}), Spacer()}), {400, 300});
        const Node& name = h.byText(p.name);
        EXPECT_EQ(h.find("Image", "checkmark") != nullptr, selected);
        const Node& button = *name.ancestor("Button");
        EXPECT_DOUBLE_EQ(button.frame().height, FocusPresetCard::height);
        EXPECT_DOUBLE_EQ(button.frame().width, 300);
        const double top = h.center(name).y;
        h.hover(button);
        world.advance(0.5);
        // Only an unselected card lifts under the pointer.
        EXPECT_DOUBLE_EQ(h.center(h.byText(p.name)).y, selected ? top : top - 2) << selected;
        h.click(h.byText(p.name));
        h.click(h.byText(presetCardChips(p).front()));  // the chips are part of the card too
    }
    EXPECT_EQ(presses, 4);
}
