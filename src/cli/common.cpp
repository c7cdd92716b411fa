#include "cli/cli.h"

#include "catalogue/app_config.h"
#include "catalogue/console_session.h"
#include "catalogue/wrask_utils.h"

#include <cstdio>

namespace Cli {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int usageError(const QString &message)
{
    err() << "apkdesk-cli: " << message << '\n';
    err().flush();
    return 2;
}

Args parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flagOptions)
{
    Args result;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (valueOptions.contains(a)) {
            if (i + 1 >= args.size()) {
                result.error = QStringLiteral("option %1 needs a value").arg(a);
                return result;
            }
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

void initCatalogue()
{
    // Same order as the console's start-up: paths and registry, then the function table,
    // then the console's default choices.
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    QVConsoleSession::switchApktool(QStringLiteral("shakaapktool"));
    QVAppConfig::setPermissionSwitch(true);
}

} // namespace Cli
