// Typing into a long text: one character into a 10,000-character model and the caret rectangle of the
// result, which is what a field does on each key before it repaints. The multi-line editor lays its text
// out per line of the text, and a long wrapped line only around the change; a single-line field lays its
// whole line out again, as Qt shapes a line whole. They run in ui_bench, whose main starts Qt.

#include "platform/ui/text_editing.h"
#include "platform/ui/text_geometry.h"

#include <benchmark/benchmark.h>

using namespace morvane;
using namespace morvane::ui;

namespace {

// About 10,000 characters of words, in lines of about `lineLength` characters (0: one line).
std::string longText(std::size_t lineLength) {
    static const char* words[] = {"focus", "session", "the", "morning", "block", "went", "well", "and", "we", "shipped"};
    std::string out;
    std::size_t line = 0;
    for (int i = 0; out.size() < 10000; ++i) {
        std::string w = words[i % 10];
        out += w;
        line += w.size() + 1;
        if (lineLength && line >= lineLength) {
            out += '\n';
            line = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

// Types 64 characters into a fresh copy of `text` at a place that changes from run to run, so that every
// key makes a text no layout has seen (as real typing does), measuring each key with its caret.
template <class Key>
void typeRuns(benchmark::State& state, TextEditingModel& model, const std::string& text, Key key) {
    int run = 0, typed = 64;
    for (auto _ : state) {
        if (typed == 64) {
            state.PauseTiming();
            model.setText(text);
            // The middle of a different line of the text each run (or a different place in a single line).
            std::size_t at = (std::size_t(run) * 7919) % text.size();
            auto nl = text.find('\n', at);
            model.moveCaretTo(nl == std::string::npos ? at : nl - 40);
            ++run;
            typed = 0;
            state.ResumeTiming();
        }
        key(char('a' + (run + typed++) % 26));
    }
}

// Arg 0: the lines of the text are about 100 characters long (a note); 1: the text is one line.
void BM_TypeIntoLongTextAndPlaceTheCaret(benchmark::State& state) {
    const bool oneLine = state.range(0) == 1;
    const std::string text = longText(oneLine ? 0 : 100);
    TextEditingModel model({.multiline = true});
    const TextGeometryStyle style{Font::system(13), 0, TextAlignment::leading, true};
    const double width = 640;
    model.setLines([&](std::string_view t) { return TextGeometry::make(t, style, width); });
    typeRuns(state, model, text, [&](char c) {
        model.insertText(std::string(1, c));
        auto geometry = TextGeometry::make(model.displayText(), style, width);
        benchmark::DoNotOptimize(geometry->caretRect(model.displayCaret()));
    });
}
BENCHMARK(BM_TypeIntoLongTextAndPlaceTheCaret)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// A single-line field holding 10,000 characters.
void BM_TypeIntoLongFieldAndPlaceTheCaret(benchmark::State& state) {
    const std::string text = longText(0);
    TextEditingModel model;
    const TextGeometryStyle style{Font::system(13)};
    typeRuns(state, model, text, [&](char c) {
        model.insertText(std::string(1, c));
        auto geometry = TextGeometry::make(model.displayText(), style, 300);
        benchmark::DoNotOptimize(geometry->caretRect(model.displayCaret()));
    });
}
BENCHMARK(BM_TypeIntoLongFieldAndPlaceTheCaret)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
