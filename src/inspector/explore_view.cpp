/*
 * Shows an APK's contents in four tabs: Files, Code, Resources and XML. QVSizeMap draws parts as
 * rectangles whose areas follow their byte sizes, laid out squarified; it shows tooltips and
 * reports clicks with partClicked. QVExploreView builds the tabs and, on open(), raises a
 * generation counter, clears every view and starts three reads on the inspector scan thread pool
 * through read(). Each read's result is shown on the GUI thread only if no other APK has been
 * opened since, and partShown is emitted after it. The XML tab's member list is filled from the
 * files read, and a mapping file can be applied to re-read the code under the classes' original
 * names.
 */
#include "inspector/explore_view.h"

#include "apk/crypto_thread.h"
#include "apk/obfuscation_map.h"
#include "inspector/inspector_scan.h"
#include "process/pool_task.h"
#include "ui/file_ui_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString bytes(quint64 n)
{
    return QLocale().formattedDataSize(qint64(n), 1, QLocale::DataSizeTraditionalFormat);
}

// A number column that sorts as a number.
class NumberItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the sort column's UserRole values as unsigned numbers when both items carry one,
    // and falls back to text otherwise; the name column never gets a UserRole value, so it sorts
    // by text. Column 0 is used while the item is not in a tree.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(c, Qt::UserRole), b = other.data(c, Qt::UserRole);
        if (a.isValid() && b.isValid())
            return a.toULongLong() < b.toULongLong();
        return text(c) < other.text(c);
    }
};

// The text shown and the sort key are kept apart: NumberItem sorts on the UserRole value, not on a
// formatted string such as "1.5 KB".
void setNumber(QTreeWidgetItem *item, int column, quint64 n, const QString &shown)
{
    item->setText(column, shown);
    item->setData(column, Qt::UserRole, n);
    item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
}

// Stretching the last section is turned off so that the first column takes the spare width and
// every other column fits its contents.
QTreeWidget *tree(const QStringList &headers, QWidget *parent)
{
    auto *t = new QTreeWidget(parent);
    t->setHeaderLabels(headers);
    t->setUniformRowHeights(true);
    t->setAlternatingRowColors(true);
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int i = 1; i < headers.size(); ++i)
        t->header()->setSectionResizeMode(i, QHeaderView::ResizeToContents);
    return t;
}

// How far a row of areas laid along a side of length `side` is from square, at its worst.
double worst(const QList<double> &row, double side)
{
    // The result is the row's worst aspect ratio, 1 for squares. Row {4} on side 2: sum 4, so
    // max(4·4/16, 16/(4·4)) = 1, a 2×2 square. Row {4,4} on side 2: max(16·4/... ) gives max(0.25,
    // 4) = 4, two 1×4 strips. The row must be non-empty, and no area may be zero, since lo
    // divides.
    double sum = 0, lo = row.first(), hi = row.first();
    for (double a : row) {
        sum += a;
        lo = std::min(lo, a);
        hi = std::max(hi, a);
    }
    const double s2 = sum * sum, w2 = side * side;
    return std::max(w2 * hi / s2, s2 / (w2 * lo));
}

} // namespace

QVSizeMap::QVSizeMap(QWidget *parent) : QWidget(parent)
{
    // Mouse tracking is on so that ToolTip events arrive as the pointer moves over the map.
    setMinimumSize(160, 120);
    setMouseTracking(true);
}

void QVSizeMap::setParts(const QList<Part> &parts)
{
    // Parts of size 0 are dropped, which keeps every laid area positive for worst(). The stable
    // sort puts the largest first and keeps parts of equal size in their given order.
    m_parts.clear();
    for (const Part &p : parts)
        if (p.size > 0)
            m_parts.append(p);
    std::stable_sort(m_parts.begin(), m_parts.end(), [](const Part &a, const Part &b) { return a.size > b.size; });
    layoutParts();
    update();
}

