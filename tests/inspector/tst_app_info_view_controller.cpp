/*
 * Drives AppInfoViewController through Qt Test as a user would, by typing a path and clicking
 * Scan, choosing or dropping files, picking locales and densities, saving the icon and resetting,
 * then reads back its fields, boxes, icon view, facts tree and status label. Most tests go through
 * the scan helper. It fills the path, clicks the scan button and waits on scanFinished, so every
 * check runs after the results have landed on the main thread. File dialogs are replaced with
 * hooks through QVFileUiUtils::setDialogHooksForTesting, and cleanup clears them after each test
 * so one test's answers never reach the next. Several tests point the catalogue at a temporary
 * resource folder holding a shell script named aapt or unzip, and restore the real folder with a
 * scope guard when they end.
 */
#include "catalogue/app_config.h"
#include "catalogue/catalogue_setup.h"
#include "catalogue/wrask_utils.h"
#include "common/fresh_settings.h"
#include "common/test_support.h"
#include "inspector/app_info_view_controller.h"
#include "ui/file_ui_utils.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCryptographicHash>
#include <QListWidget>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {

// Turns a fixture name such as "hello.apk" or "facts/bundle.apks" into the path
// TestSupport::fixture gives for it; nested names keep their sub-folder.
QString apk(const QString &name) { return TestSupport::fixture(name); }

// Looks a push button up by object name anywhere among the tab's descendants, so each name passed
// must match an object name set inside the tab.
QPushButton *button(AppInfoViewController &tab, const char *name)
{
    return tab.findChild<QPushButton *>(QLatin1StringView(name));
}

