#pragma once

#include <QHash>
#include <QStringList>
#include <QTextStream>

class QVConsoleSession;

// Shared plumbing of the command-line front end's subcommands.
namespace Cli {

QTextStream &out();
QTextStream &err();

// A one-line error on stderr; usage errors exit with status 2.
int usageError(const QString &message);

// Splits off "--name VALUE" / "--flag" options; positional arguments stay in order.
struct Args
{
    QStringList positional;
    QStringList flags;
    QHash<QString, QString> values;
    QString error;
};
Args parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flagOptions);

// Sets up the catalogue as the console does at start-up.
void initCatalogue();

// Parses "KEY SOURCE [TARGET] [--apktool NAME] [flags]" and prepares the session as the
// console would: catalogue set up, function chosen, source (and target) given. 0 when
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
int explain(const QStringList &args);

} // namespace Cli
