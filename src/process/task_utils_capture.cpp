// Captured commands: stdout read whole, on the caller's thread.
#include "process/task_utils.h"

#include "process/shell_process.h"
#include "process/task_utils_shell.h"
#include "process/utf8_stream_decoder.h"
#include "text/unzip_command.h"

#include <QLoggingCategory>

#include <csignal>

Q_LOGGING_CATEGORY(lcCapture, "apkdesk.process.capture")

namespace {

// Once the output has ended there is nothing left to wait for: a command that closed it
// early gets this long to exit before it and whatever it started are ended.
constexpr int kExitAfterOutputMs = 250;

QByteArray captureStdout(const QString &commandLine)
{
    QVShellProcess process;
    // A session of its own: what the command started can be ended as a whole, and nothing
    // in it can stop on the terminal waiting for an answer.
    QVShellProcess::Options options;
    options.ownSession = true;
    if (!process.start(TaskUtilsShell::shell(), commandLine, options)) {
        qCWarning(lcCapture) << "cannot start" << TaskUtilsShell::shell() << process.errorString();
        return QByteArray();
    }
    QByteArray out = process.readStdoutToEnd();
    process.closeStdout();
    if (!process.waitForExitWithin(kExitAfterOutputMs)) {
        process.signalGroup(SIGKILL);
        process.waitForExit();
    }
    return out;
}

} // namespace

QString QVTaskUtils::runTaskInBackGroundWithCmd(const QString &commandLine)
{
    const QByteArray out = captureStdout(commandLine);
    QVUtf8StreamDecoder decoder;
    QString text = decoder.decodeChunk(out);
    if (decoder.sawInvalidBytes())
        return QString();
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

QByteArray QVTaskUtils::dataOfFile(const QString &member, const QString &zipPath)
{
    return captureStdout(QVUnzipCommand::readMember(zipPath, member));
}
