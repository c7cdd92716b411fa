// `finish` and `keygen`: the console's Finish APK chain and its New key, without a window.
#include "cli/cli.h"

#include "catalogue/console_session.h"
#include "catalogue/finish_apk.h"
#include "catalogue/radio_func.h"
#include "catalogue/signing_key.h"
#include "catalogue/wrask_utils.h"
#include "process/stop_signals.h"
#include "diagnosis/log_diagnoser.h"
#include "process/log_area.h"
#include "process/task_utils.h"
#include "text/string_utils.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/crypto.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <iterator>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace Cli {

namespace {

const QString kFinishKey = QStringLiteral("func11");

// The chain's log, as it arrives, on standard output. A reader that went away (`| head`)
// stops the chain, so its clean-up still runs. Each step's output also passes the
// diagnoses, like a console run's; what a failed step gave is said on stderr at the end.
class ChainLog : public QVLogArea
{
public:
    explicit ChainLog(QVToolChain &chain)
        : m_chain(chain),
          m_diagnoser(QVWraskUtils::resourceFolder() + QLatin1Char('/') + QVDiagnosisBase::fileName())
    {
        QObject::connect(&chain, &QVToolChain::stepStarted, &m_context,
                         [this](quint64, const QString &) { m_diagnoser.openWindow(++m_window); });
        QObject::connect(&chain, &QVToolChain::stepFinished, &m_context,
                         [this](quint64, const QString &tool, int exitStatus, bool stopped) {
                             const QList<QVDiagnosisHit> hits =
                                 m_diagnoser.closeWindowAndWait(m_window, tool, exitStatus != 0);
                             if (!stopped)
                                 m_hits += hits;
                         });
    }
    void appendText(const QString &text) override
    {
        m_diagnoser.feed(text);
        if (m_readerGone)
            return;
        out() << QVStringUtils::terminalSafe(text);
        out().flush();
        if (out().status() != QTextStream::Ok) {
            m_readerGone = true;
            m_chain.stop();
        }
    }
    QString text() const override { return QString(); }
    void clear() override {}
    // One "apkdesk-cli: <cause> — <remedy>" line per diagnosis found.
    void report() const
    {
        for (const QVDiagnosisHit &hit : m_hits)
            error(hit.diagnosis.cause + QStringLiteral(" \u2014 ") + hit.diagnosis.remedy, 0);
    }

private:
    QVToolChain &m_chain;
    QVLogDiagnoser m_diagnoser;
    QObject m_context;
    quint64 m_window = 0;
    QList<QVDiagnosisHit> m_hits;
    bool m_readerGone = false;
};


// While it lives, the terminal on standard input does not echo. Echo comes back on every
// way out: the end of its life, and a signal that ends the process meanwhile (Ctrl-C,
// Ctrl-\\, kill, a closed terminal), whose handler puts the terminal back before the
// signal takes its usual course.
class QuietTerminal
{
public:
    QuietTerminal()
    {
        if (::tcgetattr(STDIN_FILENO, &s_saved) != 0)
            return;
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            struct sigaction quiet = {};
            quiet.sa_handler = &QuietTerminal::onSignal;
            sigemptyset(&quiet.sa_mask);
            for (int other : kSignals)
                sigaddset(&quiet.sa_mask, other);
            ::sigaction(kSignals[i], nullptr, &s_previous[i]);
            // A signal the process ignores stays ignored.
            if (s_previous[i].sa_handler != SIG_IGN)
                ::sigaction(kSignals[i], &quiet, nullptr);
        }
        termios quiet = s_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        s_active = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~QuietTerminal()
    {
        if (!s_active)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_saved);
        s_active = 0;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &s_previous[i], nullptr);
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

private:
    static void onSignal(int sig)
    {
        // Only async-signal-safe calls: tcsetattr, write, sigaction, raise.
        if (s_active) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &s_saved);
            s_active = 0;
            const char newline = '\n';
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, &newline, 1);
        }
        for (size_t i = 0; i < std::size(kSignals); ++i) {
            if (kSignals[i] == sig)
                ::sigaction(sig, &s_previous[i], nullptr);
        }
        ::raise(sig);
    }

    static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    static inline termios s_saved = {};
    static inline volatile sig_atomic_t s_active = 0;
    static inline struct sigaction s_previous[std::size(kSignals)] = {};
};

// No keystore password is this long; reading on would only fill memory (a file that is
// /dev/zero, standard input without a line end).
constexpr qsizetype kMaxPasswordBytes = 4096;

