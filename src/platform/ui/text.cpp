// Text and symbols: Inter for the system font, JetBrains Mono for the monospaced design, and the icon font
// through the symbol table. Layouts are cached by text, style and width.

#include "platform/json.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "platform/ui/private/paint.h"
#include "platform/ui/symbols.h"
#include "platform/ui/text_geometry.h"

#include <QFontDatabase>
#include <QPainterPathStroker>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>

namespace morvane::ui::detail {

namespace {

// Measuring happens against a 72-dpi device, so that a point size equals a pixel size; glyph runs carry
// raw fonts of that pixel size and draw the same on any device.
QImage& referenceDevice() {
    static QImage img = [] {
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.setDotsPerMeterX(2835);
        i.setDotsPerMeterY(2835);
        return i;
    }();
    return img;
}

// Qt scales absolute letter spacing by the measuring device's dpi over the application's font dpi in whole
// numbers, so against the 72-dpi reference device (below the usual 96) tracking came out as nothing.
// Tracked text is measured against a device at the application's font dpi instead, with the font sized for
// it: the same pixel size, and the spacing applied once, in points.
QImage& trackingDevice() {
    static QImage img = [] {
        ensureFonts();
        QFont probe;
        probe.setPointSizeF(72);  // as many pixels as the font dpi, whatever the family
        const int dpi = std::max(72, QFontInfo(probe).pixelSize());
        QImage i(1, 1, QImage::Format_ARGB32_Premultiplied);
        i.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        i.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
        return i;
    }();
    return img;
}

QImage& measuringDevice(const QFont& font) { return font.letterSpacing() != 0 ? trackingDevice() : referenceDevice(); }

QFont::Weight qtWeight(Weight w) {
    switch (w) {
    case Weight::ultraLight: return QFont::ExtraLight;
    case Weight::thin: return QFont::Thin;
    case Weight::light: return QFont::Light;
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    case Weight::heavy: return QFont::ExtraBold;
    case Weight::black: return QFont::Black;
    }
    return QFont::Normal;
}

struct Key {
    std::string text;
    double size, tracking, width, minScale;
    int weight, design, lineLimit;
    bool mono;
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        Hasher h;
        h.u64(std::hash<std::string>{}(k.text));
        h.d(k.size), h.d(k.tracking), h.d(k.width), h.d(k.minScale);
        h.u64(std::uint64_t(k.weight) << 32 | unsigned(k.design)), h.u64(unsigned(k.lineLimit)), h.u64(k.mono);
        return std::size_t(h.h);
    }
};

class LayoutCache {
public:
    std::shared_ptr<const TextLayout> find(const Key& k) {
        auto it = map_.find(k);
        if (it == map_.end()) return nullptr;
        lru_.splice(lru_.begin(), lru_, it->second.second);
        return it->second.first;
    }
    void insert(const Key& k, std::shared_ptr<const TextLayout> l) {
        if (map_.count(k)) return;
        lru_.push_front(k);
        map_.emplace(k, std::make_pair(std::move(l), lru_.begin()));
        if (map_.size() > 8192) {
            map_.erase(lru_.back());
            lru_.pop_back();
        }
    }

    void clear() {
        map_.clear();
        lru_.clear();
    }

private:
    std::list<Key> lru_;
    std::unordered_map<Key, std::pair<std::shared_ptr<const TextLayout>, std::list<Key>::iterator>, KeyHash> map_;
};

// Glyph runs hold font engines that must not outlive Qt, so the caches are never destroyed.
LayoutCache& cache() {
    static auto* c = new LayoutCache;
    return *c;
}

}  // namespace

void emptyTextCaches() {
    cache().clear();
    TextGeometry::clearCache();
}

