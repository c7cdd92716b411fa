/*
 * Shows what a scan of one APK or bundle finds: the badging values, the icon, the permission
 * lines, a tree of facts, the splits, and an optional comparison with a second APK. Slow work runs
 * on the scan pool through runInPool, each kind of job with its own stop handle and generation
 * counter. Starting a job stops the previous one of its kind, and resetViewValue bumps every
 * counter so that late results are dropped on arrival. A scan runs through scanInfo, scanEnded,
 * showFacts and showIcon. iconBoxChanged and saveIcon reread one icon member. compareApk leads to
 * comparisonEnded. m_scanning and m_comparing gate the buttons.
 */
#include "inspector/app_info_view_controller.h"

#include "apk/crypto_thread.h"
#include "catalogue/app_config.h"
#include "catalogue/file_utils.h"
#include "catalogue/output_file.h"
#include "catalogue/wrask_utils.h"
#include "inspector/icon_image.h"
#include "process/capture_stop.h"
#include "inspector/explore_view.h"
#include "process/pool_task.h"
#include "ui/drop_highlight.h"
#include "ui/file_ui_utils.h"
#include "ui/scroll_width.h"
#include "ui/wrap_layout.h"
#include "text/string_utils.h"

#include "ui_app_info_view_controller.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QScreen>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTextCursor>

namespace {

// The extensions a chosen or dropped file may have; droppedApk compares them with the file's
// suffix in lower case.
const QStringList &kApkTypes = QVApkBundle::inspectableExtensions();

// Gives the selected item's data, the locale or density key the boxes are filled with, or a null
// string when nothing is selected.
QString selectedKey(const QComboBox *box)
{
    return box->currentIndex() < 0 ? QString() : box->currentData().toString();
}

// Drawn in code at 96 by 96, with a rounded tile and the word "APK", for when the UI file gives
// the icon label no pixmap.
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

// A dropped file the inspector takes: an APK, by its whole path; else a null text.
QString droppedApk(const QString &file)
{
    const QFileInfo info(file);
    return info.isFile() && kApkTypes.contains(info.suffix().toLower()) ? info.absoluteFilePath() : QString();
}

// An icon drawn from its drawable, on the scan pool: a hostile one may take seconds.
struct DrawnIcon
{
    QImage image;
    QString error;
};

// `pixels` empty: the size a file gets (4 pixels a dp).
DrawnIcon drawIcon(const QVInspectorScan::Icon &icon, QSize pixels, qreal ratio = 1)
{
    DrawnIcon drawn;
    if (!icon.isDrawing)
        return drawn;
    drawn.image = pixels.isEmpty()
        ? QVIconImage::render(icon.drawing, &drawn.error)
        : QVIconImage::render(icon.drawing, QVIconImage::fitted(icon.drawing, pixels), &drawn.error);
    drawn.image.setDevicePixelRatio(ratio);
    return drawn;
}

// Runs `work` on the scan pool under a new stop, after stopping what `slot` held, and
// hands its result to `done` on the owner's thread unless `generation` has moved on.
template <typename Work, typename Done>
void runInPool(QObject *owner, std::shared_ptr<QVCaptureStop> &slot, const quint64 &generation, Work work, Done done)
{
    // The previous job of this kind is told to stop before its slot is taken over.
    if (slot)
        slot->stop();
    const auto stop = std::make_shared<QVCaptureStop>();
    slot = stop;
    using Result = decltype(work(stop.get()));
    // The handler calls deleteLater, so the watcher goes once its result is delivered or dropped.
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, &generation, started = generation, done] {
                         watcher->deleteLater();
                         if (generation == started)
                             done(watcher->result());
                     });
    watcher->setFuture(QVPoolTask::run(QVInspectorScan::threadPool(), [work, stop] {
        // Lives for exactly the run of work on the pool thread.
        const QVCryptoThreadState cryptoState;
        return work(stop.get());
    }));
}

} // namespace

// initCompare must run while ui->pathRow is still set, since it inserts the compare button into
// that row. replaceRow then takes the row over, and the pointer is nulled so nothing later reaches
// it. The drop highlight hands accepted files to openApk, which resets the view before scanning.
AppInfoViewController::AppInfoViewController(QWidget *parent)
    : QWidget(parent), ui(new Ui::AppInfoViewController)
{
    ui->setupUi(this);
    connect(ui->chooseButton, &QPushButton::clicked, this, &AppInfoViewController::selectFile);
    connect(ui->scanButton, &QPushButton::clicked, this, &AppInfoViewController::scanInfo);
    connect(ui->filePath, &QLineEdit::returnPressed, this, &AppInfoViewController::scanInfo);
    connect(ui->resetButton, &QPushButton::clicked, this, &AppInfoViewController::resetView);
    connect(ui->saveIconButton, &QPushButton::clicked, this, &AppInfoViewController::saveIcon);
    connect(ui->exploreButton, &QPushButton::clicked, this, &AppInfoViewController::explore);
    m_dropHighlight = new QVDropHighlight(this, droppedApk, [this](const QString &path) { openApk(path); });
    initView();
    initCompare();
    // The path and its buttons wrap in a narrow window; the page never scrolls sideways.
    QVWrapLayout::replaceRow(ui->pathRow, {ui->chooseButton, ui->exploreButton});
    ui->pathRow = nullptr;
    QVScrollWidth::followContent(ui->scrollArea);
}

// "480" gives "xxhdpi (480)" and "65535" gives "nodpi"; a density outside the table, such as
// "300", is returned unchanged.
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

