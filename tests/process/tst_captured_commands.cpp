/*
 * Drives QVProcessRun through /bin/sh and through the host's zip and unzip, and checks only what a
 * run returns. captured() gives a command's stdout decoded as text, and the rows below require a
 * null QString when those bytes are not valid UTF-8. memberBytes() gives the raw stdout of the
 * shell line that QVUnzipCommand builds for one member. Archives are built in the shared temporary
 * folder m_tmp, each test in its own subfolder, with names chosen so that reading them as shell
 * syntax or as unzip patterns shows up as wrong bytes or a stray file. The last tests run captures
 * on a worker thread and require that a command whose output has closed does not hold up the call.
 */
#include "common/test_support.h"

#include "process/process_run.h"
#include "text/unzip_command.h"

#include <QScopeGuard>
#include <QTest>

#include <csignal>

namespace {

// A command line's standard output whole, as text; what it leaves running once its output
// has ended gets a moment to exit.
QString captured(const QString &commandLine)
{
    // The moment mentioned above is 250 ms, far below the 1000-second sleeps that
    // closedOutputEndsTheCall leaves running.
    QVRunLimits limits;
    limits.exitAfterOutputMs = 250;
    return QVProcessRun::run(QVProcessCommand::shellLine(commandLine), limits).outText();
}

// A member's stored bytes through unzip.
QByteArray memberBytes(const QString &member, const QString &zipPath)
{
    // Default limits; missingMemberOrArchive expects an absent member or archive to give empty
    // bytes here.
    return QVProcessRun::run(QVProcessCommand::shellLine(QVUnzipCommand::readMember(zipPath, member))).out;
}

} // namespace

// Captured runs against the real /bin/sh and the host's zip and unzip.
class TestCapturedCommands : public QObject
{
    Q_OBJECT
private slots:
    void capturedText_data();
    void capturedText();
    void hostileNames_data();
    void hostileNames();
    void namesAreNotPatterns_data();
    void namesAreNotPatterns();
    void missingMemberOrArchive();
    void largeMember();
    void fromWorkerThread();
    void closedOutputEndsTheCall_data();
    void closedOutputEndsTheCall();

private:
    // One temporary folder for the whole class; each test builds under its own subfolder, and
    // hostileNames checks for a stray pwned file at its top.
    QTemporaryDir m_tmp;
};

void TestCapturedCommands::capturedText_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("expected"); // "<null>" stands for the absent text
    QTest::newRow("plain") << "printf 'a b\\nc'" << "a b\nc";
    QTest::newRow("utf-8") << "printf '\\303\\251\\342\\202\\254'" << QString::fromUtf8("é€");
    QTest::newRow("shell syntax is the shell's") << "echo a; echo b | tr b c" << "a\nc\n";
    QTest::newRow("stderr only") << "echo oops >&2" << "";
    QTest::newRow("nothing") << "true" << "";
    QTest::newRow("failing command") << "echo partial; exit 4" << "partial\n";
    // Bytes that are not valid UTF-8 must give a null QString, and a character cut off at the end
    // counts the same.
    QTest::newRow("invalid byte") << "printf 'a\\377b'" << "<null>";
    QTest::newRow("truncated character") << "printf 'a\\303'" << "<null>";
    // Far beyond a pipe's buffer: the read must drain while the command writes.
    QTest::newRow("3 MB") << "head -c 3000000 /dev/zero | tr '\\0' x" << QString(3000000, u'x');
}

void TestCapturedCommands::capturedText()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, expected);
    const QString got = captured(commandLine);
    // "<null>" rows expect a null result; every other row must be non-null, so a command with no
    // output yields empty text rather than null.
    if (expected == u"<null>") {
        QVERIFY(got.isNull());
    } else {
        QVERIFY(!got.isNull());
        // Sizes are compared first, so a mismatch in the 3 MB row reports two lengths before any
        // full compare.
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got, expected);
    }
}

void TestCapturedCommands::hostileNames_data()
{
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QString>("memberName");
    // The file the embedded touch commands would create; hostileNames fails if it exists after the
    // read.
    const QString pwned = m_tmp.path() + "/pwned";
    QTest::newRow("spaces") << "my app.apk" << "res/drawable hdpi/icon 1.png";
    QTest::newRow("single quotes") << "it's.apk" << "res/'q'.png";
    QTest::newRow("double quotes") << "\"x\".apk" << "a\"b\".png";
    QTest::newRow("dollar") << "$HOME.apk" << "$(touch " + pwned + ").png";
    // A '/' in an archive name would be a path separator, so this row's touch target has its
    // slashes turned into underscores.
    QTest::newRow("semicolon") << "a;touch " + QString(pwned).replace('/', '_') + ".apk"
                               << "b; touch " + pwned;
    QTest::newRow("asterisk") << "*.apk" << "res/*.png";
    QTest::newRow("backquote and ampersand") << "`id`&.apk" << "x & touch " + pwned;
}