namespace {

// Gives every digit the advance of the widest one, centred in it. Returns the added width.
double tabulateDigits(QList<QGlyphRun>& runs) {
    double total = 0;
    for (auto& run : runs) {
        QRawFont raw = run.rawFont();
        QList<quint32> digits = raw.glyphIndexesForString(QStringLiteral("0123456789"));
        QList<QPointF> digitAdv = raw.advancesForGlyphIndexes(digits);
        double tab = 0;
        for (auto& a : digitAdv) tab = std::max(tab, a.x());
        QList<quint32> glyphs = run.glyphIndexes();
        QList<QPointF> pos = run.positions();
        QList<QPointF> adv = raw.advancesForGlyphIndexes(glyphs);
        double shift = 0;
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            pos[i].rx() += shift;
            if (digits.contains(glyphs[i])) {
                double extra = tab - adv[i].x();
                pos[i].rx() += extra / 2;
                shift += extra;
            }
        }
        run.setPositions(pos);
        total += shift;
    }
    return total;
}

std::shared_ptr<TextLayout> build(const QString& text, const QFont& font, double width, bool wrap,
                                  std::optional<int> lineLimit, bool monoDigits) {
    auto out = std::make_shared<TextLayout>();
    QPaintDevice& device = measuringDevice(font);
    QFontMetricsF fm(font, &device);
    out->ascent = fm.ascent();
    out->descent = fm.descent();
    out->lineHeight = textLineHeight(fm);
    // Qt breaks lines at line separators only; a newline would be drawn as a space.
    QTextLayout layout(QString(text).replace(QChar('\n'), QChar::LineSeparator), font, &device);
    layout.setTextOption(textLayoutOption(wrap));
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    int count = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        if (wrap) line.setLineWidth(std::max(1.0, width));
        else line.setLineWidth(1e7);
        line.setPosition(QPointF(0, y));
        y += out->lineHeight;
        ++count;
        if (lineLimit && count >= *lineLimit && wrap) {
            // The rest of the text goes on this last line, elided to the width.
            int start = line.textStart();
            QString rest = text.mid(start);
            rest.replace(QChar('\n'), QChar(' '));
            if (line.textStart() + line.textLength() < text.size()) {
                layout.endLayout();
                QString elided = fm.elidedText(rest, Qt::ElideRight, width);
                auto head = build(text.left(start), font, width, true, std::nullopt, monoDigits);
                auto tail = build(elided, font, width, false, std::nullopt, monoDigits);
                for (auto& l : tail->lines) {
                    l.baseline += double(head->lines.size()) * out->lineHeight;
                    for (auto& r : l.runs) {
                        auto pos = r.positions();
                        for (auto& p : pos) p.ry() += double(head->lines.size()) * out->lineHeight;
                        r.setPositions(pos);
                    }
                }
                if (start == 0) head->lines.clear();
                head->lines.insert(head->lines.end(), tail->lines.begin(), tail->lines.end());
                double w = 0;
                for (auto& l : head->lines) w = std::max(w, l.width);
                head->size = {w, double(head->lines.size()) * out->lineHeight};
                head->truncated = true;
                return head;
            }
        }
    }
    layout.endLayout();
    double maxW = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        QTextLine line = layout.lineAt(i);
        TextLine tl;
        tl.baseline = line.y() + line.ascent();
        tl.runs = line.glyphRuns();
        tl.width = line.naturalTextWidth();
        if (monoDigits) tl.width += tabulateDigits(tl.runs);
        maxW = std::max(maxW, tl.width);
        out->lines.push_back(std::move(tl));
    }
    if (out->lines.empty()) {
        TextLine tl;
        tl.baseline = out->ascent;
        out->lines.push_back(tl);
    }
    out->size = {std::ceil(maxW * 64) / 64, double(out->lines.size()) * out->lineHeight};
    return out;
}

}  // namespace

// ---- faces from files ----

