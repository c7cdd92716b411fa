#pragma once

#include "inspector/apk_compare.h"
#include "inspector/explore_view.h"
#include "inspector/inspector_scan.h"

#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QPlainTextEdit;
class QTemporaryDir;
class QTreeWidget;
class QVCaptureStop;

namespace Ui {
class AppInfoViewController;
}

// The inspector tab: scans an APK's badging report off the main thread and shows its
// values, labels per locale, icons per density and requested permissions.
class AppInfoViewController : public QWidget
{
    Q_OBJECT
public:
    explicit AppInfoViewController(QWidget *parent = nullptr);
    ~AppInfoViewController() override;

    QPlainTextEdit *infoTextView() const;
    QLineEdit *filePath() const;
    QLabel *apkIcon() const;
    QLineEdit *appName() const;
    QLineEdit *packageName() const;
    QLineEdit *versionName() const;
    QLineEdit *versionCode() const;
    QLineEdit *sdkVersion() const;
    QLineEdit *targetSDK() const;
    QLineEdit *buildVersion() const;
    QLineEdit *activityName() const;
    QComboBox *labNameBox() const;
    QComboBox *iconBox() const;
    // The facts beside the badging values: one top-level item per section.
    QTreeWidget *factsTree() const;
    QListWidget *splitsList() const;
    QLabel *sdkRelease() const;
    QLabel *targetRelease() const;

    // The comparison with a second APK: a verdict line on top, one collapsed section per
    // kind of change below it, titled with its count.
    QTreeWidget *compareTree() const { return m_compareTree; }
    QLabel *compareVerdict() const { return m_compareVerdict; }
    QPushButton *compareButton() const { return m_compareButton; }
    // Explore: the scanned APK's files, code, resources and XML, in a window of its own
    // (one, reused); null before it is first opened.
    QPushButton *exploreButton() const;
    QVExploreView *exploreView() const { return m_explore; }
    bool isComparing() const { return m_comparing; }

    bool isScanning() const { return m_scanning; }
    QPixmap defaultImage() const { return m_defaultImage; }
    // The member whose bytes the icon view shows (a raster stand-in included); null when none.
    QString shownIconMember() const { return m_shownIcon.member; }

    // What the boxes show for a density ("mdpi (160)", "anydpi") and a locale key
    // ("(default)" for the label without locale); the boxes keep the keys as item data.
    static QString densityLabel(const QString &density);
    static QString localeLabel(const QString &locale);

public slots:
    void selectFile();
    // Shows PATH in the path field and scans it, as a chosen or dropped file is.
    void openApk(const QString &path);
    void scanInfo();
    void resetView();
    void resetViewValue();
    void saveIcon();
    void explore();
    void printLog(const QString &text);
    // Asks for a second APK and compares the scanned one (old) with it (new).
    void compareWith();
    // Compares the scanned APK with PATH, off the main thread; the result opens in the tab.
    void compareApk(const QString &path);
    void closeComparison();

signals:
    // A scan's values are all in place (not emitted for a scan that a newer one or a reset replaced).
    void scanFinished();
    // An icon read for a selection change has been shown.
    void iconShown();
    // Save Icon has ended: written, cancelled, or a message says why not.
    void saveIconEnded();
    // A comparison is shown, or says why it could not be made.
    void comparisonFinished();

private:
    void initView();
    void labNameBoxChanged();
    void iconBoxChanged();
    // `drawn`: the icon drawn from its drawable (null with `drawError` when it could not be).
    void scanEnded(const QVInspectorScan::Result &result, const QImage &drawn, const QString &drawError);
    void showFacts(const QVInspectorScan::Result &result);
    void showIcon(const QVInspectorScan::Icon &icon, const QImage &drawn, const QString &drawError);
    // Where the icon is shown, in device pixels.
    QSize iconRoom() const;
    void setBusy(bool busy);
    void showSaveError(const QString &text);
    void saveIconRead(const QVInspectorScan::Icon &icon, const QImage &drawn, const QString &drawError);
    void stopReads();
    void updateSaveIcon();
    void initCompare();
    void comparisonEnded(const QVApkComparison &comparison, const QString &error);
    void updateCompareButton();

    Ui::AppInfoViewController *ui;
    QPixmap m_defaultImage;
    QHash<QString, QString> m_labelMap;
    QHash<QString, QString> m_iconMap;
    QString m_scannedPath;
    // A bundle's base APK, extracted for the scan; icons are read from it until the next scan.
    std::shared_ptr<QTemporaryDir> m_extracted;
    QHash<int, QString> m_releases;
    QVInspectorScan::Icon m_shownIcon;
    // A result whose generation is no longer current belongs to a replaced scan or read.
    quint64 m_scanGeneration = 0;
    quint64 m_iconGeneration = 0;
    quint64 m_saveGeneration = 0;
    // Stop the tools of the scan, icon read and save read running now.
    std::shared_ptr<QVCaptureStop> m_scanStop;
    std::shared_ptr<QVCaptureStop> m_iconStop;
    std::shared_ptr<QVCaptureStop> m_saveStop;
    bool m_scanning = false;
    QWidget *m_dropHighlight = nullptr;

    // What the path field held when the shown scan started: the old side of a comparison.
    QString m_sourcePath;
    QWidget *m_comparePanel = nullptr;
    QTreeWidget *m_compareTree = nullptr;
    QLabel *m_compareVerdict = nullptr;
    QPushButton *m_compareButton = nullptr;
    quint64 m_compareGeneration = 0;
    std::shared_ptr<QVCaptureStop> m_compareStop;
    QPointer<QVExploreView> m_explore;
    bool m_comparing = false;
};