// Squarified: parts, largest first, fill rows along the shorter side while that keeps
// their rectangles nearer square; then the row is laid and the rest continues beside it.
void QVSizeMap::layoutParts()
{
    // m_rects is rebuilt so that its index i matches m_parts index i; paintEvent and partAt rely
    // on that. An empty part list or a widget with no room leaves m_rects empty.
    m_rects.clear();
    QRectF free = QRectF(rect()).adjusted(1, 1, -1, -1);
    double total = 0;
    for (const Part &p : std::as_const(m_parts))
        total += double(p.size);
    if (m_parts.isEmpty() || free.isEmpty() || total <= 0)
        return;
    // Scaling makes the areas add up to the free area, so the last row fills what is left.
    const double scale = free.width() * free.height() / total;
    QList<double> row;
    // Lays the row across the shorter side. Free area 200×100 with a row summing to 5000: a column
    // 50 wide at the left, each part a/50 tall, and the free area shrinks to 150×100.
    const auto lay = [&] {
        double sum = 0;
        for (double a : std::as_const(row))
            sum += a;
        if (free.width() >= free.height()) {
            const double w = sum / free.height();
            double y = free.top();
            for (double a : std::as_const(row)) {
                m_rects.append(QRectF(free.left(), y, w, a / w));
                y += a / w;
            }
            free.setLeft(free.left() + w);
        } else {
            const double h = sum / free.width();
            double x = free.left();
            for (double a : std::as_const(row)) {
                m_rects.append(QRectF(x, free.top(), a / h, h));
                x += a / h;
            }
            free.setTop(free.top() + h);
        }
        row.clear();
    };
    for (const Part &p : std::as_const(m_parts)) {
        const double area = double(p.size) * scale;
        // The side used here is the one lay() spans: height when the free area is at least as wide
        // as tall, width otherwise.
        const double side = std::min(free.width(), free.height());
        if (!row.isEmpty() && side > 0) {
            QList<double> longer = row;
            longer.append(area);
            // A part that would make the row's worst rectangle less square closes the row first,
            // and then starts the next row.
            if (worst(longer, side) > worst(row, side))
                lay();
        }
        row.append(area);
    }
    if (!row.isEmpty())
        lay();
}

void QVSizeMap::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    painter.fillRect(rect(), pal.base());
    for (qsizetype i = 0; i < m_rects.size(); ++i) {
        // Hues around the circle, with the palette's lightness, so dark themes stay dark.
        QColor fill = QColor::fromHsv(int((i * 137) % 360), 90, pal.base().color().lightness() < 128 ? 110 : 220);
        painter.fillRect(m_rects.at(i), fill);
        painter.setPen(pal.window().color());
        painter.drawRect(m_rects.at(i));
        const QRectF text = m_rects.at(i).adjusted(3, 2, -3, -2);
        // A label is drawn only in a rectangle wider than 40 pixels and taller than one line. It
        // is elided to twice the width because it wraps over its two lines.
        if (text.width() > 40 && text.height() > painter.fontMetrics().height()) {
            painter.setPen(pal.text().color());
            const QString label = m_parts.at(i).name + u'\n' + bytes(m_parts.at(i).size);
            painter.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                             painter.fontMetrics().elidedText(label, Qt::ElideRight, int(text.width() * 2)));
        }
    }
}

void QVSizeMap::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The rectangles depend on the widget's size, so they are laid out again for the new one.
    layoutParts();
}

int QVSizeMap::partAt(const QPointF &point) const
{
    // Returns the first rectangle containing the point, so on a shared edge the earlier part wins;
    // -1 outside every part.
    for (qsizetype i = 0; i < m_rects.size(); ++i)
        if (m_rects.at(i).contains(point))
            return int(i);
    return -1;
}

void QVSizeMap::mousePressEvent(QMouseEvent *event)
{
    // The name is a top-level member's path or a top-level folder's name with its trailing slash.
    // Both are keys of m_fileItems, so selectFile can find it.
    if (const int i = partAt(event->position()); i >= 0)
        emit partClicked(m_parts.at(i).name);
}