// The default locale has an empty key, shown as "(default)".
QString AppInfoViewController::localeLabel(const QString &locale)
{
    return locale.isEmpty() ? tr("(default)") : locale;
}

// The tools of running jobs are stopped before the widgets go away.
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
QTreeWidget *AppInfoViewController::factsTree() const { return ui->factsTree; }
QListWidget *AppInfoViewController::splitsList() const { return ui->splitsList; }
QLabel *AppInfoViewController::sdkRelease() const { return ui->sdkRelease; }
QLabel *AppInfoViewController::targetRelease() const { return ui->targetRelease; }

// The placeholder is used only when the UI file gave the icon label no pixmap; m_defaultImage
// keeps whichever image it has, for resets to restore.
void AppInfoViewController::initView()
{
    ui->splitsLabel->hide();
    ui->splitsList->hide();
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
        // Enough to read a value in the narrowest window.
        field->setMinimumWidth(12 * field->fontMetrics().averageCharWidth());
    }
    ui->infoTextView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The busy bar keeps its room when hidden, so the rows below never move.
    QSizePolicy busyPolicy = ui->busyBar->sizePolicy();
    busyPolicy.setRetainSizeWhenHidden(true);
    ui->busyBar->setSizePolicy(busyPolicy);
    // Keeps one text line of height while the label is empty, so the layout does not jump when a
    // message appears.
    ui->statusLabel->setMinimumHeight(ui->statusLabel->fontMetrics().height());
    // The value column is as wide as its widest value, or the tree where that is wider.
    ui->factsTree->header()->setStretchLastSection(true);
    ui->factsTree->setTextElideMode(Qt::ElideNone);
    // Reasons name members and resource paths out of the APK: never read as markup.
    ui->statusLabel->setTextFormat(Qt::PlainText);
    updateSaveIcon();
}

// A null path means the dialog was cancelled, and the current view stays.
void AppInfoViewController::selectFile()
{
    const qint64 chooseType = QVFileUtils::fileTypeWithFileExts(kApkTypes);
    const QString path =
        QVFileUiUtils::openPathWithChooseType(chooseType, kApkTypes, QStringLiteral("apk"), ui->filePath->text());
    if (path.isNull())
        return;
    openApk(path);
}

// The shared entry for a chosen or dropped file: resetView empties the path field, which is then
// filled before scanInfo reads it.
void AppInfoViewController::openApk(const QString &path)
{
    resetView();
    ui->filePath->setText(path);
    scanInfo();
}

// Unlike resetViewValue, also empties the path field; scanInfo calls resetViewValue so the typed
// path survives.
void AppInfoViewController::resetView()
{
    resetViewValue();
    ui->filePath->setText(QStringLiteral(""));
}

// The generations go up before the stops, so any result already queued compares unequal and is
// thrown away. Everything the last scan left is then cleared, down to the extracted bundle base
// and the comparison panel.
void AppInfoViewController::resetViewValue()
{
    // Whatever is still running belongs to the past now: its tools are stopped, which
    // frees its pool thread at once.
    ++m_scanGeneration;
    ++m_iconGeneration;
    ++m_saveGeneration;
    ++m_compareGeneration;
    stopReads();
    setBusy(false);
    ui->statusLabel->clear();

    ui->infoTextView->setPlainText(QStringLiteral(""));
    ui->apkIcon->setPixmap(m_defaultImage);
    // An empty shown icon makes saveIcon fall back to the box's selection.
    m_shownIcon = {};
    for (QLineEdit *field : {ui->appName, ui->packageName, ui->versionName, ui->versionCode, ui->sdkVersion,
                             ui->targetSDK, ui->buildVersion, ui->activityName})
        field->setText(QStringLiteral(""));
    // Setting -1 first runs the change handlers while the maps still hold values: iconBoxChanged
    // returns at once for -1, and labNameBoxChanged empties the app name.
    ui->labNameBox->setCurrentIndex(-1);
    ui->iconBox->setCurrentIndex(-1);
    ui->labNameBox->clear();
    ui->iconBox->clear();
    m_labelMap.clear();
    m_iconMap.clear();
    m_scannedPath.clear();
    m_sourcePath.clear();
    // Releases the extracted base of the last bundle.
    m_extracted.reset();
    closeComparison();
    ui->factsTree->clear();
    ui->splitsList->clear();
    ui->splitsLabel->hide();
    ui->splitsList->hide();
    ui->sdkRelease->clear();
    ui->targetRelease->clear();
    updateSaveIcon();
}