QString status(AppInfoViewController &tab)
{
    // The tests treat an empty text as a scan with nothing to report, and otherwise compare whole
    // messages or look for a substring.
    return tab.findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// The keys the box holds (locale keys, densities); the texts shown are labels for them.
QStringList items(QComboBox *box)
{
    QStringList out;
    // Takes the item data, not the shown text, so a locale row shown as "(default)" comes back as
    // an empty string and a density shown as "mdpi (160)" comes back as "160".
    for (int i = 0; i < box->count(); ++i)
        out << box->itemData(i).toString();
    return out;
}

QColor centreColour(const QLabel *label)
{
    const QImage image = label->pixmap().toImage();
    // Integer division picks the middle pixel, e.g. pixel (24, 24) of a 48 by 48 icon; an unset
    // pixmap gives a null image and an invalid QColor, which never equals a colour built from a
    // hex string.
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool showsDefaultImage(const AppInfoViewController &tab)
{
    // QPixmap has no equality operator, so both sides go through QImage and are compared by format
    // and pixels; true means the view still holds the tab's default picture.
    return tab.apkIcon()->pixmap().toImage() == tab.defaultImage().toImage();
}

// Clicks Scan and waits for the values; the scan must not have run on the main thread.
bool scan(AppInfoViewController &tab, const QString &path)
{
    tab.filePath()->setText(path);
    // The spy exists before the click, so a finish that arrives during the click is still counted.
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    QTest::mouseClick(button(tab, "scanButton"), Qt::LeftButton);
    // If the scan had run on the main thread it would already be over when the click returns, so
    // isScanning must be true here; only then does the helper wait up to a minute for the signal.
    if (!tab.isScanning() || !finished.wait(60000))
        return false;
    // After the signal the tab must no longer be busy and must have finished exactly once, so a
    // second scanFinished also fails the helper.
    return !tab.isScanning() && finished.count() == 1;
}

// What the permission text view holds for these names, built from the catalogue's table.
QString permissionText(const QStringList &names)
{
    QString text;
    // Each name gets its own line, then, when the table knows it, the title and the memo in
    // brackets on two more lines, and always a blank line; a name with no entry gives just
    // "name\n\n", and an empty list gives an empty string.
    for (const QString &name : names) {
        text += name + QLatin1Char('\n');
        // A null table or a name absent from it, such as a package's own permission, adds no
        // explanation.
        if (const auto *table = QVWraskUtils::permissionDic(); table && table->contains(name)) {
            const QVApkPermission p = table->value(name);
            text += p.title() + QStringLiteral("\n(") + p.memo() + QStringLiteral(")\n");
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QByteArray unzipMember(const QString &apkPath, const QString &member)
{
    // Runs the system unzip and returns its standard output, the member's raw bytes; a failing
    // unzip gives an empty array, which saveIcon checks for.
    return TestSupport::sh(QStringLiteral("unzip -p '%1' '%2'").arg(apkPath, member)).out;
}

// Setup runs again after the folder changes, so the tools and the permission table then come from
// that folder; tests that change it put the real folder back through a scope guard.
void useCatalogue(const QString &resources)
{
    QVWraskUtils::setResourceFolder(resources);
    QVCatalogueSetup::run();
}

// A resource folder whose aapt never finishes; each one started adds its pid to aapt.pids.
bool hungAaptFolder(const QString &dir)
{
    TestSupport::fakeResourceFolder(dir);
    QFile script(dir + QStringLiteral("/aapt"));
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The script appends its shell pid and then becomes sleep through exec, so the recorded pid is
    // the sleeping process itself; appending keeps one line for each scan started.
    script.write("#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/aapt.pids\"\nexec sleep 600\n");
    script.close();
    // Without the owner's execute bit the tool could not start and no hung scan would exist; the
    // result of setPermissions is what the helper returns.
    return script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
}

// Reads aapt.pids one pid per line, skipping blank lines such as the one after the last newline; a
// missing file gives an empty list, which is how the tests tell that no tool has started yet.
QList<qint64> startedPids(const QString &dir)
{
    QFile file(dir + QStringLiteral("/aapt.pids"));
    QList<qint64> pids;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                pids << line.trimmed().toLongLong();
        }
    }
    return pids;
}

// Clicks Save Icon and waits until it has ended (at once when there is nothing to save).
bool clickSaveIcon(AppInfoViewController &tab, bool expectWork = true)
{
    // The spy is in place before the click, because a save with nothing to do may end during it.
    QSignalSpy ended(&tab, &AppInfoViewController::saveIconEnded);
    QTest::mouseClick(tab.findChild<QPushButton *>(QStringLiteral("saveIconButton")), Qt::LeftButton);
    // With nothing to save, one round of events runs and the helper passes only if saveIconEnded
    // was never emitted.
    if (!expectWork) {
        QCoreApplication::processEvents();
        return ended.isEmpty();
    }
    // Otherwise it waits up to a minute and requires exactly one ended signal.
    return ended.wait(60000) && ended.count() == 1;
}

} // namespace

// QTEST_MAIN creates this object once and runs its private slots in declaration order; a slot
// named X_data supplies the data rows for slot X, and cleanup runs after each of them.
class TestAppInfoViewController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void scanShowsValues_data();
    void scanShowsValues();
    void selectLocaleAndDensity();
    void saveIcon_data();
    void saveIcon();
    void saveIconOpensBesideTheFile_data();
    void saveIconOpensBesideTheFile();
    void saveIconFailureSaysSo_data();
    void saveIconFailureSaysSo();
    void saveIconReadsOffTheMainThread();
    void oversizedIconIsRefused();
    void resetClearsEverything();
    void newerScanReplacesOlder();
    void hungScanKeepsWindowResponsive();
    void unreadableCatalogueIsSaidOnce();
    void supersededScansFreeTheirThreads();
    void chooseFile_data();
    void chooseFile();
    void drop_data();
    void drop();
    void factsSections();
    void buildFacts_data();
    void buildFacts();
    void notAnApkStillGetsItsFacts();
    void densityLabels_data();
    void densityLabels();
    void boxesShowNamesForKeys();
    void drawnIconIsDrawnAtTheSizeShown();
    void readOnlyValuesCanBeCopied();
    void permissionListOpensAtItsTop();
    void missingFileSaysNoSuchFile();
    void layoutStaysPut();
    void layoutUsesTheRoom();
};

void TestAppInfoViewController::initTestCase()
{
    // Runs once before all tests: fresh settings, the real resource folder and the permission
    // switch on; the INTERNET check stops the run early if the catalogue did not load, since the
    // expected permission texts are built from its table.
    TestSupport::useFreshSettings();
    useCatalogue(TestSupport::resourcesDir());
    QVAppConfig::setPermissionSwitch(true);
    QVERIFY(QVWraskUtils::permissionDic()->contains(QStringLiteral("android.permission.INTERNET")));
}

void TestAppInfoViewController::cleanup()
{
    // An empty hooks value removes whatever dialog answers a test installed, so a test without
    // hooks gets the real dialog, as saveIconOpensBesideTheFile needs.
    QVFileUiUtils::setDialogHooksForTesting({});
}

void TestAppInfoViewController::scanShowsValues_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("values"); // package, code, name, sdk, target, build, activity, app name
    QTest::addColumn<QStringList>("locales");
    QTest::addColumn<QStringList>("densities");
    QTest::addColumn<QString>("iconMember");
    QTest::addColumn<QString>("iconColour"); // "" for the default image, "none" for an empty view
    QTest::addColumn<QStringList>("permissions");

    // hello.apk has two locales, the default one with an empty key and de, and two raster
    // densities; the last density, 240, is the one chosen after a scan, so its hdpi member is the
    // one shown.
    QTest::newRow("hello") << "hello.apk"
                           << QStringList{"com.example.hello", "7", "2.1", "21", "29", "10.0.0",
                                          "com.example.hello.MainActivity", "Hello"}
                           << QStringList{"", "de"} << QStringList{"160", "240"}
                           << "res/mipmap-hdpi-v4/ic_launcher.png" << "#ff8000"
                           << QStringList{"android.permission.INTERNET", "android.permission.CAMERA"};
    // Quotes, a backslash, double quotes and a newline must come back unescaped, in the version
    // name as well as in the app name.
    QTest::newRow("escaped labels") << "labels.apk"
                                    << QStringList{"com.example.labels", "12", "3.0 'beta'", "21", "29", "10.0.0",
                                                   "com.example.labels.Main", "Tom's a:'b \\ \"q\"\nline2"}
                                    << QStringList{"", "fr", "zh-CN"} << QStringList{"160", "320"}
                                    << "res/mipmap-xhdpi-v4/ic_launcher.png" << "#a02040" << QStringList();
    // One locale and one density: both boxes hold a single entry at index 0.
    QTest::newRow("single icon") << "single_icon.apk"
                                 << QStringList{"com.example.single", "1", "1.0", "21", "29", "10.0.0",
                                                "com.example.single.Main", "Single"}
                                 << QStringList{""} << QStringList{"160"} << "res/mipmap-mdpi-v4/ic_launcher.png"
                                 << "#c0c000" << QStringList();
    // 65534, which densityLabel names anydpi, is listed last and chosen, yet the view shows the
    // xxhdpi PNG, the best raster.
    QTest::newRow("adaptive icon: best raster stands in")
        << "adaptive.apk"
        << QStringList{"com.example.adaptive", "30", "4.2", "26", "30", "10.0.0", "com.example.adaptive.Main", "Adaptive"}
        << QStringList{""} << QStringList{"160", "240", "480", "65534"} << "res/mipmap-xxhdpi-v4/ic_launcher.png"
        << "#303030" << QStringList();
    // The member shown is the XML itself, and its white centre comes from drawing it.
    QTest::newRow("XML icon of colours without raster: drawn")
        << "xml_icon.apk"
        << QStringList{"com.example.xmlicon", "30", "4.2", "26", "30", "10.0.0", "com.example.xmlicon.Main", "Xml Icon"}
        << QStringList{""} << QStringList{"160", "65534"} << "res/mipmap-anydpi-v26/ic_launcher.xml" << "#ffffff"
        << QStringList();
    QTest::newRow("adaptive icon of vectors without raster: drawn")
        << "icons/vector_adaptive.apk"
        << QStringList{"com.example.icons.vector_adaptive", "1", "1.0", "26", "29", "10.0.0", "com.example.icons.vector_adaptive.Main",
                       "Vector adaptive"}
        << QStringList{""} << QStringList{"160", "65534"} << "res/mipmap-anydpi-v26/ic_launcher.xml" << "#ffc107"
        << QStringList();
    // The chosen density is 480, whose member is a WebP file rather than a PNG.
    QTest::newRow("WebP icon, largest density")
        << "icons/webp_icon.apk"
        << QStringList{"com.example.icons.webp_icon", "1", "1.0", "26", "29", "10.0.0", "com.example.icons.webp_icon.Main",
                       "WebP icon"}
        << QStringList{""} << QStringList{"160", "480"} << "res/mipmap-xxhdpi-v4/ic_launcher.webp" << "#c03080"
        << QStringList();
    // "none" means the view ends with no pixmap at all, not the default picture, and the status
    // says the drawable cannot be drawn.
    QTest::newRow("adaptive icon whose vector cannot be drawn: view emptied")
        << "icons/bad_path.apk"
        << QStringList{"com.example.icons.bad_path", "1", "1.0", "26", "29", "10.0.0", "com.example.icons.bad_path.Main",
                       "Bad path"}
        << QStringList{""} << QStringList{"160", "65534"} << "res/mipmap-anydpi-v26/ic_launcher.xml" << "none"
        << QStringList();
    // No launchable activity leaves the activity field empty; with no densities there is no icon
    // member, the default picture stays and Save Icon is disabled.
    QTest::newRow("no launchable activity") << "no_activity.apk"
                                            << QStringList{"com.example.service", "5", "0.5", "21", "29", "10.0.0",
                                                           "", "Background"}
                                            << QStringList{""} << QStringList() << QString() << "" << QStringList();
    // The permissions are listed in the order the package gives them; com.example.perms.PRIVATE
    // has no catalogue entry, so it gets only its name and a blank line.
    QTest::newRow("permission variants")
        << "permissions.apk"
        << QStringList{"com.example.perms", "3", "1.3", "21", "29", "10.0.0", "com.example.perms.Main", "Perms"}
        << QStringList{""} << QStringList{"160", "240", "320"} << "res/mipmap-xhdpi-v4/ic_launcher.png" << "#ff0000"
        << QStringList{"android.permission.WRITE_EXTERNAL_STORAGE", "android.permission.ACCESS_FINE_LOCATION",
                       "com.example.perms.PRIVATE", "android.permission.READ_EXTERNAL_STORAGE"};
    // A file that is no APK leaves all eight values and both boxes empty, so the locale box
    // reports current index -1.
    QTest::newRow("not an APK") << "not-an-apk.apk" << QStringList{"", "", "", "", "", "", "", ""} << QStringList()
                                << QStringList() << QString() << "" << QStringList();
}

void TestAppInfoViewController::scanShowsValues()
{
    QFETCH(QString, file);
    QFETCH(QStringList, values);
    QFETCH(QStringList, locales);
    QFETCH(QStringList, densities);
    QFETCH(QString, iconMember);
    QFETCH(QString, iconColour);
    QFETCH(QStringList, permissions);

    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(file)));

    // The eight fields are read in the order of the values column, so one comparison covers them
    // all and prints both lists on failure.
    const QStringList shown{tab.packageName()->text(), tab.versionCode()->text(), tab.versionName()->text(),
                            tab.sdkVersion()->text(),  tab.targetSDK()->text(),   tab.buildVersion()->text(),
                            tab.activityName()->text(), tab.appName()->text()};
    QCOMPARE(shown, values);
    QCOMPARE(items(tab.labNameBox()), locales);
    // An empty box reports index -1; otherwise the first locale, the default one, is chosen.
    QCOMPARE(tab.labNameBox()->currentIndex(), locales.isEmpty() ? -1 : 0);
    QCOMPARE(items(tab.iconBox()), densities);
    // The last density is chosen, e.g. index 1 of {160, 240}; for an empty box size() - 1 is -1,
    // which is also what QComboBox reports.
    QCOMPARE(tab.iconBox()->currentIndex(), densities.size() - 1);
    QCOMPARE(tab.shownIconMember(), iconMember);
    // Rows with no icon keep the default picture, a vector that cannot be drawn clears the view,
    // and every other row is checked by the colour at the icon's centre.
    if (iconColour.isEmpty())
        QVERIFY(showsDefaultImage(tab));
    else if (iconColour == u"none")
        QVERIFY(tab.apkIcon()->pixmap().isNull());
    else
        QCOMPARE(centreColour(tab.apkIcon()), QColor(iconColour));
    // The whole text must match, including the blank lines permissionText adds after each name.
    QCOMPARE(tab.infoTextView()->toPlainText(), permissionText(permissions));
    // A drawable that cannot be drawn says why.
    const bool undrawable = file.contains(u"bad_path");
    // Only the non-APK and the undrawable vector may leave a status message; every other scan must
    // end with an empty status.
    QCOMPARE(status(tab).isEmpty(), file != u"not-an-apk.apk" && !undrawable);
    if (undrawable)
        QVERIFY2(status(tab).contains(u"cannot be drawn"), qPrintable(status(tab)));
    // Nothing to save without an icon.
    QCOMPARE(button(tab, "saveIconButton")->isEnabled(), !densities.isEmpty());
}