namespace {

struct Face {
    QString family;
    QFont::Weight weight = QFont::Normal;
    bool italic = false;
};

struct FaceRegistry {
    std::vector<Face> faces;                       // Font::face - 1
    std::map<std::string, std::uint16_t> byName;   // every name a face answers to
    std::map<std::filesystem::path, bool> files;   // registered before, and with what outcome
};

FaceRegistry& faces() {
    static auto* r = new FaceRegistry;
    return *r;
}

std::string withoutSpaces(const QString& s) {
    QString out = s;
    out.remove(QChar(' '));
    return out.toStdString();
}

// The PostScript name (name 6) from the face's naming table: UTF-16BE in the Windows records, 8-bit in the
// Macintosh ones. Empty when the table has none.
std::string postScriptName(const QRawFont& raw) {
    const QByteArray table = raw.fontTable("name");
    auto u16 = [&](qsizetype at) -> unsigned {
        return at + 1 < table.size() ? unsigned(std::uint8_t(table[at])) << 8 | std::uint8_t(table[at + 1]) : 0;
    };
    if (table.size() < 6) return {};
    const unsigned count = u16(2), strings = u16(4);
    for (unsigned i = 0; i < count; ++i) {
        const qsizetype record = 6 + qsizetype(i) * 12;
        if (record + 12 > table.size()) break;
        const unsigned platform = u16(record), nameId = u16(record + 6), length = u16(record + 8), offset = u16(record + 10);
        const qsizetype start = qsizetype(strings) + offset;
        if (nameId != 6 || start + length > table.size()) continue;
        if (platform == 3 || platform == 0) {
            QString name;
            for (unsigned k = 0; k + 1 < length; k += 2) name.append(QChar(char16_t(u16(start + k))));
            return name.toStdString();
        }
        if (platform == 1) return table.mid(start, length).toStdString();
    }
    return {};
}

const Face* customFace(std::uint16_t face) {
    auto& r = faces();
    return face > 0 && face <= r.faces.size() ? &r.faces[face - 1] : nullptr;
}

}  // namespace

QFont qfontFor(const Font& f, double scale) {
    ensureFonts();
    QFont q;
    const Face* face = customFace(f.face);
    // The colour emoji font comes right after the text font, ahead of the fall-backs that hold monochrome
    // pictographs of their own (DejaVu's lightning bolt, say), so that emoji in text draw in colour.
    if (face) q.setFamilies({face->family, "Noto Color Emoji", "DejaVu Sans", "sans-serif"});
    else
        q.setFamilies(f.design == Design::monospaced
                          ? QStringList{"JetBrains Mono", "Noto Color Emoji", "DejaVu Sans Mono", "monospace"}
                          : QStringList{"Inter", "Noto Color Emoji", "DejaVu Sans", "sans-serif"});
    q.setPointSizeF(std::max(0.5, f.size * scale) * 72.0 / referenceDevice().logicalDpiY());
    q.setWeight(face ? face->weight : qtWeight(f.weight));
    q.setItalic(face ? face->italic : f.italic);
    q.setHintingPreference(QFont::PreferNoHinting);
    q.setStyleStrategy(QFont::PreferAntialias);
    // Tabular digits are not kerned, or a ticking number would change its width with its digits.
    q.setKerning(!f.monospacedDigits);
    return q;
}

namespace {
// The font of a text with `tracking` points between its letters (already scaled), sized for the device it is
// measured against.
QFont trackedFont(const Font& f, double scale, double tracking) {
    QFont q = qfontFor(f, scale);
    if (tracking != 0) {
        q.setPointSizeF(std::max(0.5, f.size * scale) * 72.0 / trackingDevice().logicalDpiY());
        q.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    }
    return q;
}
}  // namespace

QFont textFont(const Font& font, double tracking) { return trackedFont(font, 1, tracking); }
QPaintDevice& textMeasuringDevice(const QFont& font) { return measuringDevice(font); }

QTextOption textLayoutOption(bool wrap) {
    QTextOption opt;
    opt.setUseDesignMetrics(true);
    opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    return opt;
}

double textLineHeight(const QFontMetricsF& metrics) { return std::ceil((metrics.ascent() + metrics.descent()) * 4) / 4; }

