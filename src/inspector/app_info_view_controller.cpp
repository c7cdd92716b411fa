#include "inspector/app_info_view_controller.h"

#include "catalogue/app_config.h"
#include "catalogue/file_utils.h"
#include "catalogue/output_file.h"
#include "catalogue/wrask_utils.h"
#include "process/bounded_capture.h"

#include "ui_app_info_view_controller.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QStringList kApkTypes{QStringLiteral("apk")};

QPixmap placeholderImage()
{
    QPixmap pixmap(96, 96);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x9e, 0x9e, 0x9e), 2));
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawRoundedRect(QRectF(4, 4, 88, 88), 16, 16);
    p.setPen(QColor(0x75, 0x75, 0x75));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(22);
    p.setFont(font);
    p.drawText(QRect(0, 0, 96, 96), Qt::AlignCenter, QStringLiteral("APK"));
    return pixmap;
}

// The one local APK file of a drag, or a null text.
QString droppedApk(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1)
        return QString();
    const QUrl url = mime->urls().constFirst();
    if (!url.isLocalFile())
        return QString();
    const QFileInfo info(url.toLocalFile());
    return info.isFile() && info.suffix().compare(u"apk", Qt::CaseInsensitive) == 0 ? info.absoluteFilePath()
                                                                                  : QString();
}

// Runs `work` on the scan pool under a new stop, after stopping what `slot` held, and
// hands its result to `done` on the owner's thread unless `generation` has moved on.
template <typename Work, typename Done>
void runInPool(QObject *owner, std::shared_ptr<QVCaptureStop> &slot, const quint64 &generation, Work work, Done done)
{
    if (slot)
        slot->stop();
    const auto stop = std::make_shared<QVCaptureStop>();
    slot = stop;
    using Result = decltype(work(stop.get()));
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, &generation, started = generation, done] {
                         watcher->deleteLater();
                         if (generation == started)
                             done(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(QVInspectorScan::threadPool(), [work, stop] { return work(stop.get()); }));
}

} // namespace

AppInfoViewController::AppInfoViewController(QWidget *parent)
    : QWidget(parent), ui(new Ui::AppInfoViewController)
{
    ui->setupUi(this);
    connect(ui->chooseButton, &QPushButton::clicked, this, &AppInfoViewController::selectFile);
    connect(ui->scanButton, &QPushButton::clicked, this, &AppInfoViewController::scanInfo);
    connect(ui->filePath, &QLineEdit::returnPressed, this, &AppInfoViewController::scanInfo);
    connect(ui->resetButton, &QPushButton::clicked, this, &AppInfoViewController::resetView);
    connect(ui->saveIconButton, &QPushButton::clicked, this, &AppInfoViewController::saveIcon);
    initView();
}

AppInfoViewController::~AppInfoViewController()
{
    stopReads();
    delete ui;
}

QPlainTextEdit *AppInfoViewController::infoTextView() const { return ui->infoTextView; }
QLineEdit *AppInfoViewController::filePath() const { return ui->filePath; }
QLabel *AppInfoViewController::apkIcon() const { return ui->apkIcon; }
QLineEdit *AppInfoViewController::appName() const { return ui->appName; }
QLineEdit *AppInfoViewController::packageName() const { return ui->packageName; }
QLineEdit *AppInfoViewController::versionName() const { return ui->versionName; }
QLineEdit *AppInfoViewController::versionCode() const { return ui->versionCode; }
QLineEdit *AppInfoViewController::sdkVersion() const { return ui->sdkVersion; }
QLineEdit *AppInfoViewController::targetSDK() const { return ui->targetSDK; }
QLineEdit *AppInfoViewController::buildVersion() const { return ui->buildVersion; }
QLineEdit *AppInfoViewController::activityName() const { return ui->activityName; }
QComboBox *AppInfoViewController::labNameBox() const { return ui->labNameBox; }
QComboBox *AppInfoViewController::iconBox() const { return ui->iconBox; }

void AppInfoViewController::initView()
{
    connect(ui->iconBox, &QComboBox::currentIndexChanged, this, &AppInfoViewController::iconBoxChanged);
    connect(ui->labNameBox, &QComboBox::currentIndexChanged, this, &AppInfoViewController::labNameBoxChanged);
    if (ui->apkIcon->pixmap().isNull())
        ui->apkIcon->setPixmap(placeholderImage());
    m_defaultImage = ui->apkIcon->pixmap();
}

