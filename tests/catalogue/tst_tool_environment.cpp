/*
 * Checks QVToolEnvironment, which gives each Java tool a JDK_JAVA_OPTIONS value with JVM options
 * and, when a matching class-data-sharing archive sits in the resource folder's jvm subfolder, an
 * option naming it; other tools get an empty environment. The task runner is told to hide the
 * JVM's "Picked up" note, so the log reads as for a plain run. Tuning can be turned off in code or
 * through APKDESK_JVM_TUNING, and command lines stay the same either way. cleanup restores the
 * switch, both variables and the resource folder after each test, since all are process-wide;
 * several tests run a real java.
 */
#include "catalogue/console_session.h"
#include "catalogue/tool_environment.h"
#include "catalogue/wrask_utils.h"
#include "common/test_support.h"
#include "common/collecting_log_area.h"
#include "process/log_area.h"
#include "process/task_utils.h"
#include "text/shell_word.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The JVM options and archives Java tools get through the environment, with real JVM runs
// of the manifest printer (a small Java tool) on the hello fixture.
class TestToolEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void optionsPerTool_data();
    void optionsPerTool();
    void turningOff();
    void commandLinesStayTheSame();
    void runWithTheArchiveMatchesAPlainRun();
    void theJvmMapsTheArchive();
    void staleArchiveFallsBack_data();
    void staleArchiveFallsBack();
    void usersOwnOptionsComeLast();

private:
    // Result of one framed run: status stays -1 when no finish was seen, and log is the collected
    // text without the end marker.
    struct Run
    {
        int status = -1;
        QString log;
    };
    Run runFramed(const QString &commandLine, const QString &tool);

    QString m_apk;
    QTemporaryDir m_tmp;
};

namespace {
// Resolved with links followed; the rows that expect java to match write this path into their
// .deps file.
QString canonicalJava()
{
    return QFileInfo(QStandardPaths::findExecutable(QStringLiteral("java"))).canonicalFilePath();
}

// One .deps line: size, modification time in seconds and canonical path; a shift of -60 records a
// time a minute before the jar's real one.
QByteArray statLine(const QString &path, qint64 mtimeShift = 0)
{
    const QFileInfo info(path);
    return QByteArray::number(info.size()) + ' '
        + QByteArray::number(info.lastModified().toSecsSinceEpoch() + mtimeShift) + ' '
        + QFile::encodeName(info.canonicalFilePath()) + '\n';
}

// True only when the file opened and every byte was written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

void TestToolEnvironment::initTestCase()
{
    // The real resources, where provisioning should have made the archives checked below.
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    m_apk = TestSupport::fixture(QStringLiteral("hello.apk"));
    QVERIFY(QFile::exists(m_apk));
    QVERIFY2(QFileInfo::exists(TestSupport::resourcesDir() + QStringLiteral("/jvm/axmlprinter2.jsa")),
             "provisioning made no archives");
}

void TestToolEnvironment::cleanup()
{
    QVToolEnvironment::setJvmTuning(true);
    qunsetenv("APKDESK_JVM_TUNING");
    qunsetenv("JDK_JAVA_OPTIONS");
    QVWraskUtils::setResourceFolder(TestSupport::resourcesDir());
}

// Runs commandLine with the tool's environment through the framed runner into a collecting log,
// and waits up to 300 s for taskFinished, whose second argument is the exit status.
TestToolEnvironment::Run TestToolEnvironment::runFramed(const QString &commandLine, const QString &tool)
{
    CollectingLogArea log;
    QVTaskUtils::setLogArea(&log);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    const QVRunEnvironment env = QVToolEnvironment::forTool(tool);
    // "[end]" is the closing frame text, so the log is complete once it ends with it.
    QVTaskUtils::runFramed(commandLine, {QString(), QStringLiteral("[end]")}, QString(), QString(), nullptr, &env);
    Run run;
    if (!finished.wait(300000))
        return run;
    run.status = finished.at(0).at(1).toInt();
    // The end marker is queued before the end is announced; the sink delivers it.
    for (int i = 0; i < 500 && !log.text().endsWith(QStringLiteral("[end]")); ++i)
        QTest::qWait(10);
    // chopped(5) removes the five characters of "[end]".
    run.log = log.text().endsWith(QStringLiteral("[end]")) ? log.text().chopped(5) : QStringLiteral("(no end marker)");
    // log is local and gone on return, so the runner must not keep pointing at it.
    QVTaskUtils::setLogArea(nullptr);
    return run;
}

void TestToolEnvironment::optionsPerTool_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("archive"); // empty: none
    QTest::addColumn<bool>("c1Only");     // apksigner's digests on a large APK need C2
    QTest::newRow("decoder") << "shakaapktool" << "shakaapktool.jsa" << true;
    QTest::newRow("apktool") << "apktool" << "apktool.jsa" << true;
    QTest::newRow("signapk") << "signapk" << "signapk.jsa" << true;
    QTest::newRow("apksigner") << "apksigner" << "apksigner.jsa" << false;
    QTest::newRow("manifest printer") << "axmlprinter2" << "axmlprinter2.jsa" << true;
    QTest::newRow("decompiler") << "jdgui" << "jd-gui.jsa" << true;
    QTest::newRow("class to smali: two JVMs") << "class2smali" << "" << true;
}