bool QVSizeMap::event(QEvent *event)
{
    // Tooltips are handled here and the event is always consumed. Outside every part, any shown
    // tooltip is hidden.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const int i = partAt(help->pos()); i >= 0)
            QToolTip::showText(help->globalPos(), QStringLiteral("%1: %2").arg(m_parts.at(i).name, bytes(m_parts.at(i).size)), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------

QVExploreView::QVExploreView(QWidget *parent) : QWidget(parent), m_tabs(new QTabWidget(this))
{
    // Files tab: a summary above a vertical splitter, with the size map (stretch 1) over the file
    // tree (stretch 2). A click on the map selects that entry in the tree.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);

    auto *files = new QWidget;
    auto *filesLayout = new QVBoxLayout(files);
    m_filesSummary = new QLabel(files);
    m_filesSummary->setWordWrap(true);
    auto *split = new QSplitter(Qt::Vertical, files);
    m_map = new QVSizeMap(split);
    // Columns 1 to 4 hold numbers set through setNumber; their items are NumberItems, so they sort
    // by value.
    m_files = tree({tr("Name"), tr("Stored"), tr("Size"), tr("Download"), tr("Share")}, split);
    m_files->setSortingEnabled(true);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    filesLayout->addWidget(m_filesSummary);
    filesLayout->addWidget(split, 1);
    m_tabs->addTab(files, tr("Files"));
    connect(m_map, &QVSizeMap::partClicked, this, &QVExploreView::selectFile);

    auto *dex = new QWidget;
    auto *dexLayout = new QVBoxLayout(dex);
    m_dexSummary = new QLabel(dex);
    m_dexSummary->setWordWrap(true);
    m_dexSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_dex = tree({tr("Package"), tr("Classes"), tr("Methods defined"), tr("Methods referenced"), tr("Fields referenced")}, dex);
    m_dex->setSortingEnabled(true);
    m_mappingButton = new QPushButton(tr("Mapping…"), dex);
    m_mappingButton->setToolTip(tr("Read an R8 or ProGuard mapping.txt: packages by the classes' original names"));
    auto *dexTop = new QHBoxLayout;
    dexTop->addWidget(m_dexSummary, 1);
    dexTop->addWidget(m_mappingButton, 0, Qt::AlignTop);
    dexLayout->addLayout(dexTop);
    connect(m_mappingButton, &QPushButton::clicked, this, [this] {
        // A null path means the chooser was cancelled; the current code view then stays as it is.
        const QString path = QVFileUiUtils::openPathWithChooseType(1, QStringList{QStringLiteral("txt")},
                                                                   QStringLiteral("mapping"), m_path);
        if (!path.isNull())
            useMapping(path);
    });
    dexLayout->addWidget(m_dex, 1);
    m_tabs->addTab(dex, tr("Code"));

    auto *resources = new QWidget;
    auto *resourcesLayout = new QVBoxLayout(resources);
    m_filter = new QLineEdit(resources);
    m_filter->setPlaceholderText(tr("Filter by name, value or configuration"));
    m_filter->setClearButtonEnabled(true);
    m_resources = tree({tr("Resource"), tr("Configuration"), tr("Value")}, resources);
    // Here the value column stretches in place of the name column, which fits its contents. The
    // filter runs again on every change of its text.
    m_resources->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_resources->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    resourcesLayout->addWidget(m_filter);
    resourcesLayout->addWidget(m_resources, 1);
    m_tabs->addTab(resources, tr("Resources"));
    connect(m_filter, &QLineEdit::textChanged, this, &QVExploreView::filterResources);

    // The splitter is created without a parent; addTab gives it one.
    auto *xmlSplit = new QSplitter(Qt::Horizontal);
    m_xmlMembers = new QListWidget(xmlSplit);
    m_xmlText = new QPlainTextEdit(xmlSplit);
    m_xmlText->setReadOnly(true);
    m_xmlText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_xmlText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    xmlSplit->setStretchFactor(1, 3);
    m_tabs->addTab(xmlSplit, tr("XML"));
    // Each change of the current member starts its own read of that member's text.
    connect(m_xmlMembers, &QListWidget::currentTextChanged, this, &QVExploreView::showXml);
}

template <typename Result, typename Work, typename Done>
void QVExploreView::read(Work work, Done done)
{
    // m_pending counts the reads not yet shown. A stale read returns before the decrement because
    // open() has already reset the count to 0.
    ++m_pending;
    auto *watcher = new QFutureWatcher<Result>(this);
    // The generation at the start of the read is captured, and a result from before the latest
    // open() is dropped without being shown. The watcher deletes itself either way.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, done, started = m_generation] {
        watcher->deleteLater();
        if (started != m_generation)
            return; // another APK has been opened since
        --m_pending;
        done(watcher->result());
        emit partShown();
    });
    watcher->setFuture(QVPoolTask::run(QVInspectorScan::threadPool(), [work] {
        // A QVCryptoThreadState lives on the pool thread for as long as the work runs.
        const QVCryptoThreadState cryptoState;
        return work();
    }));
}