// Checks the typed path for being empty, missing or a folder, and stops with a status message at
// the first that fails. Otherwise it makes the path absolute and builds the badging command only
// for a plain APK; a bundle gets an empty one. It reads the tools on this thread and queues the
// request on the pool, where the icon is also drawn at the room and ratio the view had when the
// scan began.
void AppInfoViewController::scanInfo()
{
    resetViewValue();
    const QString typed = ui->filePath->text();
    if (typed.trimmed().isEmpty()) {
        ui->statusLabel->setText(tr("Choose an APK to scan."));
        return;
    }
    const QFileInfo file(typed);
    if (!file.exists()) {
        ui->statusLabel->setText(tr("No such file: %1").arg(typed));
        return;
    }
    if (file.isDir()) {
        ui->statusLabel->setText(tr("This is a folder, not an APK: %1").arg(typed));
        return;
    }
    // The template is shared with the console, so it is set here on the main thread; the
    // worker only gets the finished command line.
    // The tools run without a shell and get an absolute path, which never reads as an option.
    const QString path = QFileInfo(typed).absoluteFilePath();
    const QString command = QVApkBundle::isBundle(path) ? QString() : QVInspectorScan::prepareCommand(path);
    const QVApkFacts::Tools tools = QVApkFacts::Tools::fromCatalogue();
    // Kept for showFacts, which names the release of the SDK values.
    m_releases = tools.releases;
    m_scannedPath = path;
    // m_scannedPath may be replaced by the extracted base when the scan ends; m_sourcePath stays
    // the user's file for saving, exploring and comparing.
    m_sourcePath = path;
    // Disables the inputs until scanEnded calls setBusy(false).
    setBusy(true);
    const QVInspectorScan::Request request{path, command, tools, true};
    struct Outcome
    {
        QVInspectorScan::Result result;
        DrawnIcon drawn;
    };
    runInPool(
        this, m_scanStop, m_scanGeneration,
        [request, room = iconRoom(), ratio = devicePixelRatioF()](QVCaptureStop *stop) {
            Outcome o{QVInspectorScan::scan(request, stop), {}};
            o.drawn = drawIcon(o.result.icon, room, ratio);
            return o;
        },
        [this](const Outcome &o) { scanEnded(o.result, o.drawn.image, o.drawn.error); });
}

// setBusy(false) comes first because it also clears the status line, which the later steps may
// fill. A message set later wins: an icon problem from showIcon gives way to a permission
// catalogue problem, and both give way to a scan error or an empty report.
void AppInfoViewController::scanEnded(const QVInspectorScan::Result &result, const QImage &drawn, const QString &drawError)
{
    setBusy(false);
    const QVBadgingReport &report = result.report;
    // Icons of a bundle come from its extracted base, kept until the next scan.
    m_scannedPath = result.scannedApk;
    m_extracted = result.extracted;
    showFacts(result);
    ui->packageName->setText(report.packageName());
    ui->versionCode->setText(report.versionCode());
    ui->versionName->setText(report.versionName());
    // The manifest's value, as the facts below and the command line show it.
    ui->buildVersion->setText(result.facts.buildVersion(report));
    ui->sdkVersion->setText(report.sdkVersion());
    ui->targetSDK->setText(report.targetSDK());
    ui->activityName->setText(report.activityName());

    const QList<QVBadgingReport::Label> labels = report.labels();
    if (!labels.isEmpty()) {
        const QSignalBlocker block(ui->labNameBox);
        m_labelMap.clear();
        ui->labNameBox->clear();
        for (const QVBadgingReport::Label &l : labels) {
            // A repeated locale keeps only its last label in the map, while the box lists it
            // twice.
            m_labelMap.insert(l.locale, l.label);
            ui->labNameBox->addItem(localeLabel(l.locale), l.locale);
        }
        // The blocker keeps the handler quiet while the box fills, so it runs once, below, rather
        // than for every item.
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
        // The density the report lists last is selected.
        ui->iconBox->setCurrentIndex(ui->iconBox->count() - 1);
        showIcon(result.icon, drawn, drawError);
    }

    // Each permission line is appended to the text view emptied by resetViewValue.
    for (const QString &line : report.permissionLines(QVWraskUtils::permissionDic(),
                                                      QVAppConfig::isPermissionSwitch()))
        printLog(line);
    // The list opens at its first permission.
    ui->infoTextView->moveCursor(QTextCursor::Start);
    ui->infoTextView->ensureCursorVisible();
    if (const QString problem = QVWraskUtils::takePermissionCatalogueProblem(); !problem.isNull())
        ui->statusLabel->setText(problem);

    if (!result.error.isEmpty()) {
        ui->statusLabel->setText(tr("This file cannot be scanned: %1").arg(result.error));
    } else if (report.isEmpty()) {
        // A non-empty list means files of the badging tool are missing, which is reported instead
        // of calling the file no APK.
        const QStringList missing = QVWraskUtils::missingToolFiles(QStringLiteral("func50"));
        ui->statusLabel->setText(
            missing.isEmpty() ? tr("No badging report for this file: it is not an APK.")
                              : tr("No badging report: %1 is missing from the resource folder.").arg(missing.join(u", ")));
    }
    updateSaveIcon();
    // Emitted after every widget is filled, so a listener sees the finished view.
    emit scanFinished();
}

