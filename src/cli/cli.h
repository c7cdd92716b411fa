#pragma once

#include <QHash>
#include <QStringList>
#include <QTextStream>

class QVConsoleSession;

// Shared plumbing of the command-line front end's subcommands.
namespace Cli {

QTextStream &out();
QTextStream &err();

// The one error printer: "apkdesk-cli: " and the message as one line on stderr; returns
// `status`, the exit status the subcommand ends with (0 for a warning that fails nothing).
int error(const QString &message, int status = 1);
// An error in how the command was called: status 2.
int usageError(const QString &message);

// A write to standard output failed with `error` (errno): said once, as the process ends.
void noteOutputFailure(int error);
// Flushes standard output; false once any write to it has failed.
bool flushOut();
// Flushes standard output and says why it could not be written, if so; returns `rc`, or 1
// for a command that succeeded but whose output was lost.
int finished(int rc);

// Splits off "--name VALUE" / "--flag" options; positional arguments stay in order.
struct Args
{
    QStringList positional;
    QStringList flags;
    QHash<QString, QString> values;
    QString error;
};
Args parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flagOptions);

// Parses "KEY SOURCE [TARGET] [--apktool NAME] [flags]" and prepares the session as the
// console would: function chosen, source (and target) given. 0 when
// ready, else the usage error's exit status.
int prepareSession(const QStringList &args, const QStringList &flagOptions, int maxPositional,
                   QVConsoleSession &session, Args &parsed);


int functions(const QStringList &args);
int target(const QStringList &args);
int command(const QStringList &args);
int encode(const QStringList &args);
int decode(const QStringList &args);
int run(const QStringList &args);
int inspect(const QStringList &args);
int finish(const QStringList &args);
int keygen(const QStringList &args);
int explain(const QStringList &args);
int diff(const QStringList &args);
int files(const QStringList &args);
int dex(const QStringList &args);
int resources(const QStringList &args);
int xml(const QStringList &args);
int devices(const QStringList &args);
int install(const QStringList &args);
int uninstall(const QStringList &args);
int launch(const QStringList &args);
int logcat(const QStringList &args);
int pull(const QStringList &args);

// True, with a usage error said, when the session's function is Finish APK, which runs
// a chain of tools rather than one command line (`finish` runs it).
bool refuseChainFunction(const QVConsoleSession &session);

} // namespace Cli