void TestToolEnvironment::optionsPerTool()
{
    QFETCH(QString, tool);
    QFETCH(QString, archive);
    QFETCH(bool, c1Only);
    const QString options = QVToolEnvironment::jvmOptions(tool);
    // TieredStopAtLevel=1 keeps the JVM to its C1 compiler; every row but apksigner expects it.
    QCOMPARE(options.contains(QStringLiteral("-XX:TieredStopAtLevel=1")), c1Only);
    const QString archiveOption = QStringLiteral("-XX:SharedArchiveFile=") + TestSupport::resourcesDir()
        + QStringLiteral("/jvm/") + archive;
    // The archive option appears only for tools with an archive, and then must name the file under
    // resourcesDir()/jvm.
    QCOMPARE(options.contains(QStringLiteral("-XX:SharedArchiveFile=")), !archive.isEmpty());
    if (!archive.isEmpty())
        QVERIFY2(options.contains(archiveOption), qPrintable(options));

    const QVRunEnvironment env = QVToolEnvironment::forTool(tool);
    // Exactly one variable, holding the options in the local 8-bit encoding.
    QCOMPARE(env.variables.size(), 1);
    QCOMPARE(env.variables.at(0).first, QByteArray("JDK_JAVA_OPTIONS"));
    QCOMPARE(env.variables.at(0).second, options.toLocal8Bit());
    // The hidden line is the very note the JVM prints on standard error when it picks up the
    // variable.
    QCOMPARE(env.hiddenErrorLines, QList<QByteArray>{"NOTE: Picked up JDK_JAVA_OPTIONS: " + options.toLocal8Bit()});
    // Freshly provisioned archives count as current, none as stale.
    QVERIFY(QVToolEnvironment::staleArchives().isEmpty());
}

void TestToolEnvironment::turningOff()
{
    // Tools that do not run java, and the finish step, get an empty environment.
    for (const char *tool : {"zipalign", "aapt", "dex2jar", "unzip", "finish"})
        QVERIFY2(QVToolEnvironment::forTool(QLatin1StringView(tool)).isEmpty(), tool);
    QVERIFY(!QVToolEnvironment::forTool(QStringLiteral("signapk")).isEmpty());

    QVToolEnvironment::setJvmTuning(false);
    QVERIFY(!QVToolEnvironment::isJvmTuningOn());
    QVERIFY(QVToolEnvironment::forTool(QStringLiteral("signapk")).isEmpty());
    QVERIFY(QVToolEnvironment::jvmOptions(QStringLiteral("shakaapktool")).isEmpty());
    QVToolEnvironment::setJvmTuning(true);

    // The variable wins over the in-code switch: "0" turns tuning off while setJvmTuning is true,
    // and "1" turns it on again.
    qputenv("APKDESK_JVM_TUNING", "0");
    QVERIFY(!QVToolEnvironment::isJvmTuningOn());
    QVERIFY(QVToolEnvironment::forTool(QStringLiteral("apksigner")).isEmpty());
    qputenv("APKDESK_JVM_TUNING", "1");
    QVERIFY(QVToolEnvironment::isJvmTuningOn());

    // A plain run through the runner: no variable, so no note to hide.
    qunsetenv("APKDESK_JVM_TUNING");
    QVToolEnvironment::setJvmTuning(false);
    // printf shows the variable between brackets, so "[]" means the child saw it unset or empty.
    const Run run = runFramed(QStringLiteral("printf '[%s]' \"$JDK_JAVA_OPTIONS\""), QStringLiteral("signapk"));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.log, QStringLiteral("[]"));
}