// The release labels are set even when there are no facts. A negative fileSize means the file was
// not read, and the tree stays empty. Otherwise it builds the sections File, Signature, Contents,
// Manifest flags, Build and Components. It expands all but the components and sizes both columns
// to their contents.
void AppInfoViewController::showFacts(const QVInspectorScan::Result &result)
{
    ui->sdkRelease->setText(QVApkFacts::releaseName(m_releases, result.report.sdkVersion()));
    ui->targetRelease->setText(QVApkFacts::releaseName(m_releases, result.report.targetSDK()));
    ui->factsTree->clear();
    if (result.facts.fileSize < 0)
        return;
    const QVApkFacts &f = result.facts;
    const auto section = [this](const QString &title) {
        auto *item = new QTreeWidgetItem(ui->factsTree, QStringList{title});
        QFont bold = item->font(0);
        bold.setBold(true);
        item->setFont(0, bold);
        return item;
    };
    // Each value is also its tooltip, for values wider than the view.
    const auto row = [](QTreeWidgetItem *parent, const QString &name, const QString &value) {
        auto *item = new QTreeWidgetItem(parent, QStringList{name, value});
        item->setToolTip(1, value);
        return item;
    };
    // An unset value reads "not set" rather than "no".
    const auto yesNo = [this](const std::optional<bool> &v) {
        return v ? (*v ? tr("yes") : tr("no")) : tr("not set");
    };

    QTreeWidgetItem *file = section(tr("File"));
    // %L1 writes the size with the locale's digit grouping, e.g. "1,234,567 bytes" in English.
    row(file, tr("Size"), tr("%L1 bytes").arg(f.fileSize));
    row(file, tr("SHA-256"), f.sha256);
    row(file, tr("Badging by"), result.badgingTool);

    const QVApkFacts::Signature &sig = f.signature;
    QTreeWidgetItem *signature = section(tr("Signature"));
    // Tested in this order, so an unsigned APK reads "unsigned" even when it was never checked.
    const QString verdict = !sig.signedApk ? tr("unsigned")
                          : !sig.checked   ? tr("not checked")
                          : sig.verifies   ? tr("verifies")
                                           : tr("does not verify");
    row(signature, tr("Result"), verdict);
    QStringList schemes;
    for (const auto &[name, ok] : {std::pair{"v1", sig.v1}, std::pair{"v2", sig.v2}, std::pair{"v3", sig.v3}})
        if (ok)
            schemes << QLatin1StringView(name);
    if (sig.v4 && *sig.v4)
        schemes << QStringLiteral("v4");
    row(signature, tr("Verified schemes"), schemes.isEmpty() ? tr("none") : schemes.join(QStringLiteral(", ")));
    // A missing or "absent" state gets no row; the rest appear in the order v1, v2, v3, v3.1, v4.
    for (const char *scheme : {"v1", "v2", "v3", "v31", "v4"}) {
        const QString state = sig.schemeStates.value(QLatin1StringView(scheme));
        if (!state.isEmpty() && state != u"absent")
            row(signature, qstrcmp(scheme, "v31") == 0 ? QStringLiteral("v3.1") : QString::fromLatin1(scheme), state);
    }
    // The default maximum of 0x7fffffff, the largest int, means no upper bound: a minSdk of 24
    // reads "24 and up", and with a maxSdk of 33 it reads "24 to 33".
    row(signature, tr("SDK range"), sig.maxSdk == 0x7fffffff ? tr("%1 and up").arg(sig.minSdk)
                                                               : tr("%1 to %2").arg(sig.minSdk).arg(sig.maxSdk));
    if (!sig.failedSchemes.isEmpty())
        row(signature, tr("Failed"), sig.failedSchemes.join(QStringLiteral(", ")));
    for (const QString &e : sig.errors)
        row(signature, tr("Error"), e);
    for (const QString &w : sig.warnings)
        row(signature, tr("Warning"), w);
    const auto certificateRows = [&](QTreeWidgetItem *signer, const QVApkFacts::Signer &s) {
        row(signer, tr("Issuer"), s.issuer);
        row(signer, tr("SHA-256"), s.sha256);
        row(signer, tr("SHA-1"), s.sha1);
        row(signer, tr("Valid from"), s.notBefore);
        row(signer, tr("Valid until"), s.notAfter);
        // A key size of 0 shows the algorithm alone.
        row(signer, tr("Key"), s.keySize ? tr("%1, %2 bits").arg(s.keyAlgorithm).arg(s.keySize) : s.keyAlgorithm);
    };
    for (const QVApkFacts::Signer &s : sig.signers) {
        QTreeWidgetItem *signer = row(signature, tr("Signer"), s.subject);
        certificateRows(signer, s);
        row(signer, tr("Schemes"), s.schemes.join(QStringLiteral(", ")));
        // Each rotated key gets its own row under the signer, with the same certificate details.
        for (const QVApkFacts::Signer &l : s.lineage)
            certificateRows(row(signer, tr("Rotated from"), l.subject), l);
    }

    QTreeWidgetItem *contents = section(tr("Contents"));
    if (!f.contentsError.isEmpty())
        row(contents, tr("Error"), f.contentsError);
    for (const QVApkFacts::DexFile &d : f.dexFiles)
        row(contents, tr("Dex"), tr("%1 (%L2 bytes)").arg(d.name).arg(d.size));
    // Shown only when readContents set storedAligned4.
    if (f.storedAligned4)
        row(contents, tr("Stored members 4-byte aligned"), yesNo(f.storedAligned4));
    row(contents, tr("ABIs"), f.abis.isEmpty() ? tr("none") : f.abis.join(QStringLiteral(", ")));
    // Reads, for example, "lib/arm64-v8a/libfoo.so (12,345 bytes, stored, 16 KB aligned)", the
    // alignment part left out when it does not hold.
    for (const QVApkFacts::NativeLib &l : f.nativeLibs)
        row(contents, tr("Native library"),
            tr("%1 (%L2 bytes, %3%4)")
                .arg(l.path)
                .arg(l.size)
                .arg(l.stored ? tr("stored") : tr("compressed"), l.aligned16k ? tr(", 16 KB aligned") : QString()));
    // pageAligned16k is unset only when no native library was found, hence that text.
    QTreeWidgetItem *aligned =
        row(contents, tr("16 KB page aligned"), f.pageAligned16k ? yesNo(f.pageAligned16k) : tr("no native code"));
    // The libraries that stand in the way, so nobody has to read the list above for them.
    for (const QVApkFacts::NativeLib &l : f.nativeLibs) {
        // Only stored libraries off a 16 KB boundary are listed, matching the verdict, which
        // ignores compressed ones.
        if (l.stored && !l.aligned16k)
            row(aligned, tr("Not on a 16 KB boundary"), l.path);
    }

    QTreeWidgetItem *flags = section(tr("Manifest flags"));
    row(flags, QStringLiteral("debuggable"), yesNo(f.flags.debuggable));
    row(flags, QStringLiteral("testOnly"), yesNo(f.flags.testOnly));
    row(flags, QStringLiteral("extractNativeLibs"), yesNo(f.flags.extractNativeLibs));
    row(flags, QStringLiteral("usesCleartextTraffic"), yesNo(f.flags.usesCleartextTraffic));
    row(flags, QStringLiteral("allowBackup"), yesNo(f.flags.allowBackup));

    QTreeWidgetItem *build = section(tr("Build"));
    const auto number = [this](int n) { return n > 0 ? QString::number(n) : tr("not set"); };
    row(build, tr("Compile SDK"), f.compileSdkVersionCodename.isEmpty()
                                      ? number(f.compileSdkVersion)
                                      : tr("%1 (%2)").arg(number(f.compileSdkVersion), f.compileSdkVersionCodename));
    row(build, tr("Platform build version"), f.platformBuildVersion.isEmpty() ? tr("not set") : f.platformBuildVersion);
    row(build, tr("Platform build code"), number(f.platformBuildVersionCode));
    row(build, tr("Max SDK"), f.maxSdkVersion.isEmpty() ? tr("not set") : f.maxSdkVersion);
    // The high 16 bits are the major and the low 16 bits the minor version: 0x20000 reads "2.0"
    // and 0x30001 reads "3.1".
    if (f.glEsVersion > 0)
        row(build, tr("OpenGL ES"), tr("%1.%2").arg(f.glEsVersion >> 16).arg(f.glEsVersion & 0xffff));
    for (const QVApkManifest::Feature &feature : f.features) {
        // Three wordings. A declared feature is shown plain, or marked not required. An implied
        // one is shown "from Android 6 on" when sdk23 is set and as plainly implied otherwise,
        // both implied forms listing their reasons.
        const QString value = !feature.implied ? (feature.required ? feature.name : tr("%1 (not required)").arg(feature.name))
                            : feature.sdk23    ? tr("%1 (implied from Android 6 on: %2)").arg(feature.name, feature.reasons.join(u"; "))
                                               : tr("%1 (implied: %2)").arg(feature.name, feature.reasons.join(u"; "));
        row(build, tr("Feature"), value);
    }
    for (const QVBadgingReport::Permission &p : result.report.permissionDetails()) {
        // A permission with an upper API bound that is also implied gets two rows.
        if (p.maxSdkVersion >= 0)
            row(build, tr("Permission"), tr("%1 (up to API %2)").arg(p.name).arg(p.maxSdkVersion));
        if (p.implied)
            row(build, tr("Permission"), tr("%1 (implied, not in the manifest)").arg(p.name));
    }

    // Exported components are what an attacker on the device can reach.
    qsizetype exported = 0;
    for (const QVApkManifest::Component &c : f.components)
        exported += c.exported ? 1 : 0;
    // The count of exported components goes into the section title, with %n choosing the plural
    // form.
    QTreeWidgetItem *components = section(tr("Components (%n exported)", nullptr, int(exported)));
    for (const QVApkManifest::Component &c : f.components) {
        QTreeWidgetItem *item = row(components, c.kind, c.name);
        // The wording for an exported component without an explicit attribute depends on its kind.
        const QString implied = c.kind == u"provider" ? tr("yes (the default below API 17)") : tr("yes (by its intent filter)");
        row(item, tr("Exported"), c.exported ? (c.exportedExplicit ? tr("yes") : implied)
                                             : (c.exportedExplicit ? tr("no") : tr("no (not set)")));
        if (!c.targetActivity.isEmpty())
            row(item, tr("Target"), c.targetActivity);
        if (!c.permission.isEmpty())
            row(item, tr("Permission"), c.permission);
        if (!c.readPermission.isEmpty())
            row(item, tr("Read permission"), c.readPermission);
        if (!c.writePermission.isEmpty())
            row(item, tr("Write permission"), c.writePermission);
        for (const QString &a : c.actions)
            row(item, tr("Action"), a);
        // Exported components are set in bold in the value column.
        if (c.exported) {
            QFont bold = item->font(1);
            bold.setBold(true);
            item->setFont(1, bold);
        }
    }

    // Every section opens, then each component is closed again.
    ui->factsTree->expandAll();
    // A large app has hundreds of components: each shows its details on demand.
    for (int i = 0; i < components->childCount(); ++i)
        components->child(i)->setExpanded(false);
    ui->factsTree->resizeColumnToContents(0);
    // Values are never cut short (a digest is 64 characters): a narrow tab scrolls sideways.
    ui->factsTree->resizeColumnToContents(1);

    ui->splitsList->clear();
    for (const QVApkBundle::Split &s : result.splits)
        ui->splitsList->addItem(QStringLiteral("%1: %2 (%3)").arg(s.kind, s.config, s.file));
    // As tall as its rows, up to a few; the facts above keep the room.
    const int rows = std::clamp(int(ui->splitsList->count()), 1, 6);
    ui->splitsList->setFixedHeight(rows * std::max(1, ui->splitsList->sizeHintForRow(0)) + 2 * ui->splitsList->frameWidth()
                                   + (ui->splitsList->horizontalScrollBar()->sizeHint().height()));
    // The splits label and list show for bundles only.
    ui->splitsLabel->setVisible(result.bundle);
    ui->splitsList->setVisible(result.bundle);
}

