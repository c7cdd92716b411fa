#pragma once

#include "diagnosis/diagnosis_base.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// A diagnosis scanner on a thread of its own, so that matching never holds up whoever
// feeds it: feeding shares the text (no copy) and returns at once. The knowledge base is
// read and compiled on that thread too. Commands are carried out in the order given.
class QVLogDiagnoser
{
public:
    explicit QVLogDiagnoser(const QString &basePath);
    ~QVLogDiagnoser();
    QVLogDiagnoser(const QVLogDiagnoser &) = delete;
    QVLogDiagnoser &operator=(const QVLogDiagnoser &) = delete;

    // See QVDiagnosisScanner: a log without runs, or a piece that run runId wrote.
    void feed(const QString &text);
    void feed(const QString &text, quint64 runId);
    void reset();
    void openWindow(quint64 id);
    using Done = std::function<void(const QList<QVDiagnosisHit> &hits)>;
    // Once everything fed before has been matched (see QVDiagnosisScanner), done runs on
    // context's thread. context must outlive the diagnoser (its owner, typically).
    void closeWindow(quint64 id, const QString &tool, bool failed, QObject *context, Done done);
    // The same, waiting for the answer.
    QList<QVDiagnosisHit> closeWindowAndWait(quint64 id, const QString &tool, bool failed);

private:
    struct Worker;
    std::shared_ptr<Worker> m_worker;
};
