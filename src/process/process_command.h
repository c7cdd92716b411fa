#pragma once

#include "process/run_environment.h"
#include "process/secret.h"

#include <QString>
#include <QStringList>

#include <memory>

// What to run, as one value: a program with its arguments, or a command line for the
// shell; what it reads on standard input; what it adds to the environment. A run gets
// its own copy, so changing a command never touches a run that has started.
struct QVProcessCommand
{
    // A program path (a name without "/" is looked up in PATH), or with `shell` set the
    // command line that /bin/sh -c runs.
    QString program;
    QStringList arguments;
    bool shell = false;
    // The bytes the program reads, then the end of input; /dev/null when null. Shared by
    // the copies of the command, wiped once the last of them is gone. At most 64 KiB.
    std::shared_ptr<const QVSecret> input;
    QVRunEnvironment environment;

    static QVProcessCommand shellLine(const QString &commandLine)
    {
        QVProcessCommand command;
        command.program = commandLine;
        command.shell = true;
        return command;
    }
    static QVProcessCommand tool(const QString &program, const QStringList &arguments)
    {
        QVProcessCommand command;
        command.program = program;
        command.arguments = arguments;
        return command;
    }
};