void QVExploreView::open(const QString &apkPath)
{
    m_path = apkPath;
    // Raising the generation first makes every read still running for the previous APK discard its
    // result.
    ++m_generation;
    m_pending = 0;
    m_files->clear();
    m_fileItems.clear();
    m_map->setParts({});
    m_dex->clear();
    m_resources->clear();
    m_xmlMembers->clear();
    m_xmlText->clear();
    m_filesSummary->setText(tr("Reading…"));
    m_dexSummary->setText(tr("Reading…"));
    // The three reads run at once and may finish in any order; each one fills only its own tab.
    read<QVApkExplore::Files>([apkPath] { return QVApkExplore::files(apkPath); },
                              [this](const QVApkExplore::Files &f) { showFiles(f); });
    read<QVApkExplore::Dex>([apkPath] { return QVApkExplore::dex(apkPath); },
                            [this](const QVApkExplore::Dex &d) { showDex(d); });
    read<QVApkExplore::Resources>([apkPath] { return QVApkExplore::resources(apkPath); },
                                  [this](const QVApkExplore::Resources &r) { showResources(r); });
}

void QVExploreView::showFiles(const QVApkExplore::Files &files)
{
    // On failure the tree, the map and the XML list stay empty, and the summary gives the reason.
    if (!files.error.isNull()) {
        m_filesSummary->setText(tr("The files could not be read: %1").arg(files.error));
        return;
    }
    m_filesSummary->setText(tr("%1 members: %2 stored, %3 uncompressed, about %4 to download (each member "
                               "deflated as tightly as zlib's highest level does, as a store's compressed transfer would send it)")
                                .arg(files.members.size())
                                .arg(bytes(files.stored), bytes(files.size), bytes(files.download)));
    // Sorting is off while items are added and is turned back on at the end, sorted by download
    // size, largest first.
    m_files->setSortingEnabled(false);
    const auto row = [&files](QTreeWidgetItem *item, const QString &name, quint64 stored, quint64 size, quint64 download) {
        item->setText(0, name);
        setNumber(item, 1, stored, bytes(stored));
        setNumber(item, 2, size, bytes(size));
        setNumber(item, 3, download, bytes(download));
        // The share is kept in tenths of a percent: download 250 of 1000 gives 250, shown as "25.0
        // %". With a total of 0 every share is 0.
        const quint64 share = files.download ? download * 1000 / files.download : 0;
        setNumber(item, 4, share, QStringLiteral("%1 %").arg(double(share) / 10, 0, 'f', 1));
    };
    // Folders first, so that each member finds its folder's item.
    const auto parentOf = [this](const QString &path) -> QTreeWidgetItem * {
        // For a folder, the search starts before its trailing slash. "res/drawable/" finds the
        // slash at index 3, giving parent "res/", and "res/drawable/a.png" gives "res/drawable/".
        // A path with no slash, or whose parent has no item yet, goes to the top level.
        const qsizetype slash = path.lastIndexOf(u'/', path.endsWith(u'/') ? -2 : -1);
        return slash < 0 ? nullptr : m_fileItems.value(path.left(slash + 1));
    };
    const auto add = [this, &parentOf](const QString &path) {
        QTreeWidgetItem *parent = parentOf(path);
        auto *item = parent ? new NumberItem(parent) : new NumberItem(m_files);
        m_fileItems.insert(path, item);
        return item;
    };
    for (const QVApkExplore::Folder &f : files.folders) {
        QTreeWidgetItem *item = add(f.name);
        // A folder shows its last segment: "res/drawable/" becomes "drawable/".
        row(item, f.name.section(u'/', -2, -2) + u'/', f.stored, f.size, f.download);
        item->setToolTip(0, f.name);
    }
    QList<QVSizeMap::Part> top;
    for (const QVApkExplore::Member &m : files.members) {
        // Directory entries of the archive are skipped here; folder rows come only from
        // files.folders.
        if (m.name.endsWith(u'/'))
            continue;
        QTreeWidgetItem *item = add(m.name);
        row(item, m.name.section(u'/', -1), m.stored, m.size, m.download);
        item->setToolTip(0, m.name);
        // The map shows the top level only: root members, and the folders whose names have exactly
        // one slash, each sized by its download.
        if (!m.name.contains(u'/'))
            top.append({m.name, m.download});
    }
    for (const QVApkExplore::Folder &f : files.folders)
        if (f.name.count(u'/') == 1)
            top.append({f.name, f.download});
    m_map->setParts(top);
    m_files->setSortingEnabled(true);
    m_files->sortByColumn(3, Qt::DescendingOrder);

    // Every binary XML member can be read as text.
    for (const QVApkExplore::Member &m : files.members)
        if (m.name == u"AndroidManifest.xml" || (m.name.startsWith(u"res/") && m.name.endsWith(u".xml")))
            m_xmlMembers->addItem(m.name);
}