void TestAppInfoViewController::selectLocaleAndDensity()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("labels.apk"))));

    // findData finds the locale by its key whatever label the box shows for it, and the app name
    // changes at once, with no new scan.
    tab.labNameBox()->setCurrentIndex(tab.labNameBox()->findData(QStringLiteral("fr")));
    QCOMPARE(tab.appName()->text(), QStringLiteral("L'appli"));
    tab.labNameBox()->setCurrentIndex(tab.labNameBox()->findData(QStringLiteral("zh-CN")));
    QCOMPARE(tab.appName()->text(), QStringLiteral("\u4f60\u597d"));

    // A new density loads its icon asynchronously, unlike the label, so the spy is set up before
    // the change and the test waits for iconShown.
    QSignalSpy shown(&tab, &AppInfoViewController::iconShown);
    tab.iconBox()->setCurrentIndex(tab.iconBox()->findData(QStringLiteral("160")));
    QVERIFY(shown.wait(30000));
    QCOMPARE(tab.shownIconMember(), QStringLiteral("res/mipmap-mdpi-v4/ic_launcher.png"));
    QCOMPARE(centreColour(tab.apkIcon()), QColor(QStringLiteral("#20a040")));
    // The raster is shown at 48 by 48, not scaled up to fill the view as a drawn icon is.
    QCOMPARE(tab.apkIcon()->pixmap().size(), QSize(48, 48));
}

void TestAppInfoViewController::saveIcon_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("member"); // null: no dialog at all

    QTest::newRow("raster icon") << "hello.apk" << false << "res/mipmap-hdpi-v4/ic_launcher.png";
    QTest::newRow("adaptive icon saves its raster") << "adaptive.apk" << false << "res/mipmap-xxhdpi-v4/ic_launcher.png";
    QTest::newRow("XML icon without raster: drawn into a PNG") << "xml_icon.apk" << false
                                                                << "res/mipmap-anydpi-v26/ic_launcher.xml";
    QTest::newRow("adaptive icon of vectors: drawn into a PNG") << "icons/vector_adaptive.apk" << false
                                                                << "res/mipmap-anydpi-v26/ic_launcher.xml";
    // A cancelled dialog has still been asked once, but no file may appear.
    QTest::newRow("cancelled") << "hello.apk" << true << "res/mipmap-hdpi-v4/ic_launcher.png";
    // no_activity.apk has no icon, so Save Icon must neither ask nor emit saveIconEnded.
    QTest::newRow("no icon selected") << "no_activity.apk" << false << QString();
}

void TestAppInfoViewController::saveIcon()
{
    QFETCH(QString, file);
    QFETCH(bool, cancel);
    QFETCH(QString, member);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("icon.png"));
    int asked = 0;
    QVFileUiUtils::DialogHooks hooks;
    // Counts the calls and checks the request: the flag set, the member path as the default name
    // and PNG as the only type.
    hooks.save = [&](bool flag, const QString &defaultName, const QVTypeList &types) {
        ++asked;
        // The checks sit in an inner lambda returning void because QVERIFY and QCOMPARE return
        // from the enclosing function on failure, which this QString-returning hook cannot do; a
        // failure is still recorded against the test.
        [&] {
            QVERIFY(flag);
            QCOMPARE(defaultName, member);
            QCOMPARE(types, QVTypeList(QStringList{QStringLiteral("png")}));
        }();
        // An empty string is how the hook answers as a cancelled dialog.
        return cancel ? QString() : target;
    };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(file)));
    // For the row without an icon expectWork is false, so the helper checks that nothing ended.
    QVERIFY(clickSaveIcon(tab, !member.isNull()));

    QCOMPARE(asked, member.isNull() ? 0 : 1);
    // The target exists only when the dialog was asked and not cancelled.
    QCOMPARE(QFile::exists(target), !member.isNull() && !cancel);
    if (QFile::exists(target)) {
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        if (member.endsWith(u".xml")) {
            // The drawing as a PNG of 4 pixels a dp, never the XML under a .png name.
            QImage png;
            QVERIFY(png.loadFromData(saved.readAll(), "PNG"));
            // 432 pixels is 108 dp at 4 pixels a dp, so pixel (216, 216) is the centre, compared
            // with the centre of what the view shows.
            QCOMPARE(png.size(), QSize(432, 432));
            QCOMPARE(png.pixelColor(216, 216), centreColour(tab.apkIcon()));
        } else {
            // A raster is saved byte for byte as stored in the archive; the empty check keeps a
            // failed unzip from matching an empty saved file.
            const QByteArray expected = unzipMember(apk(file), member);
            QVERIFY(!expected.isEmpty());
            QCOMPARE(saved.readAll(), expected);
        }
    }
    // A successful or cancelled save raises no message box.
    QVERIFY(!tab.findChild<QMessageBox *>());
}

// The real dialog opens in the folder of the file scanned, a bundle's too (its icon comes
// from its base, extracted elsewhere).
void TestAppInfoViewController::saveIconOpensBesideTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("APK") << "hello.apk";
    QTest::newRow("bundle") << "facts/bundle.apks";
}

void TestAppInfoViewController::saveIconOpensBesideTheFile()
{
    QFETCH(QString, file);
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(file)));
    QString openedIn;
    // No hooks are set, so the real QFileDialog opens modally; this 20 ms timer still fires inside
    // the dialog's own event loop, records its folder and rejects it, so the save ends as
    // cancelled.
    QTimer poll;
    connect(&poll, &QTimer::timeout, &poll, [&] {
        if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
            openedIn = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    poll.start(20);
    QVERIFY(clickSaveIcon(tab));
    // For the bundle the folder expected is that of the .apks file itself, not the place its base
    // was extracted to.
    QCOMPARE(openedIn, QFileInfo(apk(file)).absolutePath());
}

void TestAppInfoViewController::saveIconFailureSaysSo_data()
{
    QTest::addColumn<QString>("target"); // relative to a temporary folder
    QTest::addColumn<QString>("reason");
    // An empty reason is contained in any text, so for the missing folder only the path must
    // appear in the message.
    QTest::newRow("missing folder") << "missing-folder/icon.png" << "";
    // A pipe is no file to replace, and waiting for a reader would hold the window.
    QTest::newRow("pipe nobody reads") << "fifo" << "no program is reading from it";
}

void TestAppInfoViewController::saveIconFailureSaysSo()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(target);
    const bool fifo = target == u"fifo";
    // The pipe is made before the tab exists, so the save finds it already there; 0600 gives the
    // owner read and write.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QVFileUiUtils::DialogHooks hooks;
    // The hook answers with the same path whatever the tab offers.
    hooks.save = [&](bool, const QString &, const QVTypeList &) { return path; };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));
    QVERIFY(clickSaveIcon(tab));
    QMessageBox *box = tab.findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    // The message must name the path and, for the pipe, the reason it gives.
    QVERIFY2(box->text().contains(path) && box->text().contains(reason), qPrintable(box->text()));
    struct stat st;
    // The pipe must still be a pipe afterwards, not replaced by a regular file, and for the
    // missing folder nothing may have been created.
    if (fifo)
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    else
        QVERIFY(!QFile::exists(path));
    // The box is a descendant of the tab, found above, and is closed before the test ends.
    box->close();
}

