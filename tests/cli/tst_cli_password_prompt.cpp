/*
 * Runs the CLI under a pseudo-terminal from forkpty and waits for the keystore password prompt,
 * checking that echo is off there. It then ends the command, either by writing control characters
 * as if typed or by sending a signal. Finally it checks how the command ended and that the
 * terminal's local flags equal those read before it started. readUntil is used both to wait for
 * the prompt and, with a marker that never appears, to keep draining output while the child is
 * polled. A scope guard kills, reaps and closes everything if a check fails early.
 */
#include "common/test_support.h"

#include <QElapsedTimer>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Passwords asked for on a terminal: typed without echo, and the terminal gets its echo
// back however the command ends, a signal at the prompt included.
class TestCliPasswordPrompt : public QObject
{
    Q_OBJECT
private slots:
    void echoComesBack_data();
    void echoComesBack();

private:
    // What the terminal showed until `wanted` appeared or the command ended.
    static QByteArray readUntil(int master, const QByteArray &wanted, int timeoutMs);
    // Holds the keystore and target paths; the keystore is removed by a scope guard, and the
    // target must still be absent at the end.
    QTemporaryDir m_dir;
};

QByteArray TestCliPasswordPrompt::readUntil(int master, const QByteArray &wanted, int timeoutMs)
{
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(wanted) && clock.elapsed() < timeoutMs) {
        pollfd fd = {master, POLLIN, 0};
        // Waiting at most 100 ms keeps the timeout test running often; a timeout or an interrupted
        // poll just loops back to it.
        if (::poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the terminal's last user has gone
        seen.append(buffer, n);
    }
    return seen;
}

void TestCliPasswordPrompt::echoComesBack_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("typed"); // at the prompt; empty: `signal` is sent instead
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("endSignal"); // how the command ends: this signal, or 0 for exit 1

    // Typed control characters reach the child as signals through the terminal, so `signal` stays
    // 0; "abc" first leaves a half-typed password at the moment of Ctrl-C.
    QTest::newRow("keygen, Ctrl-C") << "keygen" << QByteArray("abc\x03") << 0 << int(SIGINT);
    QTest::newRow("keygen, Ctrl-\\") << "keygen" << QByteArray("\x1c") << 0 << int(SIGQUIT);
    QTest::newRow("keygen, SIGTERM") << "keygen" << QByteArray() << int(SIGTERM) << int(SIGTERM);
    QTest::newRow("keygen, SIGHUP") << "keygen" << QByteArray() << int(SIGHUP) << int(SIGHUP);
    // Ctrl-D gives end of input, which the command should answer with exit status 1 rather than a
    // signal.
    QTest::newRow("keygen, end of input") << "keygen" << QByteArray("\x04") << 0 << 0;
    QTest::newRow("finish, Ctrl-C") << "finish" << QByteArray("\x03") << 0 << int(SIGINT);
}

void TestCliPasswordPrompt::echoComesBack()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, typed);
    QFETCH(int, signal);
    QFETCH(int, endSignal);

    const QByteArray cli = QFile::encodeName(TestSupport::binDir() + "/apkdesk-cli");
    const QByteArray resources = QFile::encodeName(TestSupport::resourcesDir());
    const QByteArray keystore = QFile::encodeName(m_dir.filePath(QStringLiteral("never.p12")));
    const QByteArray apk = QFile::encodeName(TestSupport::fixture(QStringLiteral("hello.apk")));
    const QByteArray target = QFile::encodeName(m_dir.filePath(QStringLiteral("never.apk")));
    QList<QByteArray> args{cli, "--resources", resources};
    if (command == u"keygen")
        args << "keygen" << keystore << "--alias" << "a" << "--dname" << "CN=X";
    else
        args << "finish" << apk << target << "--ks" << keystore << "--ks-key-alias" << "a";
    // A keygen run makes its own keystore, so only finish gets an empty file here.
    if (command != u"keygen") {
        QFile stand(QString::fromLocal8Bit(keystore));
        QVERIFY(stand.open(QIODevice::WriteOnly)); // finish asks only for a keystore that exists
    }
    auto removeKeystore = qScopeGuard([&] { QFile::remove(QString::fromLocal8Bit(keystore)); });
    QList<char *> argv;
    for (QByteArray &a : args)
        argv << a.data();
    // execv wants a null-terminated array; the pointers stay valid because args outlives the fork.
    argv << nullptr;

    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    // In the child, _exit(127) ends it if exec fails without running the test process's exit
    // handlers.
    if (child == 0) {
        ::execv(argv.at(0), argv.data());
        ::_exit(127);
    }
    auto reap = qScopeGuard([&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(master);
    });
    // A fresh pty starts with echo on; this baseline is what the command must restore.
    termios before = {};
    QVERIFY(::tcgetattr(master, &before) == 0);
    QVERIFY(before.c_lflag & ECHO);

    const QByteArray prompt = readUntil(master, "keystore password: ", 60000);
    QVERIFY2(prompt.contains("keystore password: "), prompt.constData());
    termios asking = {};
    QVERIFY(::tcgetattr(master, &asking) == 0);
    QVERIFY(!(asking.c_lflag & ECHO));

    if (!typed.isEmpty())
        QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
    else
        QCOMPARE(::kill(child, signal), 0);
    // Drain what the terminal shows so the command never blocks on it, until it ends.
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && clock.elapsed() < 60000)
        readUntil(master, "\x01never", 50);
    QCOMPARE(ended, child);
    // The child is already reaped, so the guard must not kill or wait on its pid again.
    reap.dismiss();
    if (endSignal) {
        QVERIFY2(WIFSIGNALED(status), "the command should end as the signal ends it");
        QCOMPARE(WTERMSIG(status), endSignal);
    } else {
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
    }
    termios after = {};
    QVERIFY(::tcgetattr(master, &after) == 0);
    QVERIFY2(after.c_lflag & ECHO, "the terminal was left without echo");
    // The whole c_lflag is compared so that flags besides ECHO, such as ICANON, must also come
    // back.
    QCOMPARE(after.c_lflag, before.c_lflag);
    ::close(master);
    // No password was ever entered, so no output file may appear.
    QVERIFY(!QFileInfo::exists(QString::fromLocal8Bit(target)));
}

QTEST_GUILESS_MAIN(TestCliPasswordPrompt)
#include "tst_cli_password_prompt.moc"
