#pragma once

#include <QByteArray>

#include <utility>
#include <vector>

// The last few values decoded on this thread, by the DER bytes they came from. One APK's
// v1, v2 and v3 signers usually carry the same certificate and key, and libcrypto 3 takes
// about as long to decode one public key as the rest of a small APK's check: each is
// decoded once. Use it thread_local; values must not depend on anything but the bytes.
template <typename T, std::size_t Size = 4>
class QVDerMemo
{
public:
    template <typename Decode>
    T get(const QByteArray &der, Decode decode)
    {
        for (const auto &entry : m_entries) {
            if (entry.first == der)
                return entry.second;
        }
        T value = decode();
        if (m_entries.size() == Size)
            m_entries.erase(m_entries.begin());
        m_entries.emplace_back(der, value);
        return value;
    }

private:
    std::vector<std::pair<QByteArray, T>> m_entries;
};