void TestAppInfoViewController::saveIconReadsOffTheMainThread()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));

    // From here on unzip holds every read until the test lets it go on.
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    // The script written here polls every 50 ms for the go file, up to 400 times, which makes the
    // 20 s limit, then runs the system unzip with the same arguments.
    QFile wrapper(dir.filePath(QStringLiteral("unzip")));
    QVERIFY(wrapper.open(QIODevice::WriteOnly));
    // (For 20 s at most, so that a read on the main thread cannot hold the test for good.)
    wrapper.write("#!/bin/sh\ni=0\nwhile [ ! -e '" + go.toUtf8()
                  + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\nexec /usr/bin/unzip \"$@\"\n");
    wrapper.close();
    QVERIFY(wrapper.setPermissions(wrapper.permissions() | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Prepending the folder puts this script ahead of the system unzip for any program looked up
    // through PATH.
    qputenv("PATH", dir.path().toUtf8() + ':' + path);
    // PATH is put back when the test returns, failed check or not; unzipMember at the end still
    // goes through the script, which passes at once because go then exists.
    const auto restore = qScopeGuard([&path] { qputenv("PATH", path); });

    const QString target = dir.filePath(QStringLiteral("icon.png"));
    int asked = 0;
    QVFileUiUtils::DialogHooks hooks;
    hooks.save = [&](bool, const QString &, const QVTypeList &) {
        ++asked;
        return target;
    };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    QSignalSpy ended(&tab, &AppInfoViewController::saveIconEnded);
    QTest::mouseClick(button(tab, "saveIconButton"), Qt::LeftButton);
    // The click has returned while the read still waits: the window went on.
    QCOMPARE(asked, 0);
    // The dialog comes only after the read, so no call to the hook yet and no ended signal mean
    // the click returned while the read was still held.
    QVERIFY(ended.isEmpty());
    // Creating the go file releases the script; the temporary QFile is closed at once, leaving an
    // empty file.
    QFile(go).open(QIODevice::WriteOnly);
    QVERIFY(ended.wait(60000));
    // The read has finished and the dialog was asked exactly once.
    QCOMPARE(asked, 1);
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), unzipMember(apk(QStringLiteral("hello.apk")), QStringLiteral("res/mipmap-hdpi-v4/ic_launcher.png")));
}

void TestAppInfoViewController::oversizedIconIsRefused()
{
    QTemporaryDir dir;
    const QString bomb = TestSupport::zipBombApk(dir.path());
    // The zip bomb path must not be empty before the scan uses it.
    QVERIFY(!bomb.isEmpty());
    bool asked = false;
    QVFileUiUtils::DialogHooks hooks;
    hooks.save = [&](bool, const QString &, const QVTypeList &) {
        asked = true;
        return dir.filePath(QStringLiteral("icon.png"));
    };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    AppInfoViewController tab;
    QVERIFY(scan(tab, bomb));
    // The package is still read, but the icon member is refused: the view holds no pixmap and the
    // status names the member.
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.hello"));
    QVERIFY(tab.apkIcon()->pixmap().isNull());
    QVERIFY2(status(tab).contains(QStringLiteral("res/mipmap-hdpi-v4/ic_launcher.png")), qPrintable(status(tab)));

    // Save Icon says why instead of asking where to save.
    QVERIFY(clickSaveIcon(tab));
    // The hook was never called, because the refusal comes before any dialog.
    QVERIFY(!asked);
    QMessageBox *box = tab.findChild<QMessageBox *>();
    QVERIFY(box);
    // The message must state the size limit as the text "16.00 MiB".
    QVERIFY2(box->text().contains(QStringLiteral("16.00 MiB")), qPrintable(box->text()));
    box->close();
}

void TestAppInfoViewController::resetClearsEverything()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));
    QVERIFY(!tab.infoTextView()->toPlainText().isEmpty());

    QTest::mouseClick(button(tab, "resetButton"), Qt::LeftButton);
    // Every line edit, the path included, must be empty after reset.
    for (QLineEdit *field : {tab.filePath(), tab.appName(), tab.packageName(), tab.versionName(), tab.versionCode(),
                             tab.sdkVersion(), tab.targetSDK(), tab.buildVersion(), tab.activityName()})
        QCOMPARE(field->text(), QString());
    QCOMPARE(tab.labNameBox()->count(), 0);
    QCOMPARE(tab.iconBox()->count(), 0);
    QCOMPARE(tab.infoTextView()->toPlainText(), QString());
    // Reset puts the default picture back, not an empty pixmap.
    QVERIFY(showsDefaultImage(tab));

    // Nothing to save once reset: no dialog.
    bool asked = false;
    QVFileUiUtils::DialogHooks hooks;
    hooks.save = [&](bool, const QString &, const QVTypeList &) {
        asked = true;
        return QString();
    };
    QVFileUiUtils::setDialogHooksForTesting(hooks);
    // With nothing to save the click returns without calling the hook, and nothing is started that
    // would need a wait.
    QTest::mouseClick(button(tab, "saveIconButton"), Qt::LeftButton);
    QVERIFY(!asked);
}

void TestAppInfoViewController::newerScanReplacesOlder()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));

    // Second scan after a finished one: nothing of the first remains.
    QVERIFY(scan(tab, apk(QStringLiteral("permissions.apk"))));
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.perms"));
    // permissions.apk does not ask for INTERNET, so finding it would mean the first list had been
    // kept.
    QVERIFY(!tab.infoTextView()->toPlainText().contains(QStringLiteral("android.permission.INTERNET")));
    // One locale row, the default with an empty key, replaces hello's two.
    QCOMPARE(items(tab.labNameBox()), QStringList{QString()});

    // A scan started while another runs: only the newer one lands.
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    tab.filePath()->setText(apk(QStringLiteral("hello.apk")));
    // scanInfo is called directly, so the second scan starts before the first has ended, and only
    // the second may emit scanFinished.
    tab.scanInfo();
    tab.filePath()->setText(apk(QStringLiteral("labels.apk")));
    tab.scanInfo();
    QVERIFY(finished.wait(60000));
    // Waiting for the pool lets the first scan's work end too, and processEvents delivers whatever
    // it queued, so a late result would show as a second finish or as hello's package.
    QVERIFY(QVInspectorScan::threadPool()->waitForDone(60000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.labels"));
    // labels.apk has no permissions, so the view must be empty, holding nothing of hello's.
    QCOMPARE(tab.infoTextView()->toPlainText(), QString());
}

void TestAppInfoViewController::unreadableCatalogueIsSaidOnce()
{
    // The real tools, beside a catalogue that is not valid JSON.
    QTemporaryDir dir;
    // Every entry of the real resource folder except permission.cfg is linked into the temporary
    // folder, so the tools work while only the catalogue is broken.
    for (const QFileInfo &entry : QDir(TestSupport::resourcesDir()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        if (entry.fileName() != u"permission.cfg")
            QVERIFY(QFile::link(entry.absoluteFilePath(), dir.filePath(entry.fileName())));
    }
    QFile cfg(dir.filePath(QStringLiteral("permission.cfg")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // A JSON array that is never closed, which cannot be parsed.
    cfg.write("{\"PermissList\": [");
    cfg.close();
    useCatalogue(dir.path());
    // The real catalogue is loaded again when the test ends, whether it passed or failed.
    const auto restore = qScopeGuard([] { useCatalogue(TestSupport::resourcesDir()); });

    AppInfoViewController tab;
    tab.show();
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));
    // The first scan names the unreadable file by its full path, followed by the reason after the
    // colon.
    QVERIFY2(status(tab).startsWith("The permissions are not explained: " + cfg.fileName() + " cannot be read: "),
             qPrintable(status(tab)));
    // Permissions are still listed, each with only its name and a blank line, since no explanation
    // is available.
    QVERIFY(tab.findChild<QPlainTextEdit *>(QStringLiteral("infoTextView"))
                ->toPlainText()
                .startsWith(QStringLiteral("android.permission.INTERNET\n\n")));
    // A second scan with the same broken catalogue leaves the status empty: the problem is
    // reported once, not on every scan.
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));
    QCOMPARE(status(tab), QString());
}