void TestToolEnvironment::commandLinesStayTheSame()
{
    // Tuning reaches the tools only through the environment: the run line and the echoed line stay
    // the same either way, free of JVM options and of the variable's name.
    for (const QString &key : QVWraskUtils::functionKeys()) {
        QVConsoleSession session;
        QVERIFY(session.switchFunction(key));
        session.setSourcePath(m_apk);
        QVToolEnvironment::setJvmTuning(true);
        const QString tuned = session.commandLine();
        const QString echoed = session.echoedCommandLine();
        QVToolEnvironment::setJvmTuning(false);
        QCOMPARE(session.commandLine(), tuned);
        QCOMPARE(session.echoedCommandLine(), echoed);
        QVERIFY2(!tuned.contains(QStringLiteral("-XX:")) && !tuned.contains(QStringLiteral("JDK_JAVA_OPTIONS")),
                 qPrintable(tuned));
    }
    QVConsoleSession session;
    QVERIFY(session.switchFunction(QStringLiteral("func8")));
    // setSourcePath returns the target it derived from the source.
    const QString target = session.setSourcePath(m_apk);
    QCOMPARE(session.commandLine(), QStringLiteral("java -jar ") + QVShellWord::quote(TestSupport::resourcesDir()
                                        + QStringLiteral("/axmlprinter2.jar"))
                 + QStringLiteral("  ") + QVShellWord::quote(m_apk) + QStringLiteral(" > ") + QVShellWord::quote(target));
}

// The console's own run of the manifest printer, tuned, against the same command line
// run plainly: the same file, and no word of the JVM's note in the log.
void TestToolEnvironment::runWithTheArchiveMatchesAPlainRun()
{
    const QString apk = m_tmp.filePath(QStringLiteral("hello.apk"));
    QVERIFY(QFile::copy(m_apk, apk));
    QVConsoleSession session;
    QVERIFY(session.switchFunction(QStringLiteral("func8")));
    const QString target = session.setSourcePath(apk);

    // The baseline: the same line run by a plain shell, outside the tool environment.
    const TestSupport::ShellResult plain = TestSupport::sh(session.commandLine());
    QCOMPARE(plain.exitCode, 0);
    QFile plainFile(target);
    QVERIFY(plainFile.open(QIODevice::ReadOnly));
    const QByteArray expected = plainFile.readAll();
    plainFile.close();
    QVERIFY(expected.contains("<manifest"));
    // Removed, so the tuned run has to write the file again.
    QVERIFY(QFile::remove(target));

    CollectingLogArea log;
    QVTaskUtils::setLogArea(&log);
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    QVERIFY(session.startRun() != 0);
    QVERIFY(finished.wait(300000));
    QCOMPARE(finished.at(0).at(1).toInt(), 0);
    // The end tag is written after the run, so waiting for it covers the last of the log.
    QTRY_VERIFY(log.text().contains(QVWraskUtils::splitEndTag()));
    QVTaskUtils::setLogArea(nullptr);
    QVERIFY2(!log.text().contains(QStringLiteral("Picked up")), qPrintable(log.text()));
    QVERIFY2(!log.text().contains(QStringLiteral("-XX:")), qPrintable(log.text()));
    // The echoed command line still reaches the log, without the options.
    QVERIFY(log.text().contains(session.echoedCommandLine()));
    QFile tuned(target);
    QVERIFY(tuned.open(QIODevice::ReadOnly));
    QCOMPARE(tuned.readAll(), expected);
}

// -Xshare:on on the command line (after the variable's -Xshare:auto) makes the JVM stop
// when it cannot map the archive: a clean run shows that it did.
void TestToolEnvironment::theJvmMapsTheArchive()
{
    const QString jar = QVShellWord::quote(TestSupport::resourcesDir() + QStringLiteral("/axmlprinter2.jar"));
    const Run shared = runFramed(QStringLiteral("java -Xshare:on -jar ") + jar + QLatin1Char(' ')
                                     + QVShellWord::quote(m_apk),
                                 QStringLiteral("axmlprinter2"));
    QCOMPARE(shared.status, 0);
    QVERIFY2(shared.log.contains(QStringLiteral("<manifest")), qPrintable(shared.log));
    // The check can fail: another tool's archive does not fit this jar.
    QVRunEnvironment wrong = QVToolEnvironment::forTool(QStringLiteral("signapk"));
    QVERIFY(!wrong.isEmpty());
    // signapk's options, its archive included, applied by hand to the printer jar with -Xshare:on.
    const TestSupport::ShellResult refused = TestSupport::sh(QStringLiteral("JDK_JAVA_OPTIONS=")
        + QVShellWord::quote(QString::fromLocal8Bit(wrong.variables.at(0).second)) + QStringLiteral(" java -Xshare:on -jar ")
        + jar + QLatin1Char(' ') + QVShellWord::quote(m_apk));
    QVERIFY(refused.exitCode != 0);
}

