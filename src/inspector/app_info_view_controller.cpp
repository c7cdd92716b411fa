#include "inspector/app_info_view_controller.h"

#include "catalogue/app_config.h"
#include "catalogue/file_utils.h"
#include "catalogue/wrask_utils.h"
#include "shell/drop_highlight.h"

#include "ui_app_info_view_controller.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QTextCursor>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QStringList kApkTypes{QStringLiteral("apk")};

QString selectedKey(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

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
    m_dropHighlight = new QVDropHighlight(this);
    initView();
}

QString AppInfoViewController::densityLabel(const QString &density)
{
    static const QHash<QString, QString> buckets{
        {QStringLiteral("120"), QStringLiteral("ldpi")},     {QStringLiteral("160"), QStringLiteral("mdpi")},
        {QStringLiteral("213"), QStringLiteral("tvdpi")},    {QStringLiteral("240"), QStringLiteral("hdpi")},
        {QStringLiteral("320"), QStringLiteral("xhdpi")},    {QStringLiteral("480"), QStringLiteral("xxhdpi")},
        {QStringLiteral("640"), QStringLiteral("xxxhdpi")},
    };
    // aapt writes the resource densities "anydpi" and "nodpi" as these numbers.
    if (density == u"65534")
        return QStringLiteral("anydpi");
    if (density == u"65535")
        return QStringLiteral("nodpi");
    const auto bucket = buckets.constFind(density);
    return bucket == buckets.constEnd() ? density : *bucket + QStringLiteral(" (") + density + QLatin1Char(')');
}

QString AppInfoViewController::localeLabel(const QString &locale)
{
    return locale.isEmpty() ? tr("(default)") : locale;
}

AppInfoViewController::~AppInfoViewController()
{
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

    // Values that cannot be edited look it, and can still be selected and copied.
    for (QLineEdit *field : {ui->appName, ui->packageName, ui->versionName, ui->versionCode, ui->sdkVersion,
                             ui->targetSDK, ui->buildVersion, ui->activityName}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        field->setPalette(palette);
    }
    ui->infoTextView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The busy bar keeps its room when hidden, so the rows below never move.
    QSizePolicy busyPolicy = ui->busyBar->sizePolicy();
    busyPolicy.setRetainSizeWhenHidden(true);
    ui->busyBar->setSizePolicy(busyPolicy);
    ui->statusLabel->setMinimumHeight(ui->statusLabel->fontMetrics().height());
    updateSaveIcon();
}

void AppInfoViewController::selectFile()
{
    const qint64 chooseType = QVFileUtils::fileTypeWithFileExts(kApkTypes);
    const QString path =
        QVFileUtils::openPathWithChooseType(chooseType, kApkTypes, QStringLiteral("apk"), ui->filePath->text());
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
    // Whatever is still running belongs to the past now.
    ++m_scanGeneration;
    ++m_iconGeneration;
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
    updateSaveIcon();
}

void AppInfoViewController::scanInfo()
{
    resetViewValue();
    const QString path = ui->filePath->text();
    if (path.trimmed().isEmpty()) {
        ui->statusLabel->setText(tr("Choose an APK to scan."));
        return;
    }
    const QFileInfo file(path);
    if (!file.exists()) {
        ui->statusLabel->setText(tr("No such file: %1").arg(path));
        return;
    }
    if (file.isDir()) {
        ui->statusLabel->setText(tr("This is a folder, not an APK: %1").arg(path));
        return;
    }
    // The template is shared with the console, so it is set here on the main thread; the
    // worker only gets the finished command line.
    const QString command = QVInspectorScan::prepareCommand(path);
    m_scannedPath = path;
    const quint64 generation = m_scanGeneration;
    setBusy(true);

    auto *watcher = new QFutureWatcher<QVInspectorScan::Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_scanGeneration)
            scanEnded(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(QVInspectorScan::threadPool(), &QVInspectorScan::run, command, path));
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
            ui->labNameBox->addItem(localeLabel(l.locale), l.locale);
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
            ui->iconBox->addItem(densityLabel(i.density), i.density);
        }
        ui->iconBox->setCurrentIndex(ui->iconBox->count() - 1);
        showIcon(result.icon);
    }

    for (const QString &line : report.permissionLines(QVWraskUtils::permissionDic(),
                                                      QVAppConfig::isPermissionSwitch()))
        printLog(line);
    // The list opens at its first permission.
    ui->infoTextView->moveCursor(QTextCursor::Start);
    ui->infoTextView->ensureCursorVisible();

    if (report.isEmpty()) {
        const QStringList missing = QVWraskUtils::missingToolFiles(QStringLiteral("func50"));
        ui->statusLabel->setText(
            missing.isEmpty() ? tr("No badging report for this file: it is not an APK.")
                              : tr("No badging report: %1 is missing from the resource folder.").arg(missing.join(u", ")));
    }
    updateSaveIcon();
    emit scanFinished();
}

void AppInfoViewController::labNameBoxChanged()
{
    const QString label = m_labelMap.value(selectedKey(ui->labNameBox));
    const bool selected = ui->labNameBox->currentIndex() >= 0;
    ui->appName->setText(!selected || label.isEmpty() ? QStringLiteral("") : label);
}

void AppInfoViewController::iconBoxChanged()
{
    if (ui->iconBox->count() == 0 || ui->iconBox->currentIndex() < 0)
        return;
    const QString member = m_iconMap.value(selectedKey(ui->iconBox));
    if (member.isEmpty())
        return;
    const quint64 generation = ++m_iconGeneration;
    auto *watcher = new QFutureWatcher<QVInspectorScan::Icon>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_iconGeneration)
            return;
        showIcon(watcher->result());
        emit iconShown();
    });
    watcher->setFuture(
        QtConcurrent::run(QVInspectorScan::threadPool(), &QVInspectorScan::readIcon, m_scannedPath, member));
}

void AppInfoViewController::showIcon(const QVInspectorScan::Icon &icon)
{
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
    const QString member = m_iconMap.value(selectedKey(ui->iconBox));
    if (member.isEmpty())
        return;
    // Read anew, so the file holds the archive's stored bytes of what the view shows.
    const QVInspectorScan::Icon icon = QVInspectorScan::readIcon(m_scannedPath, member);
    if (icon.bytes.isEmpty()) {
        showSaveError(tr("The icon %1 could not be read from the APK.").arg(member));
        return;
    }
    const QString target = QVFileUtils::savePathWithChooseType(true, icon.member, QStringList{QStringLiteral("png")},
                                                               QStringLiteral("icon"), m_scannedPath);
    if (target.isNull())
        return;
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write(icon.bytes) != icon.bytes.size() || !file.commit())
        showSaveError(tr("The icon could not be saved to %1: %2").arg(target, file.errorString()));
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
    updateSaveIcon();
}

void AppInfoViewController::updateSaveIcon()
{
    ui->saveIconButton->setEnabled(!m_scanning && !m_iconMap.value(selectedKey(ui->iconBox)).isEmpty());
}

void AppInfoViewController::dragEnterEvent(QDragEnterEvent *event)
{
    if (droppedApk(event->mimeData()).isNull())
        return;
    event->acceptProposedAction();
    m_dropHighlight->raise();
    m_dropHighlight->show();
}

void AppInfoViewController::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropHighlight->hide();
}

void AppInfoViewController::dropEvent(QDropEvent *event)
{
    m_dropHighlight->hide();
    const QString path = droppedApk(event->mimeData());
    if (path.isNull())
        return;
    event->acceptProposedAction();
    openApk(path);
}
