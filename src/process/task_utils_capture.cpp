// Captured commands: stdout read whole, on the caller's thread.
#include "process/task_utils.h"

#include "catalogue/unzip_command.h"
#include "process/shell_process.h"
#include "process/task_utils_shell.h"
#include "process/utf8_stream_decoder.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCapture, "apkdesk.process.capture")

namespace {

QByteArray captureStdout(const QString &commandLine)
{
    QVShellProcess process;
    if (!process.start(TaskUtilsShell::shell(), commandLine, {})) {
        qCWarning(lcCapture) << "cannot start" << TaskUtilsShell::shell() << process.errorString();
        return QByteArray();
    }
    QByteArray out = process.readStdoutToEnd();
    process.closeStdout();
    process.waitForExit();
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