std::shared_ptr<const TextLayout> layoutText(const TextRequest& request, double width) {
    const bool unconstrained = width < 0 || std::isinf(width);
    Key key{request.text, request.font.size, request.tracking, unconstrained ? -1 : width, request.minScale,
            int(request.font.weight), int(request.font.design) | request.font.face << 8, request.lineLimit.value_or(-1),
            request.font.monospacedDigits};
    auto& c = cache();
    if (auto hit = c.find(key)) return hit;

    auto make = [&](double scale, double w, bool wrap, const QString& text) {
        QFont f = trackedFont(request.font, scale, request.tracking * scale);
        auto l = build(text, f, w, wrap, request.lineLimit, request.font.monospacedDigits);
        l->fontScale = scale;
        return l;
    };
    const QString text = QString::fromStdString(request.text);
    std::shared_ptr<const TextLayout> result;
    if (unconstrained) {
        result = make(1, 0, false, text);
    } else {
        TextRequest free = request;
        auto natural = layoutText(free, -1);
        if (natural->size.width <= width + 1e-6) {
            result = natural;
        } else {
            const bool oneLine = request.lineLimit && *request.lineLimit == 1;
            std::shared_ptr<TextLayout> l;
            if (request.minScale < 1 && (oneLine || !text.contains('\n'))) {
                double scale = std::max(request.minScale, width / std::max(natural->size.width, 1e-6));
                auto scaled = make(scale, 0, false, text);
                // Glyphs do not shrink quite in proportion to the font: a little smaller again while there is
                // room above the least scale, rather than cut.
                for (int step = 0; step < 4 && scaled->size.width > width + 1e-6 && scale > request.minScale; ++step) {
                    scale = std::max(request.minScale, scale * width / scaled->size.width - 0.005);
                    scaled = make(scale, 0, false, text);
                }
                if (scaled->size.width <= width + 1e-6 || oneLine) l = scaled;
                if (l && l->size.width > width + 1e-6) {
                    QFont f = trackedFont(request.font, scale, request.tracking * scale);
                    QFontMetricsF fm(f, &measuringDevice(f));
                    l = make(scale, 0, false, fm.elidedText(text, Qt::ElideRight, width));
                    l->truncated = true;
                }
            }
            if (!l && oneLine) {
                QFont f = trackedFont(request.font, 1, request.tracking);
                QFontMetricsF fm(f, &measuringDevice(f));
                QString flat = text;
                flat.replace(QChar('\n'), QChar(' '));
                l = make(1, 0, false, fm.elidedText(flat, Qt::ElideRight, width));
                l->truncated = true;
            }
            if (!l) l = make(1, width, true, text);
            result = l;
        }
    }
    c.insert(key, result);
    return result;
}

void drawTextLayout(QPainter& p, const TextLayout& layout, const Rect& frame, TextAlignment alignment,
                    const ShapeStyle& style) {
    p.save();
    p.setPen(QPen(brushFor(style, frame), 1));
    for (auto& line : layout.lines) {
        double free = frame.width - line.width;
        double x = alignment == TextAlignment::center ? free / 2 : alignment == TextAlignment::trailing ? free : 0;
        for (auto& run : line.runs) p.drawGlyphRun(QPointF(frame.x + x, frame.y), run);
    }
    p.restore();
}

void drawStrikethrough(QPainter& p, const TextLayout& layout, const Rect& frame, TextAlignment alignment,
                       const Font& font, const ShapeStyle& style) {
    QFont f = qfontFor(font, layout.fontScale);
    QFontMetricsF fm(f, &referenceDevice());
    const double thickness = std::max(1.0, fm.lineWidth());
    const QBrush brush = brushFor(style, frame);
    for (auto& line : layout.lines) {
        if (line.width <= 0) continue;
        double free = frame.width - line.width;
        double x = alignment == TextAlignment::center ? free / 2 : alignment == TextAlignment::trailing ? free : 0;
        p.fillRect(QRectF(frame.x + x, frame.y + line.baseline - fm.strikeOutPos() - thickness / 2, line.width, thickness), brush);
    }
}

// ---- symbols ----