void TestAppInfoViewController::hungScanKeepsWindowResponsive()
{
    // A resource folder whose aapt never finishes.
    QTemporaryDir dir;
    TestSupport::fakeResourceFolder(dir.path());
    const QString pidFile = dir.filePath(QStringLiteral("aapt.pid"));
    QFile script(dir.filePath(QStringLiteral("aapt")));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script overwrites aapt.pid with its own pid and then becomes sleep through exec, so that
    // pid is the process reset must stop.
    script.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/aapt.pid\"\nexec sleep 600\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    useCatalogue(dir.path());
    const auto restore = qScopeGuard([] { useCatalogue(TestSupport::resourcesDir()); });

    AppInfoViewController tab;
    tab.show();
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    tab.filePath()->setText(apk(QStringLiteral("hello.apk")));
    QTest::mouseClick(button(tab, "scanButton"), Qt::LeftButton);
    // The pid file appearing shows the tool has started, so the scan is in progress when the
    // checks below run.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), 30000);

    // The window keeps turning its event loop and shows that it is busy.
    QVERIFY(tab.isScanning());
    // While busy the tab says so, disables Scan and leaves Reset usable.
    QCOMPARE(status(tab), QStringLiteral("Scanning…"));
    QVERIFY(!button(tab, "scanButton")->isEnabled());
    QVERIFY(button(tab, "resetButton")->isEnabled());
    // A 5 ms timer fires only through the main event loop, so three timeouts show the loop is
    // running while aapt sleeps.
    QTimer tick;
    QSignalSpy ticks(&tick, &QTimer::timeout);
    tick.start(5);
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 30000);

    // Reset drops the hung scan; when the tool finally ends its result is thrown away.
    QTest::mouseClick(button(tab, "resetButton"), Qt::LeftButton);
    // Reset ends the busy state at once and enables Scan again.
    QVERIFY(!tab.isScanning());
    QVERIFY(button(tab, "scanButton")->isEnabled());

    // ...and its tool is stopped with it.
    const auto readPid = [&pidFile] {
        QFile pid(pidFile);
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toInt() : 0;
    };
    // readPid gives 0 while the file is missing or unreadable, so this waits for a real pid.
    QTRY_VERIFY(readPid() > 0);
    // The sleeping process must be gone within 30 s, well before its 600 s sleep would end on its
    // own.
    QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(readPid()), 30000);
    // Once the pool is idle and its events are delivered, no finish may arrive and the fields stay
    // empty, so the dropped result was thrown away.
    QVERIFY(QVInspectorScan::threadPool()->waitForDone(30000));
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(tab.packageName()->text(), QString());
}

void TestAppInfoViewController::supersededScansFreeTheirThreads()
{
    QTemporaryDir dir;
    QVERIFY(hungAaptFolder(dir.path()));
    useCatalogue(dir.path());
    // If the test stops early, the guard restores the real catalogue and kills every recorded tool
    // with SIGKILL.
    auto restore = qScopeGuard([&dir] {
        useCatalogue(TestSupport::resourcesDir());
        for (qint64 pid : startedPids(dir.path()))
            ::kill(pid_t(pid), SIGKILL);
    });

    // As many hung scans as the pool has threads, each replaced by the next, the last reset.
    AppInfoViewController tab;
    // One hung scan per pool thread: if superseded scans kept their threads, the pool would be
    // full and the final scan could not start.
    const int hung = QVInspectorScan::threadPool()->maxThreadCount();
    for (int i = 0; i < hung; ++i) {
        tab.filePath()->setText(apk(QStringLiteral("hello.apk")));
        tab.scanInfo();
        // Each scan waits until its tool has written its pid, so a count of i + 1 means scan i is
        // running before the next one replaces it.
        QTRY_COMPARE_WITH_TIMEOUT(startedPids(dir.path()).size(), i + 1, 30000);
    }
    QTest::mouseClick(button(tab, "resetButton"), Qt::LeftButton);
    // Every tool started must end, not only the last one.
    for (qint64 pid : startedPids(dir.path()))
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(pid), 30000);

    // A new scan still gets a thread.
    restore.dismiss();
    // The guard was dismissed because the tools have already ended, so only the catalogue is set
    // back here.
    useCatalogue(TestSupport::resourcesDir());
    QVERIFY(scan(tab, apk(QStringLiteral("labels.apk"))));
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.labels"));
}

void TestAppInfoViewController::chooseFile_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("chosen") << false;
    QTest::newRow("cancelled") << true;
}

void TestAppInfoViewController::chooseFile()
{
    QFETCH(bool, cancel);
    QVFileUiUtils::DialogHooks hooks;
    // The open hook checks the request, choose type 1 and the four package extensions, and answers
    // with a fixture or, when cancelled, an empty string.
    hooks.open = [&](qint64 chooseType, const QVTypeList &types) {
        [&] {
            QCOMPARE(chooseType, 1);
            QCOMPARE(types, QVTypeList(QStringList{"apk", "apks", "xapk", "apkm"}));
        }();
        return cancel ? QString() : apk(QStringLiteral("hello.apk"));
    };
    QVFileUiUtils::setDialogHooksForTesting(hooks);

    AppInfoViewController tab;
    // A typed path must survive a cancelled dialog unchanged.
    tab.filePath()->setText(QStringLiteral("/typed/before.apk"));
    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    QTest::mouseClick(button(tab, "chooseButton"), Qt::LeftButton);
    // A cancel starts no scan and the test ends here.
    if (cancel) {
        QVERIFY(!tab.isScanning());
        QCOMPARE(tab.filePath()->text(), QStringLiteral("/typed/before.apk"));
        return;
    }
    // A chosen file fills the path field and starts the scan without a click on Scan.
    QVERIFY(finished.wait(60000));
    QCOMPARE(tab.filePath()->text(), apk(QStringLiteral("hello.apk")));
    QCOMPARE(tab.packageName()->text(), QStringLiteral("com.example.hello"));
}

void TestAppInfoViewController::drop_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("package");
    QTest::newRow("an APK") << apk(QStringLiteral("labels.apk")) << true << "com.example.labels";
    QTest::newRow("a split bundle") << apk(QStringLiteral("facts/bundle.xapk")) << true << "com.example.hello";
    // A .log file is refused at drag enter, so this row has no package, as no scan follows.
    QTest::newRow("not an .apk file") << TestSupport::fixturesDir() + QStringLiteral("/work/hello.log") << false << "";
}

void TestAppInfoViewController::drop()
{
    QFETCH(QString, file);
    QFETCH(bool, accepted);
    QFETCH(QString, package);
    // The file must exist, so a refusal comes from its kind and not from a missing file.
    QVERIFY(QFile::exists(file));

    AppInfoViewController tab;
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QWidget *highlight = tab.findChild<QWidget *>(QStringLiteral("dropHighlight"));
    QVERIFY(highlight);
    // The events are sent straight to the tab with no real drag, so their handling is over when
    // sendEvent returns.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&tab, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    // The tab shows it takes the file while it is dragged over it, and only then.
    QCOMPARE(highlight->isVisibleTo(&tab), accepted);
    if (!accepted)
        return;
    // Leaving hides the highlight and entering again shows it, so it follows the drag rather than
    // staying after the first enter.
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(&tab, &leave);
    QVERIFY(!highlight->isVisibleTo(&tab));
    QCoreApplication::sendEvent(&tab, &enter);
    QVERIFY(highlight->isVisibleTo(&tab));

    QSignalSpy finished(&tab, &AppInfoViewController::scanFinished);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&tab, &drop);
    // The drop hides the highlight at once and starts a scan of the dropped file.
    QVERIFY(!highlight->isVisibleTo(&tab));
    QVERIFY(finished.wait(60000));
    // The path field holds the dropped file's local path, and a bundle shows its base package.
    QCOMPARE(tab.filePath()->text(), file);
    QCOMPARE(tab.packageName()->text(), package);
}

