// The general pasteboard on Qt's clipboard.

#include "platform/ui/pasteboard.h"

#include "platform/shared_instances.h"
#include "platform/ui/private/core.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace morvane::ui {

namespace {

// Serves typed representations from Qt's clipboard or from a list in memory. On the clipboard,
// each write hands over a fresh data object through put(), which remembers it in ours_; the next
// setData() merges with that object only while it is still the current one. Reads ask the
// clipboard anew, so they see what other applications copied. general() registers the clipboard
// form as the factory before it asks SharedInstances for the instance.
class ClipboardPasteboard : public Pasteboard {
public:
    void clearContents() override {
        detail::ensureApplication();
        put(new QMimeData);
    }

    void setData(std::string_view type, std::string bytes) override {
        detail::ensureApplication();
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The clipboard takes its data as a whole: the representations already set are copied over, so that
        // the types set one by one after clearContents() are offered together.
        auto* next = new QMimeData;
        // Only while what is there is still ours: another application's copy is not added to.
        if (const QMimeData* now = clipboard->mimeData(); now && now == ours_.data())
            for (const QString& f : now->formats()) next->setData(f, now->data(f));
        QString format = QString::fromUtf8(type.data(), qsizetype(type.size()));
        // Text is decoded from UTF-8; other types keep their bytes as they are.
        if (type == plainText) next->setText(QString::fromStdString(bytes));
        else next->setData(format, QByteArray(bytes.data(), qsizetype(bytes.size())));
        put(next);
    }

    std::optional<std::string> data(std::string_view type) const override {
        detail::ensureApplication();
        const QMimeData* m = QGuiApplication::clipboard()->mimeData();
        if (!m) return std::nullopt;
        if (type == plainText) {
            if (!m->hasText()) return std::nullopt;
            return m->text().toStdString();
        }
        QString format = QString::fromUtf8(type.data(), qsizetype(type.size()));
        // QMimeData::data() gives an empty array for a missing format, so this test is what tells
        // a missing type from an empty one.
        if (!m->hasFormat(format)) return std::nullopt;
        QByteArray b = m->data(format);
        // The explicit size keeps zero bytes inside binary data.
        return std::string(b.constData(), std::size_t(b.size()));
    }

    std::vector<std::string> types() const override {
        detail::ensureApplication();
        std::vector<std::string> out;
        if (const QMimeData* m = QGuiApplication::clipboard()->mimeData())
            for (const QString& f : m->formats()) out.push_back(f.toStdString());
        return out;
    }

private:
    void put(QMimeData* data) {
        ours_ = data;
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // The clipboard owns the object and deletes it once replaced; the QPointer then turns null
    // instead of dangling.
    QPointer<QMimeData> ours_;
};

}  // namespace

Pasteboard& Pasteboard::general() {
    // The initialiser of a static runs once, so later calls do not register the factory again.
    static const bool factory = [] {
        SharedInstances::setFactory<Pasteboard>([] { return std::make_unique<ClipboardPasteboard>(); });
        return true;
    }();
    (void)factory;
    return SharedInstances::get<Pasteboard>();
}

// Keeps one entry per type: setting A, B and then A again leaves two entries, A still first with
// its new bytes.
void MemoryPasteboard::setData(std::string_view type, std::string bytes) {
    for (auto& [t, b] : items_)
        if (t == type) {
            b = std::move(bytes);
            return;
        }
    items_.emplace_back(std::string(type), std::move(bytes));
}

std::optional<std::string> MemoryPasteboard::data(std::string_view type) const {
    for (auto& [t, b] : items_)
        if (t == type) return b;
    return std::nullopt;
}

std::vector<std::string> MemoryPasteboard::types() const {
    std::vector<std::string> out;
    for (auto& [t, b] : items_) out.push_back(t);
    return out;
}

}  // namespace morvane::ui
