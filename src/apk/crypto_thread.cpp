/*
 * Frees the calling thread's libcrypto state when a QVCryptoThreadState is destroyed.
 */
#include "apk/crypto_thread.h"

#include <openssl/crypto.h>

QVCryptoThreadState::~QVCryptoThreadState()
{
    OPENSSL_thread_stop();
}