// Nothing selected, or an empty label for the locale, leaves the app name empty.
void AppInfoViewController::labNameBoxChanged()
{
    const QString label = m_labelMap.value(selectedKey(ui->labNameBox));
    const bool selected = ui->labNameBox->currentIndex() >= 0;
    ui->appName->setText(!selected || label.isEmpty() ? QStringLiteral("") : label);
}

// Returns when the box is empty, unselected or names no member. The bump before runInPool drops
// any icon still being read for the previous selection. The icon is read from m_scannedPath, the
// extracted base for a bundle, and drawn for the current room and ratio.
void AppInfoViewController::iconBoxChanged()
{
    if (ui->iconBox->count() == 0 || ui->iconBox->currentIndex() < 0)
        return;
    const QString member = m_iconMap.value(selectedKey(ui->iconBox));
    if (member.isEmpty())
        return;
    ++m_iconGeneration;
    struct Outcome
    {
        QVInspectorScan::Icon icon;
        DrawnIcon drawn;
    };
    runInPool(
        this, m_iconStop, m_iconGeneration,
        [path = m_scannedPath, member, room = iconRoom(), ratio = devicePixelRatioF()](QVCaptureStop *stop) {
            Outcome o{QVInspectorScan::readIcon(path, member, stop), {}};
            o.drawn = drawIcon(o.icon, room, ratio);
            return o;
        },
        [this](const Outcome &o) {
            showIcon(o.icon, o.drawn.image, o.drawn.error);
            emit iconShown();
        });
}

