#pragma once

#include <QHash>
#include <QStringList>
#include <QTextStream>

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

int functions(const QStringList &args);
int target(const QStringList &args);
int command(const QStringList &args);
int inspect(const QStringList &args);

} // namespace Cli
