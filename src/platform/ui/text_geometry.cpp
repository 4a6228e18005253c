#include "platform/ui/text_geometry.h"

#include "platform/ui/private/paint.h"
#include "platform/ui/private/utf8.h"

#include <QFontMetricsF>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <deque>
#include <list>
#include <unordered_map>

namespace morvane::ui {

// One line of the text (up to a line break), laid out: its wrapped lines, and the map between the byte
// offsets of its UTF-8 text and the UTF-16 positions of Qt's layout. A line of the layout may come from a
// layout of an earlier version of the paragraph (see relayOut below): it knows where that layout's text
// starts in this paragraph.
struct TextGeometry::Paragraph {
    struct Line {
        std::shared_ptr<const QTextLayout> layout;
        int lineInLayout = 0;
        int base = 0;  // where the layout's text starts in the paragraph
        int unitStart = 0, unitLength = 0;
        double width = 0;  // as Text measures it, for alignment
        QTextLine qt() const { return layout->lineAt(lineInLayout); }
    };
    QString text;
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
        return l.qt().cursorToX(unit - l.base) + shift(l.unitStart, unit);
    }
    int lineOfUnit(int unit) const {
        auto it = std::upper_bound(lines.begin(), lines.end(), unit, [](int u, const Line& l) { return u < l.unitStart; });
        return std::max(0, int(it - lines.begin()) - 1);
    }
    int unitAtX(int line, double x) const {
        const Line& l = lines[std::size_t(line)];
        const int end = l.unitStart + l.unitLength;
        int best;
        if (digitShift.empty()) {
            best = l.base + l.qt().xToCursor(x, QTextLine::CursorBetweenCharacters);
        } else {
            // The shifted positions are not Qt's: take the nearest boundary.
            best = l.unitStart;
            double bestDistance = std::abs(this->x(line, best) - x);
            for (int u = l.unitStart; u < end;) {
                const int next = l.base + l.layout->nextCursorPosition(u - l.base);
                if (next <= u) break;
                u = std::min(next, end);
                const double d = std::abs(this->x(line, u) - x);
                if (d < bestDistance) best = u, bestDistance = d;
            }
        }
        best = std::clamp(best, l.unitStart, end);
        // The end of a wrapped line is where the next begins; a click past it stays on this line.
        if (best == end && line + 1 < int(lines.size()) && end > l.unitStart)
            best = l.base + l.layout->previousCursorPosition(end - l.base);
        return best;
    }
};

