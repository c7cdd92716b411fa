/*
 * Checks how QVCommand builds a shell line from a prefix and its four fields, and how
 * QVShellWord::quote makes one shell word from a path. It then confirms through a real /bin/sh
 * that quoted words come back unchanged and unsplit, for both fixed and random bytes. It also
 * confirms that a hostile path runs none of its embedded commands.
 */
#include "catalogue/command.h"
#include "common/test_support.h"
#include "text/shell_word.h"

#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QTest>

class TestCommand : public QObject
{
    Q_OBJECT
private slots:
    void expansion_data();
    void expansion();
    void shellWordTable_data();
    void shellWordTable();
    void shellWordRoundTripsArbitraryBytes();
    void hostilePathReachesToolAsOneArgument();
};

void TestCommand::expansion_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("fields"); // inParam inPath outParam outPath
    QTest::addColumn<QString>("expected");

    QTest::newRow("placeholders") << "java -jar 'R/a.jar'"
                                  << QStringList{"d -f", "{in}", "-o", "{out}"}
                                  << "java -jar 'R/a.jar' d -f '{in}' -o '{out}'";
    // The line is the prefix, inParam, quoted inPath, outParam and quoted outPath, joined by
    // single spaces. Empty fields keep their spaces: "P" + " " + "" + " " + "'/a'" gives "P
    // '/a'".
    QTest::newRow("empty inParam keeps two spaces") << "P" << QStringList{"", "/a", "", "/b"}
                                                    << "P  '/a'  '/b'";
    QTest::newRow("no output ends in two spaces") << " 'R/aapt'"
                                                  << QStringList{"dump badging", "/x.apk", "", ""}
                                                  << " 'R/aapt' dump badging '/x.apk'  ";
    // An empty path quotes to nothing rather than '', so its word disappears and leaves only the
    // doubled space.
    QTest::newRow("empty source leaves its word out") << "P" << QStringList{"b", "", "-o", "/o"}
                                                      << "P b  -o '/o'";
    // outParam is not quoted, so >> reaches the shell as a redirection into the quoted output
    // path.
    QTest::newRow("redirection stays verbatim") << "java -jar 'R/x.jar'"
                                                << QStringList{"", "/a b.apk", ">>", "/a b-M.xml"}
                                                << "java -jar 'R/x.jar'  '/a b.apk' >> '/a b-M.xml'";
}

void TestCommand::expansion()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, fields);
    QFETCH(QString, expected);
    const QVCommand cmd(QStringLiteral("tool"), fields[0], fields[1], fields[2], fields[3], QStringLiteral("T"));
    QCOMPARE(cmd.execCommandWithTool(prefix), expected);
    QCOMPARE(cmd.inPath(), fields[1]); // expansion leaves the template alone
}

void TestCommand::shellWordTable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("word");
    QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
    // A null path gives the literal text "(null)", unlike the empty path above it.
    QTest::newRow("absent") << QString() << QStringLiteral("(null)");
    QTest::newRow("plain") << "/a/b.apk" << "'/a/b.apk'";
    QTest::newRow("space") << "/My Apps/x" << "'/My Apps/x'";
    // Closes the quote, adds an escaped quote, and reopens: it's becomes 'it'\''s'.
    QTest::newRow("quote") << "it's" << "'it'\\''s'";
    QTest::newRow("only quotes") << "''" << "''\\'''\\'''";
    // Inside single quotes, $ and backquotes are plain characters.
    QTest::newRow("dollar backquote") << "$(id)`id`" << "'$(id)`id`'";
}

void TestCommand::shellWordTable()
{
    QFETCH(QString, path);
    QFETCH(QString, word);
    QCOMPARE(QVShellWord::quote(path), word);
}

// Every byte string must come back from /bin/sh as exactly one unchanged argument. The
// script is read from a file so that non-UTF-8 bytes reach the shell untouched.
void TestCommand::shellWordRoundTripsArbitraryBytes()
{
    QList<QByteArray> cases{
        "a b", "'", "''", "\\", "\\'", "\"", "$(touch /tmp/pwned)", "`id`", "a\nb", "\n",
        "-rf", "--", "~", "~root", "*", "?[a]", ";|&<>", "\t", "\xff\xfe\x80", "\xc3",
        "!$HOME", "{a,b}", "#comment", "a'b\"c\\d$e`f",
    };
    auto *rng = QRandomGenerator::global();
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 23, since the upper bound is exclusive.
        QByteArray b(int(rng->bounded(1, 24)), Qt::Uninitialized);
        for (char &c : b) {
            c = char(rng->bounded(1, 256)); // NUL cannot be an argument
        }
        cases << b;
    }

    // printf reuses its format for each argument, so every argument comes out followed by a NUL.
    QByteArray script = "printf '%s\\0'";
    for (const QByteArray &c : std::as_const(cases))
        script += ' ' + QVShellWord::quote(c);
    script += '\n';
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(script);
    file.flush();

    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {file.fileName()});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitCode(), 0);
    QList<QByteArray> got = p.readAllStandardOutput().split('\0');
    // The NUL after the last argument leaves one empty piece at the end.
    QCOMPARE(got.takeLast(), QByteArray());
    // An equal count shows that no argument was split or merged by the shell.
    QCOMPARE(got.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i)
        QCOMPARE(got.at(i), cases.at(i));
}

void TestCommand::hostilePathReachesToolAsOneArgument()
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // The path holds a quote, a $() substitution, backquotes and a glob; the marker file can only
    // appear if the shell runs one of the substitutions.
    const QString hostile = QStringLiteral("/x/it's $(touch %1);`touch %1`*.apk").arg(marker);
    const QVCommand cmd(QStringLiteral("t"), QStringLiteral(""), hostile, QStringLiteral(""),
                        QStringLiteral(""), QStringLiteral(""));
    // printf stands in for the tool and prints each argument on a line of its own. The fields
    // other than inPath are empty and add no words, so the only output line is the path.
    const auto r = TestSupport::sh(cmd.execCommandWithTool(QStringLiteral("printf '%s\\n'")));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), hostile + QLatin1Char('\n'));
    // The marker's absence shows that neither substitution ran.
    QVERIFY(!QFile::exists(marker));
}

QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
