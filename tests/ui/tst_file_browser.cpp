#include "ui/file_ui_utils.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// A file manager on our own session bus that answers only when the test says so, like one
// that takes seconds to start.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QDBusConnection bus{QString()};
    QList<QStringList> shown;
    QList<QDBusMessage> pending;

    void answer(int index, bool ok)
    {
        const QDBusMessage &call = pending.at(index);
        bus.send(ok ? call.createReply() : call.createErrorReply(QDBusError::Failed, QStringLiteral("cannot show")));
    }

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
        setDelayedReply(true);
        pending << message();
    }
};

// Where QDesktopServices would have opened file URLs.
class OpenedUrls : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

} // namespace

// "Show" in the desktop's file browser: asked over D-Bus without ever blocking the window,
// the containing folder opened when the file manager cannot show the item.
class TestFileBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void showDoesNotWaitForTheFileManager();
    void withoutAFileManagerTheFolderOpens();
    void withNothingToAskShowSaysSo();

private:
    QProcess m_bus;
    QTemporaryDir m_dir;
    FakeFileManager m_manager;
    OpenedUrls m_opened;
};

void TestFileBrowser::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    QVERIFY2(m_bus.waitForStarted(), "dbus-daemon is needed for this test");
    QVERIFY(QTest::qWaitFor([&] { return m_bus.canReadLine(); }, 30000));
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::sessionBus().isConnected());

    m_manager.bus = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("file-manager"));
    QVERIFY(m_manager.bus.isConnected());
    QVERIFY(m_manager.bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_manager,
                                                  QDBusConnection::ExportAllSlots));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
}

void TestFileBrowser::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    // Unregistered here, on this thread: left to the closing connection, the D-Bus thread
    // would let go of the object while the test's end deletes it.
    m_manager.bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    m_manager.bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    m_bus.terminate();
    m_bus.waitForFinished();
}

void TestFileBrowser::showDoesNotWaitForTheFileManager()
{
    QVERIFY(m_manager.bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    const QString first = m_dir.filePath(QStringLiteral("a b/app.apk"));
    const QString second = m_dir.filePath(QStringLiteral("other/app.apk"));

    // Returns while the file manager has not answered yet, and opens nothing meanwhile.
    QVFileUiUtils::openFinderWithPath(first);
    QVERIFY(m_opened.urls.isEmpty());
    QTRY_COMPARE(m_manager.shown.size(), 1);
    QCOMPARE(m_manager.shown.first(), QStringList{QUrl::fromLocalFile(first).toString()});
    QVERIFY(m_opened.urls.isEmpty());

    // Shown: nothing else opens. A second item that cannot be shown opens its folder; its
    // answer comes after the first one's, so once its folder has opened, the first answer
    // has been dealt with too.
    m_manager.answer(0, true);
    QVFileUiUtils::openFinderWithPath(second);
    QTRY_COMPARE(m_manager.shown.size(), 2);
    m_manager.answer(1, false);
    QTRY_COMPARE(m_opened.urls.size(), 1);
    QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("other"))));
    QVERIFY(m_manager.bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
}

void TestFileBrowser::withoutAFileManagerTheFolderOpens()
{
    m_opened.urls.clear();
    const QString folder = m_dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    QVFileUiUtils::openFinderWithPath(folder);
    QTRY_COMPARE(m_opened.urls.size(), 1);
    QCOMPARE(m_opened.urls.first(), QUrl::fromLocalFile(folder));
}

void TestFileBrowser::withNothingToAskShowSaysSo()
{
    // No file manager on the bus and nothing that opens folders (the offscreen platform
    // opens no URL): the caller hears why, once.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QString file = m_dir.filePath(QStringLiteral("folder/app.apk"));
    QStringList problems;
    QVFileUiUtils::openFinderWithPath(file, [&](const QString &problem) { problems << problem; });
    QVERIFY(problems.isEmpty());
    QTRY_COMPARE(problems.size(), 1);
    QVERIFY2(problems.first().startsWith(QStringLiteral("No file manager to show ") + file), qPrintable(problems.first()));
    QVERIFY(problems.first().endsWith(m_dir.filePath(QStringLiteral("folder")) + QStringLiteral(" yourself")));
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");

    // Where the folder can be opened, nothing more is said (nor again for the first).
    m_opened.urls.clear();
    QVFileUiUtils::openFinderWithPath(file, [&](const QString &problem) { problems << problem; });
    QTRY_COMPARE(m_opened.urls.size(), 1);
    QCOMPARE(problems.size(), 1);
}

QTEST_MAIN(TestFileBrowser)
#include "tst_file_browser.moc"