void TestCapturedCommands::hostileNames()
{
    QFETCH(QString, archiveName);
    QFETCH(QString, memberName);
    QVERIFY(m_tmp.isValid());
    // Each row gets a folder named after its data tag, so the files of different rows never meet.
    const QString dir = m_tmp.path() + "/" + QTest::currentDataTag();
    // The member may have a folder part, e.g. "res/drawable hdpi" in the spaces row, which must
    // exist before the file is written.
    QVERIFY(QDir().mkpath(dir + "/in/" + QFileInfo(memberName).path()));
    // A fixed 8-byte header, then 4096 bytes of i*7 cut to char, so the payload spans many byte
    // values, zero included, and any text conversion on the way would change it.
    QByteArray payload("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < 4096; ++i)
        payload.append(char(i * 7));
    QFile member(dir + "/in/" + memberName);
    QVERIFY(member.open(QIODevice::WriteOnly));
    member.write(payload);
    member.close();

    const QString archive = dir + "/" + archiveName;
    QProcess zip;
    zip.setWorkingDirectory(dir + "/in");
    // zip runs without a shell, from inside "in", so the member is stored under exactly the given
    // relative name; -nw keeps wildcard characters in it literal and -X leaves out extra file
    // attributes.
    zip.start("zip", {"-q", "-X", "-nw", archive, memberName});
    QVERIFY(zip.waitForFinished());
    QCOMPARE(zip.exitCode(), 0);

    // The bytes must come back unchanged, and no part of either name may have run as a command.
    QCOMPARE(memberBytes(memberName, archive), payload);
    QVERIFY(!QFile::exists(m_tmp.path() + "/pwned"));
}

void TestCapturedCommands::namesAreNotPatterns_data()
{
    // Beside the archive lie decoy archives, and in it decoy members, that unzip would pick
    // (too) if it read the names as patterns or options.
    QTest::addColumn<QString>("archiveName");
    QTest::addColumn<QString>("memberName");
    QTest::addColumn<QStringList>("decoyArchives");
    QTest::addColumn<QStringList>("decoyMembers");
    QTest::newRow("archive with [12]") << "app[12].apk" << "icon.png" << QStringList{"app1.apk"} << QStringList();
    QTest::newRow("archive with ?") << "app?.apk" << "icon.png" << QStringList{"app1.apk"} << QStringList();
    QTest::newRow("archive with *") << "app*.apk" << "icon.png" << QStringList{"app-old.apk"} << QStringList();
    QTest::newRow("archive with a backslash") << "a\\[b].apk" << "icon.png" << QStringList{"a[b].apk", "ab.apk"}
                                              << QStringList();
    QTest::newRow("relative archive starting with -") << "-v.apk" << "icon.png" << QStringList() << QStringList();
    QTest::newRow("member with *") << "app.apk" << "ic*.png" << QStringList() << QStringList{"ic1.png", "ic2.png"};
    QTest::newRow("member with [1]") << "app.apk" << "ic[1].png" << QStringList() << QStringList{"ic1.png"};
    QTest::newRow("member with ?") << "app.apk" << "ic?.png" << QStringList() << QStringList{"ic1.png"};
    QTest::newRow("member with a backslash") << "app.apk" << "b\\c.png" << QStringList() << QStringList{"bc.png"};
    QTest::newRow("member -x") << "app.apk" << "-x" << QStringList() << QStringList{"other.png"};
}

void TestCapturedCommands::namesAreNotPatterns()
{
    QFETCH(QString, archiveName);
    QFETCH(QString, memberName);
    QFETCH(QStringList, decoyArchives);
    QFETCH(QStringList, decoyMembers);
    // A per-row counter, not the data tag, names the folder, so none of the row's pattern
    // characters reach the path.
    static int round = 0;
    const QString dir = m_tmp.path() + "/patterns-" + QString::number(++round);
    QVERIFY(QDir().mkpath(dir));
    // The real member holds "the member", and each decoy holds text naming itself, so a wrong pick
    // shows which decoy was read.
    QList<QPair<QString, QByteArray>> members{{memberName, "the member"}};
    for (const QString &decoy : decoyMembers)
        members.append({decoy, "decoy member " + decoy.toUtf8()});
    QVERIFY(TestSupport::zipMembers(dir + "/" + archiveName, members, dir + "/in"));
    // Each decoy archive holds a member with the real member's name, so opening a decoy archive
    // would return its own text.
    for (const QString &decoy : decoyArchives)
        QVERIFY(TestSupport::zipMembers(dir + "/" + decoy, {{memberName, "decoy archive " + decoy.toUtf8()}},
                                        dir + "/in"));

    // Relative to the archive's folder, as a user may give it.
    const QString previous = QDir::currentPath();
    // The archive is then given by its bare name, so in the "-v.apk" row unzip gets a word that
    // starts with '-'.
    QVERIFY(QDir::setCurrent(dir));
    const QByteArray read = memberBytes(memberName, archiveName);
    // The previous folder is restored before the compare, because a failing QCOMPARE returns at
    // once and would leave later tests in dir.
    QVERIFY(QDir::setCurrent(previous));
    QCOMPARE(read, QByteArray("the member"));
}

void TestCapturedCommands::missingMemberOrArchive()
{
    const QString dir = m_tmp.path() + "/missing";
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + "/only.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("here");
    f.close();
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.start("zip", {"-q", "a.zip", "only.txt"});
    QVERIFY(zip.waitForFinished());
    // A present member comes back whole; an absent member and an absent archive both yield empty
    // bytes.
    QCOMPARE(memberBytes("only.txt", dir + "/a.zip"), QByteArray("here"));
    QCOMPARE(memberBytes("other.txt", dir + "/a.zip"), QByteArray());
    QCOMPARE(memberBytes("only.txt", dir + "/nope.zip"), QByteArray());
}

void TestCapturedCommands::largeMember()
{
    const QString dir = m_tmp.path() + "/large";
    QVERIFY(QDir().mkpath(dir));
    QByteArray big;
    // 400000 lines, each holding i*2654435761u in decimal after the unsigned product wraps; i=1
    // gives "2654435761", and the lines together pass 1 MB.
    for (int i = 0; i < 400000; ++i)
        big.append(QByteArray::number(i * 2654435761u)).append('\n');
    QFile f(dir + "/big.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(big);
    f.close();
    QProcess zip;
    zip.setWorkingDirectory(dir);
    zip.start("zip", {"-q", "a.zip", "big.bin"});
    QVERIFY(zip.waitForFinished());
    // The size check guards the test's premise that the member is far larger than one read.
    QVERIFY(big.size() > 1000000);
    QCOMPARE(memberBytes("big.bin", dir + "/a.zip"), big);
}

void TestCapturedCommands::fromWorkerThread()
{
    QString text;
    QByteArray bytes;
    // Both kinds of call run off the main thread: an echo through the shell, and an unzip read of
    // an archive that does not exist.
    TestSupport::TestThread worker([&] {
        text = captured("echo worker");
        bytes = memberBytes("x", m_tmp.path() + "/none.zip");
    });
    // A call that never returns fails here after two minutes instead of hanging the test run.
    QVERIFY(worker.wait(120000));
    QCOMPARE(text, QString("worker\n"));
    QVERIFY(bytes.isEmpty());
}

void TestCapturedCommands::closedOutputEndsTheCall_data()
{
    // PIDS stands for a file that receives the pids of what the command leaves running.
    QTest::addColumn<QString>("commandLine");
    // "exec >&-" closes the shell's stdout, and the second exec then replaces the shell with
    // sleep, so the pid in PIDS stays alive as sleep.
    QTest::newRow("the shell itself goes on") << "echo $$ > PIDS; echo out; exec >&-; exec sleep 1000";
    // Here the shell itself stays and waits on a background sleep, whose pid is appended to PIDS
    // as a second line.
    QTest::newRow("a child goes on") << "echo $$ > PIDS; echo out; exec >&-; sleep 1000 & echo $! >> PIDS; wait";
}

void TestCapturedCommands::closedOutputEndsTheCall()
{
    // Once the output has ended, the call returns with it, and what the command left
    // running is ended and reaped rather than waited for.
    QFETCH(QString, commandLine);
    QVERIFY(m_tmp.isValid());
    // One pid file per row, named after the data tag with spaces turned into dashes.
    const QString pidFile = m_tmp.filePath(QStringLiteral("pids-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    commandLine.replace("PIDS", pidFile);
    // Reads whatever pids have been written so far; a missing file gives an empty list.
    const auto pids = [&] {
        QFile f(pidFile);
        QList<qint64> list;
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (!line.isEmpty())
                    list << line.toLongLong();
            }
        }
        return list;
    };
    QString text;
    // The capture runs on a worker, so that a call which never returns is caught by the timed wait
    // below.
    TestSupport::TestThread worker([&] { text = captured(commandLine); });
    // Should the call never return, its processes are ended so that the thread can be.
    const auto release = qScopeGuard([&] {
        // This runs on every return from the function, early returns from a failed check included;
        // the unbounded wait relies on the kills having let the call return.
        for (const qint64 pid : pids())
            ::kill(pid_t(pid), SIGKILL);
        worker.wait();
    });
    // A minute is far short of sleep's 1000 seconds, so passing means the call returned once the
    // output closed.
    QVERIFY2(worker.wait(60000), "still waiting for a command whose output has ended");
    QCOMPARE(text, QStringLiteral("out\n"));
    const QList<qint64> left = pids();
    // The file is read again after the call; an empty list would mean the command did not get as
    // far as writing its pid.
    QVERIFY(!left.isEmpty());
    // The shell was our child: reaped, not a zombie. What it started is gone too.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(left.first())));
    // Every recorded pid must vanish within ten seconds: the shell or its exec'd sleep, and in the
    // second row also the background sleep.
    for (const qint64 pid : left)
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::processGone(pid), 10000);
}

QTEST_GUILESS_MAIN(TestCapturedCommands)
#include "tst_captured_commands.moc"