namespace {

using Paragraph = TextGeometry::Paragraph;

struct ParagraphKey {
    std::string text;
    TextGeometryStyle style;
    double width;
    bool operator==(const ParagraphKey&) const = default;
    bool sameLayout(const ParagraphKey& o) const { return style == o.style && width == o.width; }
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

// Paragraphs of this many UTF-16 units or more are laid out again only around a change (relayOut).
constexpr int kLongParagraph = 512;

// Recently laid-out paragraphs, bounded by count and by the characters they hold; alignment is applied
// afterwards, so it is not part of the key. The last few long paragraphs are also kept for relayOut to
// start from. Layouts hold font engines that must not outlive Qt, so the cache is never destroyed.
class ParagraphCache {
public:
    std::shared_ptr<const Paragraph> find(const ParagraphKey& k) {
        auto it = map_.find(k);
        if (it == map_.end()) return nullptr;
        lru_.splice(lru_.begin(), lru_, it->second.second);
        return it->second.first;
    }
    void insert(ParagraphKey k, std::shared_ptr<const Paragraph> p) {
        units_ += std::size_t(p->units());
        if (p->units() >= kLongParagraph) {
            recent_.push_front({k, p});
            if (recent_.size() > 4) recent_.pop_back();
        }
        lru_.push_front(k);
        map_.emplace(std::move(k), std::make_pair(std::move(p), lru_.begin()));
        while (map_.size() > 1 && (map_.size() > 2048 || units_ > (std::size_t(1) << 21))) {
            auto it = map_.find(lru_.back());
            units_ -= std::size_t(it->second.first->units());
            map_.erase(it);
            lru_.pop_back();
        }
    }
    const std::deque<std::pair<ParagraphKey, std::shared_ptr<const Paragraph>>>& recent() const { return recent_; }
    void clear() {
        map_.clear();
        lru_.clear();
        recent_.clear();
        units_ = 0;
    }

private:
    std::list<ParagraphKey> lru_;
    std::unordered_map<ParagraphKey, std::pair<std::shared_ptr<const Paragraph>, std::list<ParagraphKey>::iterator>, ParagraphKeyHash> map_;
    std::deque<std::pair<ParagraphKey, std::shared_ptr<const Paragraph>>> recent_;
    std::size_t units_ = 0;
};

ParagraphCache& paragraphCache() {
    static auto* c = new ParagraphCache;
    return *c;
}

struct LayoutSettings {
    QFont font;
    QPaintDevice* device;
    bool wraps;
    double width;
};

// Lays out text[from, to) and returns its lines, as positions of the whole text. Before each line after
// the first, `stop` is asked whether to end there.
template <class Stop>
std::vector<Paragraph::Line> layLines(const QString& text, int from, int to, const LayoutSettings& s, Stop stop) {
    auto layout = std::make_shared<QTextLayout>(text.mid(from, to - from), s.font, s.device);
    layout->setTextOption(detail::textLayoutOption(s.wraps));
    layout->setCacheEnabled(true);
    layout->beginLayout();
    std::vector<Paragraph::Line> out;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        if (!out.empty() && stop(from + line.textStart())) break;
        line.setLineWidth(s.wraps ? std::max(1.0, s.width) : 1e7);
        out.push_back({layout, line.lineNumber(), from, from + line.textStart(), line.textLength(), 0});
    }
    layout->endLayout();
    return out;
}

// Lays out a long paragraph from the layout of an earlier version that differs from it in one place, as
// typing makes: the lines before the change are kept, and so are those after it once a new line starts
// where an old one did, on text both share. Line breaking is greedy, so a change can move only its own
// line's start and the lines after; the line before it is laid out again too, as a shorter word may now
// fit at its end. Returns false when the versions differ too much to gain anything.
bool relayOut(Paragraph& p, const Paragraph& old, const LayoutSettings& s) {
    const int n = p.units(), o = old.units();
    const int common = std::min(n, o);
    const char16_t* a = reinterpret_cast<const char16_t*>(p.text.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(old.text.constData());
    int prefix = int(std::mismatch(a, a + common, b).first - a);
    int suffix = 0;
    while (suffix < common - prefix && a[n - 1 - suffix] == b[o - 1 - suffix]) ++suffix;
    const int delta = n - o, changedEnd = n - suffix;
    if ((n - prefix - suffix) + (o - prefix - suffix) > std::max(64, n / 4) || old.lines.size() < 2) return false;

    const int first = std::max(0, old.lineOfUnit(prefix) - 1);
    const int from = old.lines[std::size_t(first)].unitStart;
    int lookahead = 3 * o / int(old.lines.size()) + 64;
    for (;;) {
        const int to = std::min(n, changedEnd + lookahead);
        std::optional<std::size_t> resume;  // the old line from which on the old lines are kept
        auto fresh = layLines(p.text, from, to, s, [&](int start) {
            if (start < changedEnd) return false;
            auto it = std::lower_bound(old.lines.begin(), old.lines.end(), start - delta,
                                       [](const Paragraph::Line& l, int u) { return l.unitStart < u; });
            if (it == old.lines.end() || it->unitStart != start - delta) return false;
            resume = std::size_t(it - old.lines.begin());
            return true;
        });
        // Without a resuming line before the end of what was laid out, its last line may have been cut
        // short by that end: lay out further.
        if (!resume && to < n) {
            lookahead *= 4;
            continue;
        }
        p.lines.assign(old.lines.begin(), old.lines.begin() + first);
        p.lines.insert(p.lines.end(), fresh.begin(), fresh.end());
        if (resume)
            for (auto it = old.lines.begin() + std::ptrdiff_t(*resume); it != old.lines.end(); ++it) {
                Paragraph::Line l = *it;
                l.base += delta;
                l.unitStart += delta;
                p.lines.push_back(std::move(l));
            }
        return true;
    }
}

std::shared_ptr<const Paragraph> layParagraph(std::string_view utf8, const TextGeometryStyle& style, double width) {
    ParagraphKey key{std::string(utf8), style, style.wraps ? width : -1};
    key.style.alignment = TextAlignment::leading;
    auto& cache = paragraphCache();
    if (auto hit = cache.find(key)) return hit;

    auto p = std::make_shared<Paragraph>();
    // The text Qt sees is decoded here, so that both sides of the map agree even on broken UTF-8.
    p->unitOfByte.resize(utf8.size() + 1);
    p->byteOfUnit.reserve(utf8.size() + 1);
    p->text.reserve(qsizetype(utf8.size()));
    int unit = 0;
    for (std::size_t b = 0; b < utf8.size();) {
        std::size_t length;
        const char32_t c = detail::decodeUtf8(utf8, b, length);
        for (std::size_t k = 0; k < length; ++k) p->unitOfByte[b + k] = unit;
        if (c >= 0x10000) {
            p->text.append(QChar::highSurrogate(c)).append(QChar::lowSurrogate(c));
            p->byteOfUnit.push_back(b);
            unit += 2;
        } else {
            p->text.append(QChar(char16_t(c)));
            ++unit;
        }
        p->byteOfUnit.push_back(b);
        b += length;
    }
    p->unitOfByte[utf8.size()] = unit;
    p->byteOfUnit.push_back(utf8.size());

    LayoutSettings settings{detail::textFont(style.font, style.tracking), nullptr, style.wraps, width};
    settings.device = &detail::textMeasuringDevice(settings.font);
    p->lineHeight = detail::textLineHeight(QFontMetricsF(settings.font, settings.device));
    bool laid = false;
    if (style.wraps && unit >= kLongParagraph)
        for (auto& [k, earlier] : cache.recent())
            if (k.sameLayout(key) && (laid = relayOut(*p, *earlier, settings))) break;
    if (!laid) p->lines = layLines(p->text, 0, unit, settings, [](int) { return false; });

    if (style.font.monospacedDigits && !p->lines.empty()) {
        auto runs = p->lines.front().qt().glyphRuns();
        if (!runs.isEmpty()) {
            QRawFont raw = runs.front().rawFont();
            const QList<quint32> glyphs = raw.glyphIndexesForString(QStringLiteral("0123456789"));
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            double widest = 0;
            for (auto& a : advances) widest = std::max(widest, a.x());
            p->digitShift.assign(std::size_t(unit) + 1, 0);
            for (int u = 0; u < unit; ++u) {
                const QChar c = p->text[u];
                const double gain = c >= u'0' && c <= u'9' && advances.size() == 10 ? widest - advances[c.unicode() - u'0'].x() : 0;
                p->digitShift[std::size_t(u) + 1] = p->digitShift[std::size_t(u)] + gain;
            }
        }
    }
    for (auto& l : p->lines) l.width = l.qt().naturalTextWidth() + p->shift(l.unitStart, l.unitStart + l.unitLength);
    cache.insert(std::move(key), p);
    return p;
}

}  // namespace

TextGeometry::~TextGeometry() = default;

void TextGeometry::clearCache() { paragraphCache().clear(); }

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
