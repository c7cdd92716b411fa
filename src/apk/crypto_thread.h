#pragma once

// libcrypto keeps state per thread (its error queue, for one) and frees it when the thread
// ends. A QThread is detached: wait() and a pool's end return before that happens, so a
// program can reach its own end while such a thread is still freeing its state, and
// libcrypto's clean-up at exit races it (a leak under the sanitizers). Work that may use
// libcrypto on a Qt thread holds one of these: the state goes when the work ends.
class QVCryptoThreadState
{
public:
    QVCryptoThreadState() = default;
    ~QVCryptoThreadState();
    QVCryptoThreadState(const QVCryptoThreadState &) = delete;
    QVCryptoThreadState &operator=(const QVCryptoThreadState &) = delete;
};
