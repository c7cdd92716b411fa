#include "process/secret.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

QVSecret QVSecret::take(QByteArray &bytes)
{
    QVSecret secret = fromView(bytes);
    wipe(bytes);
    return secret;
}

QVSecret QVSecret::fromView(QByteArrayView bytes)
{
    QVSecret secret;
    secret.m_bytes.reserve(size_t(bytes.size()));
    secret.m_bytes.assign(bytes.begin(), bytes.end());
    return secret;
}

QVSecret::QVSecret(QVSecret &&other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

QVSecret &QVSecret::operator=(QVSecret &&other) noexcept
{
    if (this != &other) {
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
    out.m_bytes.reserve(m_bytes.size() + size_t(more.size()));
    out.m_bytes.insert(out.m_bytes.end(), m_bytes.begin(), m_bytes.end());
    out.m_bytes.insert(out.m_bytes.end(), more.begin(), more.end());
    return out;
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
    bytes = QByteArray();
}
