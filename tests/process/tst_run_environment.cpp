/*
 * Checks two things a run environment does: the QVLineFilter that drops whole lines from a byte
 * stream, and the variables a shell process or a framed task is started with. Each filter row is
 * replayed with every piece size, from one byte up to one past the whole input, so a hidden line
 * that is split across pieces must still vanish while near-misses pass through untouched. The
 * runner test sets the collecting log, which is a local, as the log area and sets it back to null
 * before returning.
 */
#include "common/collecting_log_area.h"
#include "process/log_area.h"
#include "process/run_environment.h"
#include "process/shell_process.h"
#include "process/task_utils.h"

#include <QSignalSpy>
#include <QTest>

// What a run adds to its environment, and the lines it keeps out of the log.
class TestRunEnvironment : public QObject
{
    Q_OBJECT
private slots:
    void lineFilter_data();
    void lineFilter();
    void shellGetsTheVariables();
    void runnerHidesOnlyTheNamedLines();
};

void TestRunEnvironment::lineFilter_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // The line to hide, 24 bytes; with its newline, the "alone" row is 25 bytes long.
    const QByteArray note = "NOTE: Picked up X: -a -b";
    QTest::newRow("alone") << note + '\n' << QByteArray();
    QTest::newRow("first of several") << note + "\nI: one\nW: two\n" << QByteArray("I: one\nW: two\n");
    QTest::newRow("twice, two JVMs") << "a\n" + note + "\nb\n" + note + "\n" << QByteArray("a\nb\n");
    QTest::newRow("longer line kept") << note + " -c\n" << note + " -c\n";
    QTest::newRow("shorter line kept") << QByteArray("NOTE: Picked up X: -a\n") << QByteArray("NOTE: Picked up X: -a\n");
    QTest::newRow("not at a line start") << "x " + note + "\n" << "x " + note + "\n";
    // A match with no newline after it is kept, even by finish(): only a line that has ended is
    // hidden.
    QTest::newRow("without its line end") << note << note;
    QTest::newRow("other text") << QByteArray("no newline at all") << QByteArray("no newline at all");
    // Only the hidden line goes; the empty lines around it keep their newlines, so four newlines
    // become three.
    QTest::newRow("empty lines") << "\n\n" + note + "\n\n" << QByteArray("\n\n\n");
}

// Every way of cutting the stream into pieces gives what filtering it whole gives.
void TestRunEnvironment::lineFilter()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    // Several hidden lines can be given; the second one occurs in no row and must not disturb the
    // first.
    const QList<QByteArray> hidden{"NOTE: Picked up X: -a -b", "unrelated line"};
    // With 25 bytes and a piece of 10, the inner loop feeds pieces of 10, 10 and 5: the min keeps
    // the last slice inside the array. The largest piece size feeds the whole input in one call.
    for (qsizetype piece = 1; piece <= input.size() + 1; ++piece) {
        QVLineFilter filter(hidden);
        QByteArray out;
        for (qsizetype i = 0; i < input.size(); i += piece)
            out += filter.filter(QByteArrayView(input).sliced(i, std::min(piece, input.size() - i)));
        // The filter may still hold a partial line at the end of the input; finish() hands it
        // back, so rows without a final newline would lose bytes without it.
        out += filter.finish();
        QCOMPARE(out, expected);
    }
    // A filter with no hidden lines passes every row through byte for byte.
    QVLineFilter none;
    QCOMPARE(none.filter(input) + none.finish(), input);
}

void TestRunEnvironment::shellGetsTheVariables()
{
    // Set in the test's own process so the shell inherits them; REPLACED is given a new value by
    // the run, which must win over the inherited one.
    qputenv("APKDESK_TEST_INHERITED", "kept");
    qputenv("APKDESK_TEST_REPLACED", "old");
    QVRunEnvironment env;
    env.variables = {{"APKDESK_TEST_NEW", "a b 'c'"}, {"APKDESK_TEST_REPLACED", "new"}};
    QVShellProcess process;
    QVShellProcess::Options options;
    options.environment = &env;
    // grep -c counts the lines that start with the name, so the closing "1" shows the variable is
    // set once, not old and new side by side; the value with spaces and quotes arrives unchanged.
    QVERIFY(process.start(QStringLiteral("/bin/sh"),
                          QStringLiteral("printf '%s|%s|%s|' \"$APKDESK_TEST_INHERITED\" \"$APKDESK_TEST_NEW\" "
                                         "\"$APKDESK_TEST_REPLACED\"; env | grep -c '^APKDESK_TEST_REPLACED='"),
                          options));
    const QByteArray out = process.readStdoutToEnd();
    QCOMPARE(process.waitForExit(), 0);
    QCOMPARE(out, QByteArray("kept|a b 'c'|new|1\n"));

    // Without one, the process's own environment as it is.
    QVShellProcess plain;
    // Empty options carry no environment, so the inherited "old" is what the shell sees.
    QVERIFY(plain.start(QStringLiteral("/bin/sh"), QStringLiteral("printf %s \"$APKDESK_TEST_REPLACED\""), {}));
    QCOMPARE(plain.readStdoutToEnd(), QByteArray("old"));
    QCOMPARE(plain.waitForExit(), 0);
}

void TestRunEnvironment::runnerHidesOnlyTheNamedLines()
{
    CollectingLogArea log;
    QVTaskUtils::setLogArea(&log);
    QVRunEnvironment env;
    env.variables = {{"APKDESK_TEST_OPTS", "-x"}};
    // The hidden line is the note exactly as the shell expands it with -x; the -y note differs and
    // must stay in the log.
    env.hiddenErrorLines = {"NOTE: Picked up APKDESK_TEST_OPTS: -x"};
    // The note on stderr as a JVM prints it, once per JVM, between real output.
    const QString command = QStringLiteral(
        "for i in 1 2; do echo \"NOTE: Picked up APKDESK_TEST_OPTS: $APKDESK_TEST_OPTS\" >&2; echo \"out $i\"; done; "
        "echo 'NOTE: Picked up APKDESK_TEST_OPTS: -y' >&2; echo 'E: failed' >&2; exit 3");
    QSignalSpy finished(QVTaskUtils::events(), &QVTaskEvents::taskFinished);
    // Frames, shown text and environment go in; the returned id is matched against the finished
    // signal.
    const quint64 id = QVTaskUtils::runFramed(command, {QStringLiteral("[start]\n"), QStringLiteral("[end]\n")},
                                              QStringLiteral("shown\n"), QString(), nullptr, &env);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toULongLong(), id);
    // The shell's exit 3 comes through as the status argument.
    QCOMPARE(finished.at(0).at(1).toInt(), 3);
    // The test waits until the log ends with the end frame before reading the log.
    QTRY_VERIFY(log.text().endsWith(QStringLiteral("[end]\n")));
    const QString text = log.text();
    // Both -x notes, one from each pass of the loop, are gone.
    QVERIFY2(!text.contains(QStringLiteral("APKDESK_TEST_OPTS: -x")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("out 1\n")));
    QVERIFY(text.contains(QStringLiteral("out 2\n")));
    QVERIFY(text.contains(QStringLiteral("NOTE: Picked up APKDESK_TEST_OPTS: -y\n")));
    QVERIFY(text.contains(QStringLiteral("E: failed\n")));
    // The log opens with the start frame and the shown text, then the start frame again.
    QVERIFY(text.startsWith(QStringLiteral("[start]\nshown\n[start]\n")));
    QVTaskUtils::setLogArea(nullptr);
}

QTEST_GUILESS_MAIN(TestRunEnvironment)
#include "tst_run_environment.moc"
