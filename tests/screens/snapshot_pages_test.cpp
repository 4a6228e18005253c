// The screens' pages for the snapshot tool draw what the windows show: built as the tool builds them, the
// gate has the task field the user types in, its caret steady while the clock stands, and the orb's
// layers; the HUD has its veiled plate; the timer's orb has its live layers.

#include "design/neon_palette.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "screens_test_support.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace morvane;
using namespace morvane::ui;

namespace {

class ScreensSnapshotPagesTest : public test::ScreensTest {
protected:
    // A registered page, built and interacted with as the snapshot tool does.
    static std::unique_ptr<Harness> page(std::string_view name) {
        for (const SnapshotPage* p : SnapshotPage::all()) {
            if (p->name != name) continue;
            auto h = std::make_unique<Harness>(View(), p->size);
            h->setRoot(p->build(h->environment()));
            if (p->interact) p->interact(*h);
            h->settle();
            return h;
        }
        throw std::runtime_error("no snapshot page " + std::string(name));
    }
    static bool caretShown(const Node& field) { return std::get<bool>(field.property("caretVisible")); }
};

}  // namespace

TEST_F(ScreensSnapshotPagesTest, GateHudAndTimerDrawWhatTheirWindowsShow) {
    auto gate = page("gate.interactive");
    const Node& task = gate->get("TextField");
    EXPECT_EQ(gate->focused(), &task);
    EXPECT_TRUE(caretShown(task));
    gate->settle();
    EXPECT_TRUE(caretShown(gate->get("TextField")));  // the clock stands: no blink
    world.advance(0.5);
    gate->settle();
    EXPECT_FALSE(caretShown(gate->get("TextField")));  // it blinks as the clock moves
    EXPECT_FALSE(gate->findAll("LayerView").empty());  // the orb's halo and dust

    auto hud = page("gate.hud.lane");
    std::vector<Color> fills;
    for (const Node* capsule : hud->findAll("Capsule"))
        if (auto fill = capsule->color("fill")) fills.push_back(*fill);
    EXPECT_NE(std::find(fills.begin(), fills.end(), neonHex(0x1B1824, 0.35)), fills.end());
    EXPECT_NE(std::find(fills.begin(), fills.end(), neonHex(0x06050A, 0.78)), fills.end());

    auto timer = page("screens.timer.focus");
    EXPECT_FALSE(timer->findAll("LayerView").empty());
}