void QVExploreView::selectFile(const QString &name)
{
    // An unknown name does nothing. Expanding the item opens a folder that was clicked on the map.
    if (QTreeWidgetItem *item = m_fileItems.value(name)) {
        m_files->setCurrentItem(item);
        m_files->scrollToItem(item);
        item->setExpanded(true);
    }
}

bool QVExploreView::useMapping(const QString &mappingPath)
{
    QFile file(mappingPath);
    auto map = std::make_shared<QVObfuscationMap>();
    QString why;
    // A file larger than kMaxSize is refused before parsing. At most kMaxSize + 1 bytes are read,
    // and the parse result decides the rest.
    if (!file.open(QIODevice::ReadOnly))
        why = file.errorString();
    else if (file.size() > QVObfuscationMap::kMaxSize || !map->parse(file.read(QVObfuscationMap::kMaxSize + 1)))
        why = map->error().isEmpty() ? tr("the file is too large") : map->error();
    // On failure only the summary changes; the current package tree stays.
    if (!why.isNull()) {
        m_dexSummary->setText(tr("%1 could not be used: %2").arg(QFileInfo(mappingPath).fileName(), why));
        return false;
    }
    m_dex->clear();
    m_dexSummary->setText(tr("Reading…"));
    const QString path = m_path;
    // The shared map is captured by the work, so it lives until the pool thread has finished with
    // it.
    read<QVApkExplore::Dex>([path, map] { return QVApkExplore::dex(path, map.get()); },
                            [this, name = QFileInfo(mappingPath).fileName()](const QVApkExplore::Dex &d) {
                                showDex(d);
                                // The count of renamed classes is added to the summary only when
                                // the code was read.
                                if (d.error.isNull())
                                    m_dexSummary->setText(m_dexSummary->text() + u'\n'
                                                          + tr("%n class(es) under their original names from %1", nullptr,
                                                               int(d.renamedClasses))
                                                                .arg(name));
                            });
    return true;
}

void QVExploreView::showDex(const QVApkExplore::Dex &dex)
{
    if (!dex.error.isNull()) {
        m_dexSummary->setText(tr("The code could not be read: %1").arg(dex.error));
        return;
    }
    // An APK without dex files shows only this line, and the package tree stays empty.
    if (dex.files.isEmpty()) {
        m_dexSummary->setText(tr("No dex files: this APK carries no code of its own."));
        return;
    }
    QStringList lines;
    for (const QVApkExplore::DexFile &f : dex.files)
        lines << tr("%1 (version %2): %3 classes, %4 methods defined, %5 of 65,536 referenced, %6 fields")
                     .arg(f.member, f.version)
                     .arg(f.classes)
                     .arg(f.definedMethods)
                     .arg(f.referencedMethods)
                     .arg(f.fields);
    m_dexSummary->setText(lines.join(u'\n'));
    m_dex->setSortingEnabled(false);
    // Packages nest under their parents; the list is sorted, so a parent comes first.
    QHash<QString, QTreeWidgetItem *> items;
    for (const QVApkExplore::Package &p : dex.packages) {
        const qsizetype dot = p.name.lastIndexOf(u'.');
        QTreeWidgetItem *parent = dot < 0 ? nullptr : items.value(p.name.left(dot));
        auto *item = parent ? new NumberItem(parent) : new NumberItem(m_dex);
        item->setText(0, p.name.isEmpty() ? tr("(default package)") : dot < 0 ? p.name : p.name.mid(dot + 1));
        item->setToolTip(0, p.name);
        setNumber(item, 1, quint64(p.classes), QString::number(p.classes));
        setNumber(item, 2, quint64(p.definedMethods), QString::number(p.definedMethods));
        setNumber(item, 3, quint64(p.referencedMethods), QString::number(p.referencedMethods));
        setNumber(item, 4, quint64(p.referencedFields), QString::number(p.referencedFields));
        items.insert(p.name, item);
    }
    m_dex->setSortingEnabled(true);
    // The packages sort by referenced methods, most first.
    m_dex->sortByColumn(3, Qt::DescendingOrder);
}

