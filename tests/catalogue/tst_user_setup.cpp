/*
 * Checks where the signing test key pair and the apktool framework link end up when the utilities
 * start from a read-only resource folder laid out like an installed one. init gives each test a
 * fresh temporary tree, points HOME and XDG_DATA_HOME into it, and builds that folder with the
 * set-up script but without the key pair; cleanup undoes all of this. The tests call initToolPath
 * and initFunc, then inspect the resolved tool paths and the generated files, and use openssl to
 * check whether key and certificate belong together. The last test runs the set-up script four
 * times at once.
 */
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The link checks run only on systems where this file is installed.
const QString kFramework = QStringLiteral("/usr/share/android-framework-res/framework-res.apk");
}

// Where the signing test key pair lives: an installed resource folder ships none, so the
// pair is made on first use in the user's data folder, never inside the resource folder.
class TestUserSetup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void installedFolderGetsTheUsersKeyPair();
    void laterStartsKeepThePair();
    void keyPairInTheResourceFolderWins();
    void withoutXdgDataHomeTheFrameworkGoesUnderHome();
    void unwritableDataFolderLeavesTheKeyMissing();
    void simultaneousFirstStartsMakeOneMatchingPair();

private:
    // Lies under XDG_DATA_HOME, which init points at the temporary tree's data folder.
    QString dataFolder() const { return m_tmp->filePath(QStringLiteral("data/apkdesk")); }
    QStringList listing(const QString &dir) const;
    static QByteArray publicKey(const QStringList &opensslArgs);
    static bool pairMatches(const QString &folder);

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_res;
    QByteArray m_home, m_dataHome;
};

QStringList TestUserSetup::listing(const QString &dir) const
{
    QStringList out;
    // Hidden and system entries count too, so no file written anywhere under the folder escapes
    // the comparison.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    // Sorted so that two listings compare equal whatever order the iterator visits entries in.
    out.sort();
    return out;
}

QByteArray TestUserSetup::publicKey(const QStringList &opensslArgs)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), opensslArgs);
    p.waitForFinished(60000);
    // A failed or timed-out openssl run gives an empty result.
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

bool TestUserSetup::pairMatches(const QString &folder)
{
    const QByteArray fromKey = publicKey({"pkey", "-inform", "DER", "-in", folder + "/testkey.pk8", "-pubout"});
    const QByteArray fromCert = publicKey({"x509", "-in", folder + "/testkey.x509.pem", "-noout", "-pubkey"});
    // Both extractions must succeed, since two empty results would otherwise compare equal.
    return !fromKey.isEmpty() && fromKey == fromCert;
}

void TestUserSetup::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The old values are kept for cleanup.
    m_home = qgetenv("HOME");
    m_dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", m_tmp->filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_HOME", m_tmp->filePath(QStringLiteral("data")).toUtf8());
    // An installed folder: every tool but the key, and the set-up script, read-only.
    m_res = m_tmp->filePath(QStringLiteral("share/apkdesk/resources"));
    TestSupport::fakeResourceFolder(m_res, {"testkey.pk8", "testkey.x509.pem"});
    QVERIFY(QFile::copy(TestSupport::resourcesDir() + QStringLiteral("/user_setup.sh"),
                        m_res + QStringLiteral("/user_setup.sh")));
    // Owner write permission is dropped, so any attempt to write into the resource folder fails.
    QVERIFY(QFile::setPermissions(m_res, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    QVWraskUtils::setResourceFolder(m_res);
}

void TestUserSetup::cleanup()
{
    // Write permission comes back first, or the temporary tree could not be removed at the end.
    QFile::setPermissions(m_res, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", m_home);
    // A null value means the variable was unset, so it is unset again rather than set to empty.
    if (m_dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_dataHome);
    QVWraskUtils::setResourceFolder(QString());
    m_tmp.reset();
}

void TestUserSetup::installedFolderGetsTheUsersKeyPair()
{
    const QStringList before = listing(m_res);
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();

    QCOMPARE(QVWraskUtils::testKeyFolder(), dataFolder());
    const QString key = dataFolder() + QStringLiteral("/testkey.pk8");
    const QString cert = dataFolder() + QStringLiteral("/testkey.x509.pem");
    QCOMPARE(QVWraskUtils::toolPath(QVTool::TestKey), key);
    QCOMPARE(QVWraskUtils::toolPath(QVTool::TestKeyCert), cert);
    QVERIFY(pairMatches(dataFolder()));
    // The private key is the user's alone.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // No group or other permission bit may be set on the private key.
    QCOMPARE(QFile::permissions(key) & others, QFile::Permissions());
    // The jar path stays in the resource folder, while certificate and key come from the data
    // folder.
    QCOMPARE(QVWraskUtils::toolCommandWithToolName(QStringLiteral("signapk")),
             "java -jar '" + m_res + "/signapk.jar'  '" + cert + "'  '" + key + "' ");
    QVERIFY(QVWraskUtils::missingToolFiles(QStringLiteral("func3")).isEmpty());
    // Nothing was written into the resource folder.
    QCOMPARE(listing(m_res), before);
    // apktool, run as 'java -jar', finds the Android framework where it looks: under
    // XDG_DATA_HOME when that is set, and then nothing goes into the home folder.
    if (QFile::exists(kFramework))
        QCOMPARE(QFile::symLinkTarget(m_tmp->filePath(QStringLiteral("data/apktool/framework/1.apk"))), kFramework);
    QVERIFY(!QFileInfo::exists(m_tmp->filePath(QStringLiteral("home/.local"))));
}

void TestUserSetup::laterStartsKeepThePair()
{
    QVWraskUtils::initToolPath();
    QFile key(QVWraskUtils::toolPath(QVTool::TestKey));
    QVERIFY(key.open(QIODevice::ReadOnly));
    const QByteArray first = key.readAll();
    key.close();
    // A second start must reuse the existing pair; making a new one would change the key bytes.
    QVWraskUtils::initToolPath();
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), first);
}

