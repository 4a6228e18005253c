// The open panel on QFileDialog, which uses the desktop's own chooser (the XDG portal) where the platform
// theme offers it and Qt's dialog elsewhere.

#include "platform/ui/open_panel.h"

#include "platform/shared_instances.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/window.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace morvane::ui {

// Fills in the options for picking desktop entries, and implements the panel that shows such
// options in a Qt file dialog. Callers reach the panel through shared(), which registers the
// factory before asking for the instance. run() replaces any dialog still open, configures a new
// one and returns at once; the result arrives later through Qt signals, which all lead to one
// guarded completion.
OpenPanelOptions OpenPanelOptions::applications(bool multiple) {
    OpenPanelOptions o;
    o.title = "Choose Applications";
    o.prompt = "Choose";
    o.allowsMultipleSelection = multiple;
    o.allowedExtensions = {"desktop"};
    o.directory = "/usr/share/applications";
    return o;
}

namespace {

// Keeps at most one dialog at a time. Destroying the panel deletes an open dialog, which ends its
// run with no paths.
class FileDialogPanel : public OpenPanel {
public:
    ~FileDialogPanel() override {
        if (dialog_) delete dialog_.data();
    }

    void run(const OpenPanelOptions& options, Window* window, Completion done) override {
        detail::ensureApplication();
        if (dialog_) {
            // Rejecting runs the earlier completion with no paths before the new dialog is built.
            // The delete then removes the old dialog at once instead of waiting for the event
            // loop; if it is already gone, the pointer is null and nothing happens.
            dialog_->reject();
            delete dialog_.data();
        }
        QWidget* parent = window ? detail::windowWidget(*window) : nullptr;
        auto* d = new QFileDialog(parent);
        dialog_ = d;
        d->setAttribute(Qt::WA_DeleteOnClose);
        if (!options.title.empty()) d->setWindowTitle(QString::fromStdString(options.title));
        d->setLabelText(QFileDialog::Accept, options.prompt.empty() ? QStringLiteral("Open")
                                                                    : QString::fromStdString(options.prompt));
        d->setAcceptMode(QFileDialog::AcceptOpen);
        // Folder mode applies only when files are excluded; multiple selection matters only in the
        // file branch.
        if (options.canChooseDirectories && !options.canChooseFiles) {
            d->setFileMode(QFileDialog::Directory);
            d->setOption(QFileDialog::ShowDirsOnly);
        } else {
            d->setFileMode(options.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        }
        if (!options.allowedExtensions.empty()) {
            QStringList patterns;
            // Extensions "png" and "jpg" become the single filter "*.png *.jpg".
            for (auto& e : options.allowedExtensions) patterns << "*." + QString::fromStdString(e);
            d->setNameFilter(patterns.join(' '));
        }
        QString dir = options.directory.empty() ? QDir::homePath() : QString::fromStdString(options.directory.string());
        d->setDirectory(dir);
        // Shared by every copy of finish, so whichever signal comes first reports and the later
        // ones do nothing. Without it, the dialog's destruction after a choice would report a
        // second, empty result.
        auto finished = std::make_shared<bool>(false);
        auto finish = [done, finished](std::vector<std::filesystem::path> paths) {
            if (std::exchange(*finished, true)) return;
            if (done) done(std::move(paths));
        };
        QObject::connect(d, &QFileDialog::filesSelected, d, [finish](const QStringList& files) {
            std::vector<std::filesystem::path> out;
            for (const QString& f : files) out.emplace_back(f.toStdString());
            finish(std::move(out));
        });
        QObject::connect(d, &QFileDialog::rejected, d, [finish] { finish({}); });
        // Covers a dialog destroyed without an answer, for instance along with its parent window.
        QObject::connect(d, &QObject::destroyed, [finish] { finish({}); });
        d->open();
    }

    bool isOpen() const override { return dialog_ && dialog_->isVisible(); }

private:
    // Becomes null by itself when the dialog is deleted on close or by its parent, so it never
    // dangles.
    QPointer<QFileDialog> dialog_;
};

}  // namespace

OpenPanel& OpenPanel::shared() {
    // The static initializer runs once, so later calls do not register the factory again.
    static const bool factory = [] {
        SharedInstances::setFactory<OpenPanel>([] { return std::make_unique<FileDialogPanel>(); });
        return true;
    }();
    (void)factory;
    return SharedInstances::get<OpenPanel>();
}

}  // namespace morvane::ui