// One line of standard input without its line end, at most kMaxPasswordBytes + 1 bytes of it. On a terminal it asks first and
// does not echo what is typed.
bool readStdinLine(const QString &prompt, QVSecret *line)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    std::optional<QuietTerminal> quiet;
    if (terminal) {
        // Quiet before the prompt shows, so nothing typed at once is echoed.
        quiet.emplace();
        err() << prompt << ": ";
        err().flush();
    }
    line->wipe();
    bool gotAny = false;
    // Byte by byte from the descriptor: stdio's buffer would keep a copy of the line.
    for (char c; line->size() <= kMaxPasswordBytes && ::read(STDIN_FILENO, &c, 1) == 1;) {
        gotAny = true;
        if (c == '\n')
            break;
        line->append(c);
    }
    if (terminal) {
        quiet.reset();
        err() << '\n';
        err().flush();
    }
    if (!line->isEmpty() && line->view().back() == '\r')
        line->chop(1);
    return gotAny;
}

// A password from "env:VAR", "file:PATH" (its first line) or "stdin" (the next line).
// Inline forms are refused: whatever is on a command line is visible to every user.
bool readPassword(const QString &spec, const QString &what, QVSecret *password, QString *error)
{
    if (spec.startsWith(QLatin1StringView("env:"))) {
        const QByteArray name = spec.mid(4).toLocal8Bit();
        if (name.isEmpty() || !qEnvironmentVariableIsSet(name.constData())) {
            *error = QStringLiteral("%1: the environment variable %2 is not set").arg(what, spec.mid(4));
            return false;
        }
        // The tools get the password on their standard input; they need not inherit it,
        // and the environment's copy is wiped where it lies.
        if (char *value = ::getenv(name.constData())) {
            *password = QVSecret::fromView(QByteArrayView(value));
            OPENSSL_cleanse(value, std::strlen(value));
        }
        qunsetenv(name.constData());
    } else if (spec.startsWith(QLatin1StringView("file:"))) {
        QFile file(spec.mid(5));
        // Unbuffered: no buffer of QFile's keeps a copy of the password.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            *error = QStringLiteral("%1: cannot read %2: %3").arg(what, spec.mid(5), file.errorString());
            return false;
        }
        password->wipe();
        for (char c; password->size() <= kMaxPasswordBytes && file.getChar(&c) && c != '\n';)
            password->append(c);
        while (!password->isEmpty() && password->view().back() == '\r')
            password->chop(1);
    } else if (spec == u"stdin") {
        if (!readStdinLine(what, password)) {
            *error = QStringLiteral("%1: nothing on standard input").arg(what);
            return false;
        }
    } else {
        *error = QStringLiteral("%1 takes env:VAR, file:PATH or stdin").arg(what);
        return false;
    }
    if (password->isEmpty()) {
        *error = QStringLiteral("%1 is empty").arg(what);
        return false;
    }
    if (password->size() > kMaxPasswordBytes) {
        password->wipe();
        *error = QStringLiteral("%1 is longer than %2 bytes: no password is").arg(what).arg(kMaxPasswordBytes);
        return false;
    }
    if (password->contains('\n') || password->contains('\r')) {
        *error = QStringLiteral("%1 cannot hold a line break").arg(what);
        return false;
    }
    return true;
}

// A password option's value names where the password is; anything else is most likely the
// password itself, which is refused as a usage error without being repeated.
int refuseInlinePasswords(const Args &parsed, const QStringList &options)
{
    for (const QString &option : options) {
        if (!parsed.values.contains(option))
            continue;
        const QString spec = parsed.values.value(option);
        if (!spec.startsWith(QLatin1StringView("env:")) && !spec.startsWith(QLatin1StringView("file:"))
            && spec != u"stdin")
            return usageError(QStringLiteral("%1 takes env:VAR, file:PATH or stdin: a password on the command "
                                             "line is visible to every user of this computer")
                                  .arg(option));
    }
    return 0;
}

// Runs the chain with the log on standard output until it ends; SIGINT, SIGTERM, SIGHUP
// and a reader that went away stop it (its clean-up still runs). 0 when it succeeded.
int runChain(QVToolChain &chain, const std::function<void()> &start)
{
    out().flush();
    ChainLog log(chain);
    QVTaskUtils::setLogArea(&log);
    {
        QVStopSignals stopSignals([&chain] { chain.stop(); });
        if (!stopSignals.isActive()) {
            QVTaskUtils::setLogArea(nullptr);
            return error(QStringLiteral("cannot set up signal handling"));
        }
        QObject::connect(&chain, &QVToolChain::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        start();
        QCoreApplication::exec();
    }
    QVTaskUtils::setLogArea(nullptr);
    if (chain.succeeded())
        return 0;
    log.report();
    return error(chain.failure());
}

} // namespace

bool refuseChainFunction(const QVConsoleSession &session)
{
    if (!session.radioFunc() || session.radioFunc()->funcName() != kFinishKey)
        return false;
    usageError(QStringLiteral("%1 (Finish APK) runs a chain of tools: use apkdesk-cli finish SOURCE [TARGET]")
                   .arg(kFinishKey));
    return true;
}

