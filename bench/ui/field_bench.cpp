// Typing one character into a search field at the top of a page of 200 rows (goal 1 ms): the key reaches
// the field through the window's key routing, its text goes out through the binding into the page's
// state, the page's body runs again, and the window repaints what changed. It runs in ui_bench, whose
// main starts Qt.

#include "platform/run_loop.h"
#include "platform/ui/key_event.h"
#include "platform/ui/private/elements.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/private/text_field.h"
#include "platform/ui/view.h"

#include <benchmark/benchmark.h>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Color kFieldInk = Color::hex(0xF4F1FA);
constexpr Color kFieldFaint = Color::hex(0x7A7485);

struct SearchRow {
    int index;
    bool operator==(const SearchRow&) const = default;
    View body() const {
        return HStack(10, {Image::system("timer").foreground(kFieldFaint), Text("Application " + std::to_string(index)), Spacer(),
                           Text("detail").font(Font::system(11)).foreground(kFieldFaint)})
            .padding(Edges::horizontal, 12)
            .frame({}, 28);
    }
};

// The query is not used to filter: all 200 rows are built for any text, so each keystroke costs
// the same. The rows need 200 * 28 = 5600 of height, so most fall outside the 800 high page and
// are clipped.
struct SearchPage {
    View body(Environment& env) const {
        auto query = env.state<std::string>("query");
        std::vector<View> rows;
        rows.reserve(200);
        for (int i = 0; i < 200; ++i) rows.push_back(SearchRow{i});
        return VStack(0, {TextField("Search apps", query.binding())
                              .textFieldStyle(TextFieldStyle::plain)
                              .padding(Edges::horizontal, 12)
                              .frame({}, 34)
                              .background(RoundedRectangle(9).fill(Color::white(0.03))),
                          VStack(0, rows)})
            .foreground(kFieldInk)
            .frame(1280, 800, Alignment::top)
            .clipped();
    }
};

// Depth-first search that returns the first text field, or null if there is none. Empty child
// slots are skipped, but the element passed in must not be null. The tree keeps ownership of the
// result.
detail::TextFieldEl* findField(detail::Element* e) {
    if (auto* f = dynamic_cast<detail::TextFieldEl*>(e)) return f;
    for (auto& c : e->children)
        if (c)
            if (auto* f = findField(c.get())) return f;
    return nullptr;
}

void BM_TypeIntoFieldOnPageOf200Rows(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    detail::ViewHost host;
    host.setSize({1280, 800});
    host.setRoot(SearchPage{});
    host.render();
    QImage image(1280, 800, QImage::Format_ARGB32_Premultiplied);
    auto paintDamage = [&] {
        // Pending work runs first, so that the damage read below already includes the change made
        // by the last key.
        RunLoop::main().runPending();
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    };
    paintDamage();
    detail::TextFieldEl* field = findField(host.root());
    // Keys are sent to the host and not to the field, so the field needs the focus before the loop
    // starts.
    host.setFocus(field);
    paintDamage();
    int typed = 0;
    for (auto _ : state) {
        // After 40 characters the text is selected and deleted with timing paused, so the field's
        // length stays bounded and the clearing is not measured.
        if (typed == 40) {
            state.PauseTiming();
            host.keyDown(KeyEvent::character("a", Modifier::control));
            host.keyDown(KeyEvent::named(Key::backspace));
            paintDamage();
            typed = 0;
            state.ResumeTiming();
        }
        // Cycles through the alphabet: typed 0 gives 'a', 25 gives 'z', 26 gives 'a' again, and
        // 39, the last before clearing, gives 'n'.
        host.keyDown(KeyEvent::character(std::string(1, char('a' + typed++ % 26))));
        paintDamage();
    }
    state.counters["rows"] = 200;
}
// CPU time is taken for the whole process, so work done on other threads counts too.
BENCHMARK(BM_TypeIntoFieldOnPageOf200Rows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
