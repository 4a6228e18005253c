#pragma once

// The schedule editors against the real engine on the virtual clock (the engine's own test world: the
// session engine recording its blocks, an agent that writes nothing), with a mission held in a host's
// state where a view needs one to edit, and a few readers of the drawn tree.

#include "schedule/engine/schedule_test_support.h"

#include "platform/ui/harness.h"
#include "platform/undo_manager.h"
#include "model/all_cases.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

inline const std::set<Weekday> kWorkdays{Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};

inline std::set<Weekday> everyDay() {
    const auto all = allCases<Weekday>();
    return {all.begin(), all.end()};
}

// A mission behind a binding, counting the writes.
struct HeldEntry {
    ScheduleEntry value;
    int writes = 0;
    ui::Binding<ScheduleEntry> binding() {
        return {[this] { return value; }, [this](ScheduleEntry e) {
                    ++writes;
                    value = std::move(e);
                }};
    }
};

class EditorsTest : public ScheduleTest {
protected:
    UndoManager undo;

    void settle(ui::Harness& h) {
        world.advance(0);
        h.settle();
    }
    // The button named so (its accessibility label or its text).
    static const ui::Node* button(ui::Harness& h, std::string_view name) {
        for (const ui::Node* b : h.findAll("Button"))
            if (b->accessibilityLabel() == name) return b;
        if (const ui::Node* text = h.find("Text", name)) return text->ancestor("Button");
        return nullptr;
    }
    static const ui::Node* field(ui::Harness& h, std::string_view placeholder) {
        for (const ui::Node* f : h.findAll("TextField"))
            if (f->property("placeholder") == ui::Property(std::string(placeholder))) return f;
        return nullptr;
    }
    static std::string text(const ui::Node* field) {
        auto p = field ? field->property("text") : ui::Property();
        return std::holds_alternative<std::string>(p) ? std::get<std::string>(p) : std::string("<none>");
    }
};

}  // namespace morvane::test
