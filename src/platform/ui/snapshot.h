#pragma once

#include "platform/ui/environment.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <string>
#include <vector>

namespace morvane::ui {

class View;
class Harness;

// Pages that tools/snapshot can render. A library registers its pages with a static registrar:
//   static ui::SnapshotPage page("design.header", {640, 120}, [](ui::Environment&) { return ViewHeader(...); });
// and adds itself to the snapshot tool in its CMakeLists.txt:
//   set_property(GLOBAL APPEND PROPERTY MORVANE_SNAPSHOT_LIBS <library>)
// The environment lets a page provide the objects it reads (fakes or the shared instances).
struct SnapshotPage {
    using Builder = std::function<View(Environment&)>;
    // What a person does on the page before it is drawn (clicks into a field, types), through the harness.
    using Interaction = std::function<void(Harness&)>;
    SnapshotPage(std::string name, Size size, Builder build, Interaction interact = {});

    std::string name;
    Size size;
    Builder build;
    Interaction interact;

    static const std::vector<const SnapshotPage*>& all();
};

}  // namespace morvane::ui