void AppInfoViewController::selectFile()
{
    const qint64 chooseType = QVFileUtils::fileTypeWithFileExts(kApkTypes);
    const QString path = QVFileUtils::openPathWithChooseType(chooseType, kApkTypes);
    if (path.isNull())
        return;
    openApk(path);
}

void AppInfoViewController::openApk(const QString &path)
{
    resetView();
    ui->filePath->setText(path);
    scanInfo();
}

void AppInfoViewController::resetView()
{
    resetViewValue();
    ui->filePath->setText(QStringLiteral(""));
}

void AppInfoViewController::resetViewValue()
{
    // Whatever is still running belongs to the past now: its tools are stopped, which
    // frees its pool thread at once.
    ++m_scanGeneration;
    ++m_iconGeneration;
    ++m_saveGeneration;
    stopReads();
    setBusy(false);
    ui->statusLabel->clear();

    ui->infoTextView->setPlainText(QStringLiteral(""));
    ui->apkIcon->setPixmap(m_defaultImage);
    m_shownIcon = {};
    for (QLineEdit *field : {ui->appName, ui->packageName, ui->versionName, ui->versionCode, ui->sdkVersion,
                             ui->targetSDK, ui->buildVersion, ui->activityName})
        field->setText(QStringLiteral(""));
    ui->labNameBox->setCurrentIndex(-1);
    ui->iconBox->setCurrentIndex(-1);
    ui->labNameBox->clear();
    ui->iconBox->clear();
    m_labelMap.clear();
    m_iconMap.clear();
    m_scannedPath.clear();
}

void AppInfoViewController::scanInfo()
{
    resetViewValue();
    const QString path = ui->filePath->text();
    if (path.trimmed().isEmpty()) {
        ui->statusLabel->setText(tr("Choose an APK to scan."));
        return;
    }
    // The function table lives on the main thread; the worker only gets the command line.
    const QString command = QVInspectorScan::prepareCommand(path);
    m_scannedPath = path;
    setBusy(true);
    runInPool(
        this, m_scanStop, m_scanGeneration,
        [command, path](QVCaptureStop *stop) { return QVInspectorScan::run(command, path, stop); },
        [this](const QVInspectorScan::Result &result) { scanEnded(result); });
}

void AppInfoViewController::scanEnded(const QVInspectorScan::Result &result)
{
    setBusy(false);
    const QVBadgingReport &report = result.report;
    ui->packageName->setText(report.packageName());
    ui->versionCode->setText(report.versionCode());
    ui->versionName->setText(report.versionName());
    ui->buildVersion->setText(report.buildVersion());
    ui->sdkVersion->setText(report.sdkVersion());
    ui->targetSDK->setText(report.targetSDK());
    ui->activityName->setText(report.activityName());

    const QList<QVBadgingReport::Label> labels = report.labels();
    if (!labels.isEmpty()) {
        const QSignalBlocker block(ui->labNameBox);
        m_labelMap.clear();
        ui->labNameBox->clear();
        for (const QVBadgingReport::Label &l : labels) {
            m_labelMap.insert(l.locale, l.label);
            ui->labNameBox->addItem(l.locale);
        }
        ui->labNameBox->setCurrentIndex(0);
    }
    // Sets appName from the selection, or from the application line without label lines.
    if (labels.isEmpty())
        ui->appName->setText(report.appName());
    else
        labNameBoxChanged();

    const QList<QVBadgingReport::Icon> icons = report.icons();
    if (!icons.isEmpty()) {
        // The scan has already read the selected icon; the handler must not read it again.
        const QSignalBlocker block(ui->iconBox);
        m_iconMap.clear();
        ui->iconBox->clear();
        for (const QVBadgingReport::Icon &i : icons) {
            m_iconMap.insert(i.density, i.path);
            ui->iconBox->addItem(i.density);
        }
        ui->iconBox->setCurrentIndex(ui->iconBox->count() - 1);
        showIcon(result.icon);
    }

    for (const QString &line : report.permissionLines(QVWraskUtils::permissionDic(),
                                                      QVAppConfig::isPermissionSwitch()))
        printLog(line);

    if (report.isEmpty())
        ui->statusLabel->setText(tr("No badging report for this file: it is not an APK, or aapt is missing."));
    emit scanFinished();
}

void AppInfoViewController::labNameBoxChanged()
{
    const QString label = m_labelMap.value(ui->labNameBox->currentText());
    const bool selected = ui->labNameBox->currentIndex() >= 0;
    ui->appName->setText(!selected || label.isEmpty() ? QStringLiteral("") : label);
}

