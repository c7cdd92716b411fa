/*
 * Runs the built apkdesk-cli as a child process and checks its encode and decode commands from the
 * outside, by exit code, standard output and standard error. The cli helper writes the given input
 * to standard input and then closes it, so the program reads to the end. Table-driven cases cover
 * conversions from standard input, a round trip through a file, and failures, whose message must
 * go to standard error.
 */
#include "common/test_support.h"

#include <QTest>

using namespace Qt::StringLiterals;

// apkdesk-cli encode / decode, run as a user would run them.
class TestCliUnicode : public QObject
{
    Q_OBJECT
private slots:
    void fromStandardInput_data();
    void fromStandardInput();
    void fromFile();
    void failures_data();
    void failures();

private:
    // QProcess passes the arguments without a shell. A crash is reported as exit code -1, and
    // waitForFinished uses Qt's default limit of 30 seconds.
    static TestSupport::ShellResult cli(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.start(TestSupport::binDir() + u"/apkdesk-cli"_s, args);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                p.readAllStandardError()};
    }
    QTemporaryDir m_tmp;
};

void TestCliUnicode::fromStandardInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("encode") << u"encode"_s << QByteArray("a\"b\xF0\x9F\x98\x80\n")
                            << QByteArray(R"(\u0061\u0022\u0062\ud83d\ude00\u000a)");
    QTest::newRow("encode empty") << u"encode"_s << QByteArray() << QByteArray();
    QTest::newRow("decode") << u"decode"_s << QByteArray(R"(\u4e2d\u6587 C:\\temp \101\n)")
                            << QByteArray("\xE4\xB8\xAD\xE6\x96\x87 C:\\temp A\n");
    QTest::newRow("decode pair") << u"decode"_s << QByteArray(R"(\ud83d\ude00)") << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("encode keeps a byte order mark") << u"encode"_s << QByteArray("\xEF\xBB\xBF" "a")
                                                    << QByteArray(R"(\ufeff\u0061)");
    QTest::newRow("decode doubled backslash before u") << u"decode"_s << QByteArray(R"(C:\\user)")
                                                       << QByteArray(R"(C:\user)");
    // An unpaired high or low surrogate does not fail: each becomes the same three-byte sequence,
    // and the text around it is kept.
    QTest::newRow("lone surrogate") << u"decode"_s << QByteArray(R"(x\ud800y\udfff)")
                                    << QByteArray("x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

void TestCliUnicode::fromStandardInput()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, output);
    const auto r = cli({command}, input);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, output);
}

void TestCliUnicode::fromFile()
{
    // The space in the file name checks that FILE is taken whole; decoding the encoded output must
    // give back the file's bytes exactly.
    const QString path = m_tmp.filePath(u"in put.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\xE4\xB8\xAD\"\n");
    file.close();
    const auto encoded = cli({u"encode"_s, path});
    QCOMPARE(encoded.exitCode, 0);
    QCOMPARE(encoded.out, QByteArray(R"(\u4e2d\u0022\u000a)"));
    const auto decoded = cli({u"decode"_s}, encoded.out);
    QCOMPARE(decoded.exitCode, 0);
    QCOMPARE(decoded.out, QByteArray("\xE4\xB8\xAD\"\n"));
}

void TestCliUnicode::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    // Positions count from 1: in ab\"c the backslash is character 3. Exit code 1 marks input that
    // cannot be read.
    QTest::newRow("backslash before quote")
        << QStringList{u"decode"_s} << QByteArray(R"(ab\"c)") << 1
        << QByteArray("apkdesk-cli: cannot read the escapes: the backslash at character 3 is followed by a double quote\n");
    QTest::newRow("backslash at the end")
        << QStringList{u"decode"_s} << QByteArray(R"(abc\)") << 1
        << QByteArray("apkdesk-cli: cannot read the escapes: the backslash at character 4 ends the text\n");
    QTest::newRow("u without digits")
        << QStringList{u"decode"_s} << QByteArray(R"(ab\uxyz)") << 1
        << QByteArray("apkdesk-cli: cannot read the escapes: the backslash at character 3 is followed by \"u\" and no hexadecimal digit\n");
    QTest::newRow("U at the end")
        << QStringList{u"decode"_s} << QByteArray(R"(a\U)") << 1
        << QByteArray("apkdesk-cli: cannot read the escapes: the backslash at character 2 is followed by \"U\" and no hexadecimal digit\n");
    // Positions count characters: the emoji before the backslash is one, not two.
    QTest::newRow("position in characters")
        << QStringList{u"decode"_s} << QByteArray("\xF0\x9F\x98\x80\xC3\xA9\\\"") << 1
        << QByteArray("apkdesk-cli: cannot read the escapes: the backslash at character 3 is followed by a double quote\n");
    // A read error carries the system's message after the path; a usage error such as a second
    // FILE exits with 2 instead of 1.
    QTest::newRow("missing file") << QStringList{u"encode"_s, u"/nonexistent/in.txt"_s} << QByteArray() << 1
                                  << QByteArray("apkdesk-cli: cannot read /nonexistent/in.txt: No such file or directory\n");
    QTest::newRow("two files") << QStringList{u"decode"_s, u"a"_s, u"b"_s} << QByteArray() << 2
                               << QByteArray("apkdesk-cli: decode takes at most one FILE\n");
}

void TestCliUnicode::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    const auto r = cli(args, input);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.err, message);
    // Standard output must stay empty on every failure, so no partial result is written before the
    // error.
    QCOMPARE(r.out, QByteArray());
}

QTEST_GUILESS_MAIN(TestCliUnicode)
#include "tst_cli_unicode.moc"