namespace {

struct SymbolTable {
    std::unordered_map<std::string, SymbolGlyph> glyphs;
    QByteArray fontData;
    std::set<std::string> reported;
    std::map<int, QRawFont> fonts;  // by pixel size in quarter points
};

SymbolTable& symbols() {
    static SymbolTable& t = *new SymbolTable([] {
        SymbolTable s;
        // The resources may be a folder of the user's choosing (MORVANE_RESOURCES): each file is read the one
        // way, so that a FIFO or a device in its place is a file that cannot be read, at once.
        auto file = Paths::resources() / "ui" / "symbols.json";
        const auto read = readWholeFile(file, kLargestSymbolTable);
        auto doc = read.ok() ? parseJson(read.text) : std::nullopt;
        Logger log("com.morvane.app", "UI");
        if (!doc || !doc->is_object()) {
            log.error("the symbol table could not be read" + (read.ok() ? std::string() : " (" + (read.problem.empty() ? "it is missing" : read.problem) + ")"));
            return s;
        }
        if (auto it = doc->find("symbols"); it != doc->end() && it->is_object()) {
            for (auto& [name, v] : it->items()) {
                if (!v.is_object() || !v.contains("glyph") || !v["glyph"].is_string()) continue;
                std::string g = v["glyph"].get<std::string>();
                if (g.rfind("U+", 0) == 0) g = g.substr(2);
                std::uint32_t code = 0;
                auto [end, error] = std::from_chars(g.data(), g.data() + g.size(), code, 16);
                if (error != std::errc() || end != g.data() + g.size() || g.empty() || code > 0x10FFFF) continue;
                bool mirrored = v.contains("mirrored") && v["mirrored"].is_boolean() && v["mirrored"].get<bool>();
                s.glyphs[name] = {true, char32_t(code), mirrored};
            }
        }
        if (auto it = doc->find("font"); it != doc->end() && it->contains("files")) {
            for (auto& f : (*it)["files"]) {
                if (!f.is_string()) continue;
                std::filesystem::path p = f.get<std::string>();
                if (p.is_relative()) p = Paths::resources() / p;
                auto font = readWholeFile(p, kLargestFontFile);
                if (!font.ok()) continue;
                s.fontData = QByteArray(font.text.data(), qsizetype(font.text.size()));
                break;
            }
        }
        if (s.fontData.isEmpty()) log.error("the icon font was not found");
        return s;
    }());
    return t;
}

const QRawFont* symbolFont(double pixelSize) {
    auto& t = symbols();
    if (t.fontData.isEmpty()) return nullptr;
    int key = int(std::lround(pixelSize * 4));
    auto it = t.fonts.find(key);
    if (it == t.fonts.end()) it = t.fonts.emplace(key, QRawFont(t.fontData, key / 4.0)).first;
    return it->second.isValid() ? &it->second : nullptr;
}

// A symbol's outline in a font, at the origin of its advance on the baseline, and for a weight above
// regular the outline of the stroke that thickens it. Reading a glyph's outline and stroking it cost more
// than filling them, and a page draws the same few symbols at the same few sizes again and again.
struct SymbolOutline {
    QPainterPath fill, thickening;
    double advance = 0;
};

const SymbolOutline* symbolOutline(const QRawFont& raw, char32_t codepoint, int heavier) {
    struct Key {
        const QRawFont* font;
        char32_t codepoint;
        int heavier;
        bool operator<(const Key& o) const { return std::tie(font, codepoint, heavier) < std::tie(o.font, o.codepoint, o.heavier); }
    };
    static std::map<Key, std::optional<SymbolOutline>> outlines;
    auto [it, made] = outlines.try_emplace(Key{&raw, codepoint, heavier});
    if (made) {
        auto indexes = raw.glyphIndexesForString(QString::fromUcs4(&codepoint, 1));
        if (!indexes.isEmpty()) {
            SymbolOutline o;
            o.fill = raw.pathForGlyph(indexes.front());
            o.advance = raw.advancesForGlyphIndexes(indexes).front().x();
            if (heavier > 0) {
                QPainterPathStroker stroker;
                stroker.setWidth(raw.pixelSize() * 0.018 * heavier);
                stroker.setJoinStyle(Qt::RoundJoin);
                o.thickening = stroker.createStroke(o.fill);
            }
            it->second = std::move(o);
        }
    }
    return it->second ? &*it->second : nullptr;
}

}  // namespace

SymbolGlyph symbolGlyph(std::string_view name) {
    auto& t = symbols();
    auto it = t.glyphs.find(std::string(name));
    if (it != t.glyphs.end()) return it->second;
    if (t.reported.insert(std::string(name)).second)
        Logger("com.morvane.app", "UI").error("no symbol named \"" + std::string(name) + "\"");
    return {};
}

