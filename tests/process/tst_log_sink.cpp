/*
 * Tests the log sink behind QVTaskUtils::printToolLog and setLogArea. Text printed from any thread
 * must reach the registered area only when the main event loop turns, combined into as few appends
 * as it can be. Null text is never passed on, and each thread's lines keep their order. Text
 * queued before a clear still lands afterwards. Text printed before or while the area is unset
 * never shows up. init and cleanup give every test a fresh CollectingLogArea that is registered
 * only for that test.
 */
#include "process/log_area.h"
#include "process/task_utils.h"

#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Keeps each appendText call as its own entry in m_appends, so tests can count how many batches
// arrived, while m_text holds everything joined; clear() empties m_text but leaves m_appends
// alone.
class CollectingLogArea : public QVLogArea
{
public:
    void appendText(const QString &text) override
    {
        m_text += text;
        m_appends << text;
    }
    QString text() const override { return m_text; }
    void clear() override { m_text.clear(); }
    QStringList m_appends;

private:
    QString m_text;
};

} // namespace

// The log sink: order, coalescing, and what happens around clears and missing areas.
class TestLogSink : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void appendsLandInOneBatchInOrder();
    void nullAndEmptyTexts();
    void orderAcrossThreads();
    void clearThenQueuedAppends();
    void noLogArea();
    void destroyedLogAreaUnsetsItself();

private:
    std::unique_ptr<CollectingLogArea> m_log;
};

void TestLogSink::init()
{
    m_log = std::make_unique<CollectingLogArea>();
    QVTaskUtils::setLogArea(m_log.get());
}

// Unsets the area before freeing it, so the sink is not left pointing at a freed object between
// tests.
void TestLogSink::cleanup()
{
    QVTaskUtils::setLogArea(nullptr);
    m_log.reset();
}

// All 1000 prints are queued before the event loop runs, so their delivery shows whether queued
// text is combined.
void TestLogSink::appendsLandInOneBatchInOrder()
{
    for (int i = 0; i < 1000; ++i)
        QVTaskUtils::printToolLog(QString::number(i) + u' ');
    // Nothing before the main loop turns; then all of it in one append, unchanged.
    QCOMPARE(m_log->text(), QString());
    // QTRY_VERIFY spins the event loop, which is what lets the queued text be delivered.
    QTRY_VERIFY(!m_log->text().isEmpty());
    QString expected;
    for (int i = 0; i < 1000; ++i)
        expected += QString::number(i) + u' ';
    // A list with exactly one element, "0 1 2 … 999 ", shows that the 1000 prints arrived as one
    // append and in order.
    QCOMPARE(m_log->m_appends, QStringList{expected});
    QCOMPARE(QVTaskUtils::logArea(), m_log.get());
}

// A null string must produce no append even after the event loop has had a chance to run. Empty
// and partial texts are joined as they are, with no line breaks added: "" + "no line break" + "
// continued\n".
void TestLogSink::nullAndEmptyTexts()
{
    QVTaskUtils::printToolLog(QString());
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVERIFY(m_log->m_appends.isEmpty());
    QVTaskUtils::printToolLog(QStringLiteral(""));
    QVTaskUtils::printToolLog(QStringLiteral("no line break"));
    QVTaskUtils::printToolLog(QStringLiteral(" continued\n"));
    QTRY_COMPARE(m_log->text(), QStringLiteral("no line break continued\n"));
}

// Four threads each print 20000 numbered lines while the main thread keeps delivering. Lines from
// different threads may interleave, but each thread's lines must stay in order.
void TestLogSink::orderAcrossThreads()
{
    QVTaskUtils::printToolLog(QStringLiteral("main first\n"));
    const int threads = 4;
    const int perThread = 20000;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([t] {
            for (int i = 0; i < perThread; ++i)
                QVTaskUtils::printToolLog(QStringLiteral("%1:%2\n").arg(t).arg(i));
        }));
        workers.back()->start();
    }
    // Keep the main loop turning while they submit, so batches interleave with writes.
    for (auto &w : workers)
        QVERIFY(QTest::qWaitFor([&] { return w->isFinished(); }, 120000));
    // The count is 4 × 20000 thread lines + 1 main line = 80001.
    QTRY_COMPARE(m_log->text().count(u'\n'), threads * perThread + 1);
    QVERIFY(m_log->m_appends.size() >= 1);

    const QStringList lines = m_log->text().split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), QStringLiteral("main first"));
    // next[t] is the index expected next from thread t; after "2:0" and "2:1" have been seen,
    // next[2] is 2.
    QList<int> next(threads, 0);
    for (qsizetype k = 1; k < lines.size(); ++k) {
        const QStringList parts = lines.at(k).split(u':');
        QCOMPARE(parts.size(), 2);
        const int t = parts.at(0).toInt();
        QCOMPARE(parts.at(1).toInt(), next[t]);
        ++next[t];
    }
    QCOMPARE(next, QList<int>(threads, perThread));
}

// The clear falls between the second print and its delivery, so the area is empty for a moment and
// then receives only the queued line.
void TestLogSink::clearThenQueuedAppends()
{
    QVTaskUtils::printToolLog(QStringLiteral("old\n"));
    QTRY_COMPARE(m_log->text(), QStringLiteral("old\n"));
    QVTaskUtils::printToolLog(QStringLiteral("queued before the clear\n"));
    m_log->clear();
    QCOMPARE(m_log->text(), QString());
    QTRY_COMPARE(m_log->text(), QStringLiteral("queued before the clear\n"));
}

// Both "pending" (queued before the unset) and "while unset" must be gone once the area is set
// again; only "after\n" appears.
void TestLogSink::noLogArea()
{
    QVTaskUtils::printToolLog(QStringLiteral("pending\n"));
    QVTaskUtils::setLogArea(nullptr);
    QVTaskUtils::printToolLog(QStringLiteral("while unset\n"));
    QTest::qWait(0);
    QCoreApplication::processEvents();
    QVTaskUtils::setLogArea(m_log.get());
    QVTaskUtils::printToolLog(QStringLiteral("after\n"));
    QTRY_COMPARE(m_log->text(), QStringLiteral("after\n"));
}

// Destroying the area while text is still queued for it must unset it at once, and delivering the
// queued text must leave it unset.
void TestLogSink::destroyedLogAreaUnsetsItself()
{
    QVTaskUtils::printToolLog(QStringLiteral("for a dead area\n"));
    m_log.reset();
    QCOMPARE(QVTaskUtils::logArea(), nullptr);
    // The queued append runs now and must not touch the destroyed area.
    QCoreApplication::processEvents();
    QCOMPARE(QVTaskUtils::logArea(), nullptr);
}

QTEST_GUILESS_MAIN(TestLogSink)
#include "tst_log_sink.moc"