void TestToolEnvironment::staleArchiveFallsBack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("offered"); // whether the archive is still given to the JVM
    QTest::newRow("no .deps") << "nodeps" << false;
    QTest::newRow("jar changed since") << "mtime" << false;
    QTest::newRow("another java") << "java" << false;
    QTest::newRow("archive of another folder's jar") << "path" << false;
    QTest::newRow("no archive, only the attempt") << "noarchive" << false;
    // Our check passes, the JVM's own does not (made for another class path): refused quietly.
    QTest::newRow("refused by the JVM") << "refused" << true;
    QTest::newRow("not an archive at all") << "garbage" << true;
}

void TestToolEnvironment::staleArchiveFallsBack()
{
    QFETCH(QString, kind);
    QFETCH(bool, offered);
    // A resource folder of its own with a copy of the printer jar, so each row can spoil one part
    // of the archive check without touching the real resources.
    QTemporaryDir dir;
    const QString res = dir.path();
    const QString jar = res + QStringLiteral("/axmlprinter2.jar");
    QVERIFY(QFile::copy(TestSupport::resourcesDir() + QStringLiteral("/axmlprinter2.jar"), jar));
    QVERIFY(QDir().mkpath(res + QStringLiteral("/jvm")));
    const QString archive = res + QStringLiteral("/jvm/axmlprinter2.jsa");
    // "garbage" writes 4096 bytes of x where the archive belongs, "noarchive" leaves none, and
    // every other kind copies the real archive.
    if (kind == u"garbage")
        QVERIFY(writeFile(archive, QByteArray(4096, 'x')));
    else if (kind != u"noarchive")
        QVERIFY(QFile::copy(TestSupport::resourcesDir() + QStringLiteral("/jvm/axmlprinter2.jsa"), archive));

    // The .deps file holds a java line and then the jar's stat line; "java", "path" and "mtime"
    // each spoil one of these, and "nodeps" writes no file.
    QByteArray deps = "java " + QFile::encodeName(kind == u"java" ? QStringLiteral("/opt/other/bin/java") : canonicalJava())
        + '\n';
    deps += statLine(kind == u"path" ? TestSupport::resourcesDir() + QStringLiteral("/axmlprinter2.jar") : jar,
                     kind == u"mtime" ? -60 : 0);
    if (kind != u"nodeps")
        QVERIFY(writeFile(archive + QStringLiteral(".deps"), deps));

    QVWraskUtils::setResourceFolder(res);
    // The archive folder follows the resource folder.
    QCOMPARE(QVToolEnvironment::archiveFolder(), res + QStringLiteral("/jvm"));
    QCOMPARE(!QVToolEnvironment::currentArchive(QStringLiteral("axmlprinter2")).isNull(), offered);
    QCOMPARE(QVToolEnvironment::jvmOptions(QStringLiteral("axmlprinter2")).contains(archive), offered);
    // Tried with these very files: not made again, even though nothing came of it.
    QCOMPARE(QVToolEnvironment::staleArchives().contains(QStringLiteral("axmlprinter2")),
             !offered && kind != u"noarchive");

    // The tool runs all the same, its output as without us, nothing about the JVM in the log.
    const QString command = QStringLiteral("java -jar ") + QVShellWord::quote(jar) + QLatin1Char(' ')
        + QVShellWord::quote(m_apk);
    const Run run = runFramed(command, QStringLiteral("axmlprinter2"));
    QCOMPARE(run.status, 0);
    const TestSupport::ShellResult plain = TestSupport::sh(command);
    QCOMPARE(plain.exitCode, 0);
    // The tuned log must equal the plain run's standard output followed by its standard error.
    QCOMPARE(run.log, QString::fromUtf8(plain.out + plain.err));
}

void TestToolEnvironment::usersOwnOptionsComeLast()
{
    // The user's own options, ending in a space.
    qputenv("JDK_JAVA_OPTIONS", "-Dapkdesk.test=1 ");
    const QVRunEnvironment env = QVToolEnvironment::forTool(QStringLiteral("signapk"));
    const QByteArray value = env.value("JDK_JAVA_OPTIONS");
    QVERIFY(value.startsWith(QVToolEnvironment::jvmOptions(QStringLiteral("signapk")).toLocal8Bit()));
    // They follow the tool's options, with the trailing space gone.
    QVERIFY(value.endsWith(" -Dapkdesk.test=1"));
    // A real JVM, which prints the note, and the runner, which keeps it out of the log.
    const Run run = runFramed(QStringLiteral("java -XshowSettings:properties -version 2>&1 | grep -c 'apkdesk.test = 1'; "
                                             "java -version 2>&1 >/dev/null | grep -c 'Picked up'"),
                              QStringLiteral("signapk"));
    QCOMPARE(run.log, QStringLiteral("1\n1\n"));
}

QTEST_GUILESS_MAIN(TestToolEnvironment)
#include "tst_tool_environment.moc"
