/*
 * Checks QVOutputFile::replace, which hands a writer callback a device and puts what it wrote in
 * place of the target only when the callback returns true. An empty returned QString means
 * success, and any other text says why not. write lays down the old content first, and each test
 * then checks the file's bytes and what else is left in the folder.
 */
#include "catalogue/output_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The one atomic save: the old file stays whole unless the new one was written completely.
class TestOutputFile : public QObject
{
    Q_OBJECT
private slots:
    void replaceWritesTheNewContent();
    void cancelledReplaceKeepsTheOldFile();
    void replaceInAMissingFolderSaysWhy();

private:
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        // An unreadable file gives a marker text, so a failed compare shows why.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    QTemporaryDir m_tmp;
};

void TestOutputFile::replaceWritesTheNewContent()
{
    const QString path = m_tmp.filePath(QStringLiteral("a.txt"));
    QCOMPARE(QVOutputFile::write(path, "old"), QString());
    const QString why = QVOutputFile::replace(path, [](QIODevice &out) { return out.write("new") == 3; });
    QCOMPARE(why, QString());
    QCOMPARE(contents(path), QByteArray("new"));
    // Only a.txt remains: no temporary copy is left beside it.
    QCOMPARE(QDir(m_tmp.path()).entryList(QDir::Files), QStringList{"a.txt"});
}

void TestOutputFile::cancelledReplaceKeepsTheOldFile()
{
    const QString path = m_tmp.filePath(QStringLiteral("b.txt"));
    QCOMPARE(QVOutputFile::write(path, "old"), QString());
    const QString why = QVOutputFile::replace(path, [](QIODevice &out) {
        out.write("half");
        return false;
    });
    QVERIFY(!why.isEmpty());
    QCOMPARE(contents(path), QByteArray("old"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral("b.txt*")}, QDir::Files | QDir::Hidden),
             QStringList{"b.txt"});
}

void TestOutputFile::replaceInAMissingFolderSaysWhy()
{
    bool called = false;
    // The folder does not exist, so replace gives up before calling the writer and creates no
    // folders.
    const QString why = QVOutputFile::replace(m_tmp.filePath(QStringLiteral("no/such/c.txt")), [&called](QIODevice &) {
        called = true;
        return true;
    });
    QVERIFY(!why.isEmpty());
    QVERIFY(!called);
    QVERIFY(!QFileInfo::exists(m_tmp.filePath(QStringLiteral("no"))));
}

QTEST_GUILESS_MAIN(TestOutputFile)
#include "tst_output_file.moc"