void AppInfoViewController::iconBoxChanged()
{
    if (ui->iconBox->count() == 0 || ui->iconBox->currentIndex() < 0)
        return;
    const QString member = m_iconMap.value(ui->iconBox->currentText());
    if (member.isEmpty())
        return;
    ++m_iconGeneration;
    runInPool(
        this, m_iconStop, m_iconGeneration,
        [path = m_scannedPath, member](QVCaptureStop *stop) { return QVInspectorScan::readIcon(path, member, stop); },
        [this](const QVInspectorScan::Icon &icon) {
            showIcon(icon);
            emit iconShown();
        });
}

void AppInfoViewController::showIcon(const QVInspectorScan::Icon &icon)
{
    // Why the last icon could not be shown is no longer news.
    if (!m_shownIcon.problem.isEmpty() && ui->statusLabel->text() == m_shownIcon.problem)
        ui->statusLabel->clear();
    if (!icon.problem.isEmpty())
        ui->statusLabel->setText(icon.problem);
    m_shownIcon = icon;
    QPixmap pixmap;
    if (icon.isImage)
        pixmap.loadFromData(icon.bytes);
    const QSize room = ui->apkIcon->contentsRect().size();
    if (!pixmap.isNull() && (pixmap.width() > room.width() || pixmap.height() > room.height()))
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // No raster image at all: the view is emptied, not reset to the default image.
    ui->apkIcon->setPixmap(pixmap);
}

void AppInfoViewController::saveIcon()
{
    const QString member = m_iconMap.value(ui->iconBox->currentText());
    if (ui->iconBox->currentIndex() < 0 || member.isEmpty())
        return;
    // Read anew, so the file holds the archive's stored bytes of what the view shows; off
    // the main thread, as the archive may be slow or hostile.
    ++m_saveGeneration;
    runInPool(
        this, m_saveStop, m_saveGeneration,
        [path = m_scannedPath, member](QVCaptureStop *stop) { return QVInspectorScan::readIcon(path, member, stop); },
        [this](const QVInspectorScan::Icon &icon) {
            saveIconRead(icon);
            emit saveIconEnded();
        });
}

void AppInfoViewController::saveIconRead(const QVInspectorScan::Icon &icon)
{
    if (icon.bytes.isEmpty()) {
        showSaveError(!icon.problem.isEmpty() ? icon.problem
                                              : tr("The icon %1 could not be read from the APK.").arg(icon.member));
        return;
    }
    const QString target = QVFileUtils::savePathWithChooseType(true, icon.member, QStringList{QStringLiteral("png")});
    if (target.isNull())
        return;
    // A pipe nobody reads would hold the window until somebody does.
    const QString error = QVOutputFile::write(target, icon.bytes, QVOutputFile::Pipe::Refuse);
    if (!error.isNull())
        showSaveError(tr("The icon could not be saved to %1: %2").arg(target, error));
}

void AppInfoViewController::stopReads()
{
    for (std::shared_ptr<QVCaptureStop> *slot : {&m_scanStop, &m_iconStop, &m_saveStop}) {
        if (*slot)
            (*slot)->stop();
        slot->reset();
    }
}

void AppInfoViewController::showSaveError(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Save Icon"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppInfoViewController::printLog(const QString &text)
{
    ui->infoTextView->moveCursor(QTextCursor::End);
    ui->infoTextView->insertPlainText(text + QLatin1Char('\n'));
    ui->infoTextView->ensureCursorVisible();
}

void AppInfoViewController::setBusy(bool busy)
{
    m_scanning = busy;
    ui->busyBar->setVisible(busy);
    ui->statusLabel->setText(busy ? tr("Scanning…") : QString());
    for (QWidget *w : std::initializer_list<QWidget *>{ui->chooseButton, ui->scanButton, ui->saveIconButton,
                                                       ui->labNameBox, ui->iconBox})
        w->setEnabled(!busy);
}

void AppInfoViewController::dragEnterEvent(QDragEnterEvent *event)
{
    if (!droppedApk(event->mimeData()).isNull())
        event->acceptProposedAction();
}

void AppInfoViewController::dropEvent(QDropEvent *event)
{
    const QString path = droppedApk(event->mimeData());
    if (path.isNull())
        return;
    event->acceptProposedAction();
    openApk(path);
}
