#pragma once

#include <QByteArray>
#include <QByteArrayView>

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

    // Zeroes the bytes where they lie, then empties the buffer.
    void wipe();
    // Zeroes a QByteArray's own bytes (detaching it first only when it shares them, and
    // the shared copy is then not ours to wipe).
    static void wipe(QByteArray &bytes);

    // Test seam: where the bytes lie, to check they are gone after wipe().
    const std::vector<char> &bufferForTesting() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
};
