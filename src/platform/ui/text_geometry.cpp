#include "platform/ui/text_geometry.h"

#include "platform/ui/private/paint.h"
#include "platform/ui/private/utf8.h"

#include <QFontMetricsF>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

namespace morvane::ui {

// One line of the text (up to a line break), laid out on its own: wrapped lines, and the map between the
// byte offsets of its UTF-8 text and the UTF-16 positions of Qt's layout.
struct TextGeometry::Paragraph {
    struct Line {
        int unitStart = 0, unitLength = 0;
        double width = 0;  // as Text measures it, for alignment
    };
    std::unique_ptr<QTextLayout> layout;
    std::vector<Line> lines;
    std::vector<int> unitOfByte;          // bytes + 1 entries
    std::vector<std::size_t> byteOfUnit;  // units + 1 entries
    // With digits of equal width, the room each digit gains (Text centres the digit in it), summed from
    // the start: the caret after unit u moves right by digitShift[u + 1] - digitShift[line start].
    std::vector<double> digitShift;
    double lineHeight = 0;

    int units() const { return int(byteOfUnit.size()) - 1; }
    double shift(int from, int to) const { return digitShift.empty() ? 0 : digitShift[std::size_t(to)] - digitShift[std::size_t(from)]; }
    double x(int line, int unit) const {
        const Line& l = lines[std::size_t(line)];
        return layout->lineAt(line).cursorToX(unit) + shift(l.unitStart, unit);
    }
    int lineOfUnit(int unit) const {
        int l = 0;
        while (l + 1 < int(lines.size()) && lines[std::size_t(l) + 1].unitStart <= unit) ++l;
        return l;
    }
    int unitAtX(int line, double x) const {
        const Line& l = lines[std::size_t(line)];
        const int end = l.unitStart + l.unitLength;
        int best;
        if (digitShift.empty()) {
            best = layout->lineAt(line).xToCursor(x, QTextLine::CursorBetweenCharacters);
        } else {
            // The shifted positions are not Qt's: take the nearest boundary.
            best = l.unitStart;
            double bestDistance = std::abs(this->x(line, best) - x);
            for (int u = l.unitStart; u < end;) {
                const int next = layout->nextCursorPosition(u);
                if (next <= u) break;
                u = std::min(next, end);
                const double d = std::abs(this->x(line, u) - x);
                if (d < bestDistance) best = u, bestDistance = d;
            }
        }
        best = std::clamp(best, l.unitStart, end);
        // The end of a wrapped line is where the next begins; a click past it stays on this line.
        if (best == end && line + 1 < int(lines.size()) && end > l.unitStart) best = layout->previousCursorPosition(end);
        return best;
    }
};

namespace {

struct ParagraphKey {
    std::string text;
    TextGeometryStyle style;
    double width;
    bool operator==(const ParagraphKey&) const = default;
};
struct ParagraphKeyHash {
    std::size_t operator()(const ParagraphKey& k) const {
        std::size_t h = std::hash<std::string>{}(k.text);
        auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<double>{}(k.style.font.size));
        mix(std::size_t(k.style.font.weight) << 8 | std::size_t(k.style.font.design) << 4 |
            std::size_t(k.style.font.monospacedDigits) << 1 | std::size_t(k.style.font.italic));
        mix(std::hash<double>{}(k.style.tracking));
        mix(std::hash<double>{}(k.width));
        return h;
    }
};

// Recently laid-out paragraphs; alignment is applied afterwards, so it is not part of the key. Layouts
// hold font engines that must not outlive Qt, so the cache is never destroyed.
class ParagraphCache {
public:
    std::shared_ptr<const TextGeometry::Paragraph> find(const ParagraphKey& k) {
        auto it = map_.find(k);
        if (it == map_.end()) return nullptr;
        lru_.splice(lru_.begin(), lru_, it->second.second);
        return it->second.first;
    }
    void insert(ParagraphKey k, std::shared_ptr<const TextGeometry::Paragraph> p) {
        lru_.push_front(k);
        map_.emplace(std::move(k), std::make_pair(std::move(p), lru_.begin()));
        if (map_.size() > 2048) {
            map_.erase(lru_.back());
            lru_.pop_back();
        }
    }

private:
    std::list<ParagraphKey> lru_;
    std::unordered_map<ParagraphKey, std::pair<std::shared_ptr<const TextGeometry::Paragraph>, std::list<ParagraphKey>::iterator>,
                       ParagraphKeyHash>
        map_;
};

ParagraphCache& paragraphCache() {
    static auto* c = new ParagraphCache;
    return *c;
}

std::shared_ptr<const TextGeometry::Paragraph> layParagraph(std::string_view utf8, const TextGeometryStyle& style, double width) {
    ParagraphKey key{std::string(utf8), style, style.wraps ? width : -1};
    key.style.alignment = TextAlignment::leading;
    auto& cache = paragraphCache();
    if (auto hit = cache.find(key)) return hit;

    auto p = std::make_shared<TextGeometry::Paragraph>();
    // The same code points Qt will see, so that both sides of the map agree even on broken UTF-8.
    std::u32string points;
    p->unitOfByte.assign(utf8.size() + 1, 0);
    int unit = 0;
    for (std::size_t b = 0; b < utf8.size();) {
        std::size_t length;
        const char32_t c = detail::decodeUtf8(utf8, b, length);
        points.push_back(c);
        for (std::size_t k = 0; k < length; ++k) p->unitOfByte[b + k] = unit;
        p->byteOfUnit.push_back(b);
        if (c >= 0x10000) p->byteOfUnit.push_back(b);
        unit += c >= 0x10000 ? 2 : 1;
        b += length;
    }
    p->unitOfByte[utf8.size()] = unit;
    p->byteOfUnit.push_back(utf8.size());

    const QFont font = detail::textFont(style.font, style.tracking);
    QPaintDevice& device = detail::textMeasuringDevice(font);
    p->lineHeight = detail::textLineHeight(QFontMetricsF(font, &device));
    const QString text = QString::fromUcs4(points.data(), qsizetype(points.size()));
    p->layout = std::make_unique<QTextLayout>(text, font, &device);
    p->layout->setTextOption(detail::textLayoutOption(style.wraps));
    p->layout->setCacheEnabled(true);
    p->layout->beginLayout();
    double y = 0;
    for (QTextLine line = p->layout->createLine(); line.isValid(); line = p->layout->createLine()) {
        line.setLineWidth(style.wraps ? std::max(1.0, width) : 1e7);
        line.setPosition(QPointF(0, y));
        y += p->lineHeight;
    }
    p->layout->endLayout();

    if (style.font.monospacedDigits) {
        auto runs = p->layout->glyphRuns();
        if (!runs.isEmpty()) {
            QRawFont raw = runs.front().rawFont();
            const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("0123456789"));
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            double widest = 0;
            for (auto& a : advances) widest = std::max(widest, a.x());
            p->digitShift.assign(std::size_t(unit) + 1, 0);
            for (int u = 0; u < unit; ++u) {
                const QChar c = text[u];
                const double gain = c >= u'0' && c <= u'9' && advances.size() == 10 ? widest - advances[c.unicode() - u'0'].x() : 0;
                p->digitShift[std::size_t(u) + 1] = p->digitShift[std::size_t(u)] + gain;
            }
        }
    }
    for (int i = 0; i < p->layout->lineCount(); ++i) {
        QTextLine line = p->layout->lineAt(i);
        TextGeometry::Paragraph::Line l{line.textStart(), line.textLength(), 0};
        l.width = line.naturalTextWidth() + p->shift(l.unitStart, l.unitStart + l.unitLength);
        p->lines.push_back(l);
    }
    if (p->lines.empty()) p->lines.push_back({});
    cache.insert(std::move(key), p);
    return p;
}

}  // namespace