void QVExploreView::showResources(const QVApkExplore::Resources &resources)
{
    // A failed read is shown as the tree's single row.
    if (!resources.error.isNull()) {
        auto *item = new QTreeWidgetItem(m_resources);
        item->setText(0, tr("The resource table could not be read: %1").arg(resources.error));
        return;
    }
    QHash<QString, QTreeWidgetItem *> types;
    for (const QVApkExplore::Resource &r : resources.resources) {
        // types[r.type] inserts a null entry on first use, so each type's top-level row is created
        // once.
        QTreeWidgetItem *&type = types[r.type];
        if (!type) {
            type = new QTreeWidgetItem(m_resources);
            type->setText(0, r.type);
        }
        auto *resource = new QTreeWidgetItem(type);
        resource->setText(0, r.name);
        // The id is shown in hexadecimal, padded to 8 digits with zeros.
        resource->setToolTip(0, QStringLiteral("@%1/%2 (0x%3)").arg(r.type, r.name).arg(r.id, 8, 16, QLatin1Char('0')));
        for (const QVApkExplore::Value &v : r.values) {
            auto *value = new QTreeWidgetItem(resource);
            // An empty configuration shows as "default". A value with a parent has " parent " and
            // the parent's name added after its text.
            value->setText(1, v.config.isEmpty() ? tr("default") : v.config);
            value->setText(2, v.parent.isNull() ? v.text : v.text + QStringLiteral(" parent ") + v.parent);
            for (const auto &[name, text] : v.items) {
                auto *item = new QTreeWidgetItem(value);
                item->setText(1, name);
                item->setText(2, text);
            }
        }
        // One value: shown on the resource's own row.
        if (r.values.size() == 1 && r.values.first().items.isEmpty()) {
            // The single value row is moved onto the resource row and then deleted, so the
            // resource has no children.
            resource->setText(1, resource->child(0)->text(1));
            resource->setText(2, resource->child(0)->text(2));
            delete resource->takeChild(0);
        }
    }
    // Each type row's second column counts its resources. The filter is applied again so that text
    // already typed also covers the new tree.
    for (QTreeWidgetItem *t : std::as_const(types))
        t->setText(1, tr("%n resource(s)", nullptr, t->childCount()));
    filterResources(m_filter->text());
}

void QVExploreView::filterResources(const QString &text)
{
    const QString wanted = text.trimmed();
    for (int t = 0; t < m_resources->topLevelItemCount(); ++t) {
        QTreeWidgetItem *type = m_resources->topLevelItem(t);
        int shown = 0;
        for (int r = 0; r < type->childCount(); ++r) {
            QTreeWidgetItem *resource = type->child(r);
            // A type name that matches shows all of its resources. Otherwise a resource matches on
            // its own row or on one of its value rows, in any column; the rows of a value's items
            // are not searched.
            bool match = wanted.isEmpty() || type->text(0).contains(wanted, Qt::CaseInsensitive);
            const auto matches = [&wanted](const QTreeWidgetItem *i) {
                return i->text(0).contains(wanted, Qt::CaseInsensitive) || i->text(1).contains(wanted, Qt::CaseInsensitive)
                    || i->text(2).contains(wanted, Qt::CaseInsensitive);
            };
            match = match || matches(resource);
            for (int v = 0; !match && v < resource->childCount(); ++v)
                match = matches(resource->child(v));
            resource->setHidden(!match);
            shown += match ? 1 : 0;
        }
        type->setHidden(shown == 0);
        // Types are expanded only while a filter is shown and matches; an empty filter shows every
        // type, collapsed.
        type->setExpanded(!wanted.isEmpty() && shown > 0);
    }
}

void QVExploreView::showXml(const QString &member)
{
    // An empty member, as when the list is cleared, starts no read.
    if (member.isEmpty())
        return;
    m_xmlText->setPlainText(tr("Reading %1…").arg(member));
    const QString path = m_path;
    read<QPair<QString, QString>>(
        [path, member] {
            QString why;
            QString text = QVApkExplore::xml(path, member, &why);
            return QPair<QString, QString>{text, why};
        },
        [this, member](const QPair<QString, QString> &r) {
            // A later choice has replaced this one: its own read shows it.
            if (!m_xmlMembers->currentItem() || m_xmlMembers->currentItem()->text() != member)
                return;
            // A null text means the read failed, and the reason from the second field is shown
            // instead.
            m_xmlText->setPlainText(r.first.isNull() ? tr("%1 could not be read: %2").arg(member, r.second) : r.first);
        });
}