void TestAppInfoViewController::factsSections()
{
    AppInfoViewController tab;
    // The tab is shown so that isVisible on the splits list reflects the tab's choice; in a hidden
    // window it would be false either way.
    tab.show();
    QVERIFY(scan(tab, apk(QStringLiteral("facts/bundle.apks"))));
    QTreeWidget *tree = tab.factsTree();
    QStringList sections;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        sections << tree->topLevelItem(i)->text(0);
    // Six sections in this order; the last carries the count of exported components in its own
    // title.
    QCOMPARE(sections, (QStringList{"File", "Signature", "Contents", "Manifest flags", "Build", "Components (1 exported)"}));
    // Gives the second column of the first row with that name in the section at that index, or an
    // empty string when there is none.
    const auto value = [tree](int section, const QString &name) {
        QTreeWidgetItem *s = tree->topLevelItem(section);
        for (int i = 0; i < s->childCount(); ++i)
            if (s->child(i)->text(0) == name)
                return s->child(i)->text(1);
        return QString();
    };
    QFile file(apk(QStringLiteral("facts/bundle.apks")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The expected value is the lower-case hex SHA-256 of the whole bundle file.
    QCOMPARE(value(0, "SHA-256"), QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()));
    QCOMPARE(value(1, "Result"), "verifies");
    QCOMPARE(value(1, "Signer"), "CN=Fixture Signer, O=APK Desk Tests, C=DE");
    QCOMPARE(value(2, "Dex"), "classes.dex (468 bytes)");
    QCOMPARE(value(3, "debuggable"), "not set");
    QCOMPARE(tab.sdkRelease()->text(), "Android 5.0");
    QCOMPARE(tab.targetRelease()->text(), "Android 10");
    // The splits list is shown for a bundle, one row per split, and here the abi split comes
    // first.
    QVERIFY(tab.splitsList()->isVisible());
    QCOMPARE(tab.splitsList()->count(), 3);
    QCOMPARE(tab.splitsList()->item(0)->text(), "abi: arm64_v8a (splits/base-arm64_v8a.apk)");
    // The icon comes out of the extracted base APK.
    QVERIFY(!tab.shownIconMember().isEmpty());
    QVERIFY(!showsDefaultImage(tab));

    QVERIFY(scan(tab, apk(QStringLiteral("flags.apk"))));
    // A plain APK hides the splits list again.
    QVERIFY(!tab.splitsList()->isVisible());
    QCOMPARE(value(3, "debuggable"), "yes");
    QCOMPARE(value(3, "allowBackup"), "no");
    QCOMPARE(value(1, "Result"), "unsigned");
    QCOMPARE(tab.targetRelease()->text(), "Android 14");

    // References resolved, the build's numbers, and what each component exposes.
    QVERIFY(scan(tab, apk(QStringLiteral("components.apk"))));
    QCOMPARE(value(3, "debuggable"), "yes");
    QCOMPARE(value(4, "Compile SDK"), "29 (10.0.0)");
    QCOMPARE(value(4, "Permission"), "android.permission.BLUETOOTH (up to API 30)");
    // The Components section: six components, four of them exported.
    QTreeWidgetItem *components = tree->topLevelItem(5);
    QCOMPARE(components->text(0), "Components (4 exported)");
    QCOMPARE(components->childCount(), 6);
    QTreeWidgetItem *boot = components->child(3);
    QCOMPARE(boot->text(0), "receiver");
    QCOMPARE(boot->text(1), "com.example.components.Boot");
    QVERIFY(boot->font(1).bold());
    // Boot is exported by its intent filter and its name is bold, while component 1 is not bold;
    // component rows start collapsed and their children give the export reason and the filter's
    // actions.
    QVERIFY(!boot->isExpanded());
    QCOMPARE(boot->child(0)->text(1), "yes (by its intent filter)");
    QCOMPARE(boot->child(1)->text(1), "android.intent.action.BOOT_COMPLETED");
    QVERIFY(!components->child(1)->font(1).bold());
    // The tab names the stored library that keeps the APK off 16 KB pages, and only that one.
    QVERIFY(scan(tab, apk(QStringLiteral("facts/native-4k.apk"))));
    QTreeWidgetItem *contents = tree->topLevelItem(2);
    // Finds the alignment row in Contents by name; its single child names the one stored library
    // that is off a 16 KB boundary.
    QTreeWidgetItem *aligned = nullptr;
    for (int i = 0; i < contents->childCount(); ++i)
        if (contents->child(i)->text(0) == u"16 KB page aligned")
            aligned = contents->child(i);
    QVERIFY(aligned);
    QCOMPARE(aligned->text(1), "no");
    QCOMPARE(aligned->childCount(), 1);
    QCOMPARE(aligned->child(0)->text(0), "Not on a 16 KB boundary");
    QCOMPARE(aligned->child(0)->text(1), "lib/armeabi-v7a/libstored.so");

    // Reset also empties the tree and the release labels.
    QTest::mouseClick(button(tab, "resetButton"), Qt::LeftButton);
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(tab.sdkRelease()->text(), QString());
}

namespace {

// The values of a facts section's rows with this name, in order.
QStringList rowValues(QTreeWidget *tree, const QString &section, const QString &name)
{
    // Unlike the lambda in factsSections, this finds sections by title and collects every row of
    // that name, so repeated rows such as Feature come back as a list, and a missing section or
    // row gives an empty one.
    QStringList values;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *s = tree->topLevelItem(i);
        if (s->text(0) != section)
            continue;
        for (int c = 0; c < s->childCount(); ++c)
            if (s->child(c)->text(0) == name)
                values << s->child(c)->text(1);
    }
    return values;
}

} // namespace

void TestAppInfoViewController::buildFacts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("buildVersion");
    QTest::addColumn<QString>("compileSdk");
    QTest::addColumn<QString>("maxSdk");
    QTest::addColumn<QStringList>("features");
    // features.apk declares features, some not required, and implies others from its permissions,
    // its SDK targets and its orientations; each implied row gives its reasons in brackets,
    // separated by semicolons.
    QTest::newRow("declared and implied features")
        << "features.apk" << "10.0.0" << "29 (10.0.0)" << "33"
        << QStringList{"android.hardware.camera", "android.hardware.camera.autofocus",
                       "android.hardware.touchscreen (not required)", "android.hardware.wifi (not required)",
                       "android.hardware.bluetooth (implied: requested android.permission.BLUETOOTH permission; "
                       "targetSdkVersion > 4)",
                       "android.hardware.location (implied: requested android.permission.ACCESS_COARSE_LOCATION "
                       "permission; requested android.permission.ACCESS_FINE_LOCATION permission; requested "
                       "android.permission.ACCESS_MOCK_LOCATION permission)",
                       "android.hardware.location.gps (implied: requested android.permission.ACCESS_FINE_LOCATION "
                       "permission; targetSdkVersion < 21)",
                       "android.hardware.location.network (implied: requested "
                       "android.permission.ACCESS_COARSE_LOCATION permission; targetSdkVersion < 21)",
                       "android.hardware.microphone (implied from Android 6 on: requested "
                       "android.permission.RECORD_AUDIO permission)",
                       "android.hardware.screen.landscape (implied: one or more activities have specified a "
                       "landscape orientation)",
                       "android.hardware.screen.portrait (implied: one or more activities have specified a portrait "
                       "orientation)",
                       "android.hardware.telephony (implied: requested a telephony permission)"};
    // hello.apk asks for CAMERA, which implies the camera feature, and gets faketouch as the
    // default feature.
    QTest::newRow("camera permission") << "hello.apk" << "10.0.0" << "29 (10.0.0)" << "not set"
                                       << QStringList{"android.hardware.camera (implied: requested "
                                                      "android.permission.CAMERA permission)",
                                                      "android.hardware.faketouch (implied: default feature for all apps)"};
    // aapt's badging leaves a number out: the field showed nothing.
    QTest::newRow("build version written as a number")
        << "facts/numeric-build.apk" << "13" << "29 (10.0.0)" << "not set"
        << QStringList{"android.hardware.camera (implied: requested android.permission.CAMERA permission)",
                       "android.hardware.faketouch (implied: default feature for all apps)"};
}

