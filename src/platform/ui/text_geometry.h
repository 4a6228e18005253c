#pragma once
// Where the caret, the selection and a click lie in a laid-out text, measured with the same fonts, layout
// options and line heights as Text, so that a field and a Text of the same string line up.
//
// Coordinates are points from the top left of the text's frame, `width` wide; lines are aligned inside that
// width as Text aligns them. Indexes are byte offsets into the UTF-8 text. Main thread only.

#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text_editing.h"
#include "platform/ui/view.h"

#include <memory>
#include <string_view>
#include <vector>

namespace morvane::ui {

struct TextGeometryStyle {
    Font font;
    double tracking = 0;
    TextAlignment alignment = TextAlignment::leading;
    // Lines wrap at the frame's width (the multi-line editor); otherwise each line of the text is one line.
    bool wraps = false;
    friend bool operator==(const TextGeometryStyle&, const TextGeometryStyle&) = default;
};

class TextGeometry : public TextLines {
public:
    // The layout of `text` in a frame `width` wide (infinity: as wide as the text). Each line of the text is
    // laid out on its own and kept in a cache, so a change re-lays out only the line it touches; in a long
    // wrapped line, only the wrapped lines around the change.
    static std::shared_ptr<const TextGeometry> make(std::string_view text, const TextGeometryStyle& style, double width);
    // Forgets every laid-out line (when the fonts change).
    static void clearCache();
    ~TextGeometry() override;

    // The size the text needs: its widest line by its number of lines.
    Size size() const { return size_; }
    double lineHeight() const { return lineHeight_; }

    // The caret before the character at `index`: one point wide, a line high.
    Rect caretRect(std::size_t index) const;
    // The grapheme boundary nearest to a point (a click) on the line at its height; points above or below
    // the text count for the first or last line.
    std::size_t indexAt(Point point) const;
    // One rectangle per line the range covers; a line whose break is selected reaches to the frame's edge.
    std::vector<Rect> selectionRects(TextRange range) const;

    // Lines for moving by line.
    int lineCount() const override;
    int lineIndexAt(std::size_t index) const override;
    TextRange lineRange(int line) const override;
    double caretX(std::size_t index) const override;
    std::size_t indexOnLine(int line, double x) const override;

    // The horizontal scroll of a single-line field `visibleWidth` wide that keeps the caret in view,
    // moving as little as possible from `current`.
    static double scrollToReveal(const Rect& caret, double current, double visibleWidth);

    struct Paragraph;

private:
    TextGeometry() = default;
    struct LineRef {
        std::size_t paragraph;
        int line;  // within the paragraph
    };
    LineRef lineRef(int line) const;
    double lineX(const LineRef& ref) const;

    TextGeometryStyle style_;
    double width_ = 0;
    double lineHeight_ = 0;
    Size size_;
    std::vector<std::shared_ptr<const Paragraph>> paragraphs_;
    std::vector<std::size_t> paragraphStarts_;  // byte offset of each paragraph in the text
    std::vector<int> firstLines_;               // index of each paragraph's first line
    int lineCount_ = 0;
};

}  // namespace morvane::ui
