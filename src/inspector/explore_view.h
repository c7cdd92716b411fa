#pragma once

#include "inspector/apk_explore.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

// A picture of where the bytes go: each part as a rectangle whose area is its size,
// largest first, laid out so that rectangles stay near square. Clicking one says which.
class QVSizeMap : public QWidget
{
    Q_OBJECT
public:
    explicit QVSizeMap(QWidget *parent = nullptr);
    struct Part
    {
        QString name;
        quint64 size = 0;
    };
    void setParts(const QList<Part> &parts);
    QList<Part> parts() const { return m_parts; }
    // Where each part is drawn, in the widget's coordinates, after the last layout.
    QList<QRectF> rects() const { return m_rects; }

signals:
    void partClicked(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void layoutParts();
    int partAt(const QPointF &point) const;

    QList<Part> m_parts;
    QList<QRectF> m_rects;
};

// Inside an APK without decoding it: its files with stored, uncompressed and download
// sizes and a size map, its dex packages with their counts, its resource table with a
// filter, and any XML member as text. Everything is read on the scan pool; each part shows
// as soon as it is read, and opening another APK supersedes what is still being read.
class QVExploreView : public QWidget
{
    Q_OBJECT
public:
    explicit QVExploreView(QWidget *parent = nullptr);
    void open(const QString &apkPath);
    QString apkPath() const { return m_path; }

    QTabWidget *tabs() const { return m_tabs; }
    QTreeWidget *filesTree() const { return m_files; }
    QVSizeMap *sizeMap() const { return m_map; }
    QTreeWidget *dexTree() const { return m_dex; }
    // Reads the code again with an R8 or ProGuard mapping file, packages by original names;
    // false, with the reason shown, when the file is no mapping.
    bool useMapping(const QString &mappingPath);
    QPushButton *mappingButton() const { return m_mappingButton; }
    QLineEdit *resourceFilter() const { return m_filter; }
    QTreeWidget *resourcesTree() const { return m_resources; }
    QListWidget *xmlMembers() const { return m_xmlMembers; }
    QPlainTextEdit *xmlText() const { return m_xmlText; }
    // Parts still being read (files, dex, resources, an XML member).
    int pending() const { return m_pending; }

signals:
    // A part has been read and shown (or its failure said); pending() tells what is left.
    void partShown();

private:
    void showFiles(const QVApkExplore::Files &files);
    void showDex(const QVApkExplore::Dex &dex);
    void showResources(const QVApkExplore::Resources &resources);
    void filterResources(const QString &text);
    void showXml(const QString &member);
    void selectFile(const QString &name);
    template <typename Result, typename Work, typename Done>
    void read(Work work, Done done);

    QString m_path;
    quint64 m_generation = 0;
    int m_pending = 0;
    QTabWidget *m_tabs;
    QLabel *m_filesSummary;
    QTreeWidget *m_files;
    QVSizeMap *m_map;
    QLabel *m_dexSummary;
    QPushButton *m_mappingButton;
    QTreeWidget *m_dex;
    QLineEdit *m_filter;
    QTreeWidget *m_resources;
    QListWidget *m_xmlMembers;
    QPlainTextEdit *m_xmlText;
    QHash<QString, QTreeWidgetItem *> m_fileItems;
};