// The build's values and the features in the Build section, and the same build version
// in the field above as in the section.
void TestAppInfoViewController::buildFacts()
{
    QFETCH(QString, file);
    QFETCH(QString, buildVersion);
    QFETCH(QString, compileSdk);
    QFETCH(QString, maxSdk);
    QFETCH(QStringList, features);
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(file)));
    QTreeWidget *tree = tab.factsTree();
    QCOMPARE(tab.buildVersion()->text(), buildVersion);
    // Each build value must appear exactly once in the Build section, equal to the field above it.
    QCOMPARE(rowValues(tree, "Build", "Platform build version"), QStringList{buildVersion});
    QCOMPARE(rowValues(tree, "Build", "Compile SDK"), QStringList{compileSdk});
    QCOMPARE(rowValues(tree, "Build", "Max SDK"), QStringList{maxSdk});
    QCOMPARE(rowValues(tree, "Build", "Feature"), features);
    // Only features.apk declares an OpenGL ES version; the other rows have no such row.
    QCOMPARE(rowValues(tree, "Build", "OpenGL ES"), file == u"features.apk" ? QStringList{"2.0"} : QStringList());
}

// A file that is no APK: the one-line error, and under it the file's facts.
void TestAppInfoViewController::notAnApkStillGetsItsFacts()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("not-an-apk.apk"))));
    QVERIFY2(status(tab).contains(u"not an APK"), qPrintable(status(tab)));
    QTreeWidget *tree = tab.factsTree();
    // The tree is filled even though the scan failed.
    QVERIFY(tree->topLevelItemCount() > 0);
    QFile file(apk(QStringLiteral("not-an-apk.apk")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(rowValues(tree, "File", "SHA-256"),
             QStringList{QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex())});
    QCOMPARE(rowValues(tree, "Signature", "Result"), QStringList{"unsigned"});
    // With no native code the alignment row says so instead of yes or no.
    QCOMPARE(rowValues(tree, "Contents", "16 KB page aligned"), QStringList{"no native code"});
    // Values that would come from the manifest read "not set".
    QCOMPARE(rowValues(tree, "Manifest flags", "debuggable"), QStringList{"not set"});
    QCOMPARE(rowValues(tree, "Build", "Compile SDK"), QStringList{"not set"});
    QCOMPARE(rowValues(tree, "Build", "Max SDK"), QStringList{"not set"});
}

void TestAppInfoViewController::densityLabels_data()
{
    QTest::addColumn<QString>("density");
    QTest::addColumn<QString>("label");
    QTest::newRow("ldpi") << "120" << "ldpi (120)";
    QTest::newRow("mdpi") << "160" << "mdpi (160)";
    QTest::newRow("tvdpi") << "213" << "tvdpi (213)";
    QTest::newRow("hdpi") << "240" << "hdpi (240)";
    QTest::newRow("xhdpi") << "320" << "xhdpi (320)";
    QTest::newRow("xxhdpi") << "480" << "xxhdpi (480)";
    QTest::newRow("xxxhdpi") << "640" << "xxxhdpi (640)";
    // 65534 and 65535 get bare names without the number, unlike the named buckets above.
    QTest::newRow("anydpi") << "65534" << "anydpi";
    QTest::newRow("nodpi") << "65535" << "nodpi";
    // A density with no bucket of its own is shown as the plain number.
    QTest::newRow("no bucket of its own") << "280" << "280";
}

void TestAppInfoViewController::densityLabels()
{
    QFETCH(QString, density);
    QFETCH(QString, label);
    // densityLabel is static, so it is checked without a tab.
    QCOMPARE(AppInfoViewController::densityLabel(density), label);
}

void TestAppInfoViewController::drawnIconIsDrawnAtTheSizeShown()
{
    AppInfoViewController tab;
    // A fixed size, shown and exposed, gives the icon view a real size before the scan.
    tab.resize(900, 700);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QVERIFY(scan(tab, apk(QStringLiteral("icons/vector_adaptive.apk"))));
    // Drawn for the view, not a small image scaled up: as large as the view allows, square.
    const QSize room = tab.apkIcon()->contentsRect().size();
    const int side = qMin(room.width(), room.height());
    QVERIFY(side > 0);
    QCOMPARE(tab.apkIcon()->pixmap().size(), QSize(side, side));
    QCOMPARE(centreColour(tab.apkIcon()), QColor(QStringLiteral("#ffc107")));

    // Picking the density again draws it again.
    QSignalSpy shown(&tab, &AppInfoViewController::iconShown);
    // Index 0 is density 160; this icon has only the XML member, so choosing it draws the same
    // picture again at the same size.
    tab.iconBox()->setCurrentIndex(0);
    QVERIFY(shown.wait(30000));
    QCOMPARE(tab.shownIconMember(), QStringLiteral("res/mipmap-anydpi-v26/ic_launcher.xml"));
    QCOMPARE(tab.apkIcon()->pixmap().size(), QSize(side, side));
}

void TestAppInfoViewController::boxesShowNamesForKeys()
{
    AppInfoViewController tab;
    QVERIFY(scan(tab, apk(QStringLiteral("adaptive.apk"))));
    QStringList densities;
    for (int i = 0; i < tab.iconBox()->count(); ++i)
        densities << tab.iconBox()->itemText(i);
    // Buckets show their name with the number and 65534 shows as anydpi; the last one, anydpi, is
    // chosen.
    QCOMPARE(densities, (QStringList{"mdpi (160)", "hdpi (240)", "xxhdpi (480)", "anydpi"}));
    QCOMPARE(tab.iconBox()->currentText(), QStringLiteral("anydpi"));

    QVERIFY(scan(tab, apk(QStringLiteral("labels.apk"))));
    QStringList locales;
    for (int i = 0; i < tab.labNameBox()->count(); ++i)
        locales << tab.labNameBox()->itemText(i);
    // The default locale is shown as "(default)" although its key is empty.
    QCOMPARE(locales, (QStringList{"(default)", "fr", "zh-CN"}));
    // Choosing by the shown name still finds the label and the icon.
    tab.labNameBox()->setCurrentIndex(tab.labNameBox()->findText(QStringLiteral("(default)")));
    // The default label is the one with quotes, backslash and newline from the data row.
    QCOMPARE(tab.appName()->text(), QStringLiteral("Tom's a:'b \\ \"q\"\nline2"));
    QSignalSpy shown(&tab, &AppInfoViewController::iconShown);
    tab.iconBox()->setCurrentIndex(tab.iconBox()->findText(QStringLiteral("mdpi (160)")));
    QVERIFY(shown.wait(30000));
    QCOMPARE(tab.shownIconMember(), QStringLiteral("res/mipmap-mdpi-v4/ic_launcher.png"));
}

void TestAppInfoViewController::readOnlyValuesCanBeCopied()
{
    AppInfoViewController tab;
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QVERIFY(scan(tab, apk(QStringLiteral("hello.apk"))));
    QLineEdit *field = tab.packageName();
    QVERIFY(field->isReadOnly());
    // Drawn on the window's colour, not as a field to type into.
    QCOMPARE(field->palette().color(QPalette::Base), tab.palette().color(QPalette::Window));
    // The field keeps tab focus, so its value can be reached by keyboard and selected.
    QVERIFY(field->focusPolicy() & Qt::TabFocus);

    // The clipboard is cleared first, so any text found afterwards can only come from this copy.
    QGuiApplication::clipboard()->clear();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("com.example.hello"));
    // Select all and copy leave the read-only text unchanged.
    QCOMPARE(field->text(), QStringLiteral("com.example.hello"));
}

void TestAppInfoViewController::permissionListOpensAtItsTop()
{
    AppInfoViewController tab;
    tab.resize(700, 420);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // A fixed 60-pixel height makes the permissions.apk list overflow, so the scroll bar gets a
    // range.
    tab.infoTextView()->setFixedHeight(60);
    QVERIFY(scan(tab, apk(QStringLiteral("permissions.apk"))));
    QScrollBar *bar = tab.infoTextView()->verticalScrollBar();
    // QTRY waits until the layout gives the bar a maximum; the value must still be 0, the top.
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
}

