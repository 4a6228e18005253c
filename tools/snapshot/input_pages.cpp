// Keyboard focus and a drag in progress, for a person to look at: which view holds the focus after a click
// and Tab presses (each control draws its own ring from its focus binding), and a row dragged over another
// with its preview under the pointer and the target lit.

#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"
#include "page_style.h"

#include <optional>
#include <string>

namespace morvane::tools {

using namespace ui;

namespace {

constexpr Color kRim = Color::hex(0xB68CFF);
constexpr Color kBackdrop = Color::hex(0x0B0A10);

View backdrop(View content) {
    return content.padding(24)
        .frame({.maxWidth = INFINITY, .maxHeight = INFINITY, .alignment = Alignment::topLeading})
        .background(kBackdrop);
}

// The ring a control draws around itself while it holds the focus.
View ring(View content, bool on, double radius) {
    return content.overlay(RoundedRectangle(radius).stroke(on ? kRim.opacity(0.9) : Color::white(0.1), on ? 2 : 1));
}

// Three Tab stops in order: a text field, a button made focusable, and a focusable box. The focus binding
// names the one that holds the focus, so each draws its ring and the caption tells which.
struct FocusForm {
    View body(Environment& env) const {
        auto focus = env.state<std::optional<int>>("focus", std::nullopt);
        auto text = env.state<std::string>("text", "");
        auto presses = env.state<int>("presses", 0);
        const auto on = [&](int i) { return *focus == i; };
        View field = ring(TextField("Session name", text.binding())
                              .textFieldStyle(TextFieldStyle::plain)
                              .padding(Edges::horizontal, 12)
                              .frame(260, 34)
                              .background(RoundedRectangle(9).fill(Color::white(0.03))),
                          on(1), 9)
                         .focused(focus.binding(), 1);
        View button = ring(Button([presses] { presses.set(*presses + 1); },
                                  Text("Start").font(Font::system(13, Weight::semibold)).foreground(kInk).frame(120, 32)),
                           on(2), 16)
                          .background(RoundedRectangle(16).fill(Color::hex(0x3A2A5C)))
                          .focusable()
                          .focused(focus.binding(), 2);
        View box = ring(HStack({Text("A focusable box").font(Font::system(13)).foreground(on(3) ? kInk : kFaint), Spacer()})
                            .padding(Edges::horizontal, 12)
                            .frame(260, 34)
                            .background(RoundedRectangle(9).fill(Color::white(0.03))),
                        on(3), 9)
                       .focusable()
                       .focused(focus.binding(), 3);
        const std::string holder = !*focus ? "none" : **focus == 1 ? "the field" : **focus == 2 ? "the button" : "the box";
        return backdrop(VStack(12, HAlign::leading,
                               {label("TAB ORDER: FIELD, BUTTON, BOX"), field, button, box, label("FOCUSED: " + holder)}));
    }
};

// Clicked into the field and typed: the caret blinks in it.
SnapshotPage focusField("ui.focus.field", {320, 250}, [](Environment&) { return View(FocusForm{}); }, [](Harness& h) {
    h.click(h.get("TextField"));
    h.type("Deep work");
});

// Then Tab: the focus moves on to the button, which draws its ring; the field keeps its text.
SnapshotPage focusTab("ui.focus.tab", {320, 250}, [](Environment&) { return View(FocusForm{}); }, [](Harness& h) {
    h.click(h.get("TextField"));
    h.type("Deep work");
    h.key(Key::tab);
});

// Shift+Tab from the field wraps round to the last stop.
SnapshotPage focusBackTab("ui.focus.back-tab", {320, 250}, [](Environment&) { return View(FocusForm{}); }, [](Harness& h) {
    h.click(h.get("TextField"));
    h.key(Key::tab, Modifier::shift);
});

// Rows that can be dragged onto one another; the row under a drag lights up.
struct DragList {
    View body(Environment& env) const {
        auto targeted = env.state<std::string>("targeted", "");
        std::vector<View> rows;
        for (std::string name : {"Deep work", "Reading", "Admin"}) {
            const bool over = *targeted == name;
            rows.push_back(HStack({Image::system("line.3.horizontal").foreground(kFaint), Text(name).foreground(kInk), Spacer()})
                               .font(Font::system(13, Weight::medium))
                               .padding(Edges::horizontal, 14)
                               .frame(260, 44)
                               .background(RoundedRectangle(10).fill(over ? kRim.opacity(0.18) : Color::white(0.04)))
                               .overlay(RoundedRectangle(10).stroke(over ? kRim : Color::white(0.08), 1))
                               .onDrag([name] { return DragPayload::text(name); })
                               .onDrop({"text/plain"},
                                       Binding<bool>{[targeted, name] { return *targeted == name; },
                                                     [targeted, name](bool in) {
                                                         if (in) targeted.set(name);
                                                         else if (*targeted == name) targeted.set("");
                                                     }},
                                       [](const DragPayload&, Point) { return true; })
                               .id(name));
        }
        return backdrop(VStack(10, HAlign::leading, {label("DEEP WORK DRAGGED OVER ADMIN"), VStack(8, rows)}));
    }
};

SnapshotPage dragPage("ui.drag", {320, 230}, [](Environment&) { return View(DragList{}); }, [](Harness& h) {
    const Point from = h.center(h.byId("Deep work"));
    const Point to = h.center(h.byId("Admin"));
    h.pointerDown(from);
    h.pointerMove({from.x + 6, from.y + 10});
    h.pointerMove({to.x + 20, to.y - 8});
});

}  // namespace

}  // namespace morvane::tools
