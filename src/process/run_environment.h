#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// What a run adds to the environment it inherits, and the whole lines of standard error
// that a tool prints only because of those additions (a JVM's note about the option
// variable it picked up), which the run leaves out of its output. Empty: the inherited
// environment as it is.
struct QVRunEnvironment
{
    // Set in the child's environment, replacing an inherited variable of the same name.
    QList<QPair<QByteArray, QByteArray>> variables;
    // Without their line end.
    QList<QByteArray> hiddenErrorLines;

    bool isEmpty() const { return variables.isEmpty() && hiddenErrorLines.isEmpty(); }
    QByteArray value(const QByteArray &name) const;
};

// An environment block for exec: the process's own, with the variables set. Built
// before the fork, so the child needs nothing but the pointer.
class QVSpawnEnvironment
{
public:
    explicit QVSpawnEnvironment(const QVRunEnvironment *additions);
    QVSpawnEnvironment(const QVSpawnEnvironment &) = delete;
    QVSpawnEnvironment &operator=(const QVSpawnEnvironment &) = delete;

    char **envp();

private:
    QList<QByteArray> m_entries;
    QList<char *> m_pointers;
    bool m_inherited = true;
};

// Drops whole lines from a byte stream as they pass through, piece by piece, with exactly
// the result of filtering the stream at once. Only a line that might still turn out to be
// a hidden one is held back; everything else passes at once.
class QVLineFilter
{
public:
    explicit QVLineFilter(const QList<QByteArray> &hiddenLines = {});

    bool isActive() const { return !m_lines.isEmpty(); }
    QByteArray filter(QByteArrayView chunk);
    // The end of the stream: whatever was held back is not a hidden line after all.
    QByteArray finish();

private:
    QList<QByteArray> m_lines; // each with its '\n'
    QByteArray m_held;
    bool m_atLineStart = true;
};