void TestAppInfoViewController::missingFileSaysNoSuchFile()
{
    AppInfoViewController tab;
    const QString gone = TestSupport::fixturesDir() + QStringLiteral("/no such.apk");
    tab.filePath()->setText(gone);
    QTest::mouseClick(button(tab, "scanButton"), Qt::LeftButton);
    // A missing file is caught before any scan starts: the tab is not busy straight after the
    // click and no scanFinished is waited for.
    QVERIFY(!tab.isScanning());
    QCOMPARE(status(tab), QStringLiteral("No such file: ") + gone);
    // With no scan there is no icon, so Save Icon stays disabled.
    QVERIFY(!button(tab, "saveIconButton")->isEnabled());
}

void TestAppInfoViewController::layoutStaysPut()
{
    AppInfoViewController tab;
    tab.resize(800, 600);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    const auto places = [&tab] {
        // Posted layout requests are handled first so the geometry read is current.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QRect> out;
        // Each widget's top-left is mapped into tab coordinates; the text view's height is set to
        // 0 so only its place and width count.
        for (QWidget *w : {static_cast<QWidget *>(tab.infoTextView()), static_cast<QWidget *>(tab.appName()),
                           static_cast<QWidget *>(tab.labNameBox()), static_cast<QWidget *>(tab.iconBox()),
                           static_cast<QWidget *>(tab.apkIcon())})
            // The permission list, last on the page, may take more height once the facts
            // above it fill in; nothing may move or change width.
            out << QRect(w->mapTo(&tab, QPoint()),
                         w == tab.infoTextView() ? QSize(w->width(), 0) : w->size());
        return out;
    };
    // The places with nothing scanned are the reference for every later state.
    const QList<QRect> empty = places();
    // A message in the status row, a full scan and a reset: nothing moves.
    QVERIFY(scan(tab, apk(QStringLiteral("not-an-apk.apk"))));
    // The non-APK leaves a message in the status row, which must not push anything down.
    QVERIFY(!status(tab).isEmpty());
    QCOMPARE(places(), empty);
    QVERIFY(scan(tab, apk(QStringLiteral("labels.apk"))));
    QCOMPARE(places(), empty);
    QTest::mouseClick(button(tab, "resetButton"), Qt::LeftButton);
    QCOMPARE(places(), empty);
}

// A bundle scanned, in a small and in a large tab: the value fields line up, the room a
// large tab has over a small one goes to the facts, and no value is cut off.
void TestAppInfoViewController::layoutUsesTheRoom()
{
    AppInfoViewController tab;
    tab.resize(480, 360);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QVERIFY(scan(tab, apk(QStringLiteral("facts/bundle.apks"))));
    // Handles layout requests and then any other pending events, so sizes are final before they
    // are measured.
    const auto settle = [&tab] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    };
    settle();
    tab.grab().save(QStringLiteral("/tmp/x/insp-small.png"));
    const QList<QLineEdit *> fields{tab.appName(),    tab.packageName(),  tab.versionName(),
                                    tab.versionCode(), tab.sdkVersion(),  tab.targetSDK(),
                                    tab.buildVersion(), tab.activityName()};
    // Every value field must share the first field's left edge and width in tab coordinates; a
    // failure names the field.
    const auto checkColumn = [&] {
        const QRect first(fields.first()->mapTo(&tab, QPoint()), fields.first()->size());
        for (QLineEdit *field : fields) {
            const QRect r(field->mapTo(&tab, QPoint()), field->size());
            QVERIFY2(r.left() == first.left() && r.width() == first.width(), qPrintable(field->objectName()));
        }
    };
    checkColumn();

    // The small sizes are recorded here to measure how much each part grows.
    const int treeSmall = tab.factsTree()->height();
    const int permissionsSmall = tab.infoTextView()->height();
    QWidget *content = tab.findChild<QWidget *>(QStringLiteral("content"));
    QVERIFY(content);
    const int contentSmall = content->height();
    const QRect packageSmall(tab.packageName()->mapTo(&tab, QPoint()), tab.packageName()->size());
    const QRect versionSmall(tab.versionName()->mapTo(&tab, QPoint()), tab.versionName()->size());
    // QTRY checks the resize, since the window system may apply it later.
    tab.resize(1400, 1000);
    QTRY_COMPARE(tab.size(), QSize(1400, 1000));
    settle();
    tab.grab().save(QStringLiteral("/tmp/x/insp-large.png"));
    checkColumn();
    // The rows of values keep their spacing; the facts take most of the extra height.
    QCOMPARE(tab.versionName()->mapTo(&tab, QPoint()).y() - tab.packageName()->mapTo(&tab, QPoint()).y(),
             versionSmall.top() - packageSmall.top());
    // The gains are the large heights minus the small ones.
    const int treeGain = tab.factsTree()->height() - treeSmall;
    const int permissionsGain = tab.infoTextView()->height() - permissionsSmall;
    const int contentGain = content->height() - contentSmall;
    QVERIFY(contentGain > 100);
    // Facts must grow at least twice as much as permissions and take at least two thirds of the
    // content's growth, e.g. content +600 needs facts +400 or more and then allows permissions
    // +200 at most.
    QVERIFY2(treeGain >= 2 * permissionsGain && 3 * treeGain >= 2 * contentGain,
             qPrintable(QStringLiteral("facts +%1, permissions +%2 of +%3")
                            .arg(treeGain).arg(permissionsGain).arg(contentGain)));
    // Between the values and the facts: the status line, no more.
    const int gap = tab.factsTree()->mapTo(&tab, QPoint()).y()
        - (tab.activityName()->mapTo(&tab, QPoint()).y() + tab.activityName()->height());
    // The gap from the bottom of the activity field to the top of the tree may be at most two text
    // lines plus 24 pixels, e.g. 58 pixels with a 17-pixel font height.
    QVERIFY2(gap <= 2 * tab.fontMetrics().height() + 24, qPrintable(QString::number(gap)));

    // Every split and the file's SHA-256 in full, at the small size too.
    for (const QSize size : {QSize(1400, 1000), QSize(480, 360)}) {
        // Large first, then back to small, so shrinking is checked too.
        tab.resize(size);
        QTRY_COMPARE(tab.size(), size);
        settle();
        QListWidget *splits = tab.splitsList();
        QVERIFY(splits->isVisible());
        for (int i = 0; i < splits->count(); ++i) {
            // Each split's row must be at least as wide as its text, and either fit the viewport
            // or come with a horizontal scroll bar.
            const int wanted = splits->fontMetrics().horizontalAdvance(splits->item(i)->text());
            QVERIFY2(splits->visualItemRect(splits->item(i)).width() >= wanted, qPrintable(splits->item(i)->text()));
            QVERIFY(splits->visualItemRect(splits->item(i)).right() <= splits->viewport()->width()
                    || splits->horizontalScrollBar()->isVisible());
        }
        QTreeWidgetItem *file = tab.factsTree()->topLevelItem(0);
        QTreeWidgetItem *sha = nullptr;
        for (int i = 0; i < file->childCount(); ++i)
            if (file->child(i)->text(0) == u"SHA-256")
                sha = file->child(i);
        QVERIFY(sha);
        // The value column must be wide enough for the whole hash.
        const int wanted = tab.factsTree()->fontMetrics().horizontalAdvance(sha->text(1));
        QVERIFY2(tab.factsTree()->columnWidth(1) >= wanted, qPrintable(QString::number(tab.factsTree()->columnWidth(1))));
    }

    // A scan that fails leaves no empty splits panel behind.
    QVERIFY(scan(tab, apk(QStringLiteral("not-an-apk.apk"))));
    // A failed scan hides both the splits list and its label.
    QVERIFY(!tab.splitsList()->isVisible());
    QVERIFY(!tab.findChild<QLabel *>(QStringLiteral("splitsLabel"))->isVisible());
}

// Creates the application and runs the slots; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_MAIN(TestAppInfoViewController)
#include "tst_app_info_view_controller.moc"
