#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <vector>

// A password or other secret in one buffer of its own, never shared and never copied
// implicitly: wiping it wipes the only place that held it. Moves hand the buffer over.
// Grows only through reserve-then-append, so no reallocation leaves a stale copy.
class QVSecret
{
public:
    QVSecret() = default;
    // Takes the bytes, then wipes `bytes` itself (detached first, so the caller's buffer
    // is the one wiped, not a copy).
    static QVSecret take(QByteArray &bytes);
    static QVSecret fromView(QByteArrayView bytes);
    // The text as UTF-8; `text` is wiped the same way.
    static QVSecret take(QString &text);
    ~QVSecret() { wipe(); }
    QVSecret(const QVSecret &) = delete;
    QVSecret &operator=(const QVSecret &) = delete;
    QVSecret(QVSecret &&other) noexcept;
    QVSecret &operator=(QVSecret &&other) noexcept;

    bool isEmpty() const { return m_bytes.empty(); }
    qsizetype size() const { return qsizetype(m_bytes.size()); }
    const char *data() const { return m_bytes.data(); }
    QByteArrayView view() const { return QByteArrayView(m_bytes.data(), qsizetype(m_bytes.size())); }
    bool contains(char c) const;
    // A new secret: this one's bytes, then `more`. The old buffer is wiped by its owner.
    QVSecret joined(QByteArrayView more) const;
    // Grows by one byte; a larger buffer takes the bytes over and the old one is wiped.
    void append(char c);
    void chop(qsizetype n);

    // Zeroes the bytes where they lie, then empties the buffer.
    void wipe();
    // Zeroes the bytes where they lie and empties the array, which keeps its buffer. An
    // array that shares its bytes is only let go of: wiping would detach and zero a fresh
    // copy while the shared bytes stay. Keep secrets out of shared arrays for that reason.
    static void wipe(QByteArray &bytes);
    static void wipe(QString &text);

    // Test seam: where the bytes lie, to check they are gone after wipe().
    const std::vector<char> &bufferForTesting() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
};