int finish(const QStringList &args)
{
    const QString ks = QStringLiteral("--ks"), alias = QStringLiteral("--ks-key-alias"),
                  ksPass = QStringLiteral("--ks-pass"), keyPass = QStringLiteral("--key-pass");
    const QString pageSize = QStringLiteral("--page-size");
    const QString replace = QStringLiteral("--replace");
    const Args parsed = parse(args, {ks, alias, ksPass, keyPass, pageSize}, {QStringLiteral("--v4"), replace});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (const int rc = refuseInlinePasswords(parsed, {ksPass, keyPass}))
        return rc;
    if (parsed.positional.isEmpty())
        return usageError(QStringLiteral("missing argument: SOURCE is needed"));
    if (parsed.positional.size() > 2)
        return usageError(QStringLiteral("too many arguments"));
    quint32 pageBytes = 16384;
    if (parsed.values.contains(pageSize)) {
        const QString kb = parsed.values.value(pageSize);
        if (kb != u"4" && kb != u"16")
            return usageError(QStringLiteral("--page-size takes 4 or 16 (KB)"));
        pageBytes = kb.toUInt() * 1024;
    }
    const bool keystore = parsed.values.contains(ks);
    if (!keystore) {
        for (const QString &option : {alias, ksPass, keyPass}) {
            if (parsed.values.contains(option))
                return usageError(QStringLiteral("%1 needs --ks KEYSTORE").arg(option));
        }
    } else if (parsed.values.value(alias).isEmpty()) {
        return usageError(QStringLiteral("--ks needs --ks-key-alias ALIAS"));
    }

    QVConsoleSession session;
    session.switchFunction(kFinishKey);
    const QString source = parsed.positional.at(0);
    QString target = session.setSourcePath(source);
    if (parsed.positional.size() == 2)
        target = parsed.positional.at(1);
    if (target.isEmpty())
        return usageError(QStringLiteral("no target can be derived from %1 (not an .apk): give TARGET").arg(source));
    // As `run` and the window's question: an existing target is replaced only when asked.
    session.setTargetPath(target);
    if (const QString loss = session.targetLoss(); !loss.isNull() && !parsed.flags.contains(replace))
        return usageError(QStringLiteral("Not started: %1 Give --replace to replace it.").arg(loss));

    QVSigningKey key;
    if (keystore) {
        key = QVSigningKey::keystore(parsed.values.value(ks), parsed.values.value(alias));
        QVSecret store, keyPassword;
        QString why;
        if (!readPassword(parsed.values.value(ksPass, QStringLiteral("stdin")), QStringLiteral("keystore password"),
                          &store, &why)
            || (parsed.values.contains(keyPass)
                && !readPassword(parsed.values.value(keyPass), QStringLiteral("key password"), &keyPassword,
                                 &why)))
            return error(why);
        key.setPasswords(std::move(store), std::move(keyPassword));
    }
    key.setV4(parsed.flags.contains(QStringLiteral("--v4")));
    QVFinishApk chain(source, target, key);
    chain.setPageSize(pageBytes);
    key.forgetPasswords();
    return runChain(chain, [&chain] { chain.start(); });
}

int keygen(const QStringList &args)
{
    const QString alias = QStringLiteral("--alias"), dname = QStringLiteral("--dname"),
                  years = QStringLiteral("--validity-years"), ksPass = QStringLiteral("--ks-pass");
    const Args parsed = parse(args, {alias, dname, years, ksPass}, {});
    if (!parsed.error.isEmpty())
        return usageError(parsed.error);
    if (const int rc = refuseInlinePasswords(parsed, {ksPass}))
        return rc;
    if (parsed.positional.size() != 1)
        return usageError(QStringLiteral("keygen takes one KEYSTORE"));
    if (!parsed.values.contains(alias) || !parsed.values.contains(dname))
        return usageError(QStringLiteral("keygen needs --alias ALIAS and --dname \"CN=...\""));
    QVNewKeystore::Request request;
    request.keystorePath = parsed.positional.at(0);
    request.alias = parsed.values.value(alias);
    request.distinguishedName = parsed.values.value(dname);
    if (parsed.values.contains(years)) {
        bool ok = false;
        request.validityYears = parsed.values.value(years).toInt(&ok);
        if (!ok)
            return usageError(QStringLiteral("--validity-years takes a whole number"));
    }
    // Checked before a password is asked for, so a typo costs no typing.
    if (const QString why = QVNewKeystore::check(request); !why.isNull())
        return error(why);
    QString reason;
    QVSecret password;
    if (!readPassword(parsed.values.value(ksPass, QStringLiteral("stdin")), QStringLiteral("keystore password"),
                      &password, &reason))
        return error(reason);
    if (const QString why = QVNewKeystore::checkPassword(password.view()); !why.isNull())
        return error(why);
    request.password = std::make_shared<const QVSecret>(std::move(password));

    QVNewKeystore chain(request);
    request.password.reset();
    return runChain(chain, [&chain] { chain.start(); });
}

} // namespace Cli