// Logical size times the device ratio, so drawings are made in device pixels: a 96 by 96 label at
// ratio 2 gives 192 by 192.
QSize AppInfoViewController::iconRoom() const
{
    return ui->apkIcon->contentsRect().size() * devicePixelRatioF();
}

// Raster bytes are scaled down to the label only when larger than it, never up. A drawing that
// failed to render gets a problem text with the reason. If neither kind yields a pixmap, the label
// is emptied. The last icon's problem is cleared from the status only if the status still shows
// it, so a newer message stays.
void AppInfoViewController::showIcon(const QVInspectorScan::Icon &read, const QImage &drawn, const QString &drawError)
{
    QVInspectorScan::Icon icon = read;
    const QSize room = ui->apkIcon->contentsRect().size();
    QPixmap pixmap;
    if (icon.isImage) {
        pixmap.loadFromData(icon.bytes);
        if (!pixmap.isNull() && (pixmap.width() > room.width() || pixmap.height() > room.height()))
            pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    } else if (icon.isDrawing) {
        // Drawn off the main thread at the size shown, in device pixels, so it stays sharp.
        if (drawn.isNull())
            icon.problem = tr("The icon %1 cannot be drawn: %2").arg(icon.member, drawError);
        else
            pixmap = QPixmap::fromImage(drawn);
    }
    // Why the last icon could not be shown is no longer news.
    if (!m_shownIcon.problem.isEmpty() && ui->statusLabel->text() == m_shownIcon.problem)
        ui->statusLabel->clear();
    if (!icon.problem.isEmpty())
        ui->statusLabel->setText(icon.problem);
    m_shownIcon = icon;
    // No raster image at all: the view is emptied, not reset to the default image.
    ui->apkIcon->setPixmap(pixmap);
}

// Returns when there is no member to save. The icon is reread on the pool with an empty size, so a
// drawing renders at its file size rather than the view's.
void AppInfoViewController::saveIcon()
{
    // What the view shows, which may be a sharper density than the box names.
    const QString member =
        !m_shownIcon.member.isEmpty() ? m_shownIcon.member : m_iconMap.value(selectedKey(ui->iconBox));
    if (member.isEmpty())
        return;
    // Read anew, so the file holds the archive's stored bytes of what the view shows; off
    // the main thread, as the archive may be slow or hostile.
    ++m_saveGeneration;
    struct Outcome
    {
        QVInspectorScan::Icon icon;
        DrawnIcon drawn;
    };
    runInPool(
        this, m_saveStop, m_saveGeneration,
        [path = m_scannedPath, member](QVCaptureStop *stop) {
            Outcome o{QVInspectorScan::readIcon(path, member, stop), {}};
            o.drawn = drawIcon(o.icon, QSize());
            return o;
        },
        [this](const Outcome &o) {
            saveIconRead(o.icon, o.drawn.image, o.drawn.error);
            emit saveIconEnded();
        });
}

// Empty bytes end with an error naming the problem or the member, and a null target means the
// dialog was cancelled. A drawing is turned into PNG bytes first. A target that would overwrite
// the source is refused, and the file is then written with pipes refused.
void AppInfoViewController::saveIconRead(const QVInspectorScan::Icon &icon, const QImage &drawn, const QString &drawError)
{
    if (icon.bytes.isEmpty()) {
        showSaveError(!icon.problem.isEmpty() ? icon.problem
                                              : tr("The icon %1 could not be read from the APK.").arg(icon.member));
        return;
    }
    // Beside the file the user chose, not a bundle's base extracted to a temporary folder.
    const QString target = QVFileUiUtils::savePathWithChooseType(true, icon.member, QStringList{QStringLiteral("png")},
                                                               QStringLiteral("icon"), m_sourcePath);
    if (target.isNull())
        return;
    // A drawable is saved as the PNG it draws, never as its XML under a .png name.
    QByteArray bytes = icon.bytes;
    if (icon.isDrawing) {
        bytes = QVIconImage::png(drawn);
        if (bytes.isEmpty()) {
            showSaveError(tr("The icon %1 cannot be drawn: %2")
                              .arg(icon.member, drawError.isEmpty() ? tr("no PNG") : drawError));
            return;
        }
    }
    // The guarded input is m_sourcePath, the file the user chose; a non-null text explains the
    // loss and stops the save.
    if (const QString loss = QVOutputFile::overwritesInput(target, {m_sourcePath}); !loss.isNull()) {
        showSaveError(loss);
        return;
    }
    // A pipe nobody reads would hold the window until somebody does.
    const QString error = QVOutputFile::write(target, bytes, QVOutputFile::Pipe::Refuse);
    if (!error.isNull())
        showSaveError(tr("The icon could not be saved to %1: %2").arg(target, error));
}

