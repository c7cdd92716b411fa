/*
 * Supplies the first-start choices and runs start-up in a fixed order: tool paths, then the
 * function table, then the defaults applied on top.
 */
#include "catalogue/catalogue_setup.h"

#include "catalogue/app_config.h"
#include "catalogue/console_session.h"
#include "catalogue/wrask_utils.h"

namespace QVCatalogueSetup {

QString defaultFunction()
{
    return QStringLiteral("func1");
}

QString defaultApktool()
{
    return QStringLiteral("shakaapktool");
}

bool defaultPermissionSwitch()
{
    return true;
}

void run()
{
    QVWraskUtils::initToolPath();
    QVWraskUtils::initFunc();
    // Needs the function table built just before, since it writes the tool name into its
    // templates.
    QVConsoleSession::switchApktool(defaultApktool());
    QVAppConfig::setPermissionSwitch(defaultPermissionSwitch());
    QVAppConfig::setAaptVersion(QVAppConfig::defaultAaptVersion);
}

} // namespace QVCatalogueSetup
