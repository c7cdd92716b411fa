/*
 * Holds the front end's shared output streams, error printing, output-failure tracking and option
 * parsing. out() and err() wrap stdout and stderr in function-local static streams, so every
 * subcommand writes through the same buffers. error() flushes stderr at once, while stdout stays
 * buffered until flushOut() or finished() runs. noteOutputFailure keeps the first errno seen, so
 * finished() can still say why output was lost. parse() handles options in one pass and treats
 * everything after "--" as positional.
 */
#include "cli/cli.h"

#include "text/string_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Cli {

QTextStream &out()
{
    // Created on first use; the stream buffers, so text reaches stdout only when it is flushed.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int error(const QString &message, int status)
{
    // Messages carry file names, aliases and paths as given: they reach the terminal as text.
    err() << "apkdesk-cli: " << QVStringUtils::terminalSafe(message) << '\n';
    // Flushed at once, so the message shows up even while stdout is still buffered.
    err().flush();
    return status;
}

int usageError(const QString &message)
{
    return error(message, 2);
}

namespace {
int s_outputError = 0;
bool s_outputFailed = false;
} // namespace

void noteOutputFailure(int error)
{
    // Only the first failure's errno is kept; later failures only keep the flag set.
    if (!s_outputFailed)
        s_outputError = error;
    s_outputFailed = true;
}

bool flushOut()
{
    // Cleared so that a non-zero errno afterwards comes from this flush; a failure that leaves
    // errno at 0 is recorded as 0.
    errno = 0;
    out().flush();
    const bool streamFailed = out().status() != QTextStream::Ok;
    // Both layers are checked: the QTextStream, and the C stdio buffer under it; ferror also
    // catches an error mark left by an earlier write.
    const bool flushFailed = std::fflush(stdout) != 0;
    if (streamFailed || flushFailed || std::ferror(stdout))
        noteOutputFailure(errno);
    return !s_outputFailed;
}

int finished(int rc)
{
    if (flushOut())
        return rc;
    // A write that failed earlier leaves only the stream's error mark, not its cause.
    const QString reason = s_outputError ? QString::fromLocal8Bit(std::strerror(s_outputError))
                                         : QStringLiteral("a write failed");
    // A failed command keeps its own status and a successful one becomes 1: rc 0 gives 1, rc 2
    // stays 2.
    return error(QStringLiteral("cannot write standard output: ") + reason, rc ? rc : 1);
}

Args parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flagOptions)
{
    Args result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // The "--" itself is dropped; anything after it, even text such as "--aapt", is
        // positional.
        if (a == u"--") {
            result.positional << args.mid(i + 1);
            break;
        }
        if (valueOptions.contains(a)) {
            if (i + 1 >= args.size()) {
                result.error = QStringLiteral("option %1 needs a value").arg(a);
                return result;
            }
            // The next argument is the value whatever it looks like; a repeated option keeps its
            // last value.
            result.values.insert(a, args.at(++i));
        } else if (flagOptions.contains(a)) {
            result.flags << a;
        } else if (a.startsWith(QLatin1StringView("--")) && a.size() > 2) {
            result.error = QStringLiteral("unknown option %1").arg(a);
            return result;
        } else {
            result.positional << a;
        }
    }
    return result;
}

} // namespace Cli
