// Caret, click and selection geometry of laid-out text, measured as Text measures.

#include "platform/ui/harness.h"
#include "platform/ui/text_geometry.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

namespace morvane::ui {
namespace {

using test::WorldTest;

class TextGeometryTest : public WorldTest {};

TEST_F(TextGeometryTest, MeasuresAsTextDoes) {
    struct Case {
        const char* name;
        std::string text;
        Font font;
        double tracking;
        double width;
    };
    for (const auto& c : {Case{"one line", "Search apps", Font::system(13), 0, 400},
                          Case{"tracked caps", "FOCUS \u2014 NO ESCAPE", Font::system(11, Weight::semibold), 2.4, 400},
                          Case{"digits of equal width", "01:11:58", Font::system(56, Weight::thin).monospacedDigit(), 0, 600},
                          Case{"wrapped paragraphs", "What worked today? The morning block went well.\n\nWhat needs to change tomorrow: "
                                                     "start earlier, keep the phone in another room.",
                               Font::system(13), 0, 180}}) {
        SCOPED_TRACE(c.name);
        Harness h(Text(c.text).font(c.font).tracking(c.tracking).frame(c.width, {}, Alignment::topLeading), {800, 600});
        const Rect text = h.get("Text").frame();
        auto g = TextGeometry::make(c.text, {c.font, c.tracking, TextAlignment::leading, true}, c.width);
        EXPECT_NEAR(g->size().width, text.width, 0.02);
        EXPECT_NEAR(g->size().height, text.height, 0.02);
        EXPECT_EQ(g->lineCount(), int(std::lround(text.height / g->lineHeight())));
    }
    // A line break in a Text starts a new line (it used to be drawn as a space).
    Harness h(Text("a\nb").font(Font::system(13)), {800, 600});
    EXPECT_DOUBLE_EQ(h.get("Text").frame().height, 2 * TextGeometry::make("a", {Font::system(13)}, infinity)->lineHeight());
}

TEST_F(TextGeometryTest, ClicksLandOnTheCaretPositionsTheyShow) {
    const std::string text = "a\U0001F1E9\U0001F1EA e\u0301 \U0001F469\u200D\U0001F469\u200D\U0001F467 12:05";
    for (auto alignment : {TextAlignment::leading, TextAlignment::center, TextAlignment::trailing}) {
        for (Font font : {Font::system(14), Font::system(14).monospacedDigit()}) {
            auto g = TextGeometry::make(text, {font, 0, alignment, false}, 300);
            TextEditingModel m;
            m.setText(text);
            double previous = -1;
            for (std::size_t i = 0;; i = m.nextBoundary(i)) {
                Rect caret = g->caretRect(i);
                EXPECT_GT(caret.x, previous) << i;
                EXPECT_EQ(g->indexAt({caret.x + 0.2, caret.midY()}), i);
                previous = caret.x;
                if (i == text.size()) break;
            }
            // Before the first and past the last character, and above and below the line.
            EXPECT_EQ(g->indexAt({-50, -20}), 0u);
            EXPECT_EQ(g->indexAt({500, 80}), text.size());
        }
    }
}

TEST_F(TextGeometryTest, AlignsLinesInTheFrameAsTextDrawsThem) {
    const Font font = Font::system(20);
    auto natural = TextGeometry::make("42", {font}, infinity);
    const double w = natural->size().width;
    EXPECT_DOUBLE_EQ(natural->caretRect(0).x, 0);
    EXPECT_NEAR(natural->caretRect(2).x, w, 0.02);
    EXPECT_NEAR(TextGeometry::make("42", {font, 0, TextAlignment::center}, 100)->caretRect(0).x, (100 - w) / 2, 0.02);
    EXPECT_NEAR(TextGeometry::make("42", {font, 0, TextAlignment::trailing}, 100)->caretRect(2).x, 100, 0.02);
    // An empty field still has a caret a line high where its text would start.
    auto empty = TextGeometry::make("", {font, 0, TextAlignment::center}, 100);
    EXPECT_EQ(empty->caretRect(0), (Rect{50, 0, 1, empty->lineHeight()}));
}

TEST_F(TextGeometryTest, DigitsOfEqualWidthKeepTheCaretStill) {
    const Font font = Font::system(30, Weight::thin);
    auto ones = TextGeometry::make("11", {font.monospacedDigit()}, infinity);
    auto eights = TextGeometry::make("88", {font.monospacedDigit()}, infinity);
    EXPECT_NEAR(ones->caretRect(1).x, eights->caretRect(1).x, 0.01);
    EXPECT_NEAR(ones->size().width, eights->size().width, 0.02);
    // Without them a one is narrower than an eight.
    EXPECT_LT(TextGeometry::make("11", {font}, infinity)->caretRect(1).x, TextGeometry::make("88", {font}, infinity)->caretRect(1).x - 1);
}

TEST_F(TextGeometryTest, WrappedLinesAndSelections) {
    const std::string text = "alpha beta gam del\nsecond";
    const TextGeometryStyle style{Font::system(13), 0, TextAlignment::leading, true};
    const double width = TextGeometry::make("alpha beta", style, infinity)->size().width + 2;
    auto g = TextGeometry::make(text, style, width);  // "alpha beta " fits on the first line, "gam" does not
    ASSERT_EQ(g->lineCount(), 3);
    EXPECT_EQ(g->lineRange(0), (TextRange{0, 11}));
    EXPECT_EQ(g->lineRange(1), (TextRange{11, 18}));
    EXPECT_EQ(g->lineRange(2), (TextRange{19, 25}));
    EXPECT_EQ(g->lineIndexAt(11), 1);  // the start of a wrapped line belongs to it
    EXPECT_EQ(g->caretRect(11).y, g->lineHeight());
    // A click past the end of a wrapped line stays on that line.
    EXPECT_EQ(g->lineIndexAt(g->indexAt({500, 2})), 0);

    // From inside the first line to inside the last: the lines in between reach the frame's edge.
    auto rects = g->selectionRects({6, 22});
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_DOUBLE_EQ(rects[0].x, g->caretX(6));
    EXPECT_DOUBLE_EQ(rects[0].maxX(), width);
    EXPECT_DOUBLE_EQ(rects[1].x, 0);
    EXPECT_DOUBLE_EQ(rects[1].maxX(), width);
    EXPECT_DOUBLE_EQ(rects[2].maxX(), g->caretX(22));
    EXPECT_DOUBLE_EQ(rects[2].y, 2 * g->lineHeight());
    EXPECT_TRUE(g->selectionRects({3, 3}).empty());

    // The editor moves by these lines.
    TextEditingModel m({.multiline = true});
    m.setText(text);
    m.setLines([style, width](std::string_view t) { return TextGeometry::make(t, style, width); });
    m.moveCaretTo(2);
    m.perform(TextCommand::moveToLineEnd);
    EXPECT_EQ(m.caret(), 10u);  // before the space the line wraps at
    m.perform(TextCommand::moveDown);
    EXPECT_EQ(g->lineIndexAt(m.caret()), 1);
    m.perform(TextCommand::moveToLineEnd);
    EXPECT_EQ(m.caret(), 18u);
    m.perform(TextCommand::moveToLineStart);
    EXPECT_EQ(m.caret(), 11u);
}

TEST_F(TextGeometryTest, ScrollingASingleLineKeepsTheCaretInView) {
    EXPECT_EQ(TextGeometry::scrollToReveal({50, 0, 1, 16}, 0, 100), 0);
    EXPECT_EQ(TextGeometry::scrollToReveal({150, 0, 1, 16}, 0, 100), 51);
    EXPECT_EQ(TextGeometry::scrollToReveal({20, 0, 1, 16}, 60, 100), 20);
}

// A long wrapped line is laid out again only around a change; the result must be the layout from scratch.
TEST_F(TextGeometryTest, ALongLineChangedInOnePlaceBreaksAsIfLaidOutAfresh) {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += std::string(i % 7 == 0 ? "extraordinarily " : i % 3 ? "we " : "focus ");
    const TextGeometryStyle style{Font::system(13), 0, TextAlignment::leading, true};
    const double width = 300;
    auto lines = [](const TextGeometry& g) {
        std::vector<std::pair<TextRange, double>> out;
        for (int i = 0; i < g.lineCount(); ++i) out.push_back({g.lineRange(i), g.caretX(g.lineRange(i).end)});
        return out;
    };
    TextGeometry::clearCache();
    auto original = TextGeometry::make(text, style, width);
    const TextRange fifth = original->lineRange(5);
    struct Case {
        const char* name;
        std::size_t at, erase;
        std::string insert;
    };
    for (const auto& c : {Case{"typing at the start", 0, 0, "x"},
                          Case{"typing in the middle", 1500, 0, "x"},
                          Case{"typing at the end", text.size(), 0, " x"},
                          Case{"a space splitting a word", fifth.start + 3, 0, " "},
                          Case{"a line's first word shortened to fit the line before", fifth.start + 1, 14, ""},
                          Case{"a paste", 700, 0, std::string(60, 'w')},
                          Case{"a deletion across lines", 1000, 400, ""}}) {
        SCOPED_TRACE(c.name);
        std::string edited = text;
        edited.replace(c.at, c.erase, c.insert);
        TextGeometry::clearCache();
        TextGeometry::make(text, style, width);
        auto incremental = lines(*TextGeometry::make(edited, style, width));
        TextGeometry::clearCache();
        auto fresh = lines(*TextGeometry::make(edited, style, width));
        EXPECT_EQ(incremental, fresh);
    }
}

}  // namespace
}  // namespace morvane::ui
