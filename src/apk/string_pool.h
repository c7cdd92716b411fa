#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The string pool chunk that binary XML and the resource table share. Strings are
// decoded when asked for; the text decoded in all stays within a small multiple of the
// pool's own size, so offsets that all point at one long string cannot blow up memory.
class QVStringPool
{
public:
    // Reads the pool chunk at `offset` of `data` (its header says how long it is). False,
    // with the reason in error(), when the chunk does not hold together.
    bool parse(const QByteArray &data, qsizetype offset);
    QString error() const { return m_error; }

    quint32 size() const { return m_count; }
    // The string at index; null when the index is out of range, its bytes run past the
    // pool, or the decoding budget is spent.
    QString at(quint32 index) const;

private:
    QByteArray m_data; // the chunk alone
    quint32 m_count = 0;
    quint32 m_stringsStart = 0;
    bool m_utf8 = false;
    QString m_error;
    mutable QHash<quint32, QString> m_cache; // by offset: one string, one copy
    mutable qsizetype m_budget = 0;          // characters still allowed to be decoded
};