// Each slot is stopped and emptied; a running job keeps its own reference to its stop, so emptying
// the slot does not free it under the job.
void AppInfoViewController::stopReads()
{
    for (std::shared_ptr<QVCaptureStop> *slot : {&m_scanStop, &m_iconStop, &m_saveStop, &m_compareStop}) {
        if (*slot)
            (*slot)->stop();
        slot->reset();
    }
}

// Opened without blocking and deleted when closed, so the result handler that calls it returns at
// once.
void AppInfoViewController::showSaveError(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Save Icon"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Moving to the end first appends the text after the last line, wherever the user has clicked or
// selected.
void AppInfoViewController::printLog(const QString &text)
{
    ui->infoTextView->moveCursor(QTextCursor::End);
    ui->infoTextView->insertPlainText(text + QLatin1Char('\n'));
    ui->infoTextView->ensureCursorVisible();
}

// Also empties the status line when not busy, so callers set their message afterwards. Inputs are
// disabled while busy; the explore, save and compare buttons follow m_scanning through the two
// update calls.
void AppInfoViewController::setBusy(bool busy)
{
    m_scanning = busy;
    ui->busyBar->setVisible(busy);
    ui->statusLabel->setText(busy ? tr("Scanning…") : QString());
    for (QWidget *w : std::initializer_list<QWidget *>{ui->chooseButton, ui->scanButton, ui->saveIconButton,
                                                       ui->labNameBox, ui->iconBox})
        w->setEnabled(!busy);
    updateSaveIcon();
    updateCompareButton();
}

QPushButton *AppInfoViewController::exploreButton() const
{
    return ui->exploreButton;
}

// Returns without a scanned file. One window is created on first use and reused, sized to two
// thirds of the screen, or 800 by 533 with the 1200 by 800 fallback. It loads a file only when its
// path differs from the source.
void AppInfoViewController::explore()
{
    if (m_sourcePath.isEmpty())
        return;
    if (!m_explore) {
        // A window of its own, beside the facts; it goes with the tab.
        m_explore = new QVExploreView(this);
        // A child of this widget, yet shown as a top-level window.
        m_explore->setWindowFlag(Qt::Window);
        m_explore->setAttribute(Qt::WA_DeleteOnClose);
        const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1200, 800);
        m_explore->resize(screen.width() * 2 / 3, screen.height() * 2 / 3);
    }
    m_explore->setWindowTitle(tr("Explore %1").arg(QFileInfo(m_sourcePath).fileName()));
    if (m_explore->apkPath() != m_sourcePath)
        m_explore->open(m_sourcePath);
    m_explore->show();
    m_explore->raise();
    m_explore->activateWindow();
}

// Explore needs a scanned file, and saving needs a member for the selected density; both wait
// while a scan runs.
void AppInfoViewController::updateSaveIcon()
{
    ui->exploreButton->setEnabled(!m_scanning && !m_sourcePath.isEmpty());
    ui->saveIconButton->setEnabled(!m_scanning && !m_iconMap.value(selectedKey(ui->iconBox)).isEmpty());
}