TextGeometry::~TextGeometry() = default;

std::shared_ptr<const TextGeometry> TextGeometry::make(std::string_view text, const TextGeometryStyle& style, double width) {
    std::shared_ptr<TextGeometry> g(new TextGeometry);
    g->style_ = style;
    g->width_ = width;
    const double wrapWidth = std::isfinite(width) ? width : -1;
    if (!std::isfinite(width)) g->style_.wraps = false;
    double widest = 0;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        auto p = layParagraph(text.substr(start, end - start), g->style_, wrapWidth);
        g->paragraphStarts_.push_back(start);
        g->firstLines_.push_back(g->lineCount_);
        g->lineCount_ += int(p->lines.size());
        for (auto& l : p->lines) widest = std::max(widest, l.width);
        g->lineHeight_ = p->lineHeight;
        g->paragraphs_.push_back(std::move(p));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    g->size_ = {std::ceil(widest * 64) / 64, g->lineCount_ * g->lineHeight_};
    return g;
}

TextGeometry::LineRef TextGeometry::lineRef(int line) const {
    line = std::clamp(line, 0, lineCount_ - 1);
    const auto it = std::upper_bound(firstLines_.begin(), firstLines_.end(), line);
    const std::size_t p = std::size_t(it - firstLines_.begin()) - 1;
    return {p, line - firstLines_[p]};
}