void TestUserSetup::keyPairInTheResourceFolderWins()
{
    // The build tree's folder carries its own pair, even when one half is gone.
    QVERIFY(QFile::setPermissions(m_res, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile half(m_res + QStringLiteral("/testkey.pk8"));
    // An empty file is enough: the key file's presence alone makes the resource folder the key
    // folder.
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.close();
    QVWraskUtils::initToolPath();
    QCOMPARE(QVWraskUtils::testKeyFolder(), m_res);
    QCOMPARE(QVWraskUtils::toolPath(QVTool::TestKey), m_res + QStringLiteral("/testkey.pk8"));
    // The certificate half gets no path at all, not one from the data folder.
    QVERIFY(QVWraskUtils::toolPath(QVTool::TestKeyCert).isNull());
    QVERIFY(!QFile::exists(dataFolder()));
    // The framework link is still made where apktool looks for it.
    if (QFile::exists(kFramework))
        QCOMPARE(QFile::symLinkTarget(m_tmp->filePath(QStringLiteral("data/apktool/framework/1.apk"))), kFramework);
}

void TestUserSetup::withoutXdgDataHomeTheFrameworkGoesUnderHome()
{
    // cleanup puts the variable back afterwards.
    qunsetenv("XDG_DATA_HOME");
    QVWraskUtils::initToolPath();
    // Without XDG_DATA_HOME the pair is made under HOME/.local/share/apkdesk.
    QVERIFY(pairMatches(m_tmp->filePath(QStringLiteral("home/.local/share/apkdesk"))));
    if (QFile::exists(kFramework))
        QCOMPARE(QFile::symLinkTarget(m_tmp->filePath(QStringLiteral("home/.local/share/apktool/framework/1.apk"))),
                 kFramework);
}

void TestUserSetup::unwritableDataFolderLeavesTheKeyMissing()
{
    // A file where the data folder should be: no key can be made there, also not by root.
    QFile blocker(m_tmp->filePath(QStringLiteral("data")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The expected warning must be registered before the call that prints it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("user_setup.sh failed")));
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    QVERIFY(QVWraskUtils::toolPath(QVTool::TestKey).isNull());
    QVERIFY(QVWraskUtils::toolPath(QVTool::TestKeyCert).isNull());
    // The certificate is listed before the key.
    QCOMPARE(QVWraskUtils::missingToolFiles(QStringLiteral("func3")),
             (QStringList{QStringLiteral("testkey.x509.pem"), QStringLiteral("testkey.pk8")}));
}

void TestUserSetup::simultaneousFirstStartsMakeOneMatchingPair()
{
    QList<QProcess *> runs;
    for (int i = 0; i < 4; ++i) {
        // Parented to the test object, so the processes are freed with it even if a check below
        // returns early.
        auto *p = new QProcess(this);
        // All four start before any is waited on, so they overlap on the same data folder, which
        // does not exist yet.
        p->start(QStringLiteral("/bin/sh"), {m_res + QStringLiteral("/user_setup.sh"), dataFolder()});
        runs << p;
    }
    int made = 0;
    for (QProcess *p : std::as_const(runs)) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitCode(), 0);
        // A run prints "generated" when it made the pair, and exactly one of the four may have
        // done so.
        made += p->readAllStandardOutput().count("generated");
    }
    QCOMPARE(made, 1);
    QVERIFY(pairMatches(dataFolder()));
    qDeleteAll(runs);
}

QTEST_GUILESS_MAIN(TestUserSetup)
#include "tst_user_setup.moc"
