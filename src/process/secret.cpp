/*
 * Keeps secret bytes in a std::vector of its own and zeroes them with OPENSSL_cleanse wherever the
 * object lets them go: on destruction, on move-assignment over an old value, when growing and when
 * chopping. take copies from a Qt array or string and then wipes the source. The static wipe
 * overloads zero a Qt buffer in place when it is detached and only release it when it is shared.
 */
#include "process/secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

QVSecret QVSecret::take(QByteArray &bytes)
{
    // The copy is made first, so the bytes are already in the secret when the source is wiped.
    QVSecret secret = fromView(bytes);
    wipe(bytes);
    return secret;
}

QVSecret QVSecret::take(QString &text)
{
    // toUtf8 gives a fresh array owned here, so take(bytes) wipes that encoding and wipe(text)
    // then clears the caller's UTF-16.
    QByteArray bytes = text.toUtf8();
    QVSecret secret = take(bytes);
    wipe(text);
    return secret;
}

QVSecret QVSecret::fromView(QByteArrayView bytes)
{
    QVSecret secret;
    // With the capacity reserved up front, assign fills one buffer and never reallocates, so no
    // intermediate copy is left behind.
    secret.m_bytes.reserve(size_t(bytes.size()));
    secret.m_bytes.assign(bytes.begin(), bytes.end());
    return secret;
}

QVSecret::QVSecret(QVSecret &&other) noexcept : m_bytes(std::move(other.m_bytes))
{
    // Clearing the moved-from vector leaves its destructor's wipe nothing to touch; the buffer now
    // belongs here.
    other.m_bytes.clear();
}

QVSecret &QVSecret::operator=(QVSecret &&other) noexcept
{
    if (this != &other) {
        // The old bytes are zeroed before the new buffer is moved in; a plain move would free them
        // unwiped.
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

bool QVSecret::contains(char c) const
{
    return std::find(m_bytes.begin(), m_bytes.end(), c) != m_bytes.end();
}

QVSecret QVSecret::joined(QByteArrayView more) const
{
    QVSecret out;
    // Both inserts fit the reserved space, so neither reallocates.
    out.m_bytes.reserve(m_bytes.size() + size_t(more.size()));
    out.m_bytes.insert(out.m_bytes.end(), m_bytes.begin(), m_bytes.end());
    out.m_bytes.insert(out.m_bytes.end(), more.begin(), more.end());
    return out;
}

void QVSecret::append(char c)
{
    // At full capacity, push_back would reallocate and free the old buffer unwiped. A larger
    // buffer is filled instead and the old one is wiped: capacity 0 becomes 64, and a full 64
    // becomes 128.
    if (m_bytes.size() == m_bytes.capacity()) {
        std::vector<char> larger;
        larger.reserve(std::max<size_t>(64, m_bytes.capacity() * 2));
        larger.assign(m_bytes.begin(), m_bytes.end());
        wipe();
        m_bytes = std::move(larger);
    }
    m_bytes.push_back(c);
}

void QVSecret::chop(qsizetype n)
{
    // n is clamped to 0 and size: with size 5, n = 2 keeps 3 and zeroes bytes 3 and 4, n = 9 keeps
    // 0, and n = -1 keeps all 5.
    const size_t keep = m_bytes.size() - std::min(m_bytes.size(), size_t(std::max<qsizetype>(n, 0)));
    if (keep < m_bytes.size())
        OPENSSL_cleanse(m_bytes.data() + keep, m_bytes.size() - keep);
    m_bytes.resize(keep);
}

void QVSecret::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

void QVSecret::wipe(QByteArray &bytes)
{
    // data() on a shared array would detach and wipe a fresh copy, leaving the shared
    // bytes as they were; such an array is only released, its bytes belong to the others.
    if (bytes.isEmpty())
        return;
    if (!bytes.isDetached()) {
        bytes = QByteArray();
        return;
    }
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.truncate(0);
}

void QVSecret::wipe(QString &text)
{
    if (text.isEmpty())
        return;
    if (!text.isDetached()) {
        text = QString();
        return;
    }
    // size() counts QChar units, so 5 characters are 10 bytes to zero.
    OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    text.truncate(0);
}