// Symbols are drawn in a square 1.2 times the font size: the icon font's em square, whose artwork fills
// about five sixths of it, then matches the cap height and width of the symbols pages were drawn with.
Size symbolSize(const Font& font) {
    double side = std::round(font.size * 1.2 * 4) / 4;
    return {side, side};
}

void drawSymbol(QPainter& p, std::string_view name, const Font& font, const ShapeStyle& style, const Rect& box) {
    SymbolGlyph g = symbolGlyph(name);
    double side = std::min(box.width, box.height);
    const QRawFont* raw = g.known ? symbolFont(side) : nullptr;
    QBrush brush = brushFor(style, box);
    if (!raw) {
        // A neutral placeholder: a dashed rounded square.
        p.save();
        QPen pen(brush, std::max(1.0, side / 14));
        pen.setStyle(Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.setOpacity(p.opacity() * 0.6);
        QRectF r(box.midX() - side * 0.35, box.midY() - side * 0.35, side * 0.7, side * 0.7);
        p.drawRoundedRect(r, side * 0.12, side * 0.12);
        p.restore();
        return;
    }
    const SymbolOutline* outline = symbolOutline(*raw, g.codepoint, std::max(0, int(font.weight) - int(Weight::regular)));
    if (!outline) return;
    const double x = box.midX() - outline->advance / 2;
    const double baseline = box.midY() + (raw->ascent() - raw->descent()) / 2;
    const QTransform place = g.mirrored ? QTransform(-1, 0, 0, 1, x + outline->advance, baseline) : QTransform::fromTranslate(x, baseline);
    p.fillPath(place.map(outline->fill), brush);
    if (!outline->thickening.isEmpty()) p.fillPath(place.map(outline->thickening), brush);
}

}  // namespace morvane::ui::detail

namespace morvane::ui {

std::vector<std::string> symbolNames() {
    std::vector<std::string> out;
    for (auto& [name, g] : detail::symbols().glyphs) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

bool isKnownSymbol(std::string_view name) { return detail::symbols().glyphs.count(std::string(name)) > 0; }

bool registerFontFile(const std::filesystem::path& file) {
    using namespace detail;
    auto& r = faces();
    std::error_code ec;
    auto key = std::filesystem::weakly_canonical(file, ec);
    if (ec) key = file;
    if (auto it = r.files.find(key); it != r.files.end()) return it->second;
    ensureFonts();
    QByteArray data;
    if (auto read = readWholeFile(file, kLargestFontFile); read.ok()) data = QByteArray(read.text.data(), qsizetype(read.text.size()));
    bool ok = false;
    if (!data.isEmpty() && QFontDatabase::addApplicationFontFromData(data) >= 0) {
        // The names the file's face answers to, read from the face itself.
        QRawFont raw(data, 12);
        if (raw.isValid()) {
            Face face{raw.familyName(), QFont::Weight(raw.weight()), raw.style() != QFont::StyleNormal};
            r.faces.push_back(face);
            const auto index = std::uint16_t(r.faces.size());
            const QString style = raw.styleName();
            for (const std::string& name : {postScriptName(raw), face.family.toStdString(), (face.family + " " + style).toStdString(),
                                            withoutSpaces(face.family) + "-" + withoutSpaces(style)})
                if (!name.empty()) r.byName.emplace(name, index);
            ok = true;
        }
    }
    if (!ok && !data.isEmpty()) Logger("com.morvane.app", "UI").error("no font could be read from " + file.string());
    r.files.emplace(key, ok);
    return ok;
}

Font Font::custom(std::string_view name, double size) {
    Font f = Font::system(size);
    auto& r = detail::faces();
    if (auto it = r.byName.find(std::string(name)); it != r.byName.end()) {
        f.face = it->second;
        const auto& face = r.faces[it->second - 1];
        f.italic = face.italic;
    }
    return f;
}

bool Font::hasCustom(std::string_view name) { return detail::faces().byName.count(std::string(name)) > 0; }

}  // namespace morvane::ui