// Builds the compare button, placed before the reset button in the path row, and a hidden panel
// holding a verdict label, a close button and a one-column tree. The panel goes above the facts
// row with stretch 3. Both the facts tree and the compare tree take dropped APKs, but only once a
// scan has a source path.
void AppInfoViewController::initCompare()
{
    m_compareButton = new QPushButton(tr("Compare with…"), this);
    m_compareButton->setObjectName(QStringLiteral("compareButton"));
    m_compareButton->setToolTip(tr("Compare the scanned APK with another build (or drop one on the facts)"));
    ui->pathRow->insertWidget(ui->pathRow->indexOf(ui->resetButton), m_compareButton);
    connect(m_compareButton, &QPushButton::clicked, this, &AppInfoViewController::compareWith);

    m_comparePanel = new QWidget(this);
    m_comparePanel->setObjectName(QStringLiteral("comparePanel"));
    auto *layout = new QVBoxLayout(m_comparePanel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    m_compareVerdict = new QLabel(m_comparePanel);
    m_compareVerdict->setObjectName(QStringLiteral("compareVerdict"));
    m_compareVerdict->setWordWrap(true);
    m_compareVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *close = new QPushButton(tr("Close Comparison"), m_comparePanel);
    close->setObjectName(QStringLiteral("closeComparisonButton"));
    connect(close, &QPushButton::clicked, this, &AppInfoViewController::closeComparison);
    header->addWidget(m_compareVerdict, 1);
    header->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(header);
    m_compareTree = new QTreeWidget(m_comparePanel);
    m_compareTree->setObjectName(QStringLiteral("compareTree"));
    m_compareTree->setHeaderHidden(true);
    m_compareTree->setColumnCount(1);
    m_compareTree->setUniformRowHeights(true);
    m_compareTree->setMinimumHeight(220);
    layout->addWidget(m_compareTree);
    ui->contentLayout->insertWidget(ui->contentLayout->indexOf(ui->factsRow), m_comparePanel, 3);
    m_comparePanel->hide();

    // A second APK dropped on the scanned one's facts (or on a comparison) is compared with it.
    const auto accepts = [this](const QString &file) { return m_sourcePath.isEmpty() ? QString() : droppedApk(file); };
    for (QAbstractScrollArea *area : {static_cast<QAbstractScrollArea *>(ui->factsTree),
                                      static_cast<QAbstractScrollArea *>(m_compareTree)}) {
        area->viewport()->setAcceptDrops(true);
        new QVDropHighlight(area->viewport(), accepts, [this](const QString &path) { compareApk(path); });
    }
    updateCompareButton();
}

// The null check covers calls made before initCompare has created the button.
void AppInfoViewController::updateCompareButton()
{
    if (m_compareButton)
        m_compareButton->setEnabled(!m_scanning && !m_comparing && !m_sourcePath.isEmpty());
}

void AppInfoViewController::compareWith()
{
    if (m_sourcePath.isEmpty())
        return;
    const qint64 chooseType = QVFileUtils::fileTypeWithFileExts(kApkTypes);
    const QString path = QVFileUiUtils::openPathWithChooseType(chooseType, kApkTypes, QStringLiteral("compare"), m_sourcePath);
    if (!path.isNull())
        compareApk(path);
}

// Refused while a scan runs or before one has a source path. The tools and permission levels are
// read on this thread and copied into the job with both paths. The old file is m_sourcePath, the
// one the user chose, not an extracted base.
void AppInfoViewController::compareApk(const QString &path)
{
    if (m_sourcePath.isEmpty() || m_scanning)
        return;
    const QString other = QFileInfo(path).absoluteFilePath();
    const QVApkFacts::Tools tools = QVApkFacts::Tools::fromCatalogue();
    const QHash<QString, QString> levels = QVApkComparison::permissionLevels();
    ++m_compareGeneration;
    m_comparing = true;
    updateCompareButton();
    ui->busyBar->setVisible(true);
    ui->statusLabel->setText(tr("Comparing with %1…").arg(QVStringUtils::oneLine(QFileInfo(other).fileName())));
    struct Outcome
    {
        QVApkComparison comparison;
        QString error;
    };
    runInPool(
        this, m_compareStop, m_compareGeneration,
        [old = m_sourcePath, other, tools, levels](QVCaptureStop *) {
            Outcome o;
            QVApkComparison::compareFiles(old, other, tools, levels, o.comparison, o.error);
            return o;
        },
        [this](const Outcome &o) { comparisonEnded(o.comparison, o.error); });
}

// Clears the busy state first; on an error the status line tells why and the panel stays as it
// was. Otherwise each section becomes a top-level row titled with its summary and holds its rows
// as children, all collapsed. A row is bold when its count is above zero. A Different or
// NewUnsigned verdict gets its own label style.
void AppInfoViewController::comparisonEnded(const QVApkComparison &comparison, const QString &error)
{
    m_comparing = false;
    ui->busyBar->setVisible(false);
    ui->statusLabel->clear();
    updateCompareButton();
    if (!error.isEmpty()) {
        ui->statusLabel->setText(tr("Cannot compare: %1").arg(QVStringUtils::oneLine(error)));
        emit comparisonFinished();
        return;
    }
    m_compareTree->clear();
    const QList<QVApkComparison::Section> sections = comparison.sections();
    const bool refused = comparison.verdict == QVApkComparison::Verdict::Different
                      || comparison.verdict == QVApkComparison::Verdict::NewUnsigned;
    m_compareVerdict->setText(
        tr("Compared with %1 (new): %2 %3")
            .arg(QVStringUtils::oneLine(QFileInfo(comparison.newPath).fileName()), comparison.verdictText(),
                 comparison.identical() ? tr("Identical in content.") : tr("The APKs differ.")));
    m_compareVerdict->setStyleSheet(refused ? QStringLiteral("color: #c62828; font-weight: bold;")
                                            : QStringLiteral("font-weight: bold;"));
    for (const QVApkComparison::Section &section : sections) {
        // Closed, titled with what it holds: the rows are one click away.
        auto *item = new QTreeWidgetItem(m_compareTree, QStringList{section.title + QStringLiteral(": ") + section.summary});
        // The section key rides on the row, so the row can be told apart from its display text.
        item->setData(0, Qt::UserRole, section.key);
        item->setToolTip(0, item->text(0));
        QFont font = item->font(0);
        font.setBold(section.count > 0);
        item->setFont(0, font);
        for (const QString &row : section.rows) {
            auto *child = new QTreeWidgetItem(item, QStringList{row});
            child->setToolTip(0, row);
        }
    }
    m_compareTree->collapseAll();
    m_comparePanel->show();
    emit comparisonFinished();
}

// The null check covers calls made before the panel exists. Bumping the generation and stopping
// the job drop a running comparison's result, and the busy bar stays up if a scan is still
// running.
void AppInfoViewController::closeComparison()
{
    if (!m_comparePanel)
        return;
    ++m_compareGeneration;
    if (m_compareStop)
        m_compareStop->stop();
    m_comparing = false;
    ui->busyBar->setVisible(m_scanning);
    m_compareTree->clear();
    m_compareVerdict->clear();
    m_comparePanel->hide();
    updateCompareButton();
}
