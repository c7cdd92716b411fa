#include "catalogue/signing_key.h"
#include "process/secret.h"

#include <QTest>

#include <algorithm>

// Secrets live in one buffer each: wiping reaches the bytes where they lie, never a copy
// made for the purpose, and handing a secret on shares that buffer instead of copying it.
class TestSecret : public QObject
{
    Q_OBJECT
private slots:
    void takeWipesTheCallersOwnBuffer();
    void takeWipesTheCallersOwnText();
    void sharedArraysAreLetGoNotDetached();
    void wipeZeroesTheSecretsBuffer();
    void keyCopiesShareOneBuffer();
    void apksignerInputIsOneNewBuffer();
};

namespace {

bool allZero(const char *bytes, qsizetype size)
{
    return std::all_of(bytes, bytes + size, [](char c) { return c == 0; });
}

} // namespace

void TestSecret::takeWipesTheCallersOwnBuffer()
{
    QByteArray typed("hunter22-long-enough");
    typed.detach();
    const char *where = typed.constData();
    const qsizetype size = typed.size();
    const QVSecret secret = QVSecret::take(typed);
    QCOMPARE(secret.view(), QByteArrayView("hunter22-long-enough"));
    // The caller's array keeps its buffer, and that very buffer holds zeros now.
    QVERIFY(typed.isEmpty());
    QCOMPARE(typed.constData(), where);
    QVERIFY(allZero(where, size));
}

void TestSecret::takeWipesTheCallersOwnText()
{
    QString typed = QStringLiteral("pässwörd");
    typed.detach();
    const QChar *where = typed.constData();
    const qsizetype size = typed.size();
    const QVSecret secret = QVSecret::take(typed);
    QCOMPARE(QByteArray(secret.data(), secret.size()), QStringLiteral("pässwörd").toUtf8());
    QCOMPARE(typed.constData(), where);
    QVERIFY(allZero(reinterpret_cast<const char *>(where), size * qsizetype(sizeof(QChar))));
}

void TestSecret::sharedArraysAreLetGoNotDetached()
{
    // Zeroing a shared array would detach it and zero a fresh copy, leaving the shared
    // bytes as they were: such an array is let go of, and no copy is made.
    const QByteArray other("shared-secret");
    QByteArray mine = other;
    QVERIFY(!mine.isDetached());
    QVSecret::wipe(mine);
    QVERIFY(mine.isEmpty());
    QVERIFY(other.isDetached()); // the only holder now: whoever owns it can wipe it
    QCOMPARE(other, QByteArray("shared-secret"));
}

void TestSecret::wipeZeroesTheSecretsBuffer()
{
    QVSecret secret;
    const QByteArrayView text("grown one byte at a time, past the first buffer's size of sixty-four bytes");
    for (char c : text)
        secret.append(c);
    secret.chop(5);
    QCOMPARE(secret.view(), QByteArrayView("grown one byte at a time, past the first buffer's size of sixty-four "));
    const std::vector<char> &buffer = secret.bufferForTesting();
    const char *where = buffer.data();
    QVERIFY(buffer.capacity() >= size_t(text.size()));
    secret.wipe();
    QVERIFY(secret.isEmpty());
    // Emptied, but the buffer is still the secret's: every byte it held, the chopped ones
    // too, is zero. (Past those the buffer never held anything: the allocator's bytes.)
    QCOMPARE(static_cast<const void *>(secret.bufferForTesting().data()), static_cast<const void *>(where));
    QVERIFY(allZero(where, text.size()));

    QVSecret moved = QVSecret::fromView("moved");
    const void *movedFrom = moved.data();
    QVSecret target = std::move(moved);
    // Pointers compared as pointers: as char pointers QCOMPARE would read them as C strings.
    QCOMPARE(static_cast<const void *>(target.data()), movedFrom); // handed over, not copied
    QVERIFY(moved.isEmpty());
}

void TestSecret::keyCopiesShareOneBuffer()
{
    QVSigningKey key = QVSigningKey::keystore(QStringLiteral("/k.p12"), QStringLiteral("a"));
    auto store = std::make_shared<const QVSecret>(QVSecret::fromView("store-pw"));
    const QVSecret *one = store.get();
    key.setPasswords(store);
    QVSigningKey copy = key;
    // The copy holds the same buffer; forgetting in one copy leaves the other able to sign.
    key.forgetPasswords();
    QVERIFY(!key.hasPassword());
    QVERIFY(copy.hasPassword());
    QCOMPARE(store.use_count(), 2L);
    copy.forgetPasswords();
    QCOMPARE(store.use_count(), 1L);
    QCOMPARE(store.get(), one);
    QVERIFY(!copy.hasPassword());
}

void TestSecret::apksignerInputIsOneNewBuffer()
{
    QVSigningKey key = QVSigningKey::keystore(QStringLiteral("/k.jks"), QStringLiteral("a"));
    key.setPasswords(QVSecret::fromView("store-pw"), QVSecret::fromView("key-pw"));
    const std::shared_ptr<const QVSecret> input = key.apksignerInput();
    QVERIFY(input);
    QCOMPARE(input->view(), QByteArrayView("store-pw\nkey-pw\n"));
    QVERIFY(key.apksignerKeyArguments().endsWith(QStringLiteral("--ks-pass stdin --key-pass stdin")));
    key.setPasswords(QVSecret::fromView("only-store"));
    QCOMPARE(key.apksignerInput()->view(), QByteArrayView("only-store\n"));
    QVERIFY(!QVSigningKey::testKey().apksignerInput());
}

QTEST_GUILESS_MAIN(TestSecret)
#include "tst_secret.moc"