double TextGeometry::lineX(const LineRef& ref) const {
    const double frame = std::isfinite(width_) ? width_ : size_.width;
    const double free = frame - paragraphs_[ref.paragraph]->lines[std::size_t(ref.line)].width;
    switch (style_.alignment) {
    case TextAlignment::leading: return 0;
    case TextAlignment::center: return free / 2;
    case TextAlignment::trailing: return free;
    }
    return 0;
}

int TextGeometry::lineCount() const { return lineCount_; }

int TextGeometry::lineIndexAt(std::size_t index) const {
    const auto it = std::upper_bound(paragraphStarts_.begin(), paragraphStarts_.end(), index);
    const std::size_t p = std::size_t(it - paragraphStarts_.begin()) - 1;
    const Paragraph& para = *paragraphs_[p];
    const std::size_t local = std::min(index - paragraphStarts_[p], para.unitOfByte.size() - 1);
    return firstLines_[p] + para.lineOfUnit(para.unitOfByte[local]);
}

TextRange TextGeometry::lineRange(int line) const {
    const LineRef ref = lineRef(line);
    const Paragraph& p = *paragraphs_[ref.paragraph];
    const auto& l = p.lines[std::size_t(ref.line)];
    const std::size_t base = paragraphStarts_[ref.paragraph];
    return {base + p.byteOfUnit[std::size_t(l.unitStart)], base + p.byteOfUnit[std::size_t(l.unitStart + l.unitLength)]};
}

double TextGeometry::caretX(std::size_t index) const {
    const LineRef ref = lineRef(lineIndexAt(index));
    const Paragraph& p = *paragraphs_[ref.paragraph];
    const std::size_t local = std::min(index - paragraphStarts_[ref.paragraph], p.unitOfByte.size() - 1);
    return lineX(ref) + p.x(ref.line, p.unitOfByte[local]);
}

std::size_t TextGeometry::indexOnLine(int line, double x) const {
    const LineRef ref = lineRef(line);
    const Paragraph& p = *paragraphs_[ref.paragraph];
    const int unit = p.unitAtX(ref.line, x - lineX(ref));
    return paragraphStarts_[ref.paragraph] + p.byteOfUnit[std::size_t(unit)];
}

Rect TextGeometry::caretRect(std::size_t index) const {
    const int line = lineIndexAt(index);
    double x = caretX(index);
    // Spaces at the end of a wrapped line reach past the frame; the caret stays at its edge.
    if (style_.wraps) x = std::min(x, std::max(0.0, width_ - 1));
    return {x, line * lineHeight_, 1, lineHeight_};
}

std::size_t TextGeometry::indexAt(Point point) const {
    const int line = std::clamp(int(std::floor(point.y / std::max(lineHeight_, 1e-6))), 0, lineCount_ - 1);
    return indexOnLine(line, point.x);
}

std::vector<Rect> TextGeometry::selectionRects(TextRange range) const {
    std::vector<Rect> out;
    if (range.empty()) return out;
    const double frame = std::isfinite(width_) ? width_ : size_.width;
    const int first = lineIndexAt(range.start), last = lineIndexAt(range.end);
    for (int line = first; line <= last; ++line) {
        const LineRef ref = lineRef(line);
        const Paragraph& p = *paragraphs_[ref.paragraph];
        const TextRange r = lineRange(line);
        const std::size_t s = std::max(range.start, r.start), e = std::min(range.end, r.end);
        if (s > e) continue;
        const std::size_t base = paragraphStarts_[ref.paragraph];
        const double origin = lineX(ref);
        double x0 = origin + p.x(ref.line, p.unitOfByte[s - base]);
        double x1 = origin + p.x(ref.line, p.unitOfByte[e - base]);
        if (x0 > x1) std::swap(x0, x1);
        // The selection goes on past this line (its break, or into the next line): it reaches the edge.
        if (range.end > r.end) x1 = std::max(x1, frame);
        if (x1 > x0) out.push_back({x0, line * lineHeight_, x1 - x0, lineHeight_});
    }
    return out;
}

double TextGeometry::scrollToReveal(const Rect& caret, double current, double visibleWidth) {
    if (caret.x < current) return caret.x;
    if (caret.maxX() > current + visibleWidth) return caret.maxX() - visibleWidth;
    return current;
}

}  // namespace morvane::ui
